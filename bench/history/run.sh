#!/usr/bin/env bash
# The printer history's cost and speed against its goals (see bench_history.cpp): an idle run
# with the service of commit REV (before the history) and with this build's, the time from a
# status change to the history file, and a year of history of 4 printers (file size, details
# view open time, forecast time). About 3 minutes plus the older build.
#   bench/history/run.sh [BUILD_DIR] [--old REV] [--seconds 60] [--skip-idle]
# BUILD_DIR defaults to out/build. Run it on the offscreen platform (set here).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/out/build}"
[ $# -gt 0 ] && shift
nice -n 10 cmake --build "$build" --target quorin-bench-history printer-service \
    quorin-printer-sim quorin-history-gen -j 2 >/dev/null
extra=()
if [ "${1:-}" = "--old" ]; then
    oldsvc="$("$root/bench/old-service.sh" "$2")"
    shift 2
    extra=(--service "without=$oldsvc" --service "with=$build/service/printer-service")
fi
export QT_QPA_PLATFORM=offscreen LANG=C.UTF-8
exec "$build/bench/history/quorin-bench-history" "${extra[@]}" "$@"
