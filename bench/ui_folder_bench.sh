#!/usr/bin/env bash
# Times Quarnell's ISO page (offscreen) on two xorriso images, one with
# 100,000 files in one folder and one with 50,000 folders, against the engine
# opening the image alone, `7z l` and `xorriso -indev IMG -find /`, and prints
# the ratios. Goal: opened, shown and sorted by each column within 1.5 times
# the engine's open alone.
#
#   bench/ui_folder_bench.sh [SCALE] [WORK_FOLDER]
#
# SCALE divides the counts (10: 10,000 files and 5,000 folders).
set -euo pipefail

source "$(dirname "$0")/bench_setup.sh" ui-folder-bench "$@"

require_tools xorriso 7z
cmake -S "$top" -B "$top/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUARNELL_TESTS=OFF >/dev/null
cmake --build "$top/build" -j 3 --target ui_folder_bench >&2
bench=$top/build/bench/ui_folder_bench
export QUARNELL_CONFIG_DIR=$work/.config QT_QPA_PLATFORM=offscreen

files=$((100000 / scale))
folders=$((50000 / scale))
mkdir -p "$work/files/big" "$work/folders"
(cd "$work/files/big" && seq -f "f%06g.txt" 1 "$files" | xargs touch)
(cd "$work/folders" && seq -f "d%06g" 1 "$folders" | xargs mkdir)
xorriso -as mkisofs -quiet -R -J -o "$work/files.iso" "$work/files" 2>/dev/null
xorriso -as mkisofs -quiet -R -J -o "$work/folders.iso" "$work/folders" 2>/dev/null

run() {  # label image folder
  local label=$1 image=$2 folder=$3
  local engine page total seven find
  engine=$("$bench" engine "$image" | awk '{print $2}')
  "$bench" page "$image" "$folder" >"$work/page.out"
  page=$(awk '{s += $2} END {printf "%.3f", s}' "$work/page.out")
  seven=$(time_command 7z l "$image")
  find=$(time_command xorriso -indev "$image" -find /)
  echo "== $label"
  sed 's/^/  /' "$work/page.out"
  echo "  engine open alone: $engine s; page open+show+5 sorts: $page s (ratio $(ratio "$page" "$engine"), goal <= 1.5)"
  echo "  7z l: $seven s (page/7z $(ratio "$page" "$seven")); xorriso -find: $find s (page/xorriso $(ratio "$page" "$find"))"
}

run "$files files in one folder" "$work/files.iso" '\big'
run "$folders folders" "$work/folders.iso" '\'
