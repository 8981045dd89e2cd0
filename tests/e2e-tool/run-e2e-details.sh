#!/usr/bin/env bash
# A printer's details and the toner bars, with the real service and the real tool (as nobody
# when run as root) on a real X server with a tray host: two simulated network printers behind
# private CUPS queues, one of the standard protocol (a model the family test does not match) with
# two errors and two warnings and a long
# queue name, one of the family with little toner. Screenshots go to OUTDIR (look at them):
# the table with its toner bars, the whole queue name in its cell's tool tip, the details window opened by a double click on the row, and
# the same window and details on an English desktop.
#   run-e2e-details.sh BUILD_DIR OUTDIR
set -uo pipefail
BUILD="$(cd "$1" && pwd)"
OUT="$2"
HERE="$(cd "$(dirname "$0")" && pwd)"
SRC="$(cd "$HERE/../.." && pwd)"
. "$HERE/rig.sh"
trap rig_cleanup EXIT
mkdir -p "$OUT"
rm -f "$OUT"/*.png

rig_need_programs Xvfb trayer xdotool xdpyinfo import python3 lpadmin lp
rig_need_built "$BUILD"

A=127.0.26.31
B=127.0.26.32
LONG=Accounts_office_second_floor_by_the_stairs
rig_init
rig_start_cups
rig_start_sink "$A"
rig_start_sink "$B"
rig_start_sim "$SIM" "$A" "std-status 2" "supply 0x1000=8500" "errors 0x1106,0x1200" \
    "warnings 0x110D,0x1110" "fw 3.21" "serial Q381-0042"
rig_start_sim "$SIM" "$B" "status 1" "toner 12"
rig_add_queue "$LONG" "$A" "$SRC/tests/fixtures/ppd/lowercase-quoted-kp5510pro.ppd"
rig_add_queue Lab "$B" "$SRC/tests/fixtures/ppd/quorin-kp4410.ppd"
rig_start_display 1920x1080
rig_start_service "$BUILD/service/printer-service"
# Printers are asked while their queues print: keep a job printing on each.
lp -d "$LONG" -o raw "$HERE/rig.sh" >/dev/null || rig_fail "lp $LONG"
lp -d Lab -o raw "$HERE/rig.sh" >/dev/null || rig_fail "lp Lab"

shot() { sleep "${2:-0.5}"; import -window root "$OUT/$1"; rig_log "screenshot $OUT/$1"; }
row_shows() { rig_tool_log | grep -qF "$1"; }
expect_row() { # text seconds
    rig_wait_for "$2" row_shows "$1" ||
        rig_fail "no row read '$1'; last rows: $(rig_tool_log | grep ' row ' | tail -3)"
    rig_log "row: $1"
}
tool_window() { # title
    local id
    id="$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1)"
    [ -n "$id" ] && echo "$id"
}
# Double-clicks the first row's connection cell of the main window.
open_details() { # title
    local id
    rig_wait_for 20 tool_window "$1" || rig_fail "no window '$1'"
    id="$(tool_window "$1")"
    xdotool mousemove --window "$id" 200 58 click --repeat 2 --delay 80 1 ||
        rig_fail "xdotool on window $id"
}

run_tool() { # expected title, expected row texts...
    local title="$1"; shift
    rig_start_tool "$BUILD/tool/printer-tool" xcb
    local t
    for t in "$@"; do expect_row "$t" 120; done
    rig_wait_for 20 tool_window "$title" || rig_fail "no window '$title'"
}

run_tool "Quorin激光打印机助手" "row 0 $LONG: toner=85.00% status=" \
    "row 1 Lab: toner=12.00% status=就绪"
shot 01-table-toner-bars.png
# The pointer resting on the cut queue name: its tool tip shows the whole name (tool tips show
# in the active window only: the window gets the focus first).
win="$(tool_window "Quorin激光打印机助手")"
xdotool windowfocus --sync "$win" 2>/dev/null
xdotool mousemove --window "$win" 80 58 sleep 0.3 mousemove --window "$win" 84 60 ||
    rig_fail "xdotool"
shot 01b-name-tooltip.png 2
open_details "Quorin激光打印机助手"
rig_wait_for 10 tool_window "打印机详细信息 - $LONG" || rig_fail "no details window"
shot 02-details.png

# The same on an English desktop.
rig_stop_pid "$RIG_TOOLPID"
rm -f "$QUORIN_Q381_ROOT"/tool/log_tool_*.log
RIG_TOOL_ENV="LANG=en_US.UTF-8 LANGUAGE=en"
run_tool "Quorin Laser Printer Assistant" "row 1 Lab: toner=12.00% status=Ready"
shot 03-english-window.png
open_details "Quorin Laser Printer Assistant"
rig_wait_for 10 tool_window "Printer details - $LONG" || rig_fail "no English details window"
shot 04-english-details.png

rig_log "PASS"
