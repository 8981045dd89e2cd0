#!/usr/bin/env bash
# Cost of the service's watching with 1, 4 and 16 simulated network printers, idle-ready and
# printing, and 64 idle-ready queues on 16 printers; 30 s windows (plus about 30 s of set-up per
# case); prints one line per case and service, then the figures against their goals.
#   bench/network/run-bench.sh [BUILD_DIR] [--old REV] [--seconds S] [--printers 1,4,16]
#                              [--modes idle,printing] [--queues 64x16|none] [--replay N]
#                              [--service LABEL=PATH]...
# BUILD_DIR defaults to out/build-bench (configured and built here, Release). --old REV also
# builds the service of commit REV in a git worktree (out/bench-old) and measures it ("old")
# beside this one ("new"), case by case, in the same run.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/out/build-bench}"
[ $# -gt 0 ] && shift
if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" --target quorin-bench-network printer-service quorin-printer-sim \
    quorin-bench-exec-count -j 2 >/dev/null
extra=()
if [ "${1:-}" = "--old" ]; then
    oldsvc="$("$root/bench/old-service.sh" "$2")"
    shift 2
    extra=(--service "old=$oldsvc" --service "new=$build/service/printer-service")
fi
exec "$build/bench/network/quorin-bench-network" "${extra[@]}" "$@"
