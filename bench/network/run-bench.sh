#!/usr/bin/env bash
# Cost of the service's status polling with 1, 4 and 16 simulated network printers, idle-ready
# and printing, 60 s each (plus set-up); prints one line per case.
#   bench/network/run-bench.sh [BUILD_DIR] [--seconds S] [--printers 1,4,16] [--modes idle,printing]
# BUILD_DIR defaults to out/build-bench (configured and built here, Release).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/out/build-bench}"
[ $# -gt 0 ] && shift
if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" --target quorin-bench-network printer-service quorin-printer-sim \
    quorin-bench-lpstat-count -j "$(nproc)" >/dev/null
exec "$build/bench/network/quorin-bench-network" "$@"
