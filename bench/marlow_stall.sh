#!/usr/bin/env bash
# The longest stall of Marlow's UI thread while its main window lists one
# folder of SCALE small files (default 100,000) on an ext4 volume made by
# mke2fs -d: in the details rows, in the icons grid, and while the folder
# tree opens the folder's node; beside the device manager's own time to
# enumerate the folder. Three turns, each a fresh process; medians reported.
# Release build in build-rel, offscreen.
#
#   bench/marlow_stall.sh [SCALE]
#
# The files and the image go to a new folder under ${TMPDIR:-/tmp}, removed
# at the end unless KEEP_BENCH=1 is set.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
count=${1:-100000}
for tool in mke2fs sfdisk; do
  command -v "$tool" >/dev/null || { echo "marlow_stall.sh needs $tool (scripts/deps.sh installs it)" >&2; exit 1; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/marlow-stall-bench.XXXXXX")
cleanup() { [[ ${KEEP_BENCH:-0} == 1 ]] || rm -rf "$work"; }
trap cleanup EXIT

cmake -S "$top" -B "$top/build-rel" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$top/build-rel" -j4 --target bench_marlow_stall >/dev/null
bench=$top/build-rel/bench/bench_marlow_stall

mkdir -p "$work/tree/big"
(cd "$work/tree/big" && seq -f 'file%06g.txt' 1 "$count" | xargs touch)
megabytes=$(( count / 1000 * 2 + 64 ))
mke2fs -q -F -t ext4 -N $((count + 1000)) -d "$work/tree" "$work/ext.img" "${megabytes}M"
truncate -s $(( (megabytes + 2) * 1024 * 1024 )) "$work/disk.img"
printf 'label: dos\nstart=2048, type=83\n' | sfdisk -q "$work/disk.img"
dd if="$work/ext.img" of="$work/disk.img" bs=512 seek=2048 conv=notrunc,sparse status=none
rm -f "$work/ext.img"

# A made-up machine whose only disk is the image.
root=$work/machine
mkdir -p "$root/sys/block/sda/device" "$root/dev" "$root/proc/self" "$work/config"
: > "$root/proc/self/mountinfo"
echo $(( $(stat -c %s "$work/disk.img") / 512 )) > "$root/sys/block/sda/size"
echo 8:0 > "$root/sys/block/sda/dev"
echo 0 > "$root/sys/block/sda/removable"
ln -sf "$work/disk.img" "$root/dev/sda"
cat "$work/disk.img" >/dev/null

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
keys=(engine_seconds details_seconds details_stall_ms grid_seconds grid_stall_ms tree_seconds tree_stall_ms)
declare -A values
for turn in 1 2 3; do
  MARLOW_CONFIG_DIR=$work/config "$bench" "$root" big > "$work/turn$turn.txt"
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
echo "  listing, icons grid:   $(m grid_seconds) s, longest UI-thread stall $(m grid_stall_ms) ms"
echo "  tree node opened:      $(m tree_seconds) s, longest UI-thread stall $(m tree_stall_ms) ms"
