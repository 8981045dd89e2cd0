#!/usr/bin/env bash
# Soak: the real service and the real tool (offscreen, no tray) watching 16 simulated network
# printers whose states keep changing, for N minutes. Samples the resident memory, CPU time,
# threads and open descriptors of both programs every few seconds into a CSV and writes a
# summary: memory growth between the first and the last third of the run, mean CPU, and any
# sanitizer report or crash. Meant for the AddressSanitizer build; with SOAK_VALGRIND=1 (and a
# plain build) both programs run under valgrind's memcheck instead and its leak summaries, taken
# when they are ended, go to the summary.
#   bench/soak/soak.sh [MINUTES] [BUILD_DIR] [OUTDIR]
#   defaults: 30, out/build-reliability-asan, out/soak
# Exit status 0 when both programs ran the whole time without a sanitizer report.
set -uo pipefail
MINUTES="${1:-30}"
HERE="$(cd "$(dirname "$0")" && pwd)"
SRC="$(cd "$HERE/../.." && pwd)"
BUILD="$(cd "${2:-$SRC/out/build-reliability-asan}" && pwd)"
OUT="${3:-$SRC/out/soak}"
SAMPLE_S="${SOAK_SAMPLE_S:-10}"
. "$SRC/tests/e2e-tool/rig.sh"
trap rig_cleanup EXIT
trap "exit 130" INT TERM
mkdir -p "$OUT"
OUT="$(cd "$OUT" && pwd)"

SIM="$BUILD/tools/printer-sim/quorin-printer-sim"
for f in "$BUILD/service/printer-service" "$BUILD/tool/printer-tool" "$SIM"; do
    [ -x "$f" ] || rig_fail "missing $f (build printer-service printer-tool quorin-printer-sim)"
done
for p in lpadmin lp python3 cupsd; do
    command -v "$p" >/dev/null || [ -x "/usr/sbin/$p" ] || rig_fail "missing program $p"
done

# A small quarantine, so that resident memory shows growth rather than the quarantine filling.
export ASAN_OPTIONS="verify_asan_link_order=0:detect_leaks=1:halt_on_error=1:quarantine_size_mb=4:thread_local_quarantine_size_kb=64"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LANG=C LC_ALL=C

N=16
addr() { echo "127.0.10.$(($1 + 1))"; }

rig_init
rig_start_cups
# One listener on port 9100 of every printer address that accepts and reads nothing: one job
# per queue stays printing, so even a ready printer keeps being asked for its status.
python3 -c '
import selectors, socket, sys
sel = selectors.DefaultSelector()
for a in sys.argv[1:]:
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((a, 9100)); s.listen(16); s.setblocking(False)
    sel.register(s, selectors.EVENT_READ)
held = []
while True:
    for key, _ in sel.select():
        held.append(key.fileobj.accept()[0])
' $(for i in $(seq 0 $((N - 1))); do addr "$i"; done) >"$RIG_WORK/sink.log" 2>&1 &
RIG_PIDS+=($!)

PPD_FRAME="$SRC/tests/fixtures/ppd/quorin-kp4410.ppd"
PPD_STD="$SRC/tests/fixtures/ppd/lowercase-quoted-kp5510pro.ppd"
for i in $(seq 0 $((N - 1))); do
    a="$(addr "$i")"
    rig_start_sim "$SIM" "$a" "status 3" "toner 90" "std-status 16"
    if [ $((i % 2)) -eq 0 ]; then
        rig_add_queue "SoakKP4410_$i" "$a" "$PPD_FRAME"
    else
        rig_add_queue "soak_std_$i" "$a" "$PPD_STD"
    fi
done
for q in $(lpstat -a | awk '{print $1}'); do
    lp -d "$q" -o raw "$HERE/soak.sh" >/dev/null || rig_fail "lp $q"
done

if [ "${SOAK_VALGRIND:-0}" = 1 ]; then
    command -v valgrind >/dev/null || rig_fail "missing program valgrind"
    VG=(valgrind --leak-check=full --show-leak-kinds=definite,indirect
        --errors-for-leak-kinds=definite --num-callers=30)
    ln -sf "$BUILD/service/printer-service" "$RIG_WORK/qsvc$$"
    ln -sf "$BUILD/tool/printer-tool" "$RIG_WORK/qtool$$"
    (cd "$RIG_WORK" && exec env QUORIN_Q381_LOG=1 "${VG[@]}" --log-file="$OUT/valgrind-service.log" \
        "./qsvc$$" >"$RIG_WORK/service.out" 2>&1) &
    SVC_PID=$!
    RIG_PIDS+=($SVC_PID)
    (cd "$RIG_WORK" && exec env HOME="$RIG_WORK/home" QUORIN_Q381_LOG=1 LANG=C.UTF-8 \
        QT_QPA_PLATFORM=offscreen "${VG[@]}" --log-file="$OUT/valgrind-tool.log" \
        "./qtool$$" -hide >"$RIG_WORK/tool.out" 2>&1) &
    TOOL_PID=$!
    RIG_PIDS+=($TOOL_PID)
else
    rig_start_service "$BUILD/service/printer-service"
    SVC_PID="${RIG_PIDS[-1]}"
    rig_start_tool "$BUILD/tool/printer-tool" offscreen -hide
    TOOL_PID="$RIG_TOOLPID"
fi
rig_wait_for 60 test -s "$QUORIN_Q381_ROOT/cfg/printerlist.ini" || rig_fail "no printer list"

CSV="$OUT/soak.csv"
echo "seconds,service_rss_kb,service_cpu_pct,service_threads,service_fds,tool_rss_kb,tool_cpu_pct,tool_threads,tool_fds,status_files,state_changes" >"$CSV"
HZ="$(getconf CLK_TCK)"
ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat" 2>/dev/null || echo 0; }
field() { awk -v k="$2:" '$1 == k { print $2 }' "/proc/$1/status" 2>/dev/null || echo 0; }
fds() { ls "/proc/$1/fd" 2>/dev/null | wc -l; }

# Commands that change a printer's state; frame printers and older-protocol printers each get
# theirs (both kinds of simulator accept all of them, only the ones of its protocol matter).
FRAME_CMDS=("status 3" "status 4" "activity 2" "activity none" "warning 0x110D" "warning none"
    "error 0x1203" "error none" "toner 75" "toner 40" "toner 5" "silent" "answer" "answer")
STD_CMDS=("std-status 16" "std-status 2" "std-status 0" "warnings 0x110D" "warnings none"
    "errors 0x1203" "errors none" "supply 0x1000=7500" "supply 0x1000=2500" "silent" "answer" "answer")

START=$SECONDS
END=$((START + MINUTES * 60))
NEXT_SAMPLE=$START
PREV_S=""; PREV_T=""; PREV_TIME=""
CHANGES=0
FAILED=""
RANDOM=381
while [ "$SECONDS" -lt "$END" ]; do
    kill -0 "$SVC_PID" 2>/dev/null || { FAILED="service ended"; break; }
    kill -0 "$TOOL_PID" 2>/dev/null || { FAILED="tool ended"; break; }
    i=$((RANDOM % N))
    if [ $((i % 2)) -eq 0 ]; then
        c="${FRAME_CMDS[$((RANDOM % ${#FRAME_CMDS[@]}))]}"
    else
        c="${STD_CMDS[$((RANDOM % ${#STD_CMDS[@]}))]}"
    fi
    rig_sim "$(addr "$i")" "$c"
    CHANGES=$((CHANGES + 1))
    if [ "$SECONDS" -ge "$NEXT_SAMPLE" ]; then
        now_ms=$(date +%s%3N)
        s_t=$(ticks "$SVC_PID"); t_t=$(ticks "$TOOL_PID")
        s_cpu=""; t_cpu=""
        if [ -n "$PREV_TIME" ]; then
            dt=$((now_ms - PREV_TIME))
            s_cpu=$(awk -v a="$s_t" -v b="$PREV_S" -v d="$dt" -v hz="$HZ" 'BEGIN { printf "%.1f", (a - b) * 100000 / hz / d }')
            t_cpu=$(awk -v a="$t_t" -v b="$PREV_T" -v d="$dt" -v hz="$HZ" 'BEGIN { printf "%.1f", (a - b) * 100000 / hz / d }')
        fi
        PREV_S=$s_t; PREV_T=$t_t; PREV_TIME=$now_ms
        nfiles=$(ls "$QUORIN_Q381_ROOT/cfg/" | grep -c '\.dat$')
        echo "$((SECONDS - START)),$(field "$SVC_PID" VmRSS),$s_cpu,$(field "$SVC_PID" Threads),$(fds "$SVC_PID"),$(field "$TOOL_PID" VmRSS),$t_cpu,$(field "$TOOL_PID" Threads),$(fds "$TOOL_PID"),$nfiles,$CHANGES" >>"$CSV"
        NEXT_SAMPLE=$((NEXT_SAMPLE + SAMPLE_S))
    fi
    sleep 0.$((2 + RANDOM % 8))
done
# Every printer answers again before the end, so the last rows show live printers.
for i in $(seq 0 $((N - 1))); do rig_sim "$(addr "$i")" "answer"; done
RUN_S=$((SECONDS - START))
# Ended by a signal, as the service always is; memcheck then writes its leak summary, which
# takes a while, so wait for it before the clean-up.
for pid in "$SVC_PID" "$TOOL_PID"; do kill -TERM "$pid" 2>/dev/null; done
for _ in $(seq 1 600); do
    kill -0 "$SVC_PID" 2>/dev/null || kill -0 "$TOOL_PID" 2>/dev/null || break
    sleep 0.2
done

cp "$RIG_WORK/service.out" "$OUT/service.out" 2>/dev/null
cp "$RIG_WORK/tool.out" "$OUT/tool.out" 2>/dev/null
REPORTS=$(cat "$OUT/service.out" "$OUT/tool.out" 2>/dev/null |
    grep -c -E 'ERROR: (Address|Leak|Thread)Sanitizer|runtime error:' || true)
ROWS=$(rig_tool_log | grep -c ' row ' || true)

python3 - "$CSV" "$OUT/summary.txt" "$MINUTES" "$RUN_S" "$REPORTS" "$ROWS" "${FAILED:-none}" "$(basename "$BUILD")" <<'PY'
import csv, sys
path, out, minutes, run_s, reports, rows, failed, build = sys.argv[1:]
data = list(csv.DictReader(open(path)))
def col(name):
    return [float(r[name]) for r in data if r[name] not in ("", None)]
lines = [f"soak: {minutes} min asked, {run_s} s run, build {build}, 16 printers",
         f"state changes sent: {data[-1]['state_changes'] if data else 0}; rows shown by the tool: {rows}",
         f"sanitizer reports: {reports}; early end: {failed}"]
for prog in ("service", "tool"):
    rss = col(f"{prog}_rss_kb"); cpu = col(f"{prog}_cpu_pct"); thr = col(f"{prog}_threads")
    fds = col(f"{prog}_fds")
    if not rss:
        continue
    third = max(1, len(rss) // 3)
    first = sum(rss[:third]) / third; last = sum(rss[-third:]) / third
    half = len(rss) // 2
    lines.append(f"{prog}: RSS first third {first/1024:.1f} MiB, last third {last/1024:.1f} MiB "
                 f"(growth {(last-first)/1024:+.1f} MiB; over the second half of the run "
                 f"{(rss[-1]-rss[half])/1024:+.1f} MiB), max {max(rss)/1024:.1f} MiB; "
                 f"CPU mean {sum(cpu)/max(1,len(cpu)):.1f}% max {max(cpu or [0]):.1f}%; "
                 f"threads max {int(max(thr))}; fds min {int(min(fds))} max {int(max(fds))}")
open(out, "w").write("\n".join(lines) + "\n")
print("\n".join(lines))
PY
for prog in service tool; do
    log="$OUT/valgrind-$prog.log"
    [ "${SOAK_VALGRIND:-0}" = 1 ] && [ -f "$log" ] || continue
    {
        echo "valgrind $prog: $(grep -m1 -oE 'ERROR SUMMARY: [0-9]+ errors' "$log")"
        grep -E '(definitely|indirectly|possibly) lost:' "$log" | sed 's/^==[0-9]*== */  /'
    } | tee -a "$OUT/summary.txt"
done
[ -z "$FAILED" ] && [ "$REPORTS" = "0" ]
