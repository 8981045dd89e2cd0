#!/usr/bin/env bash
# Rates a systemd unit file with `systemd-analyze security --offline=true` and fails when its
# overall exposure is above the limit.
#   check-unit-exposure.sh UNIT_FILE LIMIT
set -euo pipefail
unit_file="${1:?unit file}"
limit="${2:?exposure limit}"

command -v systemd-analyze >/dev/null || { echo "systemd-analyze is missing" >&2; exit 1; }
[ -f "$unit_file" ] || { echo "no unit file $unit_file" >&2; exit 1; }

# The unit is rated as it stands, without a running systemd.
out=$(systemd-analyze security --offline=true --no-pager "$unit_file" 2>&1) || true
printf '%s\n' "$out" | grep -v '^✓' || true
figure=$(printf '%s\n' "$out" |
    sed -n 's/.*Overall exposure level for [^:]*: \([0-9][0-9]*\(\.[0-9]*\)\{0,1\}\).*/\1/p' |
    tail -n 1)
if [ -z "$figure" ]; then
    echo "FAIL: systemd-analyze gave no exposure level for $unit_file" >&2
    exit 1
fi
if awk -v f="$figure" -v l="$limit" 'BEGIN { exit !(f + 0 <= l + 0) }'; then
    echo "exposure $figure <= $limit"
else
    echo "FAIL: exposure $figure is above $limit" >&2
    exit 1
fi
