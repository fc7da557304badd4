#!/usr/bin/env bash
# Builds the programs and runs the time-limit service ZUBsvc in the foreground on its default
# stores (as root: /var/lib/zub/machine.db, the pipe in /run/zub, the log in /var/log/ZUB/).
# Stop it with Ctrl-C (SIGINT) or SIGTERM.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh build
cmake -S . -B build-run -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZUB_BUILD_BENCH=OFF \
    -DZUB_BUILD_TESTS=OFF -DZUB_BUILD_DESKTOP=OFF >/dev/null
cmake --build build-run -j "$(nproc)" --target ZUBsvc
exec build-run/service/ZUBsvc "$@"
