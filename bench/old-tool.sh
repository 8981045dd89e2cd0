#!/usr/bin/env bash
# Builds the tray tool of commit REV from an export of that commit (out/bench-old-tool/REV,
# RelWithDebInfo as the usual build, the tool only) and prints the path of its printer-tool, for
# the benches that measure an older tool beside this one. The export leaves the repository's
# worktrees alone.
#   bench/old-tool.sh REV
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
rev="$(git -C "$root" rev-parse --short=12 "${1:?usage: old-tool.sh REV}^{commit}")"
old="$root/out/bench-old-tool/$rev"
if [ ! -f "$old/CMakeLists.txt" ]; then
    rm -rf "$old"
    mkdir -p "$old"
    git -C "$root" archive "$rev" | tar -x -C "$old"
fi
if [ ! -f "$old/out/build/build.ninja" ]; then
    cmake -S "$old" -B "$old/out/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF \
        >/dev/null
fi
nice -n 10 cmake --build "$old/out/build" --target printer-tool -j 2 >/dev/null
echo "$old/out/build/tool/printer-tool"
