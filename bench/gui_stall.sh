#!/usr/bin/env bash
# The longest stall of Quarnell's UI thread while its window opens an xorriso
# image of SCALE small files (default 100,000) and adds a host folder of as
# many, beside the engine's own time for the same work; three turns each,
# medians reported. Release build in build-rel, offscreen.
#
#   bench/gui_stall.sh [SCALE]
#
# The files and the image go to a new folder under ${TMPDIR:-/tmp}, removed
# at the end unless KEEP_BENCH=1 is set.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
scale=${1:-100000}
command -v xorriso >/dev/null || { echo "gui_stall.sh needs xorriso (scripts/deps.sh installs it)" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/gui-stall-bench.XXXXXX")
cleanup() { [[ ${KEEP_BENCH:-0} == 1 ]] || rm -rf "$work"; }
trap cleanup EXIT

cmake -S "$top" -B "$top/build-rel" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$top/build-rel" -j4 --target gui_stall_bench >/dev/null
bench=$top/build-rel/bench/gui_stall_bench

mkdir -p "$work/files/many"
(cd "$work/files/many" && seq -f "file %06g.txt" 1 "$scale" | tr '\n' '\0' | xargs -0 touch)
xorriso -as mkisofs -R -J -quiet -o "$work/many.iso" "$work/files" 2>/dev/null

export QT_QPA_PLATFORM=offscreen
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
for kind in open add; do
  target=$work/many.iso
  [[ $kind == add ]] && target=$work/files/many
  engine=() window=() stall=()
  for turn in 1 2 3; do
    line=$("$bench" "$kind" "$target")
    echo "  $line"
    engine+=("$(sed -E 's/.*engine ([0-9.]+) s.*/\1/' <<<"$line")")
    window+=("$(sed -E 's/.*window ([0-9.]+) s.*/\1/' <<<"$line")")
    stall+=("$(sed -E 's/.*stall ([0-9]+) ms.*/\1/' <<<"$line")")
  done
  printf '%s %d files: engine %s s, window %s s, longest UI-thread stall %s ms (medians of 3)\n' "$kind" "$scale" \
    "$(printf '%s\n' "${engine[@]}" | median)" "$(printf '%s\n' "${window[@]}" | median)" \
    "$(printf '%s\n' "${stall[@]}" | median)"
done
