#!/usr/bin/env bash
# The tool's pace, with the real service and the real tool (offscreen), a private CUPS
# scheduler and simulated network printers of the family on 127.0.26.82..90. Each figure is
# taken twice in the same run: the tool as it is (it watches the configuration directory) and
# the tool at its old pace (QUORIN_Q381_TOOL_POLL=1: a status file looked at once a second).
#   1. printer change -> row: from the moment the simulated printer changes its state to the
#      moment the tool's row shows it (the tool logs every row it shows, with a millisecond
#      time stamp); median and worst over CHANGES changes. Beside it the tool's own part: from
#      the status file's modification time to the row.
#   2. idle: the tool hidden with 8 printers whose files do not change, IDLE seconds: CPU
#      seconds per minute, wake-ups per second (context switches of all its threads) and PSS.
#   3. printer falls silent -> "脱机" in the row, beside the service's own time to give the
#      printer up (six failed requests, then its status file removed).
# Goals are printed beside the figures.
#   bench/tool-latency/run.sh BUILD_DIR [CHANGES] [IDLE]
set -uo pipefail
BUILD="$(cd "${1:?usage: run.sh BUILD_DIR [CHANGES] [IDLE]}" && pwd)"
N="${2:-24}"
IDLE="${3:-60}"
HERE="$(cd "$(dirname "$0")" && pwd)"
SRC="$(cd "$HERE/../.." && pwd)"
. "$SRC/tests/e2e-tool/rig.sh"
. "$HERE/../idlecost.sh"
trap rig_cleanup EXIT

SIM="$BUILD/tools/printer-sim/quorin-printer-sim"
TOOL="$BUILD/tool/printer-tool"
ADDR=127.0.26.82
rig_init
rig_start_cups
rig_start_sink "$ADDR"
rig_start_sim "$SIM" "$ADDR" "status 1" "activity 2" "toner 60"
rig_add_queue Office "$ADDR" "$SRC/tests/fixtures/ppd/quorin-kp4410.ppd"
rig_start_service "$BUILD/service/printer-service"
SVC_PID="${RIG_PIDS[-1]}"
lp -d Office -o raw "$HERE/run.sh" >/dev/null || rig_fail "lp"

rows() { rig_tool_log | grep -F "row 0 Office: "; }
row_count() { rows | wc -l; }
# Seconds since the epoch of a tool log line's time stamp.
line_time() { date -d "$(echo "$1" | sed -n 's/^\[\([^]]*\)\].*/\1/p')" +%s.%N; }
ms_between() { echo "$1 $2" | awk '{printf "%d", ($2 - $1) * 1000}'; }

stop_tool() {
    rig_stop_pid "$RIG_TOOLPID"
    rm -f "$QUORIN_Q381_ROOT"/tool/log_tool_*.log
}
start_tool() { # mode (watch|poll), tool arguments...
    local mode="$1"; shift
    if [ "$mode" = poll ]; then RIG_TOOL_ENV="QUORIN_Q381_TOOL_POLL=1"; else RIG_TOOL_ENV=""; fi
    rig_start_tool "$TOOL" offscreen "$@"
}

declare -A MEDIAN MAX FMEDIAN FMAX SILENT_ROW SILENT_SVC CPU WAKE PSS
median_of() { sort -n | awk '{a[NR]=$1} END {if (NR % 2) print a[(NR+1)/2]; else print int((a[NR/2]+a[NR/2+1])/2)}'; }
# Modification time of a file in seconds since the epoch, with its fraction.
file_time() { stat -c %.9Y "$1" 2>/dev/null || stat -c %Y "$1"; }

measure_changes() { # mode
    local mode="$1"
    # The service asks a printer at its fast pace while its queue prints: a job of its own for
    # each mode.
    lp -d Office -o raw "$HERE/run.sh" >/dev/null || rig_fail "lp"
    start_tool "$mode"
    rig_wait_for 60 sh -c "$(declare -f rig_tool_log); rig_tool_log | grep -qF 'row 0 Office: toner=60.00% status=正在打印'" ||
        rig_fail "the tool ($mode) never showed the printer printing"
    # Measure at the service's steady pace, after its first cycles.
    sleep 3
    local lat=() flat=() i cmd want before t0 end line ms fms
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
            sleep 0.02
        done
        [ -n "$line" ] || rig_fail "change $i ($cmd) never reached the row"
        case "$line" in *"$want") ;; *) rig_fail "change $i: row reads '$line'" ;; esac
        ms="$(ms_between "$t0" "$(line_time "$line")")"
        fms="$(ms_between "$(file_time "$QUORIN_Q381_ROOT/cfg/Office.dat")" "$(line_time "$line")")"
        lat+=("$ms")
        flat+=("$fms")
        printf '%-5s change %2d %-16s %5d ms   (newest file write -> row %5d ms)\n' "$mode" "$i" "$cmd" \
            "$ms" "$fms"
    done
    FMEDIAN[$mode]="$(printf '%s\n' "${flat[@]}" | median_of)"
    FMAX[$mode]="$(printf '%s\n' "${flat[@]}" | sort -n | tail -1)"
    local sorted count
    sorted="$(printf '%s\n' "${lat[@]}" | sort -n)"
    count="${#lat[@]}"
    MEDIAN[$mode]="$(echo "$sorted" | awk -v n="$count" '{a[NR]=$1} END {if (n % 2) print a[(n+1)/2]; else print int((a[n/2]+a[n/2+1])/2)}')"
    MAX[$mode]="$(echo "$sorted" | tail -1)"

    # The printer falls silent: the service gives it up after six failed requests and removes
    # its status file; the row shows 脱机.
    local file="$QUORIN_Q381_ROOT/cfg/Office.dat" t_gone="" t_row=""
    t0="$(date +%s.%N)"
    rig_sim "$ADDR" "silent"
    end=$((SECONDS + 120))
    while [ "$SECONDS" -le "$end" ]; do
        if [ -z "$t_gone" ] && [ ! -e "$file" ]; then t_gone="$(date +%s.%N)"; fi
        line="$(rows | grep -F 'status=脱机' | tail -1)"
        if [ -n "$line" ]; then t_row="$(line_time "$line")"; fi
        [ -n "$t_gone" ] && [ -n "$t_row" ] && break
        sleep 0.02
    done
    [ -n "$t_row" ] || rig_fail "the row ($mode) never showed 脱机"
    [ -n "$t_gone" ] || rig_fail "the service never removed the status file"
    SILENT_ROW[$mode]="$(ms_between "$t0" "$t_row")"
    SILENT_SVC[$mode]="$(ms_between "$t0" "$t_gone")"
    printf '%-5s silent -> file removed %d ms, row 脱机 %d ms\n' "$mode" "${SILENT_SVC[$mode]}" \
        "${SILENT_ROW[$mode]}"
    rig_sim "$ADDR" "answer"
    stop_tool
    # The printer answers again and the service writes its file anew before the next mode.
    rig_wait_for 60 test -e "$file" || rig_fail "the service never wrote Office.dat again"
    # Its first cycle after that ran at the pace of an off-line printer.
    sleep 11
}

measure_idle() { # mode
    local mode="$1" i
    # 8 printers whose files do not change, in a configuration directory of their own: the
    # service is not running.
    local save="$QUORIN_Q381_ROOT/cfg.bench"
    mv "$QUORIN_Q381_ROOT/cfg" "$save"
    mkdir -p "$QUORIN_Q381_ROOT/cfg"
    {
        echo "[Main]"; echo "Count=8"
        for i in $(seq 0 7); do
            printf '\n[printer_%d]\nConnectType=2\nModel=Quorin KP4410\nName=Idle%d\nPort=127.0.26.%d\nURI=socket://127.0.26.%d:9100\n' \
                "$i" "$i" $((100 + i)) $((100 + i))
        done
    } >"$QUORIN_Q381_ROOT/cfg/printerlist.ini"
    for i in $(seq 0 7); do cp "$save/Office.dat" "$QUORIN_Q381_ROOT/cfg/Idle$i.dat"; done
    chmod -R a+rX "$QUORIN_Q381_ROOT/cfg"

    start_tool "$mode" -hide
    rig_wait_for 60 sh -c "$(declare -f rig_tool_log); rig_tool_log | grep -qF 'row 7 Idle7: '" ||
        rig_fail "the tool ($mode) never showed the idle printers"
    sleep 3
    # The tool runs under setpriv; the process is the one with the tool's name.
    local pid
    pid="$(pgrep -x "$(rig_tool_name)" | head -1)"
    [ -n "$pid" ] || rig_fail "no tool process"
    idle_cost "$pid" "$IDLE"
    CPU[$mode]="$IDLE_CPU"
    WAKE[$mode]="$IDLE_WAKE"
    PSS[$mode]="$(awk '/^Pss:/ {printf "%.1f", $2 / 1024}' /proc/"$pid"/smaps_rollup)"
    printf '%-5s idle %ds: CPU %s s/min, wake-ups %s/s, PSS %s MB\n' "$mode" "$IDLE" \
        "${CPU[$mode]}" "${WAKE[$mode]}" "${PSS[$mode]}"
    stop_tool
    rm -rf "$QUORIN_Q381_ROOT/cfg"
    mv "$save" "$QUORIN_Q381_ROOT/cfg"
}

# The service's first cycle ran with the pace of an off-line printer; start at its steady pace.
rig_wait_for 60 test -e "$QUORIN_Q381_ROOT/cfg/Office.dat" || rig_fail "no status file"
sleep 11
for mode in poll watch; do measure_changes "$mode"; done
rig_stop_pid "$SVC_PID" # no service writes files while the tool idles
for mode in poll watch; do measure_idle "$mode"; done

echo
printf '%-34s %12s %12s   %s\n' "figure" "old (1 s)" "watch" "goal (watch)"
printf '%-34s %9s ms %9s ms   %s\n' "change -> row, median ($N changes)" "${MEDIAN[poll]}" \
    "${MEDIAN[watch]}" "<= 550 ms"
printf '%-34s %9s ms %9s ms   %s\n' "change -> row, worst" "${MAX[poll]}" "${MAX[watch]}" \
    "<= 1100 ms"
printf '%-34s %9s ms %9s ms   %s\n' "file written -> row, median" "${FMEDIAN[poll]}" \
    "${FMEDIAN[watch]}" "(the tool's own part; approximate: the service rewrites its file)"
printf '%-34s %9s ms %9s ms   %s\n' "file written -> row, worst" "${FMAX[poll]}" "${FMAX[watch]}" ""
printf '%-34s %9s ms %9s ms   %s\n' "silent -> service removes file" "${SILENT_SVC[poll]}" \
    "${SILENT_SVC[watch]}" "(the service's six failures)"
printf '%-34s %9s ms %9s ms   %s\n' "silent -> 脱机 in the row" "${SILENT_ROW[poll]}" \
    "${SILENT_ROW[watch]}" "<= $((${SILENT_SVC[watch]} + 1000)) ms (six failures + 1 s)"
printf '%-34s %12s %12s   %s\n' "idle ${IDLE}s, CPU s/min" "${CPU[poll]}" "${CPU[watch]}" "<= 0.05"
printf '%-34s %12s %12s   %s\n' "idle ${IDLE}s, wake-ups/s" "${WAKE[poll]}" "${WAKE[watch]}" "<= 2"
printf '%-34s %9s MB %9s MB   %s\n' "idle, PSS" "${PSS[poll]}" "${PSS[watch]}" "<= 27 MB"
