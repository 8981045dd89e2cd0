#!/usr/bin/env bash
# A printer's history in its details view, with the real service and the real tool (as nobody
# when run as root, reading the service's history file of root) on a real X server with a tray
# host: 75 days of made-up past (tools/history-gen) behind two simulated network printers that
# go on from where it ends, one of the standard protocol with page counts and one of the family
# with whole percent of toner and none. Screenshots go to OUTDIR (look at them): the tray's tool
# tip with the forecast, each printer's details with the plot (toner, forecast line, pages a
# day, marks of jams, warnings and nights off-line) and the list, in Chinese and in English.
#   run-e2e-history.sh BUILD_DIR OUTDIR
set -uo pipefail
BUILD="$(cd "$1" && pwd)"
OUT="$2"
HERE="$(cd "$(dirname "$0")" && pwd)"
SRC="$(cd "$HERE/../.." && pwd)"
. "$HERE/rig.sh"
trap rig_cleanup EXIT
mkdir -p "$OUT"
rm -f "$OUT"/*.png

rig_need_programs Xvfb trayer xdotool xdpyinfo xwininfo import python3 lpadmin lp sqlite3
rig_need_built "$BUILD"
GEN="$BUILD/tools/history-gen/quorin-history-gen"
[ -x "$GEN" ] || rig_fail "missing $GEN"

A=127.0.22.31
B=127.0.22.32
rig_init
DB="$QUORIN_Q381_ROOT/cfg/history.db"
"$GEN" --file "$DB" --days 75 --seed 22 Office=HIST-E2E "Lab=net:$B=Quorin KP4410" \
    >"$RIG_WORK/gen.out" || rig_fail "history generator: $(cat "$RIG_WORK/gen.out")"
rig_log "$(tail -1 "$RIG_WORK/gen.out")"
field() { sed -n "s/^$1 .*$2=\([^ ]*\).*/\1/p" "$RIG_WORK/gen.out"; }
toner_a="$(field Office toner)"
toner_b="$(field Lab toner)"
rig_start_cups
rig_start_sink "$A"
rig_start_sink "$B"
# The simulators go on from where the made-up past ends.
rig_start_sim "$SIM" "$A" "serial HIST-E2E" "cartridge $(field Office cartridge)" \
    "supply 0x1000=$(printf '%.0f' "$(echo "$toner_a * 100" | bc -l)")" \
    "pages $(field Office pages)"
rig_start_sim "$SIM" "$B" "status 1" "toner $(printf '%.0f' "$toner_b")"
rig_add_queue Office "$A" "$SRC/tests/fixtures/ppd/lowercase-quoted-kp5510pro.ppd"
rig_add_queue Lab "$B" "$SRC/tests/fixtures/ppd/quorin-kp4410.ppd"
rig_start_display 1920x1080
rig_start_service "$BUILD/service/printer-service"
# Printers are asked while their queues print: keep a job printing on each.
lp -d Office -o raw "$HERE/rig.sh" >/dev/null || rig_fail "lp Office"
lp -d Lab -o raw "$HERE/rig.sh" >/dev/null || rig_fail "lp Lab"

shot() { sleep "${2:-0.8}"; import -window root "$OUT/$1"; rig_log "screenshot $OUT/$1"; }
row_shows() { rig_tool_log | grep -qF "$1"; }
expect_row() { # text seconds
    rig_wait_for "$2" row_shows "$1" ||
        rig_fail "no row read '$1'; last rows: $(rig_tool_log | grep ' row ' | tail -3)"
}
tool_window() { # title
    local id
    id="$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1)"
    [ -n "$id" ] && echo "$id"
}
# Double-clicks a row's connection cell of the main window (rows from 0).
open_details() { # title row
    local id
    rig_wait_for 20 tool_window "$1" || rig_fail "no window '$1'"
    id="$(tool_window "$1")"
    xdotool mousemove --window "$id" 200 $((58 + 30 * $2)) click --repeat 2 --delay 80 1 ||
        rig_fail "xdotool on window $id"
}
close_window() { # title
    local id
    id="$(tool_window "$1")" && xdotool windowclose "$id" 2>/dev/null
    rig_wait_for 10 bash -c "! xdotool search --onlyvisible --name '^$1\$' >/dev/null 2>&1"
}
run_tool() { # title, row texts...
    local title="$1"; shift
    rig_start_tool "$BUILD/tool/printer-tool" xcb
    local t
    for t in "$@"; do expect_row "$t" 120; done
    rig_wait_for 20 tool_window "$title" || rig_fail "no window '$title'"
}

# The history file is the service's: the tool only reads it.
[ "$(stat -c %U:%a "$DB")" = root:644 ] || [ "$(id -u)" != 0 ] ||
    rig_fail "history file is $(stat -c %U:%a "$DB")"
run_tool "Quorin激光打印机助手" "row 0 Lab: toner=" "row 1 Office: toner="
rig_wait_for 30 bash -c "sqlite3 'file:$DB?mode=ro' \"SELECT count(*) FROM queue\" | grep -qx 2" ||
    rig_fail "the service did not take up the history"

# The tray's tool tip, with the forecast.
rig_wait_for 30 rig_find_tray_icon "$(rig_tool_name)" >/dev/null || rig_fail "no tray icon"
icon="$(rig_find_tray_icon "$(rig_tool_name)")"
eval "$(xdotool getwindowgeometry --shell "$icon")"
xdotool mousemove $((X + 6)) $((Y + 6)) sleep 0.4 mousemove $((X + 8)) $((Y + 8))
shot history-01-tooltip-zh.png 2.5
xdotool mousemove 900 500

open_details "Quorin激光打印机助手" 1
rig_wait_for 15 tool_window "打印机详细信息 - Office" || rig_fail "no details window for Office"
shot history-02-details-zh.png 1.5
close_window "打印机详细信息 - Office"
open_details "Quorin激光打印机助手" 0
rig_wait_for 15 tool_window "打印机详细信息 - Lab" || rig_fail "no details window for Lab"
shot history-03-details-family-zh.png 1.5
close_window "打印机详细信息 - Lab"

# The same on an English desktop.
rig_stop_pid "$RIG_TOOLPID"
rm -f "$QUORIN_Q381_ROOT"/tool/log_tool_*.log
RIG_TOOL_ENV="LANG=en_US.UTF-8 LANGUAGE=en"
run_tool "Quorin Laser Printer Assistant" "row 0 Lab: toner=" "row 1 Office: toner="
open_details "Quorin Laser Printer Assistant" 1
rig_wait_for 15 tool_window "Printer details - Office" || rig_fail "no English details window"
shot history-04-details-en.png 1.5

# Nothing the tool did changed the file it reads; the service's own writes aside, it is sound.
[ "$(sqlite3 "file:$DB?mode=ro" "PRAGMA integrity_check")" = ok ] || rig_fail "history file damaged"
grep -q "history: cannot write" "$QUORIN_Q381_ROOT"/log/log_srv_*.log && rig_fail "history not written"
rig_log "PASS"
