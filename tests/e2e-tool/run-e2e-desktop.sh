#!/usr/bin/env bash
# The tray tool on the desktops people run, with the real service, a private CUPS scheduler and
# a simulated printer of the family behind the queue "Office", on a real X server with a private
# session bus:
#   - started hidden with no tray host at all: the window is shown after a few seconds; a tray
#     host started afterwards (trayer) gets the icon;
#   - a printer entering an error: exactly one notification in the desktop's notification service
#     (dunst), summary "Office", the error text as body, urgency critical; the next change of the
#     same printer replaces it (the same id); dunst gone: Qt's balloon, the tool goes on;
#   - the badge and the tool tip of the icon; left click shows the window, under trayer (the X11
#     tray) and under the Xfce panel (the StatusNotifier tray);
#   - the Xfce panel started only after the tool: the icon goes to its StatusNotifier host, not
#     to its X11 tray.
# Screenshots go to OUTDIR (look at them).
#   run-e2e-desktop.sh BUILD_DIR OUTDIR
set -uo pipefail
BUILD="$1"
OUT="$2"
HERE="$(cd "$(dirname "$0")" && pwd)"
SRC="$(cd "$HERE/../.." && pwd)"
. "$HERE/rig.sh"
. "$HERE/desktop.sh"
mkdir -p "$OUT"
rm -f "$OUT"/*.png "$OUT"/*.txt

rig_need_programs Xvfb trayer xdotool xwininfo xdpyinfo import convert python3 lpadmin lp
desk_need_programs
rig_need_built "$BUILD"

ADDR=127.0.16.81
rig_init
WORK="$RIG_WORK"
trap desk_cleanup EXIT

rig_start_cups
rig_start_sink "$ADDR"
rig_start_sim "$SIM" "$ADDR" "status 1" "toner 85"
rig_add_queue Office "$ADDR" "$SRC/tests/fixtures/ppd/quorin-kp4410.ppd"

# The X server; the tray host that comes with it is stopped at once: the tool meets no tray.
rig_start_display 1920x1080
rig_stop_pid "$RIG_TRAYPID"
RIG_TRAYPID=""
xdotool search --onlyvisible --name '^panel$' >/dev/null 2>&1 && rig_fail "tray host still there"

desk_start_bus Office
desk_start_dunst

TITLE='Quorin激光打印机助手'
TOOLNAME="$(rig_tool_name)"
shot() { sleep "${2:-0.3}"; import -window root "$OUT/$1"; rig_log "screenshot $OUT/$1"; }
visible_named() { # pid name-regex
    xdotool search --all --onlyvisible --pid "$1" --name "$2" 2>/dev/null | head -1 | grep .
}
window_shown() { visible_named "$RIG_TOOLPID" "^$TITLE\$"; }
# The icon docked in an X11 tray: a window of the tool's class whose parent is not the root.
find_icon() { rig_find_tray_icon "$TOOLNAME"; }
click_at() { xdotool mousemove "$1" "$2" click "$3"; }
icon_centre() { # prints X Y of the X11 tray icon
    local icon
    icon="$(find_icon)" || return 1
    eval "$(xdotool getwindowgeometry --shell "$icon")"
    echo "$((X + WIDTH / 2)) $((Y + HEIGHT / 2))"
}
tool_alive() { kill -0 "$RIG_TOOLPID" 2>/dev/null || rig_fail "the tool ended"; }
log_has() { rig_tool_log | grep -qF "$1"; }
expect_log() { # seconds text
    rig_wait_for "$1" log_has "$2" || rig_fail "the tool never logged '$2'"
}
row_line() { rig_tool_log | grep ' row 0 Office: ' | tail -1; }
row_status() { row_line | sed -n 's/.* status=//p'; }
expect_status() { # seconds regex
    local end=$((SECONDS + $1))
    until row_status | grep -qE "$2"; do
        [ "$SECONDS" -le "$end" ] || rig_fail "row never matched '$2'; last: $(row_line)"
        sleep 0.3
    done
    rig_log "row: $(row_line)"
}
exit_tool() { # through the signal the desktop session sends at logout
    rig_stop_pid "$RIG_TOOLPID"
    wait "$RIG_TOOLPID" 2>/dev/null
}

office_notes() { desk_notifications | grep -F '"summary": "Office"'; }
office_count() { office_notes | wc -l; }
history_ids() { # ids of the notifications summarised "Office" in dunst's history
    dunstctl history | python3 -c '
import json, sys
d = json.load(sys.stdin)
print(" ".join(str(n["id"]["data"]) for n in d["data"][0] if n["summary"]["data"] == "Office"))'
}

# A ready printer is asked only while its queue prints: keep a job printing.
lp -d Office -o raw "$HERE/rig.sh" >/dev/null || rig_fail "lp"
rig_start_service "$BUILD/service/printer-service"

# ---------------------------------------------------------------------------------------------
rig_log "no tray host, started hidden: the window is shown after a few seconds"
T0=$SECONDS
rig_start_tool "$BUILD/tool/printer-tool" xcb -hide
sleep 2
window_shown >/dev/null && rig_fail "window shown at once although started with -hide"
rig_wait_for 12 window_shown || rig_fail "no tray and the window never shown"
rig_log "window shown after $((SECONDS - T0)) s"
expect_log 5 "no tray host after"
shot 01-no-tray-window-shown.png

rig_log "a tray host started later gets the icon"
trayer --edge bottom --align right --widthtype pixel --width 200 --heighttype pixel \
    --height 32 --SetDockType true --transparent false >"$WORK/trayer.log" 2>&1 &
RIG_TRAYPID=$!
rig_wait_for 15 find_icon || rig_fail "the icon did not dock in the tray started later"
expect_log 5 "tray host appeared"
shot 02-tray-later-icon-docked.png

# ---------------------------------------------------------------------------------------------
rig_log "all well: a green badge, the tool tip lists the printer"
expect_status 90 '^就绪$'
expect_log 10 "tray state 1"
read -r IX IY <<<"$(icon_centre)" || rig_fail "tray icon not found"
xdotool mousemove 10 10
sleep 0.5
xdotool mousemove "$IX" "$IY"
sleep 2.5
shot 03-badge-well-tooltip.png 0
convert "$OUT/03-badge-well-tooltip.png" -crop 700x220+1220+860 +repage "$OUT/03-crop.png"
xdotool mousemove 10 10

rig_log "an error: one critical notification titled with the queue name"
BEFORE=$(office_count)
[ "$BEFORE" -eq 0 ] || rig_fail "notifications before any error: $(office_notes)"
rig_sim "$ADDR" "error 0x1106"
expect_status 40 '.'
end=$((SECONDS + 40))
while :; do
    ST="$(row_status)"
    [ -n "$ST" ] && [ "$ST" != "就绪" ] && [ "$ST" != "脱机" ] && break
    [ "$SECONDS" -le "$end" ] || rig_fail "no error row; last: $(row_line)"
    sleep 0.3
done
ERRTEXT="$ST"
rig_log "error text: $ERRTEXT"
expect_log 10 "balloon Office: $ERRTEXT (critical)"
expect_log 10 "tray state 4"
rig_wait_for 10 desk_notified 1 ||
    rig_fail "no Notify call seen on the bus"
sleep 1
[ "$(office_count)" -eq 1 ] || rig_fail "expected one notification: $(office_notes)"
N1="$(office_notes | tail -1)"
rig_log "notification: $N1"
[ "$(desk_note_field "$N1" body)" = "$ERRTEXT" ] || rig_fail "body is not the error text: $N1"
[ "$(desk_note_field "$N1" urgency)" = 2 ] || rig_fail "not critical: $N1"
[ "$(desk_note_field "$N1" expire)" = 3000 ] || rig_fail "expiry not 3000 ms: $N1"
[ "$(desk_note_field "$N1" replaces)" = 0 ] || rig_fail "first notification replaces another: $N1"
[ "$(desk_note_field "$N1" app)" = "$TITLE" ] || rig_fail "application name: $N1"
[ "$(desk_note_field "$N1" icon)" = printer ] || rig_fail "application icon: $N1"
[ "$(desk_note_field "$N1" image)" = 64x64 ] || rig_fail "no 64x64 image: $N1"
ID1="$(desk_note_field "$N1" id)"
[ "$ID1" -gt 0 ] || rig_fail "dunst gave no id: $N1"
expect_log 5 "notification $ID1 for Office"
log_has "Qt balloon for Office" && rig_fail "Qt balloon raised although dunst runs"
shot 04-error-notification-badge.png 0.2

rig_log "the same printer changes again: its notification is replaced"
rig_sim "$ADDR" "toner 60"
expect_log 40 "row 0 Office: toner=60.00%"
rig_wait_for 10 desk_notified 2 ||
    rig_fail "no second Notify call"
sleep 1
[ "$(office_count)" -eq 2 ] || rig_fail "expected two Notify calls: $(office_notes)"
N2="$(office_notes | tail -1)"
rig_log "notification: $N2"
[ "$(desk_note_field "$N2" replaces)" = "$ID1" ] || rig_fail "second call does not replace $ID1: $N2"
[ "$(desk_note_field "$N2" id)" = "$ID1" ] || rig_fail "second notification got a new id: $N2"
[ "$(desk_note_field "$N2" urgency)" = 2 ] || rig_fail "not critical: $N2"
# Replaced in place: nothing of this printer went to the history; once closed, the history holds
# it once.
[ -z "$(history_ids)" ] || rig_fail "the first notification went to the history: $(history_ids)"
[ "$(dunstctl count displayed)" -eq 1 ] || rig_fail "displayed: $(dunstctl count displayed)"
shot 04b-replaced-notification.png 0.2
dunstctl close-all
sleep 0.5
IDS="$(history_ids)"
rig_log "dunst history ids for Office: $IDS"
[ -n "$IDS" ] || rig_fail "nothing in dunst's history"
for id in $IDS; do [ "$id" = "$ID1" ] || rig_fail "history holds another id $id: $IDS"; done
[ "$(wc -w <<<"$IDS")" -lt 2 ] || rig_fail "history grew by two for one printer: $IDS"

rig_log "the error cleared, toner low: a warning of normal urgency, an amber badge"
rig_sim "$ADDR" "error 0"
rig_sim "$ADDR" "warning 0x110D"
expect_log 40 "balloon Office: 碳粉不足 (warning)"
expect_log 10 "tray state 3"
rig_wait_for 10 desk_notified 3 ||
    rig_fail "no Notify call for the warning"
sleep 1
NW="$(office_notes | tail -1)"
rig_log "notification: $NW"
[ "$(desk_note_field "$NW" body)" = 碳粉不足 ] || rig_fail "body is not the warning text: $NW"
[ "$(desk_note_field "$NW" urgency)" = 1 ] || rig_fail "not of normal urgency: $NW"
[ "$(desk_note_field "$NW" replaces)" = "$ID1" ] || rig_fail "the printer's notification not replaced: $NW"
read -r IX IY <<<"$(icon_centre)" || rig_fail "tray icon not found"
xdotool mousemove 10 10
sleep 0.5
xdotool mousemove "$IX" "$IY"
sleep 0.3
xdotool mousemove $((IX + 1)) "$IY"
sleep 2.5
shot 04c-warning-badge-tooltip.png 0
convert "$OUT/04c-warning-badge-tooltip.png" -crop 700x220+1220+860 +repage "$OUT/04c-crop.png"
xdotool mousemove 10 10

rig_log "no notification service: Qt's balloon"
desk_stop_dunst
rig_sim "$ADDR" "toner 50"
expect_log 40 "row 0 Office: toner=50.00%"
expect_log 10 "no notification service: Qt balloon for Office"
shot 05-qt-balloon.png 0.5
tool_alive
exit_tool

# ---------------------------------------------------------------------------------------------
rig_log "X11 tray (trayer): started hidden, the icon docks, left click shows the window"
rm -f "$QUORIN_Q381_ROOT"/tool/log_tool_*.log
rig_start_tool "$BUILD/tool/printer-tool" xcb -hide
rig_wait_for 15 find_icon || rig_fail "icon not docked in trayer"
sleep 6
window_shown >/dev/null && rig_fail "window shown although a tray host is there"
read -r IX IY <<<"$(icon_centre)"
click_at "$IX" "$IY" 1
rig_wait_for 10 window_shown || rig_fail "left click on the trayer icon did not show the window"
shot 06-trayer-click-window.png
exit_tool
rig_stop_pid "$RIG_TRAYPID"
RIG_TRAYPID=""

# ---------------------------------------------------------------------------------------------
rig_log "StatusNotifier tray (Xfce panel)"
desk_start_panel panel.log
sleep 2
shot 07-panel-empty.png 0
ITEMS_BEFORE="$(desk_sni_items)"

rm -f "$QUORIN_Q381_ROOT"/tool/log_tool_*.log
rig_start_tool "$BUILD/tool/printer-tool" xcb -hide
rig_wait_for 15 sh -c "[ \"\$(gdbus call --session -d org.kde.StatusNotifierWatcher -o /StatusNotifierWatcher -m org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierWatcher RegisteredStatusNotifierItems)\" != '$ITEMS_BEFORE' ]" ||
    rig_fail "the tool registered no StatusNotifier item"
rig_log "items: $(desk_sni_items)"
expect_log 15 "tray host present"
find_icon >/dev/null && rig_fail "an X11 tray icon although the panel offers the StatusNotifier tray"
expect_status 60 '.'
sleep 4
shot 08-panel-icon.png 0
BOX="$(rig_diff_box "$OUT/07-panel-empty.png" "$OUT/08-panel-icon.png" 1040 1080)" ||
    rig_fail "the panel shows no new icon"
read -r BX BY BW BH <<<"$BOX"
rig_log "icon in the panel at ${BW}x${BH}+${BX}+${BY}"
[ "$BW" -le 64 ] && [ "$BH" -le 40 ] || rig_fail "panel changed more than an icon: $BOX"
convert "$OUT/08-panel-icon.png" -crop 240x60+$((BX + BW - 200))+1020 +repage -scale 400% \
    "$OUT/08-crop.png"
sleep 6
window_shown >/dev/null && rig_fail "window shown although the panel hosts the icon"
xdotool mousemove $((BX + BW / 2)) $((BY + BH / 2))
sleep 2.5
shot 09-panel-tooltip.png 0
click_at $((BX + BW / 2)) $((BY + BH / 2)) 1
rig_wait_for 10 window_shown || rig_fail "left click on the panel's icon did not show the window"
shot 10-panel-click-window.png
tool_alive

rig_log "the panel's menu of the icon: the same four entries, the last ends the tool"
click_at $((BX + BW / 2)) $((BY + BH / 2)) 3
sleep 1
shot 11-panel-menu.png 0
xdotool mousemove 10 10
sleep 0.6
xdotool key --delay 200 Down Down Down Down Return
end=$((SECONDS + 20))
while kill -0 "$RIG_TOOLPID" 2>/dev/null; do
    [ "$SECONDS" -le "$end" ] || rig_fail "the menu's last entry did not end the tool"
    sleep 0.2
done
wait "$RIG_TOOLPID"
RC=$?
[ "$RC" -eq 0 ] || rig_fail "exit entry: exit code $RC"
rig_log "exit entry of the panel's menu: exit code 0"

# ---------------------------------------------------------------------------------------------
rig_log "the panel started after the tool: the icon goes to its StatusNotifier host"
desk_stop_panel
rm -f "$QUORIN_Q381_ROOT"/tool/log_tool_*.log
rig_start_tool "$BUILD/tool/printer-tool" xcb -hide
expect_log 10 "no tray host yet"
rig_wait_for 12 window_shown || rig_fail "no tray and the window never shown"
desk_start_panel panel2.log
rig_wait_for 15 desk_sni_item_of "$RIG_TOOLPID" ||
    rig_fail "the tool registered no StatusNotifier item: $(desk_sni_items)"
rig_log "items: $(desk_sni_items)"
expect_log 5 "tray host appeared (StatusNotifier)"
find_icon >/dev/null && rig_fail "an X11 tray icon although the panel offers the StatusNotifier tray"
sleep 3
shot 12-panel-later-icon.png 0
tool_alive
exit_tool

rig_log "PASS"
