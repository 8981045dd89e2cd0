#!/usr/bin/env bash
# The real service (root) and the real tool (as nobody when run as root) on a real X server with
# a tray host, fed by a simulated network printer of the family behind a private CUPS queue named
# "Office": the row shows the toner in whole percent, "正在打印(碳粉不足)" with a warning
# balloon titled "Office" when the printer prints with toner low, and "脱机" when it falls silent. The rows are read from the
# tool's log; screenshots of each state go to OUTDIR (look at them).
#   run-e2e-status.sh BUILD_DIR OUTDIR
set -uo pipefail
BUILD="$1"
OUT="$2"
HERE="$(cd "$(dirname "$0")" && pwd)"
SRC="$(cd "$HERE/../.." && pwd)"
. "$HERE/rig.sh"
trap rig_cleanup EXIT
mkdir -p "$OUT"
rm -f "$OUT"/*.png

rig_need_programs Xvfb trayer xdotool xdpyinfo import python3 lpadmin lp
rig_need_built "$BUILD"

ADDR=127.0.0.81
rig_init
rig_start_cups
rig_start_sink "$ADDR"
rig_start_sim "$SIM" "$ADDR" "status 1" "toner 85"
rig_add_queue Office "$ADDR" "$SRC/tests/fixtures/ppd/quorin-kp4410.ppd"
rig_start_display 1920x1080
rig_start_service "$BUILD/service/printer-service"
rig_start_tool "$BUILD/tool/printer-tool" xcb

shot() { sleep "${2:-0.3}"; import -window root "$OUT/$1"; rig_log "screenshot $OUT/$1"; }
row_shows() { rig_tool_log | grep -qF "row 0 Office: toner=$1 status=$2"; }
expect_row() { # toner status seconds
    rig_wait_for "$3" row_shows "$1" "$2" ||
        rig_fail "row never read '$1 $2'; last rows: $(rig_tool_log | grep ' row ' | tail -3)"
    rig_log "row: Office $1 $2"
}

# A ready printer is asked only while its queue prints: keep a job printing.
lp -d Office -o raw "$HERE/rig.sh" >/dev/null || rig_fail "lp"

expect_row 85.00% 就绪 90
shot 01-office-ready.png

rig_sim "$ADDR" "warning 0x110D"
rig_sim "$ADDR" "activity 2"
expect_row 85.00% "正在打印(碳粉不足)" 40
rig_tool_log | grep -qF "balloon Office: 碳粉不足 (warning)" || rig_fail "no warning balloon"
shot 02-office-printing-toner-low.png 0.5

rig_sim "$ADDR" "silent"
expect_row 85.00% 脱机 150
shot 03-office-off-line.png

rig_log "PASS"
