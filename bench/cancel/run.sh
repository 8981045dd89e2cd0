#!/usr/bin/env bash
# Cancel latency: 20 jobs cancelled in CUPS while printing, time from the cancel call returning
# to the datagram reaching the simulated printer; one line per service, then the goals.
#   bench/cancel/run.sh [BUILD_DIR] [--old REV] [--jobs N] [--settle MS] [--lost-after MS]
#                       [--service LABEL=PATH]...
# BUILD_DIR defaults to out/build-bench (configured and built here, Release). --old REV also
# builds the service of commit REV in a git worktree (out/bench-old) and measures it ("old")
# before this one ("new") in the same run. About 12 s + 3 s per job for each service.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/out/build-bench}"
[ $# -gt 0 ] && shift
if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" --target quorin-bench-cancel printer-service quorin-printer-sim -j 2 >/dev/null
extra=()
if [ "${1:-}" = "--old" ]; then
    oldsvc="$("$root/bench/old-service.sh" "$2")"
    shift 2
    extra=(--service "old=$oldsvc" --service "new=$build/service/printer-service")
fi
exec "$build/bench/cancel/quorin-bench-cancel" "${extra[@]}" "$@"
