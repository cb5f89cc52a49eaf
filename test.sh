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
stage "packages checked"
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUARNELL_SANITIZE=ON -DQUARNELL_TESTS=ON -DQUARNELL_WERROR=ON >/dev/null
cmake --build build-test -j "$jobs"
stage "sanitizer tree built"

# The ThreadSanitizer tree: the optical engine's threads (the read-ahead
# ring, the stream buffer, the burn and copy jobs), the device manager's lock
# (a volume re-opened while another thread exports), Marlow's job runner, the
# image document (a save on a worker while another thread lists it) and the
# container reads from several threads.
tsan_log=$top/build-tsan.log
(
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUARNELL_TSAN=ON -DQUARNELL_TESTS=ON -DQUARNELL_WERROR=ON >/dev/null &&
    nice -n 10 cmake --build build-tsan -j "$jobs" --target test_optical test_marlow_devices test_marlow_app \
      test_containers test_document test_byteio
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
(cd build-test && ctest --output-on-failure -j "$jobs" "$@")
stage "tests run"

if ! wait "$tsan_build"; then
  cat "$tsan_log"
  echo "ThreadSanitizer build failed" >&2
  exit 1
fi
trap - EXIT
stage "ThreadSanitizer tree built"

# Each line: a test program, its filter, and whether it shows windows (on
# Qt's offscreen platform, with the suppressions for Qt's own libraries).
# Every program runs in shards (gtest's own sharding), all side by side; a
# failed shard prints what it wrote.
tsan_runs=(
  "test_optical *"
  "test_marlow_devices StaleHandles.Reopening*:ExportWriters.*:*ExportVolumes.*"
  # The export's launcher-progress test starts a session bus once threads
  # run, which this sanitizer refuses; the plain run covers it.
  "test_marlow_app JobRunner.*:ExportWizard*:Browse.ListingWhileAWorker*:Browse.StoppedTree*:-ExportWizard.TheRunShowsItsProgressOnTheMainWindow qt"
  "test_containers ConcurrentReads.*"
  # A save on a worker while another thread lists it; a BIN conversion,
  # whose frames are built and written on threads of their own; the drives
  # started beside the window while a scan waits for them; a disc read or
  # copy a cancel left behind while the next job waits for its drive; saves
  # and conversions cancelled while removed folders are still torn down.
  "test_document DocumentThreads.*:DocumentJobs.*:DriveStart.*:DocumentOpenReplace.*:DiscCopyJob.*"
  "test_byteio FrameWork*:BackgroundWriter*"
)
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
    "$TSAN_BIN/$program" --gtest_filter="$filter" >"$log" 2>&1 && exit 0
  echo "== ThreadSanitizer: $program, shard $index of $TSAN_SHARDS, failed"
  cat "$log"
  exit 1' _ || { stage "ThreadSanitizer tests failed"; exit 1; }
stage "ThreadSanitizer tests run"
