#!/usr/bin/env bash
# The tray tool on a real X server with a tray host: started hidden and shown, icon docked,
# left click shows the window, the context menu's four entries (firmware program, settings,
# exit), the second-start message box, and the window geometry on a wide desktop.
# Screenshots go to OUTDIR; look at them to check the Chinese texts.
#   run-e2e-tool.sh PRINTER_TOOL OUTDIR
set -uo pipefail

TOOL="$1"
OUT="$2"
TITLE='Quorin激光打印机助手'
mkdir -p "$OUT"
rm -f "$OUT"/*.png

# Failure reports, logging, polling, process stopping and the private X server: the rig of the
# end-to-end scripts (rig.sh).
. "$(dirname "$0")/rig.sh"
trap rig_cleanup EXIT

rig_need_programs Xvfb trayer xdotool xwininfo xdpyinfo import fc-list
[ -n "$(fc-list :lang=zh)" ] || rig_fail "no CJK font installed (fonts-wqy-microhei)"

rig_init
WORK="$RIG_WORK"
ROOT="$QUORIN_Q381_ROOT"
stop_display() {
    rig_stop_pids
    rig_stop_display
}

# The tool runs through a link with a name of its own, so copies on this machine that other
# runs started never meet its single-copy guard, while two starts here do.
LINKNAME="qe2e$$"
LINKNAME="${LINKNAME:0:15}"
ln -s "$TOOL" "$WORK/$LINKNAME"
cat >"$ROOT/bin/quorinQ381FW" <<FW
#!/bin/sh
echo "started \$\$" >> "$WORK/fw-runs.txt"
FW
chmod 755 "$ROOT/bin/quorinQ381FW"

start_tool() { # args...; sets TOOLPID
    (cd "$WORK" && exec env QUORIN_Q381_ROOT="$ROOT" HOME="$WORK/home" QT_QPA_PLATFORM=xcb \
        "./$LINKNAME" "$@" >>"$WORK/tool.out" 2>&1) &
    TOOLPID=$!
    RIG_PIDS+=("$TOOLPID")
}

# Waits for a process started here and checks its exit code.
expect_exit() { # pid code what
    local pid="$1" code="$2" what="$3"
    local end=$((SECONDS + 20))
    while kill -0 "$pid" 2>/dev/null; do
        [ "$SECONDS" -le "$end" ] || rig_fail "$what: process still running"
        sleep 0.2
    done
    wait "$pid"
    local rc=$?
    [ "$rc" -eq "$code" ] || rig_fail "$what: exit code $rc, expected $code"
    rig_log "$what: exit code $rc"
}

# The docked tray icon: a window of the tool's class whose parent is not the root window.
find_icon() { rig_find_tray_icon "$LINKNAME"; }
visible_named() { # pid name-regex
    xdotool search --all --onlyvisible --pid "$1" --name "$2" 2>/dev/null | head -1 | grep .
}
geometry_of() { xwininfo -id "$1" | sed -n 's/^  -geometry //p'; }
click_icon() { # button
    local icon
    icon="$(find_icon)" || rig_fail "tray icon not found"
    eval "$(xdotool getwindowgeometry --shell "$icon")"
    xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click "$1"
}
# Opens the context menu and picks entry N (1 to 4) with the keyboard.
menu_pick() {
    click_icon 3
    sleep 0.5
    # The menu opens over the icon: move the pointer off it so that no entry is hovered.
    xdotool mousemove 10 10
    sleep 0.6
    local keys=()
    for _ in $(seq 1 "$1"); do keys+=(Down); done
    xdotool key --delay 200 "${keys[@]}" Return
}
fw_runs() { [ -f "$WORK/fw-runs.txt" ] && wc -l <"$WORK/fw-runs.txt" || echo 0; }
fw_runs_at_least() { [ "$(fw_runs)" -ge "$1" ]; }
shot() { import -window root "$OUT/$1"; rig_log "screenshot $OUT/$1"; }

# ---------------------------------------------------------------------------------------------
rig_start_display 1920x1080

rig_log "start hidden"
start_tool -hide
FIRST=$TOOLPID
rig_wait_for 15 find_icon || rig_fail "tray icon was not docked"
sleep 0.5
visible_named "$FIRST" "^$TITLE\$" && rig_fail "window shown although started with -hide"
shot 01-hidden-icon-docked.png

rig_log "left click shows the window"
click_icon 1
rig_wait_for 10 visible_named "$FIRST" "^$TITLE\$" || rig_fail "left click did not show the window"
WIN="$(visible_named "$FIRST" "^$TITLE\$")"
[ "$(geometry_of "$WIN")" = "600x300+660+390" ] || rig_fail "window geometry $(geometry_of "$WIN")"
sleep 0.3
shot 02-window.png

rig_log "context menu"
click_icon 3
sleep 0.7
MENU=""
for w in $(xdotool search --onlyvisible --class "$LINKNAME"); do
    [ "$w" = "$WIN" ] && continue
    [ "$w" = "$(find_icon)" ] && continue
    MENU="$w"
done
[ -n "$MENU" ] || rig_fail "context menu did not open"
shot 03-tray-menu.png
rig_log "menu geometry $(geometry_of "$MENU")"

rig_log "entry 2 starts the firmware program, every time"
xdotool mousemove 10 10
sleep 0.6
xdotool key --delay 200 Down Down Return
rig_wait_for 10 fw_runs_at_least 1 || rig_fail "firmware program not started"
menu_pick 2
rig_wait_for 10 fw_runs_at_least 2 || rig_fail "second firmware program not started"
[ "$(sort -u "$WORK/fw-runs.txt" | wc -l)" -eq 2 ] || rig_fail "expected two firmware processes"

rig_log "entry 3 shows the settings window"
menu_pick 3
rig_wait_for 10 visible_named "$FIRST" '^设置$' || rig_fail "settings window not shown"
SET="$(visible_named "$FIRST" '^设置$')"
[ "$(geometry_of "$SET")" = "400x300+760+390" ] || rig_fail "settings geometry $(geometry_of "$SET")"
sleep 0.3
shot 04-settings.png

rig_log "second start shows the message box and ends with 0"
start_tool
SECOND=$TOOLPID
rig_wait_for 15 visible_named "$SECOND" "^$TITLE\$" || rig_fail "second start showed no message box"
BOX="$(visible_named "$SECOND" "^$TITLE\$")"
sleep 0.3
shot 05-second-start-message.png
xdotool windowfocus --sync "$BOX" key Return
expect_exit "$SECOND" 0 "second start"
kill -0 "$FIRST" 2>/dev/null || rig_fail "the running copy ended on a second start"

rig_log "entry 4 ends the tool with 0 and closes the settings window"
menu_pick 4
expect_exit "$FIRST" 0 "exit entry"
find_icon && rig_fail "tray icon still docked after exit"

rig_log "started shown"
start_tool
rig_wait_for 15 visible_named "$TOOLPID" "^$TITLE\$" || rig_fail "window not shown at start"
rig_wait_for 15 find_icon || rig_fail "tray icon was not docked"
menu_pick 4
expect_exit "$TOOLPID" 0 "exit entry (shown)"
stop_display

# ---------------------------------------------------------------------------------------------
rig_start_display 3840x2160
rig_log "wide desktop: the window and the settings window scale by 2"
start_tool
rig_wait_for 15 visible_named "$TOOLPID" "^$TITLE\$" || rig_fail "window not shown at start"
WIN="$(visible_named "$TOOLPID" "^$TITLE\$")"
[ "$(geometry_of "$WIN")" = "1200x600+1320+780" ] || rig_fail "wide geometry $(geometry_of "$WIN")"
rig_wait_for 15 find_icon || rig_fail "tray icon was not docked"
menu_pick 3
rig_wait_for 10 visible_named "$TOOLPID" '^设置$' || rig_fail "settings window not shown"
SET="$(visible_named "$TOOLPID" '^设置$')"
[ "$(geometry_of "$SET")" = "800x600+1520+780" ] || rig_fail "wide settings geometry $(geometry_of "$SET")"
sleep 0.3
shot 06-wide-desktop.png
menu_pick 4
expect_exit "$TOOLPID" 0 "exit entry (wide)"

rig_log "PASS"
