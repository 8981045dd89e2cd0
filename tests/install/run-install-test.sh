#!/usr/bin/env bash
# The Debian package on a booted Debian bookworm system: a minimal tree made with debootstrap,
# booted with systemd-nspawn, with the real CUPS scheduler and the package installed by apt.
# A simulated network printer runs on a loopback address of this machine (the container shares
# its network). For the DNS-SD part the container boots once more into a private network of its
# own (tests/install/mdns-printer), where a printer announces itself.
#
#   run-install-test.sh BUILD_DIR SOURCE_DIR
#
# Needs root, systemd-nspawn, debootstrap, desktop-file-validate, python3 and ip. Exits 77 (skipped)
# when not run as root. The pristine tree is kept in $QUORIN_INSTALL_TEST_CACHE
# (/var/cache/quorin-q381-install-test by default) and made afresh when missing; every run
# works on a copy of it.
set -euo pipefail

build="$(cd "${1:?build directory}" && pwd)"
source_dir="$(cd "${2:?source directory}" && pwd)"

# Bump when the way the pristine tree is made changes: the next run makes a new one.
tree_version=1
cache_root="${QUORIN_INSTALL_TEST_CACHE:-/var/cache/quorin-q381-install-test}"
pristine="$cache_root/bookworm-$tree_version"
archives="$cache_root/apt-archives"

package=quorin-printer-q381
unit=quorin-q381-printer-service.service
install_root=/opt/quorin/quorin-printer-q381
sim_addr=127.0.0.201
queue=q381net

t_start=$(date +%s)
say() { printf '[install-test %4ds] %s\n' "$(($(date +%s) - t_start))" "$*"; }
fail() {
    say "FAIL: $*"
    exit 1
}

if [ "$(id -u)" -ne 0 ]; then
    echo "install test skipped: it needs root (debootstrap, systemd-nspawn)"
    exit 77
fi
for tool in systemd-nspawn debootstrap nsenter desktop-file-validate python3 flock timeout; do
    command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps.sh test)"
done
sim_bin="$build/tools/printer-sim/quorin-printer-sim"
[ -x "$sim_bin" ] || fail "$sim_bin is missing: build the project first"
# The emulated USB printer is built where umockdev is installed.
usbemu_bin="$build/tests/install/usb-printer-emu"
[ -x "$usbemu_bin" ] || usbemu_bin=""
# The printer that announces itself by DNS-SD, on a private network of its own.
mdns_bin="$build/tests/install/mdns-printer"
[ -x "$mdns_bin" ] || fail "$mdns_bin is missing: build the project first"
command -v ip >/dev/null || fail "ip is missing (scripts/install-deps.sh test)"

# This machine's Debian mirror, read from its apt configuration.
debian_mirror() {
    local m=""
    if [ -r /etc/apt/sources.list.d/debian.sources ]; then
        m=$(awk 'BEGIN { RS = ""; FS = "\n" }
                 {
                     uris = ""; suites = ""
                     for (i = 1; i <= NF; i++) {
                         if ($i ~ /^URIs:/) { sub(/^URIs:[ \t]*/, "", $i); split($i, u, /[ \t]+/); uris = u[1] }
                         if ($i ~ /^Suites:/) suites = " " $i " "
                     }
                     if (uris != "" && suites ~ /[ \t]bookworm[ \t]/) { print uris; exit }
                 }' /etc/apt/sources.list.d/debian.sources)
    fi
    if [ -z "$m" ] && [ -r /etc/apt/sources.list ]; then
        m=$(sed -e 's/\[[^]]*\]//' /etc/apt/sources.list |
            awk '$1 == "deb" && $3 == "bookworm" { print $2; exit }')
    fi
    printf '%s' "$m"
}

# The pristine tree: made in a temporary directory and renamed when complete, so a half-made
# tree is never used.
make_pristine() {
    mkdir -p "$cache_root" "$archives"
    exec 9>"$cache_root/.lock"
    flock -w 1500 9 || fail "another run holds $cache_root/.lock"
    if [ -d "$pristine" ]; then
        exec 9>&-
        return 0
    fi
    local mirror
    mirror=$(debian_mirror)
    [ -n "$mirror" ] || fail "no bookworm mirror in this machine's apt configuration"
    rm -rf --one-file-system "$cache_root"/.making.* "$cache_root"/bookworm-*
    local tmp="$cache_root/.making.$$"
    say "making the pristine tree with debootstrap (once)"
    if ! timeout 1200 debootstrap --variant=minbase --include=systemd,systemd-sysv,dbus \
        bookworm "$tmp" "$mirror" >"$cache_root/debootstrap.log" 2>&1; then
        tail -n 30 "$cache_root/debootstrap.log"
        rm -rf --one-file-system "$tmp"
        fail "debootstrap failed"
    fi
    # No console login prompt: the container's console is passive.
    rm -f "$tmp/etc/systemd/system/getty.target.wants/"* 2>/dev/null || true
    mv "$tmp" "$pristine"
    exec 9>&-
}

work=""
nspawn_pid=""
init_pid=""
sim_pid=""
sink_pid=""
jam_sim_pid=""
usbemu_pid=""
mdns_pid=""
by_hand_host_pid=""

# nsenter runs a program in the container's PID namespace as its own child and stops itself when
# that child stops. The container's shutdown stops every process for a moment: continue the
# nsenter processes of this script, or they never reap their children and the shutdown hangs.
continue_helpers() {
    local p
    for p in $usbemu_pid $by_hand_host_pid; do kill -CONT "$p" 2>/dev/null || true; done
}

stop_container() {
    if [ -n "$nspawn_pid" ] && kill -0 "$nspawn_pid" 2>/dev/null; then
        # SIGTERM makes nspawn ask the container to power off.
        kill -TERM "$nspawn_pid" 2>/dev/null || true
        local i
        for i in $(seq 1 90); do
            continue_helpers
            kill -0 "$nspawn_pid" 2>/dev/null || break
            sleep 1
        done
        if kill -0 "$nspawn_pid" 2>/dev/null; then
            kill -KILL "$nspawn_pid" 2>/dev/null || true
            # The container's init outlives nspawn: ending it ends the whole container.
            [ -z "$init_pid" ] || kill -KILL "$init_pid" 2>/dev/null || true
        fi
    fi
    if [ -n "$nspawn_pid" ]; then wait "$nspawn_pid" 2>/dev/null || true; fi
    nspawn_pid=""
    init_pid=""
}

cleanup() {
    local rc=$?
    set +e
    if [ "$rc" -ne 0 ] && [ -n "$work" ]; then
        say "diagnostics:"
        [ -n "$init_pid" ] && in_box systemctl --no-pager status "$unit" cups 2>&1 | tail -n 40
        [ -n "$init_pid" ] && in_box journalctl --no-pager -n 60 -u "$unit" 2>&1
        [ -n "$mdns_pid" ] && [ -n "$init_pid" ] &&
            in_box journalctl --no-pager -n 40 -u avahi-daemon -u dbus 2>&1
        [ -f "$work/mdns.log" ] && tail -n 20 "$work/mdns.log"
        [ -f "$work/sim.log" ] && tail -n 20 "$work/sim.log"
        [ -f "$work/nspawn.log" ] && tail -n 30 "$work/nspawn.log"
    fi
    stop_container
    for p in $by_hand_host_pid $usbemu_pid $mdns_pid $sim_pid $jam_sim_pid $sink_pid; do
        kill -TERM "$p" 2>/dev/null
        wait "$p" 2>/dev/null
    done
    if [ -n "$work" ]; then rm -rf --one-file-system "$work"; fi
    say "finished (exit $rc)"
    exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# A command inside the container, with a clean environment and a time limit.
in_box() {
    local limit=300
    if [ "${1:-}" = "-t" ]; then limit=$2; shift 2; fi
    timeout --kill-after=10 "$limit" nsenter -t "$init_pid" -a -- \
        env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C LC_ALL=C \
        DEBIAN_FRONTEND=noninteractive "$@" </dev/null
}

# Polls a command until it succeeds: wait_for SECONDS DESCRIPTION COMMAND...
wait_for() {
    local limit=$1 what=$2
    shift 2
    local deadline=$(($(date +%s) + limit))
    until "$@" >/dev/null 2>&1; do
        [ "$(date +%s)" -lt "$deadline" ] || fail "no $what within ${limit}s"
        sleep 1
    done
}

# Waits for a process of this script to end and reaps it: wait_gone SECONDS DESCRIPTION PID
wait_gone() {
    local limit=$1 what=$2 pid=$3 i
    for i in $(seq 1 "$limit"); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 1
    done
    kill -0 "$pid" 2>/dev/null && fail "$what did not end within ${limit}s"
    wait "$pid" 2>/dev/null || true
}

system_up() {
    local state
    state=$(in_box -t 20 systemctl is-system-running 2>/dev/null) || true
    [ "$state" = running ] || [ "$state" = degraded ]
}

# boot [NSPAWN_OPTION...]: boots the container, on this machine's network unless told otherwise.
boot() {
    say "booting the container"
    systemd-nspawn -q -D "$tree" -b --register=no --keep-unit --console=passive \
        --bind="$archives:/var/cache/apt/archives" "$@" >>"$work/nspawn.log" 2>&1 &
    nspawn_pid=$!
    local i
    for i in $(seq 1 60); do
        init_pid=$(pgrep -P "$nspawn_pid" -x systemd | head -n 1) || true
        [ -n "$init_pid" ] && break
        kill -0 "$nspawn_pid" 2>/dev/null || fail "systemd-nspawn ended"
        sleep 1
    done
    [ -n "$init_pid" ] || fail "no init process in the container within 60s"
    wait_for 240 "running system in the container" system_up
    say "container up (init $init_pid): $(in_box systemctl is-system-running || true)"
}

cfg_file() { printf '%s' "$tree$install_root/cfg/$1"; }
queue_listed() { grep -qF "$queue" "$(cfg_file printerlist.ini)"; }
status_file_present() { [ -s "$(cfg_file "$queue.dat")" ]; }
history_present() { [ -s "$(cfg_file history.db)" ] && [ -e "$(cfg_file history.db-journal)" ]; }
export_file() { printf '%s' "$tree/var/lib/prometheus/node-exporter/quorin_q381_printers.prom"; }
export_has_queue() { grep -qF "quorin_printer_up{queue=\"$queue\"" "$(export_file)" 2>/dev/null; }
unit_active() { [ "$(in_box -t 20 systemctl is-active "$unit")" = active ]; }
service_log() { cat "$tree$install_root"/log/* 2>/dev/null || true; }
log_has() { service_log | grep -qF -- "$1"; }
sim_count() { grep -c " $1" "$work/sim.log" || true; }
sim_count_at_least() { [ "$(sim_count "$1")" -ge "$2" ]; }
job_printing() { in_box -t 20 lpstat -p "$queue" | grep -qF "now printing $1"; }
main_pid() { in_box -t 20 systemctl show -p MainPID --value "$unit"; }

# --- Preparation ------------------------------------------------------------------------------
make_pristine
work=$(mktemp -d /var/tmp/quorin-q381-install.XXXXXX)
tree="$work/tree"

say "building the package"
timeout 600 cpack --config "$build/CPackConfig.cmake" -B "$work/pkg" >"$work/cpack.log" 2>&1 ||
    {
        tail -n 30 "$work/cpack.log"
        fail "cpack failed"
    }
deb=$(ls "$work/pkg/${package}_"*.deb 2>/dev/null | head -n 1)
[ -n "$deb" ] || fail "cpack made no package"

say "copying the pristine tree"
cp -a "$pristine" "$tree"
cp "$deb" "$tree/root/$package.deb"
cp "$source_dir/tests/fixtures/ppd/quorin-kp4410.ppd" "$tree/root/"
head -c 65536 /dev/zero | tr '\0' 'S' >"$tree/root/job.bin"
# Avahi (installed with CUPS below) stays masked while the container shares this machine's
# network: it runs only on the private network of the DNS-SD part.
avahi_mask() {
    local u
    for u in avahi-daemon.service avahi-daemon.socket; do
        ln -sfn /dev/null "$tree/etc/systemd/system/$u"
    done
}
avahi_unmask() { rm -f "$tree/etc/systemd/system/avahi-daemon.service" "$tree/etc/systemd/system/avahi-daemon.socket"; }
avahi_mask
# The service of this test logs, so that the test sees what it does with the job.
mkdir -p "$tree/etc/systemd/system/$unit.d"
printf '[Service]\nEnvironment=QUORIN_Q381_LOG=1\n' >"$tree/etc/systemd/system/$unit.d/test-log.conf"

# The busy network printer: status on UDP 9300 and a print port that takes no data.
python3 "$source_dir/tests/install/tcp-sink.py" "$sim_addr" 9100 >"$work/sink.log" 2>&1 &
sink_pid=$!
"$sim_bin" --addr "$sim_addr" --no-stdin -e "status 3" >"$work/sim.log" 2>&1 &
sim_pid=$!
wait_for 20 "simulator" grep -q "ready $sim_addr:9300" "$work/sim.log"
wait_for 20 "print port" grep -q listening "$work/sink.log"

boot

# --- Installation -----------------------------------------------------------------------------
say "installing CUPS"
in_box -t 300 apt-get update -qq >"$work/apt.log" 2>&1 ||
    in_box -t 300 apt-get update -qq >>"$work/apt.log" 2>&1 || fail "apt-get update failed"
# The scheduler with its backends (socket, usb): the package "cups"; the desktop's mDNS service
# (masked until the DNS-SD part).
extra=(avahi-daemon)
[ -z "$usbemu_bin" ] || extra+=(umockdev)
in_box -t 900 apt-get install -y -q --no-install-recommends cups cups-client "${extra[@]}" \
    >>"$work/apt.log" 2>&1 || { tail -n 30 "$work/apt.log"; fail "CUPS did not install"; }
wait_for 60 "active CUPS" in_box -t 20 systemctl is-active --quiet cups

# The node exporter's text-file directory, as Debian's prometheus-node-exporter makes it.
in_box mkdir -p /var/lib/prometheus/node-exporter
say "installing $(basename "$deb")"
in_box -t 900 apt-get install -y -q --no-install-recommends "/root/$package.deb" \
    >>"$work/apt.log" 2>&1 || { tail -n 30 "$work/apt.log"; fail "the package did not install"; }
enabled=$(in_box systemctl is-enabled "$unit" || true)
[ "$enabled" = enabled ] || fail "after installation the unit is '$enabled', not enabled"
wait_for 30 "active service after installation" unit_active
say "the service is enabled and active"

desktop="$tree$install_root/quorin-q381-tool-autostart.desktop"
[ -f "$desktop" ] || fail "the package installs no $install_root/quorin-q381-tool-autostart.desktop"
desktop-file-validate "$desktop" || fail "the autostart entry does not validate"
say "the autostart entry validates"

# --- A network queue and a job ----------------------------------------------------------------
in_box lpadmin -p "$queue" -E -v "socket://$sim_addr:9100" -P /root/quorin-kp4410.ppd \
    >"$work/lpadmin.log" 2>&1 || { cat "$work/lpadmin.log"; fail "lpadmin failed"; }
wait_for 90 "entry of $queue in cfg/printerlist.ini" queue_listed
wait_for 90 "status file cfg/$queue.dat" status_file_present
say "the queue is listed and has its status file"
wait_for 60 "the printer history cfg/history.db" history_present
wait_for 60 "the queue in the node exporter's directory" export_has_queue
say "the sandboxed service keeps the printer history and its export for the node exporter"

request=$(in_box lp -d "$queue" -o raw /root/job.bin) || fail "lp failed"
job=$(printf '%s\n' "$request" | sed -n 's/^request id is \([^ ]*\) .*/\1/p')
[ -n "$job" ] || fail "no job id in '$request'"
wait_for 90 "printing job $job" job_printing "$job"
wait_for 90 "job $job seen by the service" log_has "job[0] status: 1 jobid:$job "
[ "$(sim_count cancel)" -eq 0 ] || fail "the printer got a cancel before the job was cancelled"
in_box cancel "$job" || fail "cancel $job failed"
wait_for 60 "cancel request at the printer" sim_count_at_least cancel 1
# Two more status cycles send nothing more.
queries=$(sim_count query)
wait_for 60 "further status queries" sim_count_at_least query $((queries + 2))
[ "$(sim_count cancel)" -eq 1 ] || fail "the printer got $(sim_count cancel) cancel requests, not 1"
grep -q " cancel a13400000000f903$" "$work/sim.log" || fail "unexpected cancel request bytes"
say "the cancelled job reached the printer as one cancel request"

# --- CUPS restarts under the service ----------------------------------------------------------
pid_before=$(main_pid)
in_box -t 120 systemctl restart cups || fail "CUPS did not restart"
queries=$(sim_count query)
wait_for 60 "status queries after the CUPS restart" sim_count_at_least query $((queries + 3))
unit_active || fail "the service is not active after the CUPS restart"
[ "$(main_pid)" = "$pid_before" ] || fail "the service was restarted with CUPS"
queue_listed || fail "the printer list lost $queue after the CUPS restart"
status_file_present || fail "the status file went away after the CUPS restart"
say "a CUPS restart left the service and its files alone"

# --- One copy at a time, under the sandbox too ------------------------------------------------
# A copy started by hand (full root) while the unit's copy runs sees it and ends at once.
in_box -t 60 "$install_root/printer-service" || fail "a second copy ended with status $?"
unit_active || fail "the service is not active after a second copy was started"
[ "$(main_pid)" = "$pid_before" ] || fail "the unit's copy changed when a second copy started"
say "a second copy started by hand was refused"

# --- Stop, reboot -----------------------------------------------------------------------------
stop_limit=$(in_box systemctl show -p TimeoutStopUSec --value "$unit")
t0=$(date +%s%N)
in_box -t 120 systemctl stop "$unit" || fail "systemctl stop failed"
stop_ms=$((($(date +%s%N) - t0) / 1000000))
result=$(in_box systemctl show -p Result --value "$unit")
[ "$result" = success ] || fail "the service stopped with result '$result' (stop time-out $stop_limit)"
! unit_active || fail "the service is still active after stop"
! in_box pgrep -x printer-service >/dev/null || fail "printer-service still runs after stop"
say "stopped in ${stop_ms} ms (stop time-out $stop_limit)"

# The other way round: the unit's sandboxed copy sees a copy started by hand and ends.
nsenter -t "$init_pid" -a -- env -i \
    PATH=/usr/sbin:/usr/bin:/sbin:/bin "$install_root/printer-service" </dev/null \
    >"$work/by-hand.log" 2>&1 &
by_hand_host_pid=$!
wait_for 30 "copy started by hand" in_box -t 20 pgrep -x printer-service
by_hand_pid=$(in_box pgrep -x printer-service)
in_box -t 60 systemctl start "$unit" || fail "systemctl start failed"
unit_inactive() { [ "$(in_box -t 20 systemctl is-active "$unit")" = inactive ]; }
wait_for 60 "refusal of the unit's copy beside a copy started by hand" unit_inactive
result=$(in_box systemctl show -p Result --value "$unit")
[ "$result" = success ] || fail "the unit's refused copy ended with result '$result'"
[ "$(in_box pgrep -x printer-service)" = "$by_hand_pid" ] || fail "more than one copy runs"
in_box kill -TERM "$by_hand_pid"
wait_gone 30 "the copy started by hand" "$by_hand_host_pid"
by_hand_host_pid=""
say "the unit's copy was refused beside a copy started by hand"

say "rebooting the container"
in_box -t 30 systemctl poweroff >/dev/null 2>&1 || true
wait_gone 120 "the container" "$nspawn_pid"
nspawn_pid=""
boot
wait_for 60 "active service after the reboot" unit_active
say "the service runs again after the reboot"

# --- A USB printer, emulated inside the container -------------------------------------------
usb_emu_running() { grep -q '^dir ' "$work/usbemu.log"; }
usb_requests_counted() { [ "$(sed -n 's/^requests //p' "$work/usbemu.log" | tail -n 1)" -gt 0 ]; }
usb_status_matches() {
    [ "$(od -An -tx1 -v "$(cfg_file q381usb.dat)" 2>/dev/null | tr -d ' \n')" = "$usb_status" ]
}
if [ -n "$usbemu_bin" ]; then
    say "USB: an emulated printer for the sandboxed service"
    cp "$usbemu_bin" "$tree/root/usb-printer-emu"
    in_box mkdir -p /run/quorin-usbemu
    nsenter -t "$init_pid" -a -- env -i \
        PATH=/usr/sbin:/usr/bin:/sbin:/bin TMPDIR=/run/quorin-usbemu \
        LD_PRELOAD=libumockdev-preload.so.0 /root/usb-printer-emu \
        </dev/null >"$work/usbemu.log" 2>&1 &
    usbemu_pid=$!
    wait_for 30 "emulated USB printer" usb_emu_running
    usb_dir=$(sed -n 's/^dir //p' "$work/usbemu.log")
    usb_status=$(sed -n 's/^status //p' "$work/usbemu.log")
    in_box lpadmin -p q381usb -E -v "usb://Quorin/KP4410?serial=AB12" \
        -P /root/quorin-kp4410.ppd >>"$work/lpadmin.log" 2>&1 || fail "lpadmin (USB) failed"
    printf '[Service]\nEnvironment=LD_PRELOAD=libumockdev-preload.so.0 UMOCKDEV_DIR=%s\n' \
        "$usb_dir" >"$tree/etc/systemd/system/$unit.d/test-usb.conf"
    in_box systemctl daemon-reload
    in_box -t 60 systemctl restart "$unit" || fail "the service did not restart"
    wait_for 90 "status file of the USB queue with the printer's reply" usb_status_matches
    # The emulator reports its count a moment after it answered.
    wait_for 10 "status request counted by the emulated printer" usb_requests_counted
    unit_active || fail "the service is not active with the USB printer"
    say "the sandboxed service reads the USB printer's status"
    emu_pid=$(in_box pgrep -x usb-printer-emu) || fail "the emulated printer has ended"
    in_box kill -TERM "$emu_pid"
    wait_gone 30 "the emulated printer" "$usbemu_pid"
    usbemu_pid=""
fi

# --- A printer that announces itself, on a network of the container's own -----------------------
# The container boots into one side of a private network (two namespaces of this test joined by
# a veth pair on 192.0.2.0/24 and nothing else); on the other side a printer announces itself
# by DNS-SD and answers on UDP 9300. The container's own Avahi, on its own system bus, resolves
# the printer's dnssd:// queue for the sandboxed service.
say "DNS-SD: the container on a network of its own with a printer that announces itself"
"$mdns_bin" </dev/null >"$work/mdns.log" 2>&1 &
mdns_pid=$!
wait_for 60 "the private network with the announcing printer" grep -qx ready "$work/mdns.log"
box_netns=$(sed -n 's/^netns //p' "$work/mdns.log")
dnssd_uri=$(sed -n 's/^uri //p' "$work/mdns.log")
in_box -t 30 systemctl poweroff >/dev/null 2>&1 || true
wait_gone 120 "the container" "$nspawn_pid"
nspawn_pid=""
avahi_unmask
boot --network-namespace-path="$box_netns"
links=$(ip -n "$(basename "$box_netns")" -o link show | wc -l)
[ "$links" -eq 2 ] || fail "the container's network has $links interfaces, not lo and the pair"
# Installed while masked, it was not enabled then.
in_box -t 60 systemctl enable --now avahi-daemon.service >/dev/null 2>&1 ||
    fail "Avahi did not start in the container"
wait_for 60 "Avahi in the container" in_box -t 20 systemctl is-active --quiet avahi-daemon
wait_for 60 "active service on the private network" unit_active
in_box lpadmin -p q381dnssd -E -v "$dnssd_uri" -P /root/quorin-kp4410.ppd \
    >>"$work/lpadmin.log" 2>&1 || fail "lpadmin (dnssd) failed"
dnssd_listed() { grep -qF "Quorin KP5510 Pro (Test)" "$(cfg_file printerlist.ini)"; }
dnssd_status() { [ -s "$(cfg_file q381dnssd.dat)" ]; }
dnssd_queries() { [ "$(sed -n 's/^queries //p' "$work/mdns.log" | tail -n 1)" -gt 0 ]; }
wait_for 90 "entry of q381dnssd with the announced name" dnssd_listed
wait_for 90 "status file of the dnssd queue" dnssd_status
wait_for 10 "status requests at the announced printer" dnssd_queries
log_has "announced printer Quorin KP5510 Pro (Test): 192.0.2.20" ||
    fail "the service's log does not show the printer resolved through Avahi"
say "the sandboxed service resolved the announced printer through the container's Avahi"
in_box lpadmin -x q381dnssd || fail "lpadmin -x q381dnssd failed"
# Back on this machine's network for what follows.
in_box -t 30 systemctl poweroff >/dev/null 2>&1 || true
wait_gone 120 "the container" "$nspawn_pid"
nspawn_pid=""
kill -TERM "$mdns_pid" 2>/dev/null || true
wait_gone 30 "the announcing printer's network" "$mdns_pid"
mdns_pid=""
avahi_mask
boot
wait_for 60 "active service back on this machine's network" unit_active

# --- The printer's state on its CUPS queue ---------------------------------------------------
# A jammed printer on its own queue: the sandboxed service shows the jam to every CUPS client,
# takes it off when it stops, and the package's removal takes off what a service that was
# killed left behind.
jam_addr=127.0.23.202
jam_queue=q381jam
"$sim_bin" --addr "$jam_addr" --no-stdin -e "status 3" -e "error 0x11B0" >"$work/jam-sim.log" 2>&1 &
jam_sim_pid=$!
wait_for 20 "simulator of the jammed printer" grep -q "ready $jam_addr:9300" "$work/jam-sim.log"
jam_alert() { in_box -t 20 lpstat -l -p "$jam_queue" | grep -q "Alerts:.*media-jam-error"; }
no_jam_alert() { ! jam_alert; }
jam_message() { in_box -t 20 lpstat -l -p "$jam_queue" | grep -q "设备内卡纸"; }
in_box lpadmin -p "$jam_queue" -E -v "socket://$jam_addr:9100" -P /root/quorin-kp4410.ppd \
    >>"$work/lpadmin.log" 2>&1 || fail "lpadmin ($jam_queue) failed"
unit_active || in_box -t 60 systemctl start "$unit" || fail "systemctl start failed"
wait_for 90 "jam shown on $jam_queue" jam_alert
wait_for 30 "jam message on $jam_queue" jam_message
in_box -t 120 systemctl stop "$unit" || fail "systemctl stop failed"
jam_alert && fail "the stopped service left its reason on $jam_queue"
say "the jam was shown on its queue and taken off when the service stopped"
in_box -t 60 systemctl start "$unit" || fail "systemctl start failed"
wait_for 90 "jam shown again on $jam_queue" jam_alert
# Killed: nothing is cleared; stopped at once, before systemd starts it again.
in_box -t 60 systemctl kill -s SIGKILL "$unit"
in_box -t 60 systemctl stop "$unit" || true
jam_alert || fail "the killed service's reason is not on $jam_queue any more"

# --- Removal and purge ------------------------------------------------------------------------
rm -rf "$tree/etc/systemd/system/$unit.d"
in_box systemctl daemon-reload
in_box -t 600 apt-get remove -y -q "$package" >>"$work/apt.log" 2>&1 || fail "apt-get remove failed"
wait_for 10 "removal of the service's reason from $jam_queue" no_jam_alert
say "the removal took the service's reasons off the queues"
! unit_active || fail "the service is active after removal"
enabled=$(in_box systemctl is-enabled "$unit" 2>/dev/null || true)
[ "$enabled" != enabled ] || fail "the unit is still enabled after removal"
! in_box pgrep -x printer-service >/dev/null || fail "printer-service still runs after removal"
say "removal stopped and disabled the service ($enabled)"
[ ! -e "$(export_file)" ] || fail "the export for the node exporter is left after removal"
say "removal deleted the export for the node exporter"

in_box -t 600 apt-get purge -y -q "$package" >>"$work/apt.log" 2>&1 || fail "apt-get purge failed"
if [ -e "$tree/opt/quorin" ]; then
    left=$(find "$tree/opt/quorin" -mindepth 1 | head -n 20)
    [ -z "$left" ] || fail "files left under /opt/quorin after purge: $left"
fi
for d in lib/systemd/system usr/lib/systemd/system etc/systemd/system run/systemd/system \
    var/lib/systemd/deb-systemd-helper-enabled var/lib/systemd/deb-systemd-helper-masked; do
    [ -d "$tree/$d" ] || continue
    left=$(find "$tree/$d" -name "$unit*" | head -n 20)
    [ -z "$left" ] || fail "unit files or links left after purge: $left"
done
in_box dpkg -s "$package" >/dev/null 2>&1 && fail "dpkg still knows $package after purge"
say "purge left no file of the package"

say "PASS"
