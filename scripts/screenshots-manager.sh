#!/usr/bin/env bash
# Renders every window of the manager from the real widgets on Qt's offscreen platform into
# docs/images/manager-*.png. Builds the renderer in build/ first.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake -S . -B build -G Ninja -DZUB_WERROR=ON >/dev/null
cmake --build build -j 4 --target screenshots_main
mkdir -p docs/images
QT_QPA_PLATFORM=offscreen build/manager/screenshots_main docs/images
