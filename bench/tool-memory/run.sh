#!/usr/bin/env bash
# The tray tool's memory where users run it: on a real X server (Xvfb) with a tray host (trayer),
# 8 printers of the family listed with their status files, started hidden in the tray, idle for
# SECONDS. Side by side in the same run, each started alone in turn on the same display:
#   - a bare Qt 5 tray program (an icon, its menu, a tool tip, a hidden window),
#   - the tool of BUILD_DIR,
#   - every further printer-tool given (for example an older revision's, built by
#     bench/old-tool.sh REV).
# For each: CPU seconds per minute and wake-ups per second (context switches of all its threads)
# over the idle time; then its memory: the kernel's PSS, which moves with whatever else runs on
# the machine, and the session PSS (sharing counted only among the X server, the tray host and the
# program), split by cause (sessionpss.py). The goal for the tool's session PSS is 27 MB.
# Run it as root (the page frame numbers); the programs run as nobody, as a user's would.
#   bench/tool-memory/run.sh BUILD_DIR [SECONDS] [PRINTER_TOOL...]
set -uo pipefail
BUILD="$(cd "${1:?usage: run.sh BUILD_DIR [SECONDS] [PRINTER_TOOL...]}" && pwd)"
IDLE="${2:-60}"
shift $(($# < 2 ? $# : 2))
HERE="$(cd "$(dirname "$0")" && pwd)"
SRC="$(cd "$HERE/../.." && pwd)"
. "$SRC/tests/e2e-tool/rig.sh"
. "$HERE/../idlecost.sh"
trap rig_cleanup EXIT
[ "$(id -u)" = 0 ] || rig_fail "run as root (the session figure needs the page frame numbers)"

TOOL="$BUILD/tool/printer-tool"
BARE="$BUILD/bench/tool-memory/bench_tray_bare"
FILES="$BUILD/bench/tool-memory/bench_tool_files"
for f in "$TOOL" "$BARE" "$FILES" "$@"; do [ -x "$f" ] || rig_fail "missing $f"; done
rig_need_programs Xvfb trayer xdotool xwininfo xdpyinfo python3 ldd

rig_init
rig_start_display 1920x1080
"$FILES" "$QUORIN_Q381_ROOT/cfg" 8 127.0.39 >/dev/null || rig_fail "cannot write the printer files"
chmod -R a+rX "$QUORIN_Q381_ROOT/cfg"
cp "$SRC/tool/Resource/Quorin.png" "$RIG_WORK/icon.png"
chmod 644 "$RIG_WORK/icon.png"

# libcups and the libraries that only it brings: those of its own that the bare Qt tray program,
# measured first, does not map.
CUPSLIB="$(ldconfig -p | awk '/libcups\.so\.2 / {print $NF; exit}')"
[ -n "$CUPSLIB" ] || rig_fail "no libcups.so.2"
cups_libs() { # pid of the bare program
    local mapped
    mapped="$(awk '$6 ~ /\.so/ {print $6}' /proc/"$1"/maps | sort -u)"
    {
        realpath "$CUPSLIB"
        ldd "$CUPSLIB" | awk '$3 ~ /^\// {print $3}' | xargs -r realpath | sort -u |
            comm -23 - <(echo "$mapped")
    } >"$RIG_WORK/cups-libs.txt"
}

declare -A FIG
LABELS=()
measure() { # label program args...
    local label="$1" prog="$2"
    shift 2
    LABELS+=("$label")
    rm -f "$QUORIN_Q381_ROOT"/tool/log_tool_*.log
    rig_start_tool "$prog" xcb "$@"
    rig_wait_for 30 rig_find_tray_icon "$(rig_tool_name)" ||
        rig_fail "$label: no icon in the tray"
    # Its printers read and shown in the tray's tool tip, its start-up work done.
    sleep 5
    # The program itself: the rig starts it through exec.
    local pid="$RIG_TOOLPID"
    kill -0 "$pid" 2>/dev/null || rig_fail "$label: not running"
    idle_cost "$pid" "$IDLE"
    FIG[$label.cpu]="$IDLE_CPU"
    FIG[$label.wake]="$IDLE_WAKE"
    [ "$label" = bare ] && cups_libs "$pid"
    local key value
    while read -r key value; do
        FIG[$label.$key]="$value"
    done < <(python3 "$HERE/sessionpss.py" --top 12 --cups "$RIG_WORK/cups-libs.txt" "$pid" \
        "$RIG_XPID" "$RIG_TRAYPID")
    printf '%-10s idle %ds: session PSS %s MB (kernel PSS %s MB), CPU %s s/min, wake-ups %s/s\n' \
        "$label" "$IDLE" "${FIG[$label.session]}" "${FIG[$label.pss]}" "${FIG[$label.cpu]}" \
        "${FIG[$label.wake]}"
    local i
    for i in $(seq 1 12); do echo "           ${FIG[$label.top.$i]:-}"; done
    rig_stop_pid "$RIG_TOOLPID"
    wait "$RIG_TOOLPID" 2>/dev/null
}

measure bare "$BARE" "$RIG_WORK/icon.png"
measure tool "$TOOL" -hide
n=1
for other in "$@"; do
    measure "other$n" "$other" -hide
    echo "           other$n: $other"
    n=$((n + 1))
done

echo
row() { # title key unit
    printf '%-34s' "$1"
    local label
    for label in "${LABELS[@]}"; do printf ' %10s' "${FIG[$label.$2]:--}"; done
    printf ' %s\n' "$3"
}
printf '%-34s' "8 printers, hidden, ${IDLE}s"
for label in "${LABELS[@]}"; do printf ' %10s' "$label"; done
echo
row "session PSS (goal <= 27 MB)" session MB
row "  Qt 5 libraries" group.qt MB
row "  fonts" group.fonts MB
row "  libcups and what it brings" group.cups MB
row "  heap, anonymous, stacks" group.heap MB
row "  the program" group.program MB
row "  other libraries" group.other MB
row "kernel PSS (this machine, now)" pss MB
row "RSS" rss MB
row "USS" uss MB
row "CPU" cpu s/min
row "wake-ups" wake /s
