#!/usr/bin/env bash
# The longest stall of Marlow's UI thread while its main window lists one
# folder of 100,000 small files on an ext4 volume made by mke2fs -d: in the
# details rows, going up and back in, in the icons grid, and while the
# folder tree opens the folder's node; beside the device manager's own time
# to enumerate the folder. Three turns, each a fresh process; medians reported. Release build
# in build-rel, offscreen.
#
#   bench/marlow_stall.sh [SCALE] [WORK_FOLDER]
#
# SCALE divides the 100,000 files. The work folder is removed at the end
# unless KEEP_BENCH=1 is set.
set -euo pipefail

source "$(dirname "$0")/bench_setup.sh" marlow-stall "$@"

require_tools mke2fs sfdisk
cmake -S "$top" -B "$top/build-rel" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$top/build-rel" -j4 --target bench_marlow_stall >/dev/null
bench=$top/build-rel/bench/bench_marlow_stall

count=$((100000 / scale))
make_marlow_folder_machine "$count"

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
keys=(engine_seconds details_seconds details_stall_ms up_back_seconds up_back_stall_ms grid_seconds grid_stall_ms tree_seconds tree_stall_ms)
declare -A values
for turn in 1 2 3; do
  MARLOW_CONFIG_DIR=$work/config "$bench" "$work/machine" big > "$work/turn$turn.txt"
  rows=$(awk '$1 == "rows" { print $2 }' "$work/turn$turn.txt")
  [[ $rows == "$count" ]] || { echo "turn $turn listed $rows of $count files" >&2; exit 1; }
  for key in "${keys[@]}"; do
    values[$key]+="$(awk -v k="$key" '$1 == k { print $2 }' "$work/turn$turn.txt") "
  done
  echo "  turn $turn: $(tr '\n' ' ' < "$work/turn$turn.txt")"
done
m() { tr ' ' '\n' <<<"${values[$1]}" | grep . | median; }
echo "$count files in one folder, medians of 3 turns:"
echo "  device manager enumerating the folder alone: $(m engine_seconds) s"
echo "  listing, details rows: $(m details_seconds) s, longest UI-thread stall $(m details_stall_ms) ms"
echo "  up and back in:       $(m up_back_seconds) s, longest UI-thread stall $(m up_back_stall_ms) ms"
echo "  listing, icons grid:   $(m grid_seconds) s, longest UI-thread stall $(m grid_stall_ms) ms"
echo "  tree node opened:      $(m tree_seconds) s, longest UI-thread stall $(m tree_stall_ms) ms"
