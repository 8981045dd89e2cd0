#!/usr/bin/env bash
# Prints the time per decode of each status reply kind (Release build in out/build-bench).
#   bench/decode/run.sh [iterations]
set -euo pipefail
cd "$(dirname "$0")/../.."
root="$(pwd)"
build="$root/out/build-bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    -DQUORIN_BUILD_TOOL=OFF >"$build.configure.log" 2>&1 || { cat "$build.configure.log"; exit 1; }
cmake --build "$build" -j2 --target bench_decode >/dev/null
"$build/bench/decode/bench_decode" "${1:-200000}"
