#!/usr/bin/env bash
# The arm64 stage: cross-builds both programs, the firmware stand-in and the tests labelled
# "portable" (no USB emulation, no X server, no CUPS, no child processes) for 64-bit Arm, runs
# those tests under qemu-aarch64 and builds the arm64 Debian package (checked with lintian when
# it is installed). Installs the multiarch packages it needs when they are missing.
#   scripts/cross-arm64.sh [build dir]        default: out/build-arm64
# Prints the time each step took.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
dir="${1:-$root/out/build-arm64}"
jobs="$(nproc)"
SECONDS=0
smoke=""
scratch=""
trap 'rm -rf "$smoke" "$scratch"' EXIT
step() { echo "== arm64: $* (${SECONDS}s)"; }

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

step "packages"
pkgs=(crossbuild-essential-arm64 qemu-user qtbase5-dev-tools qttools5-dev-tools qtbase5-dev:arm64
      libusb-1.0-0-dev:arm64 libcups2-dev:arm64 libxcb1-dev:arm64 libsqlite3-dev:arm64 file
      python3)
missing=()
for p in "${pkgs[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
if [ "${#missing[@]}" -gt 0 ]; then
    echo "Installing missing packages: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    if ! dpkg --print-foreign-architectures | grep -qx arm64; then
        $SUDO dpkg --add-architecture arm64
    fi
    $SUDO apt-get update -qq
    $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

step "configure"
mkdir -p "$(dirname "$dir")"
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-aarch64.cmake" >"$dir.configure.log" 2>&1 || {
    cat "$dir.configure.log"; exit 1; }

# The portable tests' programs: the first word of each test command that lies in the build dir.
mapfile -t test_targets < <(cd "$dir" && ctest -L portable --show-only=json-v1 | python3 -c '
import json, os, sys
build = sys.argv[1]
for t in json.load(sys.stdin).get("tests", []):
    for word in t.get("command", []):
        if word.startswith(build + "/"):
            print(os.path.basename(word))
            break
' "$(cd "$dir" && pwd)" | sort -u)
if [ "${#test_targets[@]}" -eq 0 ]; then
    echo "arm64: no test is labelled portable" >&2
    exit 1
fi

step "build: printer-service printer-tool quorin-fw-standin ${test_targets[*]}"
cmake --build "$dir" -j "$jobs" --target printer-service printer-tool quorin-fw-standin \
    "${test_targets[@]}"
file "$dir/service/printer-service" | grep -q 'ARM aarch64' || {
    echo "arm64: printer-service is not an arm64 program" >&2; exit 1; }

# Under qemu-user a child process started by QProcess reports the process id -1, so a kill of
# that child would signal every process it may signal: the tests run in a process namespace of
# their own, where such a signal reaches only them. (In a container, which has its own process
# namespace already, the tests may run without one when a new one cannot be made.)
step "emulated tests"
isolate=()
if $SUDO unshare --pid --fork --mount-proc true 2>/dev/null; then
    isolate=($SUDO unshare --pid --fork --mount-proc)
elif unshare --user --map-root-user --pid --fork --mount-proc true 2>/dev/null; then
    isolate=(unshare --user --map-root-user --pid --fork --mount-proc)
else
    echo "arm64: no process namespace available; running the emulated tests without one" >&2
fi
(cd "$dir" && "${isolate[@]}" ctest -L portable --output-on-failure -j "$jobs" --timeout 300)

# The arm64 service itself, on an empty private tree and CUPS configuration: its first pass
# writes the heartbeat and the (empty) printer list.
step "service run"
smoke="$(mktemp -d)"
mkdir -p "$smoke/root" "$smoke/cups"
"${isolate[@]}" env QUORIN_Q381_ROOT="$smoke/root/" CUPS_SERVERROOT="$smoke/cups" \
    QUORIN_Q381_NODE_EXPORTER_DIR="$smoke/node-exporter/" \
    CUPS_SERVER="$smoke/no-scheduler" \
    timeout 10 qemu-aarch64 -L / "$dir/service/printer-service" >/dev/null 2>&1 || true
if [ ! -s "$smoke/root/cfg/service.hb" ] || [ ! -f "$smoke/root/cfg/printerlist.ini" ]; then
    echo "arm64: printer-service did not write its heartbeat and printer list" >&2
    exit 1
fi

step "package"
rm -rf "$dir/packages"
cpack --config "$dir/CPackConfig.cmake" -B "$dir/packages" >"$dir/packages.log" 2>&1 || {
    cat "$dir/packages.log"; exit 1; }
deb="$(ls "$dir"/packages/*_arm64.deb)"
dpkg-deb --info "$deb" | grep -E '^ (Package|Version|Architecture|Depends):'
# The package unpacks into a scratch root with the arm64 programs and the tree's modes.
scratch="$(mktemp -d)"
dpkg-deb -x "$deb" "$scratch"
tree="$scratch$(sed -n 's/^QUORIN_INSTALL_ROOT:[A-Z]*=//p' "$dir/CMakeCache.txt")"
for prog in printer-service printer-tool bin/quorinQ381FW; do
    file -L "$tree/$prog" | grep -q 'ARM aarch64' || {
        echo "arm64: $prog in the package is not an arm64 program" >&2; exit 1; }
done
for mode_dir in 755:cfg 755:log 755:temp 1777:tool 755:bin; do
    [ "$(stat -c %a "$tree/${mode_dir#*:}")" = "${mode_dir%%:*}" ] || {
        echo "arm64: ${mode_dir#*:}/ in the package does not have mode ${mode_dir%%:*}" >&2
        exit 1; }
done
if command -v lintian >/dev/null 2>&1; then
    lintian --fail-on error "$deb" 2>/dev/null
fi
step "done: $deb"
