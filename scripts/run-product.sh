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
    echo "Supported printers found in /etc/cups: installing the package and starting the product."
    rm -rf "$root/out/packages"
    cpack --config "$build/CPackConfig.cmake" -B "$root/out/packages" >/dev/null
    deb="$(ls "$root"/out/packages/quorin-printer-q381_*_"$(dpkg --print-architecture)".deb)"
    SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
    $SUDO apt-get install -y --reinstall "$deb"
    install_root=/opt/quorin/quorin-printer-q381
    if ! systemctl is-active --quiet quorin-q381-printer-service 2>/dev/null; then
        # No systemd here: run the service ourselves for as long as the tool runs.
        $SUDO "$install_root/printer-service" &
        service_pid=$!
        trap '$SUDO kill $service_pid 2>/dev/null || true' EXIT INT TERM
    fi
    echo "Starting printer-tool (tray)."
    if [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ]; then
        runuser -u "$SUDO_USER" -- env DISPLAY="${DISPLAY:-:0}" "$install_root/printer-tool"
    else
        "$install_root/printer-tool"
    fi
    exit 0
fi

echo "No supported printer configured: starting the demo."
exec tools/demo/demo.sh "$build" "$@"
