#!/usr/bin/env bash
# Set-up and test: installs what is missing, builds a separate tree with
# AddressSanitizer and UndefinedBehaviorSanitizer, and runs every test; then
# runs the threaded tests again under ThreadSanitizer in a tree of their own.
# A compiler warning fails either build.
#
# The stages overlap where they can: the ThreadSanitizer tree is built while
# the main tests run (at a lower priority, in the cores the tests leave idle),
# and its test programs run in shards side by side. Each stage's time is
# printed at its end.
set -euo pipefail
cd "$(dirname "$0")"
top=$PWD
jobs=$(nproc)
t0=$SECONDS
stage() { printf '== %s (%d s since start)\n' "$*" $((SECONDS - t0)); }

scripts/deps.sh --test
# A clone in another folder still finds the compiler cache's objects.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$top} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
stage "packages checked"
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUARNELL_SANITIZE=ON -DQUARNELL_TESTS=ON -DQUARNELL_WERROR=ON -DQUARNELL_BENCH=OFF >/dev/null
cmake --build build-test -j "$jobs"
stage "sanitizer tree built"

# The ThreadSanitizer tree: the programs of the threaded suites in
# tests/tsan_runs.txt.
tsan_log=$top/build-tsan.log
(
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUARNELL_TSAN=ON -DQUARNELL_TESTS=ON -DQUARNELL_WERROR=ON -DQUARNELL_BENCH=OFF >/dev/null &&
    nice -n 10 cmake --build build-tsan -j "$jobs" --target \
      $(grep -v -e '^#' -e '^$' tests/tsan_runs.txt | cut -d' ' -f1)
) >"$tsan_log" 2>&1 &
tsan_build=$!
# Whatever way this script ends, the background build ends with it.
trap 'kill "$tsan_build" 2>/dev/null || true' EXIT

export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
# The longest tests of the last full run start first, so that none of them
# is left running alone at the end; ctest keeps its own record from then on.
costs=build-test/Testing/Temporary/CTestCostData.txt
if [[ ! -s $costs ]]; then
  mkdir -p "$(dirname "$costs")"
  cp tests/ctest_costs.txt "$costs"
fi
# No test waits without end, whatever it runs: one still running after 40
# minutes is killed and fails. The longest take a minute or two on a busy
# machine; a fixture guest that hangs is given 15 minutes and a second try.
ran=0
(cd build-test && ctest --output-on-failure --timeout 2400 -j "$jobs" "$@") || ran=$?
if ((ran != 0)); then
  scripts/failed_test_output.sh build-test/Testing/Temporary/LastTest.log
  exit "$ran"
fi
stage "tests run"

if ! wait "$tsan_build"; then
  cat "$tsan_log"
  echo "ThreadSanitizer build failed" >&2
  exit 1
fi
trap - EXIT
stage "ThreadSanitizer tree built"

# tests/tsan_runs.txt: a test program a line, its filter, and whether it
# shows windows. Every program runs in shards (gtest's own sharding), all
# side by side; a failed shard prints what it wrote.
mapfile -t tsan_runs < <(grep -v -e '^#' -e '^$' tests/tsan_runs.txt)
export TSAN_SHARDS=$jobs TSAN_OUT=$top/build-tsan/tsan-runs TSAN_BIN=$top/build-tsan/tests/bin
export TSAN_SUPP=$top/tests/marlow/app/tsan.supp
rm -rf "$TSAN_OUT"
mkdir -p "$TSAN_OUT"
for run in "${tsan_runs[@]}"; do
  for ((i = 0; i < TSAN_SHARDS; i++)); do
    echo "$i $run"
  done
done | xargs -P "$jobs" -L 1 bash -c '
  index=$1 program=$2 filter=$3 qt=${4:-}
  log=$TSAN_OUT/$program.$index.log
  options="halt_on_error=1"
  if [[ $qt == qt ]]; then
    export QT_QPA_PLATFORM=offscreen
    options+=" suppressions=$TSAN_SUPP"
  fi
  GTEST_TOTAL_SHARDS=$TSAN_SHARDS GTEST_SHARD_INDEX=$index TSAN_OPTIONS=$options \
    timeout -k 10 2400 "$TSAN_BIN/$program" --gtest_filter="$filter" >"$log" 2>&1 && exit 0
  echo "== ThreadSanitizer: $program, shard $index of $TSAN_SHARDS, failed"
  cat "$log"
  exit 1' _ || { stage "ThreadSanitizer tests failed"; exit 1; }
# A filter that names no test passes without running anything: each
# program must have run some of its tests in one shard or another.
for run in "${tsan_runs[@]}"; do
  program=${run%% *}
  ran=$(cat "$TSAN_OUT/$program".*.log | sed -n 's/^\[==========\] \([0-9]*\) tests\? from .* ran\..*/\1/p' |
    awk '{ n += $1 } END { print n + 0 }')
  if ((ran == 0)); then
    echo "ThreadSanitizer: $program ran no test of its filter" >&2
    exit 1
  fi
done
stage "ThreadSanitizer tests run"
