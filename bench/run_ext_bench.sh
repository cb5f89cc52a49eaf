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

for tool in mke2fs debugfs tsk_recover perl; do
  command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/deps.sh" >&2; exit 1; }
done

"$top/run.sh" >/dev/null
driver=$top/build/bench/bench_ext_export
[[ -x $driver ]] || { echo "bench_ext_export was not built" >&2; exit 1; }

files=$((50000 / scale))
image_mib=$((1024 / scale))

make_tree() {
  local root=$1
  mkdir -p "$root"
  perl -e '
    my ($root, $count) = @ARGV;
    srand(1);
    open(my $r, "<", "/dev/urandom") or die; read($r, my $blob, 24576); close($r);
    for my $i (0 .. $count - 1) {
      my $d = sprintf("%s/d%04d", $root, int($i / 100));
      mkdir $d if $i % 100 == 0;
      my $size = 1024 + int(rand(23553));
      open(my $f, ">", sprintf("%s/file%06d.dat", $d, $i)) or die;
      print $f substr($blob, 0, $size); close($f);
    }' "$root" "$files"
}

seconds() {
  local start end
  sync
  start=$(date +%s.%N)
  if ! "$@" >"$work/last.log" 2>&1; then
    echo "failed: $*" >&2
    tail -5 "$work/last.log" >&2
    exit 1
  fi
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }'
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
min() { awk -v a="$1" -v b="$2" 'BEGIN { print (a < b ? a : b) }'; }

echo "scale 1/$scale: $files files in a ${image_mib} MiB ext3 image; work folder $work"
make_tree "$work/tree"
image=$work/ext3.img
mke2fs -q -F -t ext3 -d "$work/tree" "$image" "${image_mib}M"
rm -rf "$work/tree"
# All three read the image from the page cache.
cat "$image" >/dev/null

rm -rf "$work/out-marlow" "$work/out-debugfs" "$work/out-tsk"
mkdir -p "$work/out-debugfs"
tm=$(seconds "$driver" "$image" "$work/out-marlow")
td=$(seconds debugfs -R "rdump / $work/out-debugfs" "$image")
tt=$(seconds tsk_recover -a "$image" "$work/out-tsk")
# The same files came out.
diff -r "$work/out-debugfs" "$work/out-marlow" >/dev/null || { echo "exports differ" >&2; exit 1; }
best=$(min "$td" "$tt")
printf 'list+export %-8s marlow %8.2fs  debugfs %8.2fs  tsk_recover %8.2fs  marlow/fastest %5.2f\n' \
  "$files" "$tm" "$td" "$tt" "$(ratio "$tm" "$best")"
