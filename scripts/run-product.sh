#!/usr/bin/env bash
# The run command: installs what is missing, builds and starts the product.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
scripts/install-deps.sh run
cmake -S "$root" -B "$root/out/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/out/build" -j "$(nproc)"
echo "Starting printer-service in the foreground (Ctrl-C stops it)."
exec "$root/out/build/service/printer-service"
