#!/usr/bin/env bash
# Cost of the service's status polling with 1, 4 and 16 simulated network printers, idle-ready
# and printing, 60 s each (plus set-up); prints one line per case.
#   bench/network/run-bench.sh [BUILD_DIR] [--old REV] [--seconds S] [--printers 1,4,16]
#                              [--modes idle,printing]
# BUILD_DIR defaults to out/build-bench (configured and built here, Release). --old REV also
# builds the service of commit REV in a git worktree (out/bench-old) and measures it beside this
# one, case by case, in the same run.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/out/build-bench}"
[ $# -gt 0 ] && shift
if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" --target quorin-bench-network printer-service quorin-printer-sim \
    quorin-bench-exec-count -j "$(nproc)" >/dev/null
extra=()
if [ "${1:-}" = "--old" ]; then
    rev="$2"
    shift 2
    old="$root/out/bench-old"
    if [ "$(git -C "$old" rev-parse HEAD 2>/dev/null)" != "$(git -C "$root" rev-parse "$rev")" ]; then
        rm -rf "$old"
        git -C "$root" worktree prune
        git -C "$root" worktree add --detach "$old" "$rev" >/dev/null
    fi
    cmake -S "$old" -B "$old/out/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
        -DQUORIN_BUILD_TESTS=OFF -DQUORIN_BUILD_TOOL=OFF >/dev/null
    cmake --build "$old/out/build" --target printer-service -j "$(nproc)" >/dev/null
    extra=(--service "old=$old/out/build/service/printer-service"
           --service "new=$build/service/printer-service")
fi
exec "$build/bench/network/quorin-bench-network" "${extra[@]}" "$@"
