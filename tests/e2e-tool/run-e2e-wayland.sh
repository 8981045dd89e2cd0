#!/usr/bin/env bash
# The tray tool in a Wayland session: Debian's weston (headless, drawing with pixman, --debug for
# its screenshooter) as the compositor, the tool on Qt's Wayland platform with no X display at
# all, the real service with a private CUPS scheduler and a simulated printer of the family behind
# the queue "Office", and a private session bus:
#   - started hidden with no tray host: the window is shown within 6 s;
#   - a printer error: exactly one notification through the session bus (dunst, which draws on a
#     private X server of its own: the bus is what matters), no balloon of Qt's;
#   - the StatusNotifier tray of the Xfce panel (on that X server, on the same bus): the running
#     tool registers its item once the panel is there; started hidden while the panel runs, the
#     window stays hidden until the panel's icon is clicked;
#   - an X display named in the environment: the tool on Wayland never connects to it;
#   - Wayland asked for but not reachable: the tool starts on the X11 platform instead.
# Screenshots go to OUTDIR (look at them): weston's own (wl-*.png) and the X server's (x-*.png).
#   run-e2e-wayland.sh BUILD_DIR OUTDIR
set -uo pipefail
BUILD="$1"
OUT="$2"
HERE="$(cd "$(dirname "$0")" && pwd)"
SRC="$(cd "$HERE/../.." && pwd)"
. "$HERE/rig.sh"
. "$HERE/desktop.sh"
mkdir -p "$OUT"
rm -f "$OUT"/*.png

rig_need_programs Xvfb xdotool xdpyinfo import convert python3 lpadmin lp weston \
    weston-screenshooter
desk_need_programs
rig_need_built "$BUILD"

ADDR=127.0.24.81
rig_init
WORK="$RIG_WORK"
WESTONPID=""
XRECPID=""
wayland_cleanup() {
    rig_stop_pid "$XRECPID"
    rig_stop_pids
    rig_stop_pid "$WESTONPID"
    desk_cleanup
}
trap wayland_cleanup EXIT

rig_start_cups
rig_start_sink "$ADDR"
rig_start_sim "$SIM" "$ADDR" "status 1" "toner 85"
rig_add_queue Office "$ADDR" "$SRC/tests/fixtures/ppd/quorin-kp4410.ppd"

# The X server is dunst's and the panel's only; its X11 tray host is not wanted.
rig_start_display 1280x800
rig_stop_pid "$RIG_TRAYPID"
RIG_TRAYPID=""
desk_start_bus Office
desk_start_dunst

# ---------------------------------------------------------------------------------------------
# The compositor runs as the tool's user (nobody when the test runs as root), in a runtime
# directory of its own: no panel, a plain background, no screen lock.
ASUSER=()
XDG="$WORK/xdg-runtime"
mkdir -m 700 "$XDG"
touch "$WORK/weston.log"
if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null; then
    ASUSER=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    chown 65534:65534 "$XDG" "$WORK/weston.log"
fi
SOCKET=wayland-q381
cat >"$WORK/weston.ini" <<'EOF'
[core]
idle-time=0

[shell]
panel-position=none
background-color=0xff203a58
locking=false
EOF
(cd "$WORK" && exec "${ASUSER[@]}" env XDG_RUNTIME_DIR="$XDG" weston \
    --backend=headless-backend.so --use-pixman --width=1280 --height=800 --debug \
    --socket="$SOCKET" --config="$WORK/weston.ini" --log="$WORK/weston.log") \
    >"$WORK/weston.out" 2>&1 &
WESTONPID=$!
rig_wait_for 20 test -S "$XDG/$SOCKET" || rig_fail "weston did not start: $(tail "$WORK/weston.log")"
rig_log "weston on $XDG/$SOCKET"
WLENV="XDG_RUNTIME_DIR=$XDG WAYLAND_DISPLAY=$SOCKET"

# weston's screenshot of the whole output, through its screenshooter (allowed by --debug).
wl_shot() { # name
    local dir="$WORK/wl-shot" f
    rm -rf "$dir"
    mkdir -p "$dir"
    [ "${#ASUSER[@]}" -gt 0 ] && chown 65534:65534 "$dir"
    (cd "$dir" && "${ASUSER[@]}" env XDG_RUNTIME_DIR="$XDG" WAYLAND_DISPLAY="$SOCKET" \
        timeout 20 weston-screenshooter) >/dev/null 2>&1
    f="$(ls "$dir"/*.png 2>/dev/null | head -1)"
    [ -n "$f" ] || return 1
    mv "$f" "$OUT/$1"
}
x_shot() { sleep "${2:-0.3}"; import -window root "$OUT/$1"; rig_log "screenshot $OUT/$1"; }
# Whether the tool's window is on weston's output: what differs from the empty desktop is at
# least a window's size.
wl_window_box() { # name: prints X Y W H of what differs from wl-00-empty.png
    wl_shot "$1" || return 1
    rig_diff_box "$OUT/wl-00-empty.png" "$OUT/$1" 0 800
}
wl_window_shown() { # name
    local box
    box="$(wl_window_box "$1")" || return 1
    read -r _ _ BW BH <<<"$box"
    [ "$BW" -ge 500 ] && [ "$BH" -ge 250 ]
}

# The empty desktop once the shell has faded it in: two screenshots a moment apart alike.
wl_settled() {
    wl_shot wl-00-empty.png || return 1
    sleep 0.5
    wl_shot wl-00-next.png && cmp -s "$OUT/wl-00-empty.png" "$OUT/wl-00-next.png"
}
rig_wait_for 20 wl_settled || rig_fail "no steady screenshot from weston: $(tail "$WORK/weston.log")"
rm -f "$OUT/wl-00-next.png"

TITLE='Quorin激光打印机助手'
log_has() { rig_tool_log | grep -qF "$1"; }
expect_log() { # seconds text
    rig_wait_for "$1" log_has "$2" || rig_fail "the tool never logged '$2'"
}
row_line() { rig_tool_log | grep ' row 0 Office: ' | tail -1; }
row_status() { row_line | sed -n 's/.* status=//p'; }
row_known() { row_status | grep -q .; }
tool_alive() { kill -0 "$RIG_TOOLPID" 2>/dev/null || rig_fail "the tool ended: $(tail "$WORK/tool.out")"; }
exit_tool() {
    rig_stop_pid "$RIG_TOOLPID"
    wait "$RIG_TOOLPID" 2>/dev/null
    rm -f "$QUORIN_Q381_ROOT"/tool/log_tool_*.log
}
# Seconds since the epoch of a tool log line's time stamp.
line_time() { date -d "$(echo "$1" | sed -n 's/^\[\([^]]*\)\].*/\1/p')" +%s.%N; }
start_wayland_tool() { # extra environment...; the tool on weston, without DISPLAY
    RIG_TOOL_UNSET=DISPLAY RIG_TOOL_ENV="$WLENV $*" \
        rig_start_tool "$BUILD/tool/printer-tool" wayland -hide
}

lp -d Office -o raw "$HERE/rig.sh" >/dev/null || rig_fail "lp"
rig_start_service "$BUILD/service/printer-service"

# ---------------------------------------------------------------------------------------------
rig_log "Wayland, no X display, no tray host, started hidden: the window within 6 s"
T0="$(date +%s.%N)"
start_wayland_tool
expect_log 15 "no tray host after"
SHOWN="$(rig_tool_log | grep -F 'no tray host after' | head -1)"
ELAPSED="$(echo "$T0 $(line_time "$SHOWN")" | awk '{printf "%.1f", $2 - $1}')"
rig_log "window shown $ELAPSED s after the start: $SHOWN"
awk -v e="$ELAPSED" 'BEGIN {exit !(e <= 6.0)}' || rig_fail "window shown only after $ELAPSED s"
expect_log 5 "platform wayland"
rig_wait_for 10 wl_window_shown wl-01-no-tray-window.png ||
    rig_fail "the window is not on weston's output"
rig_log "window on weston's output at $(rig_diff_box "$OUT/wl-00-empty.png" "$OUT/wl-01-no-tray-window.png" 0 800)"
tool_alive

rig_log "a printer error: one notification through the session bus"
rig_wait_for 90 row_known || rig_fail "no row for Office"
rig_sim "$ADDR" "error 0x1106"
end=$((SECONDS + 40))
while :; do
    ST="$(row_status)"
    [ -n "$ST" ] && [ "$ST" != "就绪" ] && [ "$ST" != "正在打印" ] && [ "$ST" != "脱机" ] && break
    [ "$SECONDS" -le "$end" ] || rig_fail "no error row; last: $(row_line)"
    sleep 0.3
done
rig_log "error text: $ST"
expect_log 10 "balloon Office: $ST (critical)"
rig_wait_for 10 desk_notified 1 || rig_fail "no Notify call on the bus"
sleep 1
NOTES="$(desk_notifications | grep -F '"summary": "Office"')"
[ "$(grep -c . <<<"$NOTES")" -eq 1 ] || rig_fail "expected one notification: $NOTES"
rig_log "notification: $NOTES"
[ "$(desk_note_field "$NOTES" body)" = "$ST" ] || rig_fail "body is not the error text: $NOTES"
[ "$(desk_note_field "$NOTES" urgency)" = 2 ] || rig_fail "not critical: $NOTES"
[ "$(desk_note_field "$NOTES" app)" = "$TITLE" ] || rig_fail "application name: $NOTES"
ID="$(desk_note_field "$NOTES" id)"
expect_log 5 "notification $ID for Office"
log_has "Qt balloon" && rig_fail "Qt's balloon raised although the bus has a notification service"
sleep 1
wl_shot wl-02-error-row.png || rig_fail "no screenshot"
x_shot x-02-dunst-notification.png 0

rig_log "the Xfce panel appears: the running tool registers its StatusNotifier item"
desk_start_panel panel.log
rig_wait_for 15 desk_sni_item_of "$RIG_TOOLPID" ||
    rig_fail "the tool registered no StatusNotifier item: $(desk_sni_items)"
expect_log 5 "tray host appeared (StatusNotifier)"
rig_log "items: $(desk_sni_items)"
sleep 3
x_shot x-03-panel-icon.png 0
tool_alive
exit_tool
item_gone() { ! desk_sni_item_of "$1"; }
rig_wait_for 15 item_gone "$RIG_TOOLPID" || rig_fail "the ended tool's item is still registered"
sleep 2
x_shot x-04-panel-empty.png 0
BOX="$(rig_diff_box "$OUT/x-04-panel-empty.png" "$OUT/x-03-panel-icon.png" 760 800)" ||
    rig_fail "the panel showed no icon of the tool"
read -r BX BY BW BH <<<"$BOX"
rig_log "the tool's icon in the panel at ${BW}x${BH}+${BX}+${BY}"
[ "$BW" -le 64 ] && [ "$BH" -le 40 ] || rig_fail "the panel changed more than an icon: $BOX"
CX=$((BX > 40 ? BX - 40 : 0))
convert "$OUT/x-03-panel-icon.png" -crop 120x60+$CX+740 +repage -scale 400% "$OUT/x-03-crop.png"

rig_log "started hidden while the panel runs: hidden until the panel's icon is clicked"
start_wayland_tool
expect_log 15 "tray host present (StatusNotifier)"
rig_wait_for 15 desk_sni_item_of "$RIG_TOOLPID" || rig_fail "no StatusNotifier item"
sleep 6
wl_window_shown wl-05-hidden-in-tray.png && rig_fail "window shown although the panel hosts the icon"
log_has "no tray host after" && rig_fail "the tool missed the panel's tray"
xdotool mousemove $((BX + BW / 2)) $((BY + BH / 2)) click 1
rig_wait_for 15 wl_window_shown wl-06-panel-click-window.png ||
    rig_fail "a click on the panel's icon did not show the window on weston"
tool_alive
exit_tool

# ---------------------------------------------------------------------------------------------
rig_log "an X display named: the tool on Wayland never connects to it"
desk_stop_panel
# A listener on the abstract socket of a display that libxcb tries first: every X11 connection
# to that display is counted there (and never answered).
XNUM=$((600 + $$ % 300))
python3 -c '
import socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.bind("\0/tmp/.X11-unix/X" + sys.argv[1])
s.listen(8)
held, n = [], 0
open(sys.argv[2], "w").write("0")
while True:
    held.append(s.accept()[0])
    n += 1
    open(sys.argv[2], "w").write(str(n))
' "$XNUM" "$WORK/xrec.count" >"$WORK/xrec.log" 2>&1 &
XRECPID=$!
rig_wait_for 10 test -s "$WORK/xrec.count" || rig_fail "no X11 listener: $(cat "$WORK/xrec.log")"
# It sees a client that connects.
timeout 3 xdpyinfo -display ":$XNUM" >/dev/null 2>&1
[ "$(cat "$WORK/xrec.count")" -ge 1 ] || rig_fail "the listener saw no X11 client"
echo 0 >"$WORK/xrec.count"
RIG_TOOL_ENV="$WLENV DISPLAY=:$XNUM" rig_start_tool "$BUILD/tool/printer-tool" wayland -hide
expect_log 15 "no tray host after"
sleep 3
tool_alive
[ "$(cat "$WORK/xrec.count")" = 0 ] || rig_fail "the tool on Wayland connected to the X display"
rig_log "no X11 connection while the tool looked for a tray host every second"
exit_tool
rig_stop_pid "$XRECPID"
XRECPID=""

# ---------------------------------------------------------------------------------------------
rig_log "Wayland asked for, no compositor there: the X11 platform"
RIG_TOOL_ENV="XDG_RUNTIME_DIR=$XDG WAYLAND_DISPLAY=wayland-none" \
    rig_start_tool "$BUILD/tool/printer-tool" wayland
expect_log 15 "platform xcb"
rig_wait_for 15 xdotool search --onlyvisible --pid "$RIG_TOOLPID" --name "^$TITLE\$" ||
    rig_fail "no window on the X server"
x_shot x-07-fallback-window.png
tool_alive
exit_tool

rig_log "PASS"
