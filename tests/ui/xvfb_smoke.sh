#!/usr/bin/env bash
# Runs the main window's opening test on Xvfb through the xcb platform.
set -euo pipefail
test_program=$1
if ! command -v xvfb-run >/dev/null 2>&1; then
  echo "fixture tool 'xvfb-run' is missing: run scripts/deps.sh --test as root to install it" >&2
  exit 1
fi
export QT_QPA_PLATFORM=xcb
export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
exec xvfb-run -a "$test_program" --gtest_filter='MainWindow.OpensWithTheMenuTable'
