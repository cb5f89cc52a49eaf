#!/usr/bin/env bash
# Times Quarnell's disk-image page (offscreen) on a FAT32 image from mkfs.fat
# holding a folder of 10,000 files (put in by mcopy), against `mdir` of that
# folder, and prints the ratio. Goal: opened, shown and sorted by each column
# within 3 times mdir.
#
#   bench/fat_page.sh [SCALE] [WORK_FOLDER]
#
# SCALE divides the count (10: 1,000 files).
set -euo pipefail

source "$(dirname "$0")/bench_setup.sh" fat-page-bench "$@"

require_tools mkfs.fat mcopy mdir
cmake -S "$top" -B "$top/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUARNELL_TESTS=OFF >/dev/null
cmake --build "$top/build" -j 3 --target fat_page_bench >&2
bench=$top/build/bench/fat_page_bench
export QUARNELL_CONFIG_DIR=$work/.config QT_QPA_PLATFORM=offscreen MTOOLS_SKIP_CHECK=1

files=$((10000 / scale))
mkdir -p "$work/src/many"
# Names distinct in their first eight characters: mcopy makes long names
# with numbered short names very slowly.
(cd "$work/src/many" && seq -f "f%07g.txt" 1 "$files" | xargs touch)
mkfs.fat -F 32 -C "$work/fat32.img" $((256 * 1024)) >/dev/null
mcopy -s -i "$work/fat32.img" "$work/src/many" ::/
# mdir of the folder, in the page's place: it reads the image and lists it.
mdir_time=$(time_command mdir -i "$work/fat32.img" ::/many)
"$bench" "$work/fat32.img" '\many' >"$work/page.out"
page=$(awk '{s += $2} END {printf "%.3f", s}' "$work/page.out")
echo "== $files files in one folder of a FAT32 image"
sed 's/^/  /' "$work/page.out"
echo "  mdir of the folder: $mdir_time s; page open+show+4 sorts: $page s (ratio $(ratio "$page" "$mdir_time"), goal <= 3)"
echo "  the drop-and-save half (10,000 host files dropped and saved against mcopy -s) waits for the drop code"
