#!/usr/bin/env bash
# The README's picture (docs/screenshot.png) taken afresh from the real programs: a private CUPS
# scheduler with three queues, simulated network printers behind them (ready; printing with little
# toner; jammed), the service and the tool on a private X server with a tray host, the pointer
# resting on the tray icon so that its tool tip shows beside the badge. Nothing of the machine's
# own CUPS or install tree is touched; everything started is stopped again.
#   tools/demo/readme-screenshot.sh BUILD_DIR [OUT.png]
set -uo pipefail
BUILD="$(cd "${1:?usage: readme-screenshot.sh BUILD_DIR [OUT.png]}" && pwd)"
HERE="$(cd "$(dirname "$0")" && pwd)"
SRC="$(cd "$HERE/../.." && pwd)"
OUTPNG="${2:-$SRC/docs/screenshot.png}"
. "$SRC/tests/e2e-tool/rig.sh"
trap rig_cleanup EXIT
rig_need_programs Xvfb trayer xdotool xwininfo xdpyinfo import lpadmin lp
rig_need_built "$BUILD"

rig_init
rig_start_cups
# name             model      address       simulator state
printers=(
    "Front_Desk     kp4410     127.0.24.51   status 1|toner 80"
    "Office_KP5510  kp5510pro  127.0.24.52   status 1|activity 2|toner 8|warning 0x110D"
    "Finance        kp4410     127.0.24.53   status 3|toner 90|error 0x11B0"
)
for p in "${printers[@]}"; do
    read -r name model addr state <<<"$p"
    IFS='|' read -ra cmds <<<"$state"
    rig_start_sink "$addr"
    rig_start_sim "$SIM" "$addr" "${cmds[@]}"
    rig_add_queue "$name" "$addr" "$HERE/quorin-$model.ppd"
    # Printers are asked at their fast pace while their queues print.
    lp -d "$name" -o raw "$HERE/demo.sh" >/dev/null || rig_fail "lp $name"
done
# Window and tray both in the picture: the window centred, the tray in the corner below it.
rig_start_display 760x420
rig_start_service "$BUILD/service/printer-service"
rig_start_tool "$BUILD/tool/printer-tool" xcb
for name in Front_Desk Office_KP5510 Finance; do
    rig_wait_for 120 sh -c "$(declare -f rig_tool_log); rig_tool_log | grep -qE ' row [0-9]+ $name: toner=[1-9]'" ||
        rig_fail "no status for $name"
done
rig_wait_for 20 sh -c "$(declare -f rig_tool_log); rig_tool_log | grep -q 'tray state 4'" ||
    rig_fail "no error badge"
rig_wait_for 20 rig_find_tray_icon "$(rig_tool_name)" || rig_fail "no tray icon"
ICON="$(rig_find_tray_icon "$(rig_tool_name)")"
eval "$(xdotool getwindowgeometry --shell "$ICON")"
xdotool mousemove 10 10
sleep 0.5
xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2))
sleep 0.3
xdotool mousemove $((X + WIDTH / 2 + 1)) $((Y + HEIGHT / 2))
sleep 2.5
import -window root "$OUTPNG" || rig_fail "import"
rig_log "picture in $OUTPNG"
