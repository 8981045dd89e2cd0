#!/usr/bin/env bash
# Installs the Debian packages that building, running or testing the product needs and that
# are missing. Installs nothing when everything is there.
#   scripts/install-deps.sh build|run|test
set -euo pipefail
what="${1:-test}"

build_pkgs=(cmake ninja-build g++ pkg-config qtbase5-dev qtbase5-dev-tools qttools5-dev
            qttools5-dev-tools libusb-1.0-0-dev libcups2-dev libxcb1-dev libsqlite3-dev)
run_pkgs=(cups cups-client cups-bsd cups-daemon xvfb xauth trayer xdotool x11-utils
          fonts-wqy-microhei umockdev libumockdev-dev procps)
test_pkgs=(umockdev libumockdev-dev cups cups-client cups-bsd cups-daemon xvfb xauth trayer
           xdotool x11-utils imagemagick fonts-wqy-microhei clang libclang-rt-14-dev procps
           python3 lintian systemd-container debootstrap desktop-file-utils dunst xfce4-panel
           dbus-daemon dbus-x11 dbus-bin libglib2.0-bin locales
           avahi-daemon avahi-utils libnss-mdns iproute2 weston qtwayland5 at-spi2-core
           python3-pyatspi prometheus-node-exporter prometheus curl sqlite3)

pkgs=("${build_pkgs[@]}")
case "$what" in
    build) ;;
    run) pkgs+=("${run_pkgs[@]}") ;;
    test) pkgs+=("${test_pkgs[@]}") ;;
    *) echo "usage: $0 build|run|test" >&2; exit 2 ;;
esac

missing=()
for p in "${pkgs[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

# The tool's language tests run under an English and a Chinese desktop locale.
generate_locales() {
    [ "$what" = "test" ] || return 0
    command -v locale-gen >/dev/null 2>&1 || return 0
    local have
    have="$(locale -a 2>/dev/null | tr 'A-Z' 'a-z')"
    if grep -qx 'en_us.utf8' <<<"$have" && grep -qx 'zh_cn.utf8' <<<"$have"; then
        return 0
    fi
    $SUDO sed -i -e 's/^# *\(en_US.UTF-8 UTF-8\)/\1/' -e 's/^# *\(zh_CN.UTF-8 UTF-8\)/\1/' \
        /etc/locale.gen
    $SUDO locale-gen >/dev/null
}

if [ "${#missing[@]}" -eq 0 ]; then
    generate_locales
    exit 0
fi
echo "Installing missing packages: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# The tests start their own Avahi, exporter and Prometheus where they need them: the packages'
# own services must not start on this machine's network while they are installed (a temporary
# policy-rc.d, unless the machine has one of its own).
policy=/usr/sbin/policy-rc.d
made_policy=0
if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' | $SUDO tee "$policy" >/dev/null
    $SUDO chmod 755 "$policy"
    made_policy=1
fi
trap '[ "$made_policy" = 1 ] && $SUDO rm -f "$policy"' EXIT
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
generate_locales
