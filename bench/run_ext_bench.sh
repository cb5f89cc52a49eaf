#!/usr/bin/env bash
# Times Marlow's Ext reader (listing every folder and copying every file
# through the block stream, bench/ext_export) against debugfs rdump and
# tsk_recover on the same ext3 image, in one run, and prints the ratios.
#
#   bench/run_ext_bench.sh [SCALE] [WORK_FOLDER]
#
# SCALE divides the sizes for quick runs: 1 (the default) makes a 1 GiB ext3
# image holding 50,000 files of 1 to 24 KiB, 100 to a folder; 50 makes a
# 20 MiB image of 1,000 files. WORK_FOLDER (default: a new folder under
# ${TMPDIR:-/tmp}) holds the tree, the image and the exports, and is removed
# at the end unless KEEP_BENCH=1 is set. The driver is the Release build of
# ./run.sh.
set -euo pipefail

source "$(dirname "$0")/bench_setup.sh" ext-bench "$@"

require_tools mke2fs debugfs tsk_recover perl

"$top/run.sh" >/dev/null
driver=$top/build/bench/bench_ext_export
[[ -x $driver ]] || { echo "bench_ext_export was not built" >&2; exit 1; }

files=$((50000 / scale))
image_mib=$((1024 / scale))

echo "scale 1/$scale: $files files in a ${image_mib} MiB ext3 image; work folder $work"
make_random_files "$work/tree" "$files" 24576
image=$work/ext3.img
mke2fs -q -F -t ext3 -d "$work/tree" "$image" "${image_mib}M"
rm -rf "$work/tree"
# All three read the image from the page cache.
cat "$image" >/dev/null

rm -rf "$work/out-marlow" "$work/out-debugfs" "$work/out-tsk"
mkdir -p "$work/out-debugfs"
tm=$(time_command "$driver" "$image" "$work/out-marlow")
td=$(time_command debugfs -R "rdump / $work/out-debugfs" "$image")
tt=$(time_command tsk_recover -a "$image" "$work/out-tsk")
# The same files came out.
diff -r "$work/out-debugfs" "$work/out-marlow" >/dev/null || { echo "exports differ" >&2; exit 1; }
best=$(min "$td" "$tt")
printf 'list+export %-8s marlow %8.2fs  debugfs %8.2fs  tsk_recover %8.2fs  marlow/fastest %5.2f\n' \
  "$files" "$tm" "$td" "$tt" "$(ratio "$tm" "$best")"
