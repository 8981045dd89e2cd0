#!/usr/bin/env bash
# Soak: the real service and the real tool (offscreen, no tray) watching 16 printers whose states
# keep changing, for N minutes: 12 simulated network printers on 127.0.17.* and 4 USB printers
# emulated with umockdev (bench/soak/usb-printers.cpp; the service runs with umockdev's preload
# library and the emulation's testbed, the scheduler without them). Meanwhile:
#   - every SOAK_CANCEL_S seconds (15) a job is cancelled on a random queue: each queue always
#     holds one job that stays printing (network jobs go to a TCP sink that reads nothing, USB jobs
#     wait in CUPS's usb backend for a printer it never finds; a network job that CUPS ends after
#     about 90 s without an answer from the sink is replaced); the job is cancelled with the
#     cancel program once CUPS has shown it printing for SOAK_HOLD_S seconds (3), and the queue
#     gets its next job. Every cancel must reach the queue's printer exactly once: the simulator's
#     record of cancel datagrams, the emulation's record of cancel class requests.
#   - every SOAK_RESTART_S seconds (300) the private scheduler is stopped and started again on
#     the same directory (configuration, state, queues and jobs). No cancel is made from
#     SOAK_QUIET_S seconds (10) before a restart until that long after the scheduler answers
#     again, so a cancel never meets a scheduler that is going down or has just come back.
# Samples the resident memory, CPU time, threads and open descriptors of both programs every few
# seconds into a CSV and writes a summary: memory growth between the first and the last third and
# over the second half of the run, descriptors at start and end, threads, cancels made, reached
# and lost (per queue in cancels.txt, each cancel in cancels.log), scheduler restarts, and any
# sanitizer report or crash. Meant for the AddressSanitizer build (the service then runs with
# umockdev's preload library ahead of the sanitizer's runtime: verify_asan_link_order=0, as the
# tests' USB runs do); with SOAK_VALGRIND=1 (and a plain build) both programs run under
# valgrind's memcheck instead and its leak summaries, taken when they are ended, go to the
# summary.
#   bench/soak/soak.sh [MINUTES] [BUILD_DIR] [OUTDIR]
#   defaults: 30, out/build-reliability-asan, out/soak
# The simulator and the USB emulation come from BUILD_DIR, or from SOAK_HELPER_BUILD (a plain
# build) when set.
# Exit status 0 when both programs ran the whole time without a sanitizer report, at least one
# cancel was made, every cancel reached its printer exactly once, and every restart succeeded.
set -uo pipefail
MINUTES="${1:-30}"
HERE="$(cd "$(dirname "$0")" && pwd)"
SRC="$(cd "$HERE/../.." && pwd)"
BUILD="$(cd "${2:-$SRC/out/build-reliability-asan}" && pwd)"
OUT="${3:-$SRC/out/soak}"
SAMPLE_S="${SOAK_SAMPLE_S:-10}"
CANCEL_S="${SOAK_CANCEL_S:-15}"
HOLD_S="${SOAK_HOLD_S:-3}"
RESTART_S="${SOAK_RESTART_S:-300}"
QUIET_S="${SOAK_QUIET_S:-10}"
HELPERS="$(cd "${SOAK_HELPER_BUILD:-$BUILD}" && pwd)"
. "$SRC/tests/e2e-tool/rig.sh"
trap rig_cleanup EXIT
trap "exit 130" INT TERM
mkdir -p "$OUT"
OUT="$(cd "$OUT" && pwd)"

SIM="$HELPERS/tools/printer-sim/quorin-printer-sim"
USBPRN="$HELPERS/bench/soak/quorin-soak-usb-printers"
for f in "$BUILD/service/printer-service" "$BUILD/tool/printer-tool" "$SIM" "$USBPRN"; do
    [ -x "$f" ] || rig_fail "missing $f (build printer-service printer-tool quorin-printer-sim quorin-soak-usb-printers)"
done
for p in lpadmin lp lpstat cancel python3 cupsd; do
    command -v "$p" >/dev/null || [ -x "/usr/sbin/$p" ] || rig_fail "missing program $p"
done

# A small quarantine, so that resident memory shows growth rather than the quarantine filling.
export ASAN_OPTIONS="verify_asan_link_order=0:detect_leaks=1:halt_on_error=1:quarantine_size_mb=4:thread_local_quarantine_size_kb=64"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LANG=C LC_ALL=C

N_NET=12
N_USB=4
N=$((N_NET + N_USB))
addr() { echo "127.0.17.$(($1 + 1))"; }
now_ms() { date +%s%3N; }

rig_init
rig_start_cups
# One listener on port 9100 of every network printer's address that accepts and reads nothing:
# a job sent there stays printing, so even a ready printer keeps being asked for its status.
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
' $(for i in $(seq 0 $((N_NET - 1))); do addr "$i"; done) >"$RIG_WORK/sink.log" 2>&1 &
RIG_PIDS+=($!)

# The USB printers: one process holds the testbed and takes commands through a FIFO.
mkfifo "$RIG_WORK/usb.in"
ASAN_OPTIONS="detect_leaks=0" "$USBPRN" "$N_USB" <"$RIG_WORK/usb.in" >"$RIG_WORK/usb.log" 2>&1 &
RIG_PIDS+=($!)
exec {USBFD}>"$RIG_WORK/usb.in"
rig_wait_for 10 grep -q ' dir ' "$RIG_WORK/usb.log" ||
    rig_fail "USB printers did not start: $(cat "$RIG_WORK/usb.log")"
UMOCKDEV_TESTBED="$(awk '$2 == "dir" { print $3; exit }' "$RIG_WORK/usb.log")"
usb_cmd() { echo "$1 $2" >&"$USBFD"; }

# Queues: QUEUE[q], KIND[q] ("net" or "usb") and UNIT[q] (the network printer's number or the USB
# printer's number).
PPD_FRAME="$SRC/tests/fixtures/ppd/quorin-kp4410.ppd"
PPD_STD="$SRC/tests/fixtures/ppd/lowercase-quoted-kp5510pro.ppd"
QUEUE=(); KIND=(); UNIT=()
for i in $(seq 0 $((N_NET - 1))); do
    a="$(addr "$i")"
    rig_start_sim "$SIM" "$a" "status 3" "toner 90" "std-status 16"
    if [ $((i % 2)) -eq 0 ]; then
        QUEUE+=("SoakKP4410_$i"); rig_add_queue "SoakKP4410_$i" "$a" "$PPD_FRAME"
    else
        QUEUE+=("soak_std_$i"); rig_add_queue "soak_std_$i" "$a" "$PPD_STD"
    fi
    KIND+=(net); UNIT+=("$i")
done
for k in $(seq 0 $((N_USB - 1))); do
    serial="$(printf 'SK%02d' $((k + 1)))"
    if [ $((k % 2)) -eq 0 ]; then
        q="SoakUsbKP4410_$k"; uri="usb://Quorin/KP4410?serial=$serial"; ppd="$PPD_FRAME"
    else
        q="soak_usb_std_$k"; uri="usb://Quorin/KP5510%20Vor?serial=$serial"; ppd="$PPD_STD"
    fi
    lpadmin -p "$q" -E -v "$uri" -P "$ppd" >/dev/null 2>&1 || rig_fail "lpadmin $q"
    QUEUE+=("$q"); KIND+=(usb); UNIT+=("$k")
done

# The job each queue is printing (CUPS's id, "QUEUE-N").
CUR=()
submit() { # queue index: a job that stays printing; sets CUR
    local id
    id="$(lp -d "${QUEUE[$1]}" -o raw "$HERE/soak.sh" 2>/dev/null | awk '{ print $4; exit }')"
    [ -n "$id" ] || return 1
    CUR[$1]="$id"
}
for q in $(seq 0 $((N - 1))); do submit "$q" || rig_fail "lp ${QUEUE[$q]}"; done
# Queues whose job has ended without a cancel of ours get a new one. CUPS's socket backend stops
# waiting for the end of a job that the printer never acknowledges after about 90 s and the job
# completes; a USB job waits for its printer as long as it takes.
RENEWED=0
keep_printing() {
    local open q
    open="$(lpstat -o 2>/dev/null)" || return 0
    open=" $(echo "$open" | awk '{ print $1 }' | tr '\n' ' ') "
    for q in $(seq 0 $((N - 1))); do
        [ -n "${CUR[$q]:-}" ] && [[ "$open" == *" ${CUR[$q]} "* ]] && continue
        submit "$q" && RENEWED=$((RENEWED + 1))
    done
}
# The job CUPS shows the queue's printer printing ("printer Q now printing Q-N."), or nothing.
printing_job() { # queue index
    lpstat -p "${QUEUE[$1]}" 2>/dev/null |
        awk '$1 == "printer" && $3 == "now" && $4 == "printing" { sub(/\.$/, "", $5); print $5; exit }'
}
# Cancels that reached the queue's printer so far: the network simulator's cancel datagrams of
# the exact request bytes; the USB printer's cancel class requests of the exact form.
reached() { # queue index
    if [ "${KIND[$1]}" = net ]; then
        awk '$2 == "cancel" && $3 == "a13400000000f903" { n++ } END { print n + 0 }' \
            "$RIG_WORK/sim-$(addr "${UNIT[$1]}").log"
    else
        awk -v d="${UNIT[$1]}" '$2 == "cancel" && $3 == d { n = $5 } END { print n + 0 }' \
            "$RIG_WORK/usb.log"
    fi
}
# Requests that look like cancels but are not of the exact form, over all printers.
odd_cancels() {
    local n=0 i
    for i in $(seq 0 $((N_NET - 1))); do
        n=$((n + $(awk '$2 == "cancel" && $3 != "a13400000000f903" { c++ } END { print c + 0 }' \
            "$RIG_WORK/sim-$(addr "$i").log")))
    done
    for i in $(seq 0 $((N_USB - 1))); do
        n=$((n + $(awk -v d="$i" '$2 == "cancel" && $3 == d { c = $4 - $5 } END { print c + 0 }' \
            "$RIG_WORK/usb.log")))
    done
    echo "$n"
}

if [ "${SOAK_VALGRIND:-0}" = 1 ]; then
    command -v valgrind >/dev/null || rig_fail "missing program valgrind"
    VG=(valgrind --leak-check=full --show-leak-kinds=definite,indirect
        --errors-for-leak-kinds=definite --num-callers=30)
    ln -sf "$BUILD/service/printer-service" "$RIG_WORK/qsvc$$"
    ln -sf "$BUILD/tool/printer-tool" "$RIG_WORK/qtool$$"
    (cd "$RIG_WORK" && exec env QUORIN_Q381_LOG=1 LD_PRELOAD=libumockdev-preload.so.0 \
        UMOCKDEV_DIR="$UMOCKDEV_TESTBED" "${VG[@]}" --log-file="$OUT/valgrind-service.log" \
        "./qsvc$$" >"$RIG_WORK/service.out" 2>&1) &
    SVC_PID=$!
    RIG_PIDS+=($SVC_PID)
    (cd "$RIG_WORK" && exec env HOME="$RIG_WORK/home" QUORIN_Q381_LOG=1 LANG=C.UTF-8 \
        QT_QPA_PLATFORM=offscreen "${VG[@]}" --log-file="$OUT/valgrind-tool.log" \
        "./qtool$$" -hide >"$RIG_WORK/tool.out" 2>&1) &
    TOOL_PID=$!
    RIG_PIDS+=($TOOL_PID)
else
    rig_start_service "$BUILD/service/printer-service" LD_PRELOAD=libumockdev-preload.so.0 \
        UMOCKDEV_DIR="$UMOCKDEV_TESTBED"
    SVC_PID="${RIG_PIDS[-1]}"
    rig_start_tool "$BUILD/tool/printer-tool" offscreen -hide
    TOOL_PID="$RIG_TOOLPID"
fi
rig_wait_for 60 test -s "$QUORIN_Q381_ROOT/cfg/printerlist.ini" || rig_fail "no printer list"

CSV="$OUT/soak.csv"
echo "seconds,service_rss_kb,service_cpu_pct,service_threads,service_fds,tool_rss_kb,tool_cpu_pct,tool_threads,tool_fds,status_files,state_changes,cancels_made,cancels_reached,scheduler_restarts,queues_printing" >"$CSV"
HZ="$(getconf CLK_TCK)"
ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat" 2>/dev/null || echo 0; }
field() { awk -v k="$2:" '$1 == k { print $2 }' "/proc/$1/status" 2>/dev/null || echo 0; }
fds() { ls "/proc/$1/fd" 2>/dev/null | wc -l; }

# Commands that change a printer's state; frame printers and older-protocol printers each get
# theirs (both kinds of simulator accept all of them, only the ones of its protocol matter). The
# USB printers take the same kinds of change in their own words; "silent" lets their status
# requests time out.
FRAME_CMDS=("status 3" "status 4" "activity 2" "activity none" "warning 0x110D" "warning none"
    "error 0x1203" "error none" "toner 75" "toner 40" "toner 5" "silent" "answer" "answer")
STD_CMDS=("std-status 16" "std-status 2" "std-status 0" "warnings 0x110D" "warnings none"
    "errors 0x1203" "errors none" "supply 0x1000=7500" "supply 0x1000=2500" "silent" "answer" "answer")
USB_FRAME_CMDS=("status 3" "status 4" "activity 2" "activity none" "warning 0x110D" "warning none"
    "error 0x1203" "error none" "toner 75" "toner 40" "toner 5" "silent" "answer" "answer")
USB_STD_CMDS=("status 16" "status 2" "status 0" "warning 0x110D" "warning none" "error 0x1203"
    "error none" "toner 75" "toner 25" "silent" "answer" "answer")

# Cancels: MADE[q] made in CUPS for a printing job of queue q, OK[q] seen at its printer,
# WAITING[q] the times (ms) of those not seen yet, oldest first.
MADE=(); OK=(); WAITING=()
for q in $(seq 0 $((N - 1))); do MADE[$q]=0; OK[$q]=0; WAITING[$q]=""; done
LOG="$OUT/cancels.log"
: >"$LOG"
SKIPPED=0      # rounds whose queue's job was not printing at the first look
DROPPED=0      # rounds whose job stopped printing during the hold
CANCEL_FAILS=0 # cancel commands that failed (not counted as made)
RESUBMIT_FAILS=0
LATENCIES=()
RESTARTS=0
total() { local t=0 v; for v in "$@"; do t=$((t + v)); done; echo "$t"; }
# Notes cancels that have reached their printers since the last look.
check_reached() {
    local q r t
    for q in $(seq 0 $((N - 1))); do
        [ "${OK[$q]}" -lt "${MADE[$q]}" ] || continue
        r="$(reached "$q")"
        while [ "${OK[$q]}" -lt "$r" ] && [ "${OK[$q]}" -lt "${MADE[$q]}" ]; do
            t="${WAITING[$q]%% *}"
            WAITING[$q]="${WAITING[$q]#"$t"}"; WAITING[$q]="${WAITING[$q]# }"
            OK[$q]=$((OK[$q] + 1))
            LATENCIES+=($(($(now_ms) - t)))
            echo "$((SECONDS - START)) reached ${QUEUE[$q]} latency_ms $(($(now_ms) - t))" >>"$LOG"
        done
    done
}
# True in the quiet time around a scheduler restart.
quiet() {
    [ "$SECONDS" -ge $((NEXT_RESTART - QUIET_S)) ] || [ "$SECONDS" -lt $((LAST_RESTART + QUIET_S)) ]
}

START=$SECONDS
END=$((START + MINUTES * 60))
NEXT_SAMPLE=$START
NEXT_CANCEL=$((START + CANCEL_S))
NEXT_RESTART=$((START + RESTART_S))
NEXT_RENEW=$((START + 5))
LAST_RESTART=-1000000
PEND=-1; PEND_AT=0
PREV_S=""; PREV_T=""; PREV_TIME=""
CHANGES=0
FAILED=""
FDS_START=""
RANDOM=381
sample() {
    local now s_t t_t s_cpu="" t_cpu="" dt nfiles
    now=$(now_ms)
    s_t=$(ticks "$SVC_PID"); t_t=$(ticks "$TOOL_PID")
    if [ -n "$PREV_TIME" ]; then
        dt=$((now - PREV_TIME))
        s_cpu=$(awk -v a="$s_t" -v b="$PREV_S" -v d="$dt" -v hz="$HZ" 'BEGIN { printf "%.1f", (a - b) * 100000 / hz / d }')
        t_cpu=$(awk -v a="$t_t" -v b="$PREV_T" -v d="$dt" -v hz="$HZ" 'BEGIN { printf "%.1f", (a - b) * 100000 / hz / d }')
    fi
    PREV_S=$s_t; PREV_T=$t_t; PREV_TIME=$now
    nfiles=$(ls "$QUORIN_Q381_ROOT/cfg/" | grep -c '\.dat$')
    echo "$((SECONDS - START)),$(field "$SVC_PID" VmRSS),$s_cpu,$(field "$SVC_PID" Threads),$(fds "$SVC_PID"),$(field "$TOOL_PID" VmRSS),$t_cpu,$(field "$TOOL_PID" Threads),$(fds "$TOOL_PID"),$nfiles,$CHANGES,$(total "${MADE[@]}"),$(total "${OK[@]}"),$RESTARTS,$(lpstat -p 2>/dev/null | grep -c ' now printing ')" >>"$CSV"
}
while [ "$SECONDS" -lt "$END" ]; do
    kill -0 "$SVC_PID" 2>/dev/null || { FAILED="service ended"; break; }
    kill -0 "$TOOL_PID" 2>/dev/null || { FAILED="tool ended"; break; }
    i=$((RANDOM % N))
    if [ "${KIND[$i]}" = net ]; then
        if [ $((i % 2)) -eq 0 ]; then
            c="${FRAME_CMDS[$((RANDOM % ${#FRAME_CMDS[@]}))]}"
        else
            c="${STD_CMDS[$((RANDOM % ${#STD_CMDS[@]}))]}"
        fi
        rig_sim "$(addr "${UNIT[$i]}")" "$c"
    else
        if [ $((UNIT[i] % 2)) -eq 0 ]; then
            c="${USB_FRAME_CMDS[$((RANDOM % ${#USB_FRAME_CMDS[@]}))]}"
        else
            c="${USB_STD_CMDS[$((RANDOM % ${#USB_STD_CMDS[@]}))]}"
        fi
        usb_cmd "${UNIT[$i]}" "$c"
    fi
    CHANGES=$((CHANGES + 1))

    # The scheduler restart.
    if [ "$SECONDS" -ge "$NEXT_RESTART" ]; then
        echo "$((SECONDS - START)) restart" >>"$LOG"
        if ! rig_restart_cups; then
            FAILED="scheduler did not start again: $(head -c 300 "$RIG_WORK/cups.err")"
            break
        fi
        RESTARTS=$((RESTARTS + 1))
        LAST_RESTART=$SECONDS
        NEXT_RESTART=$((NEXT_RESTART + RESTART_S))
        echo "$((SECONDS - START)) restarted" >>"$LOG"
    fi

    if [ "$SECONDS" -ge "$NEXT_RENEW" ] && ! quiet; then
        keep_printing
        NEXT_RENEW=$((SECONDS + 5))
    fi

    # A cancel round: a random queue whose job CUPS shows printing; after the hold, the cancel.
    if [ "$PEND" -lt 0 ] && [ "$SECONDS" -ge "$NEXT_CANCEL" ] && ! quiet; then
        q=$((RANDOM % N))
        pj="$(printing_job "$q")"
        if [ "$pj" = "${CUR[$q]}" ]; then
            PEND=$q
            PEND_AT=$(($(now_ms) + HOLD_S * 1000))
        else
            SKIPPED=$((SKIPPED + 1))
            echo "$((SECONDS - START)) skip ${QUEUE[$q]} ${CUR[$q]:-none} printing ${pj:-nothing}: $(lpstat -p "${QUEUE[$q]}" 2>&1 | tr '\n\t' '  ')" >>"$LOG"
        fi
    fi
    if [ "$PEND" -ge 0 ] && [ "$(now_ms)" -ge "$PEND_AT" ]; then
        q=$PEND
        PEND=-1
        NEXT_CANCEL=$((SECONDS + CANCEL_S))
        if quiet || [ "$(printing_job "$q")" != "${CUR[$q]}" ]; then
            DROPPED=$((DROPPED + 1))
            echo "$((SECONDS - START)) drop ${QUEUE[$q]} ${CUR[$q]}" >>"$LOG"
        elif cancel "${CUR[$q]}" >/dev/null 2>&1; then
            MADE[$q]=$((MADE[$q] + 1))
            WAITING[$q]="${WAITING[$q]:+${WAITING[$q]} }$(now_ms)"
            echo "$((SECONDS - START)) made ${QUEUE[$q]} ${CUR[$q]}" >>"$LOG"
            CUR[$q]=""
            submit "$q" || RESUBMIT_FAILS=$((RESUBMIT_FAILS + 1))
        else
            CANCEL_FAILS=$((CANCEL_FAILS + 1))
            echo "$((SECONDS - START)) cancel-failed ${QUEUE[$q]} ${CUR[$q]}" >>"$LOG"
        fi
    fi
    check_reached

    if [ "$SECONDS" -ge "$NEXT_SAMPLE" ]; then
        sample
        [ -n "$FDS_START" ] || FDS_START="$(fds "$SVC_PID") $(fds "$TOOL_PID")"
        NEXT_SAMPLE=$((NEXT_SAMPLE + SAMPLE_S))
    fi
    sleep 0.$((2 + RANDOM % 8))
done
# Every printer answers again before the end, so the last rows show live printers.
for i in $(seq 0 $((N_NET - 1))); do rig_sim "$(addr "$i")" "answer"; done
for i in $(seq 0 $((N_USB - 1))); do usb_cmd "$i" "answer"; done
RUN_S=$((SECONDS - START))
# The last cancels get up to 30 s to reach their printers; then a few more seconds in which no
# second copy may arrive.
for _ in $(seq 1 150); do
    check_reached
    [ "$(total "${OK[@]}")" -ge "$(total "${MADE[@]}")" ] && break
    sleep 0.2
done
sleep 5
kill -0 "$SVC_PID" 2>/dev/null && kill -0 "$TOOL_PID" 2>/dev/null && sample
FDS_END="$(fds "$SVC_PID") $(fds "$TOOL_PID")"
# Per queue: made, reached (counted at the printer now), lost, extra.
: >"$OUT/cancels.txt"
for q in $(seq 0 $((N - 1))); do
    r="$(reached "$q")"
    lost=$((MADE[q] > r ? MADE[q] - r : 0))
    extra=$((r > MADE[q] ? r - MADE[q] : 0))
    echo "${QUEUE[$q]} ${KIND[$q]} made ${MADE[$q]} reached $r lost $lost extra $extra" >>"$OUT/cancels.txt"
done
ODD=$(odd_cancels)

# Ended by a signal, as the service always is; memcheck then writes its leak summary, which
# takes a while, so wait for it before the clean-up.
for pid in "$SVC_PID" "$TOOL_PID"; do kill -TERM "$pid" 2>/dev/null; done
for _ in $(seq 1 600); do
    kill -0 "$SVC_PID" 2>/dev/null || kill -0 "$TOOL_PID" 2>/dev/null || break
    sleep 0.2
done

cp "$RIG_WORK/service.out" "$OUT/service.out" 2>/dev/null
cp "$RIG_WORK/tool.out" "$OUT/tool.out" 2>/dev/null
cp "$RIG_WORK/usb.log" "$OUT/usb-printers.log" 2>/dev/null
cp "$RIG_WORK/cups/log/error_log" "$OUT/cups-error_log" 2>/dev/null
REPORTS=$(cat "$OUT/service.out" "$OUT/tool.out" 2>/dev/null |
    grep -c -E 'ERROR: (Address|Leak|Thread)Sanitizer|runtime error:' || true)
ROWS=$(rig_tool_log | grep -c ' row ' || true)

python3 - "$CSV" "$OUT/summary.txt" "$MINUTES" "$RUN_S" "$REPORTS" "$ROWS" "${FAILED:-none}" \
    "$(basename "$BUILD")" "$N_NET" "$N_USB" "$OUT/cancels.txt" "$RESTARTS" "$RESTART_S" \
    "$FDS_START" "$FDS_END" "$SKIPPED $DROPPED $CANCEL_FAILS $RESUBMIT_FAILS $ODD $RENEWED" \
    "${LATENCIES[*]:-}" "$CANCEL_S $HOLD_S $QUIET_S" <<'PY'
import csv, sys
(path, out, minutes, run_s, reports, rows, failed, build, n_net, n_usb, cancels, restarts,
 restart_s, fds_start, fds_end, rounds, latencies, timing) = sys.argv[1:]
data = list(csv.DictReader(open(path)))
def col(name):
    return [float(r[name]) for r in data if r[name] not in ("", None)]
queues = [l.split() for l in open(cancels) if l.strip()]
made = sum(int(q[3]) for q in queues); reached = sum(min(int(q[3]), int(q[5])) for q in queues)
lost = sum(int(q[7]) for q in queues); extra = sum(int(q[9]) for q in queues)
skipped, dropped, cfails, rfails, odd, renewed = rounds.split()
cancel_s, hold_s, quiet_s = timing.split()
lat = [int(x) for x in latencies.split()]
n = int(n_net) + int(n_usb)
lines = [f"soak: {minutes} min asked, {run_s} s run, build {build}, {n} printers "
         f"({n_net} network, {n_usb} USB)",
         f"state changes sent: {data[-1]['state_changes'] if data else 0}; rows shown by the tool: {rows}",
         f"scheduler restarts: {restarts} (every {restart_s} s)",
         f"cancels made for printing jobs: {made}; reached their printer: {reached}; lost: {lost}; "
         f"extra (a printer got more than were made): {extra}; malformed cancel requests: {odd}",
         f"  by kind: " + "; ".join(
             f"{k} {sum(int(q[3]) for q in queues if q[1] == k)} made / "
             f"{sum(min(int(q[3]), int(q[5])) for q in queues if q[1] == k)} reached"
             for k in ("net", "usb")),
         f"  a cancel every {cancel_s} s after {hold_s} s seen printing, none within {quiet_s} s of "
         f"a restart; rounds skipped (job not printing) {skipped}, dropped (stopped printing "
         f"during the hold) {dropped}, cancel commands failed {cfails}, resubmissions failed {rfails}; "
         f"jobs ended by CUPS and replaced {renewed}",
         (f"  time to reach the printer: mean {sum(lat)/len(lat)/1000:.1f} s, max {max(lat)/1000:.1f} s"
          if lat else "  time to reach the printer: -")]
for q in queues:
    if int(q[7]) or int(q[9]):
        lines.append(f"  queue {q[0]} ({q[1]}): made {q[3]}, reached {q[5]}, lost {q[7]}, extra {q[9]}")
lines.append(f"sanitizer reports: {reports}; early end: {failed}")
fs = (fds_start.split() + ["?", "?"])[:2]; fe = (fds_end.split() + ["?", "?"])[:2]
for idx, prog in enumerate(("service", "tool")):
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
                 f"threads max {int(max(thr))}; open descriptors at start {fs[idx]}, at end "
                 f"{fe[idx]} (min {int(min(fds))}, max {int(max(fds))})")
ok = failed == "none" and reports == "0" and lost == 0 and extra == 0 and made > 0 and odd == "0"
lines.append("result: " + ("pass" if ok else "FAIL"))
open(out, "w").write("\n".join(lines) + "\n")
print("\n".join(lines))
sys.exit(0 if ok else 1)
PY
RESULT=$?
for prog in service tool; do
    log="$OUT/valgrind-$prog.log"
    [ "${SOAK_VALGRIND:-0}" = 1 ] && [ -f "$log" ] || continue
    {
        echo "valgrind $prog: $(grep -m1 -oE 'ERROR SUMMARY: [0-9]+ errors' "$log")"
        grep -E '(definitely|indirectly|possibly) lost:' "$log" | sed 's/^==[0-9]*== */  /'
    } | tee -a "$OUT/summary.txt"
done
exit "$RESULT"
