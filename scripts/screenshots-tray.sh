#!/usr/bin/env bash
# Renders the tray agent's reminder dialog and tooltip from the real widgets, offscreen, into
# docs/images/tray-reminder.png and docs/images/tray-tooltip.png.
#   scripts/screenshots-tray.sh [build folder]   (default: build, configured when missing)
set -euo pipefail
cd "$(dirname "$0")/.."

dir=${1:-build}
if [[ ! -f "$dir/CMakeCache.txt" ]]; then
    cmake -S . -B "$dir" -DZUB_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$dir" -j "$(( $(nproc) < 4 ? $(nproc) : 4 ))" --target tray_screenshots
mkdir -p docs/images
program=$(find "$dir" -type f -name tray_screenshots -perm -u+x | head -n 1)
[[ -n "$program" ]] || { echo "tray_screenshots was not built in $dir" >&2; exit 1; }
QT_QPA_PLATFORM=offscreen "$program" docs/images
echo "docs/images/tray-reminder.png and docs/images/tray-tooltip.png written"
