# Shared pieces of the tool's end-to-end scripts and its latency bench (sourced, not run):
# a private CUPS scheduler, a TCP sink that keeps jobs printing, simulated network printers
# driven through FIFOs, the real service and the real tool under names of their own, and an
# optional private X server with a tray host. Everything lives in RIG_WORK and is stopped by
# rig_cleanup, by process id.

RIG_PIDS=()
RIG_CUPSD=""
RIG_XPID=""
RIG_TRAYPID=""

rig_fail() {
    echo "FAIL: $*" >&2
    local f
    for f in tool.out service.out trayer.log xvfb.log; do
        if [ -s "${RIG_WORK:-/nonexistent}/$f" ]; then
            echo "--- $f:" >&2
            tail -n 60 "$RIG_WORK/$f" >&2
        fi
    done
    exit 1
}
rig_log() { echo "--- $*"; }

rig_need_programs() { # program...: fails naming the first one missing
    local p
    for p in "$@"; do
        command -v "$p" >/dev/null || rig_fail "missing program $p (scripts/install-deps.sh test)"
    done
}

rig_need_built() { # build-dir: the service, the tool and the simulator built there; sets SIM
    SIM="$1/tools/printer-sim/quorin-printer-sim"
    local f
    for f in "$1/service/printer-service" "$1/tool/printer-tool" "$SIM"; do
        [ -x "$f" ] || rig_fail "missing $f"
    done
}

rig_find_tray_icon() { # window-class: prints the window of a docked X11 tray icon of that class
    local w
    for w in $(xdotool search --class "$1" 2>/dev/null); do
        if xwininfo -id "$w" -children 2>/dev/null | grep -q '^  Parent window id:.*(the root window)'; then
            continue
        fi
        xwininfo -id "$w" 2>/dev/null | grep -q 'Map State: IsViewable' || continue
        echo "$w"
        return 0
    done
    return 1
}

# Bounding box (X Y W H) of the pixels that differ between two screenshots, within a band of rows.
rig_diff_box() { # a.png b.png y0 y1
    python3 - "$@" <<'PY'
import subprocess, sys
def load(p):
    data = subprocess.run(["convert", p, "-depth", "8", "ppm:-"], capture_output=True, check=True).stdout
    parts, pos = [], 0
    while len(parts) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        parts.append(data[pos:end]); pos = end
    w, h = int(parts[1]), int(parts[2])
    return w, h, data[pos + 1:]
w, h, a = load(sys.argv[1])
_, _, b = load(sys.argv[2])
y0, y1 = int(sys.argv[3]), int(sys.argv[4])
xs, ys = [], []
for y in range(max(0, y0), min(h, y1)):
    row = y * w * 3
    for x in range(w):
        i = row + 3 * x
        if a[i:i + 3] != b[i:i + 3]:
            xs.append(x); ys.append(y)
if not xs:
    sys.exit(1)
print(min(xs), min(ys), max(xs) - min(xs) + 1, max(ys) - min(ys) + 1)
PY
}

rig_stop_pid() { # pid: TERM, then KILL after three seconds
    local pid="$1"
    [ -n "$pid" ] || return 0
    kill -0 "$pid" 2>/dev/null || return 0
    kill -TERM "$pid" 2>/dev/null
    for _ in $(seq 1 30); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null
}

rig_stop_pids() { # every process in RIG_PIDS, the last started first
    local i
    for ((i = ${#RIG_PIDS[@]} - 1; i >= 0; i--)); do rig_stop_pid "${RIG_PIDS[$i]}"; done
    RIG_PIDS=()
}

rig_cleanup() {
    rig_stop_pids
    rig_stop_display
    rig_stop_pid "$RIG_CUPSD"
    [ -n "${RIG_WORK:-}" ] && rm -rf "$RIG_WORK"
}

rig_wait_for() { # seconds command...: polls until the command succeeds
    local timeout="$1"; shift
    local end=$((SECONDS + timeout))
    while [ "$SECONDS" -le "$end" ]; do
        "$@" >/dev/null 2>&1 && return 0
        sleep 0.2
    done
    return 1
}

rig_init() {
    RIG_WORK="$(mktemp -d /tmp/qe2e-rig.XXXXXX)"
    chmod 755 "$RIG_WORK"
    export QUORIN_Q381_ROOT="$RIG_WORK/root/"
    # Never the machine's own node exporter directory (this one is not made: nothing written).
    export QUORIN_Q381_NODE_EXPORTER_DIR="$RIG_WORK/node-exporter/"
    mkdir -p "$QUORIN_Q381_ROOT"/{cfg,log,temp,tool,bin} "$RIG_WORK/home"
}

# A private scheduler in RIG_WORK/cups (tools/private-cups.sh); CUPS_SERVER and CUPS_SERVERROOT
# point at it.
. "$(dirname "${BASH_SOURCE[0]}")/../../tools/private-cups.sh"
rig_start_cups() {
    private_cups_start "$RIG_WORK/cups" 2>"$RIG_WORK/cups.err"
    local rc=$?
    RIG_CUPSD="$PRIVCUPS_PID"
    [ "$rc" -eq 0 ] || rig_fail "$(cat "$RIG_WORK/cups.err")"
}
# Stops the private scheduler and starts it again on the same directory: the same configuration,
# state, queues, socket and held jobs (a job that was printing starts again). Returns 1, with the
# reason in RIG_WORK/cups.err, when it does not answer again.
rig_restart_cups() {
    local pid="$RIG_CUPSD"
    if [ -n "$pid" ]; then
        kill -TERM "$pid" 2>/dev/null
        for _ in $(seq 1 150); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        kill -0 "$pid" 2>/dev/null && kill -KILL "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    fi
    RIG_CUPSD=""
    private_cups_start "$RIG_WORK/cups" 2>"$RIG_WORK/cups.err"
    local rc=$?
    RIG_CUPSD="$PRIVCUPS_PID"
    return "$rc"
}

# A TCP listener on ADDR:9100 that accepts and reads nothing: jobs sent there stay printing.
rig_start_sink() { # addr
    python3 -c '
import socket, sys
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind((sys.argv[1], 9100))
s.listen(16)
held = []
while True:
    held.append(s.accept()[0])
' "$1" >"$RIG_WORK/sink-$1.log" 2>&1 &
    RIG_PIDS+=($!)
}

# A simulated network printer on ADDR:9300; commands go through rig_sim ADDR COMMAND.
rig_start_sim() { # sim-program addr commands...
    local prog="$1" addr="$2"; shift 2
    local fifo="$RIG_WORK/sim-$addr.in"
    local args=()
    for c in "$@"; do args+=(-e "$c"); done
    mkfifo "$fifo"
    "$prog" --addr "$addr" "${args[@]}" <"$fifo" >"$RIG_WORK/sim-$addr.log" 2>&1 &
    RIG_PIDS+=($!)
    local fd
    exec {fd}>"$fifo"
    eval "RIG_SIMFD_${addr//./_}=$fd"
    rig_wait_for 10 grep -q ' ready ' "$RIG_WORK/sim-$addr.log" ||
        rig_fail "simulator on $addr did not start: $(cat "$RIG_WORK/sim-$addr.log")"
}
rig_sim() { # addr command
    local var="RIG_SIMFD_${1//./_}"
    echo "$2" >&"${!var}"
}

rig_add_queue() { # name addr ppd
    lpadmin -p "$1" -E -v "socket://$2:9100" -P "$3" >/dev/null 2>&1 || rig_fail "lpadmin $1"
}

# The real programs under names of their own: copies that other runs started on this machine
# never meet their single-copy guards.
rig_start_service() { # printer-service [VAR=VALUE...]: extra environment of the service only
    ln -sf "$1" "$RIG_WORK/qsvc$$"
    shift
    (cd "$RIG_WORK" && exec env QUORIN_Q381_LOG=1 "$@" "./qsvc$$" >"$RIG_WORK/service.out" 2>&1) &
    RIG_PIDS+=($!)
}
# The tool runs as an ordinary user (nobody) when the rig runs as root: the install root is
# then read-only to it, except its log directory, which is world-writable as installed. It runs
# from a copy in RIG_WORK, since that user may not be able to reach the build tree (a checkout
# under a private directory). RIG_TOOL_ENV may hold more variables (NAME=VALUE, blank between),
# set after the defaults, e.g. the desktop's language; RIG_TOOL_UNSET names variables the tool
# does not get (e.g. DISPLAY).
rig_start_tool() { # printer-tool platform args...; sets RIG_TOOLPID
    local tool="$1" platform="$2"; shift 2
    local asuser=() unset=() v
    for v in ${RIG_TOOL_UNSET:-}; do unset+=(-u "$v"); done
    rm -f "$RIG_WORK/qtool$$"
    cp "$tool" "$RIG_WORK/qtool$$" || rig_fail "cannot copy $tool"
    chmod 755 "$RIG_WORK/qtool$$"
    if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null; then
        chmod 1777 "$QUORIN_Q381_ROOT/tool"
        chown 65534:65534 "$RIG_WORK/home"
        asuser=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    fi
    (cd "$RIG_WORK" && exec "${asuser[@]}" env "${unset[@]}" HOME="$RIG_WORK/home" QUORIN_Q381_LOG=1 \
        LANG=C.UTF-8 QT_QPA_PLATFORM="$platform" ${RIG_TOOL_ENV:-} "./qtool$$" "$@" \
        >"$RIG_WORK/tool.out" 2>&1) &
    RIG_TOOLPID=$!
    RIG_PIDS+=($RIG_TOOLPID)
}
rig_tool_name() { echo "qtool$$"; }
rig_tool_log() { cat "$QUORIN_Q381_ROOT"/tool/log_tool_*.log 2>/dev/null; }

# A private X server with a tray host (tools/private-x.sh).
. "$(dirname "${BASH_SOURCE[0]}")/../../tools/private-x.sh"
rig_start_display() { # WxH
    private_x_start "$1" "$RIG_WORK" 2>"$RIG_WORK/display.err"
    local rc=$?
    RIG_XPID="$PRIVX_XPID"
    RIG_TRAYPID="$PRIVX_TRAYPID"
    [ "$rc" -eq 0 ] || rig_fail "$(cat "$RIG_WORK/display.err")"
    rig_log "display $DISPLAY ($1) with tray host"
}
rig_stop_display() {
    rig_stop_pid "$RIG_TRAYPID"
    RIG_TRAYPID=""
    rig_stop_pid "$RIG_XPID"
    RIG_XPID=""
}
