#!/usr/bin/env bash
# Builds the service of commit REV in a git worktree (out/bench-old, Release, service only) and
# prints the path of its printer-service, for the benches that measure an older build beside
# this one.
#   bench/old-service.sh REV
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
rev="$1"
old="$root/out/bench-old"
if [ "$(git -C "$old" rev-parse HEAD 2>/dev/null)" != "$(git -C "$root" rev-parse "$rev^{commit}")" ]; then
    rm -rf "$old"
    git -C "$root" worktree prune
    git -C "$root" worktree add --detach "$old" "$rev" >/dev/null 2>&1
fi
if [ ! -f "$old/out/build/build.ninja" ]; then
    cmake -S "$old" -B "$old/out/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
        -DQUORIN_BUILD_TESTS=OFF -DQUORIN_BUILD_TOOL=OFF >/dev/null
fi
cmake --build "$old/out/build" --target printer-service -j 2 >/dev/null
echo "$old/out/build/service/printer-service"
