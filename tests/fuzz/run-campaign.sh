#!/usr/bin/env bash
# Fuzz campaign for the reply decoders and the DUD reply checker.
#
#   tests/fuzz/run-campaign.sh [seconds per target] [targets...]
#
# Builds the libFuzzer programs with clang (ASan + UBSan) in out/build-fuzz, then runs the
# targets two at a time at low priority, each for the given time (default 600 s), starting from
# the seed corpus in tests/fuzz/corpus/<target>. New inputs go to out/fuzz/corpus/<target>, logs
# to out/fuzz/<target>.log, crashes to out/fuzz/artifacts/<target>/. Prints the executions and
# the findings per target at the end. A finding is fixed and its input added to the seed corpus.
set -euo pipefail
cd "$(dirname "$0")/../.."
root="$(pwd)"
seconds="${1:-600}"
shift || true
targets=("$@")
if [ "${#targets[@]}" -eq 0 ]; then
    targets=(standard zr_service zr_tool dud)
fi

build="$root/out/build-fuzz"
work="$root/out/fuzz"
cc="$(command -v clang-14 || command -v clang)"
cxx="$(command -v clang++-14 || command -v clang++)"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" -DQUORIN_FUZZ=ON -DQUORIN_BUILD_TOOL=ON \
    >"$build.configure.log" 2>&1 || { cat "$build.configure.log"; exit 1; }
cmake --build "$build" -j2 --target "${targets[@]/#/fuzz_}"

run_one() {
    local t="$1"
    mkdir -p "$work/corpus/$t" "$work/artifacts/$t"
    nice -n 10 "$build/tests/fuzz/fuzz_$t" -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix="$work/artifacts/$t/" "$work/corpus/$t" "$root/tests/fuzz/corpus/$t" \
        >"$work/$t.log" 2>&1 || true
}

mkdir -p "$work"
running=0
for t in "${targets[@]}"; do
    run_one "$t" &
    running=$((running + 1))
    if [ "$running" -ge 2 ]; then
        wait -n
        running=$((running - 1))
    fi
done
wait

status=0
for t in "${targets[@]}"; do
    runs="$(grep -E '^stat::number_of_executed_units' "$work/$t.log" | awk '{print $2}')"
    cov="$(grep -E '^#[0-9]+' "$work/$t.log" | tail -1 | grep -oE 'cov: [0-9]+' || true)"
    found="$(find "$work/artifacts/$t" -type f | wc -l)"
    echo "$t: executions ${runs:-?}, ${cov:-cov: ?}, findings $found"
    if [ "$found" -ne 0 ]; then
        status=1
    fi
done
exit "$status"
