#!/usr/bin/env bash
# End-to-end latency of a status change: from the moment a simulated network printer of the
# family changes its state to the moment the tool's row shows it (the tool logs every row it
# shows, with a millisecond time stamp). Real service, real tool (offscreen), private CUPS
# scheduler, simulator on 127.0.0.82. Prints every latency, the median and the maximum, next to
# the bound that the polling pace allows.
#   bench/tool-latency/run.sh BUILD_DIR [CHANGES]
set -uo pipefail
BUILD="$(cd "${1:?usage: run.sh BUILD_DIR [CHANGES]}" && pwd)"
N="${2:-24}"
HERE="$(cd "$(dirname "$0")" && pwd)"
SRC="$(cd "$HERE/../.." && pwd)"
. "$SRC/tests/e2e-tool/rig.sh"
trap rig_cleanup EXIT

SIM="$BUILD/tools/printer-sim/quorin-printer-sim"
ADDR=127.0.0.82
rig_init
rig_start_cups
rig_start_sink "$ADDR"
rig_start_sim "$SIM" "$ADDR" "status 1" "activity 2" "toner 60"
rig_add_queue Office "$ADDR" "$SRC/tests/fixtures/ppd/quorin-kp4410.ppd"
rig_start_service "$BUILD/service/printer-service"
rig_start_tool "$BUILD/tool/printer-tool" offscreen
lp -d Office -o raw "$HERE/run.sh" >/dev/null || rig_fail "lp"

rows() { rig_tool_log | grep -F "row 0 Office: "; }
row_count() { rows | wc -l; }
# Seconds since the epoch of a tool log line's time stamp.
line_time() { date -d "$(echo "$1" | sed -n 's/^\[\([^]]*\)\].*/\1/p')" +%s.%N; }

rig_wait_for 60 sh -c "$(declare -f rig_tool_log); rig_tool_log | grep -qF 'row 0 Office: toner=60.00% status=正在打印'" ||
    rig_fail "the tool never showed the printer printing"
# The service's first cycle ran with the pace of an off-line printer (its first reply came in at
# the start of a 10 s cycle); measure only at the steady pace that follows.
sleep 11

lat=()
for i in $(seq 1 "$N"); do
    if [ $((i % 2)) -eq 1 ]; then cmd="warning 0x110D"; want="status=正在打印(碳粉不足)"
    else cmd="warning none"; want="status=正在打印"; fi
    before="$(row_count)"
    # Changes land at random points of the polling cycles.
    sleep "0.$((RANDOM % 10))"
    t0="$(date +%s.%N)"
    rig_sim "$ADDR" "$cmd"
    end=$((SECONDS + 15))
    line=""
    while [ "$SECONDS" -le "$end" ]; do
        if [ "$(row_count)" -gt "$before" ]; then
            line="$(rows | tail -1)"
            break
        fi
        sleep 0.05
    done
    [ -n "$line" ] || rig_fail "change $i ($cmd) never reached the row"
    case "$line" in *"$want") ;; *) rig_fail "change $i: row reads '$line'" ;; esac
    ms="$(echo "$(line_time "$line") $t0" | awk '{printf "%d", ($1 - $2) * 1000}')"
    lat+=("$ms")
    printf 'change %2d %-16s %5d ms\n' "$i" "$cmd" "$ms"
done

sorted="$(printf '%s\n' "${lat[@]}" | sort -n)"
count="${#lat[@]}"
median="$(echo "$sorted" | awk -v n="$count" '{a[NR]=$1} END {if (n % 2) print a[(n+1)/2]; else print int((a[n/2]+a[n/2+1])/2)}')"
max="$(echo "$sorted" | tail -1)"
min="$(echo "$sorted" | head -1)"
echo
echo "changes: $count   min: $min ms   median: $median ms   max: $max ms"
echo "pace bound: service cycle of a printing network printer (request, then ten job checks"
echo "100 ms apart: about 1000 ms plus the lpstat runs) + tool reader cycle (1000 ms)"
echo "= about 2000 ms plus the time of the job checks."
