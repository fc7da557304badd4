#!/usr/bin/env bash
# Builds everything and runs every test: a plain build (warnings are errors), then the same tests
# under AddressSanitizer + UndefinedBehaviorSanitizer, then the threaded and GUI tests under
# ThreadSanitizer. The tests start the servers they need (PostgreSQL, a private D-Bus) themselves.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh test

jobs=$(nproc)
configure() {  # folder, extra cmake arguments...
    local dir=$1; shift
    cmake -S . -B "$dir" -G Ninja -DZUB_WERROR=ON "$@" >/dev/null
    cmake --build "$dir" -j "$jobs"
}
run_tests() {  # folder, extra ctest arguments...
    local dir=$1; shift
    ctest --test-dir "$dir" --output-on-failure -j "$jobs" "$@"
}

echo "== build and test"
configure build -DCMAKE_BUILD_TYPE=RelWithDebInfo
run_tests build

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
configure build-asan -DCMAKE_BUILD_TYPE=Debug -DZUB_SANITIZE=address,undefined
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    run_tests build-asan -LE nosan

echo "== ThreadSanitizer (threaded code and the desktop programs)"
configure build-tsan -DCMAKE_BUILD_TYPE=Debug -DZUB_SANITIZE=thread
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/scripts/tsan.supp run_tests build-tsan -L "threaded|gui" -LE nosan
