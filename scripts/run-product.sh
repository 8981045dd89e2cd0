#!/usr/bin/env bash
# The run command: installs what is missing, builds and starts the product.
#
# With supported printers configured in this machine's CUPS it installs the programs under
# /opt/quorin/quorin-printer-q381/ and starts the service and the tray tool. Without any, it
# starts a demo: a private CUPS scheduler with simulated printers, the service and the tool
# (tools/demo/demo.sh). Ctrl-C stops what was started.
#   scripts/run-product.sh [--demo] [demo options: --duration S --headless]
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
scripts/install-deps.sh run
build="$root/out/build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)"

force_demo=0
if [ "${1:-}" = "--demo" ]; then force_demo=1; shift; fi

has_supported_printer() {
    local ppd
    for ppd in /etc/cups/ppd/*.ppd; do
        [ -r "$ppd" ] || continue
        if grep -aiqE '^\*ModelName:[[:space:]]*"?(Quorin KP5510 Pro|Quorin KP4410)"?[[:space:]]*$' "$ppd"; then
            return 0
        fi
    done
    return 1
}

if [ "$force_demo" = 0 ] && has_supported_printer; then
    echo "Supported printers found in /etc/cups: installing and starting the product."
    cmake --install "$build" >/dev/null
    install_root=/opt/quorin/quorin-printer-q381
    "$install_root/printer-service" &
    service_pid=$!
    trap 'kill $service_pid 2>/dev/null || true' EXIT INT TERM
    echo "printer-service running (pid $service_pid); starting printer-tool."
    "$install_root/printer-tool"
    exit 0
fi

echo "No supported printer configured: starting the demo."
exec tools/demo/demo.sh "$build" "$@"
