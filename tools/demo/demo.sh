#!/usr/bin/env bash
# Demo of the product without real printers: a private CUPS scheduler with queues of both
# supported models, simulated network printers behind them whose state changes over time, the
# printer service and the tray tool. Everything lives in one temporary directory; nothing of the
# machine's own CUPS or install tree is touched. Ctrl-C stops everything that was started.
#
#   tools/demo/demo.sh BUILD_DIR [--duration SECONDS] [--headless]
#
# Without a display (or with --headless) the tool runs on a private X server with a tray host and
# the demo saves screenshots of the screen every few seconds.
set -euo pipefail

build="$(cd "${1:?usage: demo.sh BUILD_DIR [--duration S] [--headless]}" && pwd)"
shift
duration=0
headless=0
while [ $# -gt 0 ]; do
    case "$1" in
        --duration) duration="$2"; shift 2 ;;
        --headless) headless=1; shift ;;
        *) echo "unknown option $1" >&2; exit 2 ;;
    esac
done
here="$(cd "$(dirname "$0")" && pwd)"
service="$build/service/printer-service"
tool="$build/tool/printer-tool"
sim="$build/tools/printer-sim/quorin-printer-sim"
for f in "$service" "$tool" "$sim"; do
    [ -x "$f" ] || { echo "missing $f (build first)" >&2; exit 1; }
done

work="$(mktemp -d /tmp/quorin-demo-XXXXXX)"
chmod 755 "$work"
pids=()
cleanup() {
    trap - EXIT INT TERM
    echo
    echo "Stopping the demo..."
    for ((i=${#pids[@]}-1; i>=0; i--)); do kill "${pids[$i]}" 2>/dev/null || true; done
    sleep 1
    for pid in "${pids[@]}"; do kill -9 "$pid" 2>/dev/null || true; done
    [ -n "${cupsd_pid:-}" ] && { kill "$cupsd_pid" 2>/dev/null || true; }
    echo "Demo files (logs, screenshots) stay in $work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# --- private CUPS scheduler ---------------------------------------------------------------
. "$here/../private-cups.sh"
started=0
private_cups_start "$work/cups" && started=1
cupsd_pid="$PRIVCUPS_PID"
[ "$started" = 1 ] || exit 1
echo "Private CUPS scheduler: $CUPS_SERVER"

# name           model        address
queues=(
    "Front_Desk_KP4410  kp4410    127.0.0.41"
    "Office_KP5510_Pro  kp5510pro 127.0.0.42"
    "Finance_KP4410     kp4410    127.0.0.43"
)
for q in "${queues[@]}"; do
    read -r name model addr <<<"$q"
    lpadmin -p "$name" -E -v "socket://$addr" -P "$here/quorin-$model.ppd" 2>/dev/null
    echo "Queue $name -> simulated $model printer at $addr (UDP 9300)"
done

# --- simulated printers ---------------------------------------------------------------------
sims=()
for q in "${queues[@]}"; do
    read -r name model addr <<<"$q"
    fifo="$work/sim-$addr.in"
    mkfifo "$fifo"
    "$sim" --addr "$addr" <"$fifo" >"$work/sim-$addr.log" 2>&1 &
    pids+=($!)
    exec {fd}>"$fifo"
    sims+=("$fd")
done
send() { echo "$2" >&"${sims[$1]}"; }
send 0 "status 1"; send 0 "toner 80"
send 1 "status 1"; send 1 "toner 35"
send 2 "status 1"; send 2 "toner 90"

# --- the product ------------------------------------------------------------------------------
export QUORIN_Q381_ROOT="$work/root" QUORIN_Q381_LOG=1
# The demo's printers stay out of the machine's node exporter, should it run one.
export QUORIN_Q381_NODE_EXPORTER_DIR="$work/node-exporter/"
mkdir -p "$QUORIN_Q381_ROOT"/{cfg,log,temp,tool,bin}
printf '#!/bin/sh\necho "No firmware update program is installed in this demo."\n' \
    >"$QUORIN_Q381_ROOT/bin/quorinQ381FW"
chmod 755 "$QUORIN_Q381_ROOT/bin/quorinQ381FW"
"$service" >"$work/service.out" 2>&1 &
pids+=($!)
echo "printer-service started (install root $QUORIN_Q381_ROOT)"

shots=""
if [ "$headless" = 1 ] || [ -z "${DISPLAY:-}" ]; then
    . "$here/../private-x.sh"
    started=0
    private_x_start 1280x800 "$work" && started=1
    pids+=($PRIVX_XPID $PRIVX_TRAYPID)
    if [ "$started" = 0 ]; then
        echo "The private X server could not be started." >&2
        exit 1
    fi
    shots="$work/screenshots"
    mkdir -p "$shots"
    echo "No display: the tool runs on private X server $DISPLAY; screenshots go to $shots"
fi
QT_QPA_PLATFORM=xcb "$tool" >"$work/tool.out" 2>&1 &
pids+=($!)
echo "printer-tool started on display $DISPLAY"

# --- the story: states change over about two minutes ------------------------------------------
# The service asks a ready network printer only while its queue prints, so the story prints jobs
# (they stay "printing": nothing takes the data on port 9100) and cancels them in CUPS, which the
# service passes on to the printer as a cancel request.
job() { lp -d "$1" -o raw "$here/demo.sh" >/dev/null 2>&1 || true; }
story=(
    "6  job 1|1 activity 2"                       # Office prints
    "14 1 warning 0x110D|1 toner 8"               # ... and runs low on toner
    "22 job 2|2 status 3|2 error 0x11B0"          # Finance: a job meets a paper jam
    "30 1 activity none"                          # Office done printing
    "34 cancel 1"                                 # its job is cancelled in CUPS
    "42 2 error none|2 status 1|2 activity 2"     # Finance: jam cleared, printing
    "52 2 activity none"
    "56 cancel 2"
    "62 job 0|0 activity 2"                       # Front desk prints ...
    "68 0 silent"                                 # ... and falls silent: off-line
    "95 0 answer|0 activity none|0 toner 100"     # back with a new cartridge
    "110 cancel 0"
)
start=$(date +%s)
next_shot=0
step=0
echo "Demo running; Ctrl-C stops it."
while :; do
    now=$(( $(date +%s) - start ))
    while [ "$step" -lt "${#story[@]}" ]; do
        read -r at rest <<<"${story[$step]}"
        [ "$now" -ge "$at" ] || break
        IFS='|' read -ra cmds <<<"$rest"
        for c in "${cmds[@]}"; do
            read -r idx cmd <<<"$c"
            case "$idx" in
                job) q="${queues[$cmd]%% *}"; job "$q"; echo "[$now s] $q: a job is printed" ;;
                cancel) q="${queues[$cmd]%% *}"; cancel -a "$q" 2>/dev/null || true
                        echo "[$now s] $q: its jobs are cancelled in CUPS" ;;
                *) send "$idx" "$cmd"; echo "[$now s] ${queues[$idx]%% *}: printer $cmd" ;;
            esac
        done
        step=$((step + 1))
    done
    if [ -n "$shots" ] && [ "$now" -ge "$next_shot" ]; then
        import -window root "$shots/demo-$(printf '%03d' "$now").png" 2>/dev/null || true
        next_shot=$((now + 10))
    fi
    if [ "$duration" -gt 0 ] && [ "$now" -ge "$duration" ]; then
        break
    fi
    sleep 1
done
