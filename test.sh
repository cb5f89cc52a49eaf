#!/usr/bin/env bash
# Set-up and test: installs what is missing, builds a separate tree with
# AddressSanitizer and UndefinedBehaviorSanitizer, and runs every test.
set -euo pipefail
cd "$(dirname "$0")"

scripts/deps.sh
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUARNELL_SANITIZE=ON -DQUARNELL_TESTS=ON >/dev/null
cmake --build build-test -j "$(nproc)"

export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
cd build-test
ctest --output-on-failure -j "$(nproc)" "$@"
