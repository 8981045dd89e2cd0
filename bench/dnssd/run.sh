#!/usr/bin/env bash
# Printers found through their announcement (dnssd:// queues), measured on a private mDNS network
# with the real service: from a queue's creation to its status file (beside a plain socket
# queue), from a re-announcement on a new address to the first reply from there, and the idle
# cost of 16 dnssd printers beside 16 plain network printers (two services in the same window);
# prints the figures against their goals. Needs root (network namespaces); about 3 minutes.
#   bench/dnssd/run.sh [BUILD_DIR] [--seconds S] [--creations N] [--moves N]
# BUILD_DIR defaults to out/build-bench (configured and built here, Release).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/out/build-bench}"
[ $# -gt 0 ] && shift
if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
nice -n 10 cmake --build "$build" --target quorin-bench-dnssd printer-service quorin-printer-sim \
    quorin-netns-run -j 2 >/dev/null
exec "$build/bench/dnssd/quorin-bench-dnssd" "$@"
