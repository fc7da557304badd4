#!/usr/bin/env bash
# Installs the Debian packages a task needs, when some are missing.
#   scripts/deps.sh build   what building the service needs
#   scripts/deps.sh test    that, the desktop programs' libraries, the test servers and tools
set -euo pipefail

build_pkgs=(build-essential cmake ninja-build pkg-config libsqlite3-dev libpq-dev libsystemd-dev)
desktop_pkgs=(qt6-base-dev libcanberra-dev)
# The forged-signal tests run a bus on the distribution's own policy: dbus-system-bus-common's
# system.conf, and systemd's policy for logind's name in its system.d folder.
test_pkgs=(libgtest-dev libgmock-dev libbenchmark-dev postgresql dbus dbus-daemon python3-dbusmock
           dbus-system-bus-common systemd
           socat xvfb xauth trayer libxcb1-dev libxcb-xtest0-dev
           desktop-file-utils libxml2-utils)

want=("${build_pkgs[@]}")
[ "${1:-build}" = test ] && want+=("${desktop_pkgs[@]}" "${test_pkgs[@]}")

missing=()
for p in "${want[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    [ "$status" = "install ok installed" ] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages: ${missing[*]} (run as root, or install them with apt-get)" >&2
    exit 1
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
