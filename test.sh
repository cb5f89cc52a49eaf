#!/usr/bin/env bash
# Set-up and test: installs what is missing, builds a separate tree with
# AddressSanitizer and UndefinedBehaviorSanitizer, and runs every test. A
# compiler warning fails the build.
set -euo pipefail
cd "$(dirname "$0")"

scripts/deps.sh --test
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUARNELL_SANITIZE=ON -DQUARNELL_TESTS=ON -DQUARNELL_WERROR=ON >/dev/null
cmake --build build-test -j "$(nproc)"

export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
cd build-test
ctest --output-on-failure -j "$(nproc)" "$@"

# The optical engine's threads (the read-ahead ring, the stream buffer, the
# burn and copy jobs) and the device manager's lock (a volume re-opened while
# another thread exports) and the image document (a save on a worker while
# another thread lists it) under ThreadSanitizer, in a tree of their own.
cd ..
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUARNELL_TSAN=ON -DQUARNELL_TESTS=ON -DQUARNELL_WERROR=ON >/dev/null
cmake --build build-tsan -j "$(nproc)" --target test_optical test_marlow_devices test_marlow_app test_containers test_document test_byteio
TSAN_OPTIONS=halt_on_error=1 build-tsan/tests/bin/test_optical
TSAN_OPTIONS=halt_on_error=1 build-tsan/tests/bin/test_marlow_devices --gtest_filter='StaleHandles.Reopening*:ExportWriters.*:*ExportVolumes.*'
# Marlow's job runner: a worker thread, queued progress, a question answered
# on the UI thread; the list and the tree reading while a worker reads; a
# tree node whose read and subfolder look run as jobs, stopped midway. (The
# export's launcher-progress test starts a session bus once threads run,
# which this sanitizer refuses; the plain run covers it.)
QT_QPA_PLATFORM=offscreen TSAN_OPTIONS="halt_on_error=1 suppressions=$PWD/tests/marlow/app/tsan.supp" \
  build-tsan/tests/bin/test_marlow_app --gtest_filter='JobRunner.*:ExportWizard*:Browse.ListingWhileAWorker*:Browse.StoppedTree*:-ExportWizard.TheRunShowsItsProgressOnTheMainWindow'
# Positional image reads from several threads (what the virtual drive's FUSE
# threads do) on every container kind.
TSAN_OPTIONS=halt_on_error=1 build-tsan/tests/bin/test_containers --gtest_filter='ConcurrentReads.*'
# The image document: a save on a worker while another thread lists it; a
# BIN conversion, whose frames are built and written on threads of their own;
# the drives started beside the window while a scan waits for them; a disc
# read or copy a cancel left behind while the next job waits for its drive;
# saves and conversions cancelled while removed folders are still torn down.
TSAN_OPTIONS=halt_on_error=1 build-tsan/tests/bin/test_document --gtest_filter='DocumentThreads.*:DocumentJobs.*:DriveStart.*:DocumentOpenReplace.*:DiscCopyJob.*'
# The frame workers and the background writer on their own.
TSAN_OPTIONS=halt_on_error=1 build-tsan/tests/bin/test_byteio --gtest_filter='FrameWork*:BackgroundWriter*'
