#!/usr/bin/env bash
# Times the FAT disk-image engine against mtools on a 1 GiB FAT32 image made
# by mkfs.fat: adding 10,000 small files and one 200 MiB file and saving
# (mcopy -s into a copy of the same empty image), then extracting all
# (mcopy -s out). Prints both times and the ratio ours / mtools for each
# direction; the goal is a ratio of at most 1.0.
#
#   bench/fat_image.sh [WORK_FOLDER]
#
# WORK_FOLDER (default: a new folder under ${TMPDIR:-/tmp}) is removed at the
# end unless KEEP_BENCH=1 is set. The driver is the Release build of ./run.sh,
# or of the build folder named by FAT_BENCH_BUILD.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-$(mktemp -d "${TMPDIR:-/tmp}/fat-image-bench.XXXXXX")}
mkdir -p "$work"
cleanup() { [[ ${KEEP_BENCH:-0} == 1 ]] || rm -rf "$work"; }
trap cleanup EXIT

build=${FAT_BENCH_BUILD:-$top/build}
[[ -n ${FAT_BENCH_BUILD:-} ]] || "$top/run.sh" >/dev/null 2>&1 || true
cmake --build "$build" --target fat_image_bench >/dev/null
bench=$build/bench/fat_image_bench
[[ -x $bench ]] || { echo "fat_image_bench was not built" >&2; exit 1; }
for tool in mkfs.fat mcopy; do command -v $tool >/dev/null || { echo "$tool is missing (dosfstools, mtools)" >&2; exit 1; }; done

src=$work/src
mkdir -p "$src/small"
(cd "$src/small" && seq -f "small file number %05g.txt" 1 10000 | while read -r name; do echo "$name" >"$name"; done)
head -c $((200 * 1024 * 1024)) /dev/urandom >"$src/large.bin"

mkfs.fat -F 32 -C "$work/ours.img" $((1024 * 1024)) >/dev/null
cp "$work/ours.img" "$work/theirs.img"
sync

seconds() { local start=$(date +%s.%N); "$@"; echo "$(date +%s.%N) - $start" | bc; }
ratio() { echo "scale=2; $1 / $2" | bc; }

ours_add=$(seconds "$bench" add "$work/ours.img" "$src")
theirs_add=$(seconds env MTOOLS_SKIP_CHECK=1 mcopy -s -Q -i "$work/theirs.img" "$src/small" "$src/large.bin" ::/)
sync
mkdir -p "$work/out-ours" "$work/out-theirs"
ours_out=$(seconds "$bench" extract "$work/ours.img" "$work/out-ours")
theirs_out=$(seconds env MTOOLS_SKIP_CHECK=1 mcopy -s -n -i "$work/theirs.img" ::/ "$work/out-theirs")
diff -rq "$work/out-ours" "$work/out-theirs" >/dev/null || { echo "the two extractions differ" >&2; exit 1; }

printf 'add and save: ours %.2f s, mcopy %.2f s, ratio %s\n' "$ours_add" "$theirs_add" "$(ratio "$ours_add" "$theirs_add")"
printf 'extract all:  ours %.2f s, mcopy %.2f s, ratio %s\n' "$ours_out" "$theirs_out" "$(ratio "$ours_out" "$theirs_out")"
