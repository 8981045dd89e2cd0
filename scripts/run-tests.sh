#!/usr/bin/env bash
# The test command: installs what is missing, builds the product and runs the whole suite
# through CTest (plain build, then the AddressSanitizer+UBSan and ThreadSanitizer builds).
# Exits non-zero on any failure.
#   QUORIN_SANITIZERS=0 scripts/run-tests.sh   # plain build only
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
scripts/install-deps.sh test

jobs="$(nproc)"
run_suite() {
    local dir="$1"; shift
    cmake -S "$root" -B "$dir" -G Ninja "$@" >"$dir.configure.log" 2>&1 || {
        cat "$dir.configure.log"; return 1; }
    cmake --build "$dir" -j "$jobs"
    (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 600)
}

mkdir -p "$root/out"
run_suite "$root/out/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
if [ "${QUORIN_SANITIZERS:-1}" != "0" ]; then
    run_suite "$root/out/build-asan" -DCMAKE_BUILD_TYPE=Debug -DQUORIN_ASAN=ON
    run_suite "$root/out/build-tsan" -DCMAKE_BUILD_TYPE=Debug -DQUORIN_TSAN=ON
fi
# arm64: cross build, portable tests under qemu, arm64 package (QUORIN_ARM64=0 leaves it out).
if [ "${QUORIN_ARM64:-1}" != "0" ]; then scripts/cross-arm64.sh "$root/out/build-arm64"; fi
echo "All test suites passed."
