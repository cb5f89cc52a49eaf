#!/usr/bin/env bash
# Times Quarnell's disk-image page (offscreen) against mtools on FAT32 images
# from mkfs.fat, and prints the ratios (ours / theirs):
#  - a folder of 10,000 files (put in by mcopy) opened, shown and sorted by
#    every column, against `mdir` of that folder (goal: at most 3);
#  - a host tree of 10,000 files (100 folders of 100, 1 to 16 KiB) dropped
#    onto the root of an empty image and saved, against `mcopy -s` of the
#    same tree into a same-size empty image (goal: at most 1.5).
# Ours is the driver's own timing (the window's start-up left out); theirs
# the tool's whole run. BENCH_RUNS rounds (default 5) take turns with the
# tool, and each figure is the median.
#
#   bench/fat_page.sh [SCALE] [WORK_FOLDER]
#
# SCALE divides the counts (10: 1,000 files). BENCH_BUILD_DIR names the
# Release tree to build the driver in (default build/).
set -euo pipefail

source "$(dirname "$0")/bench_setup.sh" fat-page-bench "$@"

require_tools mkfs.fat mcopy mdir fsck.fat perl
build=${BENCH_BUILD_DIR:-$top/build}
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUARNELL_TESTS=OFF >/dev/null
cmake --build "$build" -j 3 --target fat_page_bench >&2
bench=$build/bench/fat_page_bench
export QUARNELL_CONFIG_DIR=$work/.config QT_QPA_PLATFORM=offscreen MTOOLS_SKIP_CHECK=1
rounds=${BENCH_RUNS:-5}
image_kib=$((256 * 1024))

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# The median over all rounds of one step of the driver's output.
step_median() {
  # shellcheck disable=SC2046
  median $(awk -v s="$1" '$1 == s { print $2 }' "$work"/ours.*.out)
}
sum_seconds() { awk '{ s += $2 } END { printf "%.3f", s }' "$1"; }

# --- shown and sorted, against mdir ---
files=$((10000 / scale))
mkdir -p "$work/src/many"
# Names distinct in their first eight characters: mcopy makes long names
# with numbered short names very slowly.
(cd "$work/src/many" && seq -f "f%07g.txt" 1 "$files" | xargs touch)
mkfs.fat -F 32 -C "$work/fat32.img" "$image_kib" >/dev/null
mcopy -s -i "$work/fat32.img" "$work/src/many" ::/
rm -f "$work"/ours.*.out
mdir_times=() page_times=()
for ((round = 0; round < rounds; round++)); do
  mdir_times+=("$(time_command mdir -i "$work/fat32.img" ::/many)")
  "$bench" "$work/fat32.img" '\many' >"$work/ours.$round.out"
  page_times+=("$(sum_seconds "$work/ours.$round.out")")
done
mdir_time=$(median "${mdir_times[@]}")
page=$(median "${page_times[@]}")
echo "== $files files in one folder of a FAT32 image (medians of $rounds rounds)"
for step in open_tree show sort_name sort_size sort_type sort_time; do
  echo "  $step $(step_median "$step")"
done
echo "  mdir of the folder: $mdir_time s; page open+show+4 sorts: $page s (ratio $(ratio "$page" "$mdir_time"), goal <= 3)"

# --- dropped and saved, against mcopy -s ---
make_random_files "$work/drop/tree" "$files" 16384
rm -f "$work"/ours.*.out
mcopy_times=() save_times=()
for ((round = 0; round < rounds; round++)); do
  rm -f "$work/theirs.img" "$work/ours.img"
  mkfs.fat -F 32 -C "$work/theirs.img" "$image_kib" >/dev/null
  mcopy_times+=("$(time_command mcopy -s -i "$work/theirs.img" "$work/drop/tree" ::/)")
  mkfs.fat -F 32 -C "$work/ours.img" "$image_kib" >/dev/null
  sync
  "$bench" drop "$work/ours.img" "$work/drop/tree" >"$work/ours.$round.out"
  save_times+=("$(sum_seconds "$work/ours.$round.out")")
done
# Both images hold the same tree, and ours passes the checker.
fsck.fat -n "$work/ours.img" >"$work/fsck.log" 2>&1 || { echo "fsck.fat found faults in our image" >&2; cat "$work/fsck.log" >&2; exit 1; }
listing() { mdir -/ -b -i "$1" ::/ | sort; }
if ! cmp -s <(listing "$work/ours.img") <(listing "$work/theirs.img"); then
  echo "our image and mcopy's list different trees" >&2
  exit 1
fi
mcopy_time=$(median "${mcopy_times[@]}")
ours=$(median "${save_times[@]}")
echo "== $files host files in $((files / 100)) folders dropped onto an empty FAT32 image and saved"
for step in open_tree drop save; do
  echo "  $step $(step_median "$step")"
done
echo "  mcopy -s of the tree: $mcopy_time s; page open+drop+save: $ours s (ratio $(ratio "$ours" "$mcopy_time"), goal <= 1.5)"
