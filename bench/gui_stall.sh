#!/usr/bin/env bash
# The longest stall of Quarnell's UI thread while its window opens an image
# of SCALE small files (default 100,000), adds a host folder of as many and
# extracts a file of SIZE_MB megabytes (default 1024) from an image, beside
# the engine's own time for the same work; how soon a cancelled open of the
# large image ends; and, from outside the process, the longest time the
# window of `quarnell big.iso` leaves a window manager's ping (_NET_WM_PING)
# unanswered while it opens an image of OUTSIDE_SCALE files (default 50,000)
# under Xvfb. Three turns each, medians reported. Release build in build-rel,
# offscreen for the in-process part.
#
#   bench/gui_stall.sh [SCALE]
#
# The images are made by genisoimage -R -J -l (quicker than xorriso on a
# loaded machine). The files and images go to a new folder under
# ${TMPDIR:-/tmp}, removed at the end unless KEEP_BENCH=1 is set.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
scale=${1:-100000}
outside=${OUTSIDE_SCALE:-50000}
size_mb=${SIZE_MB:-1024}
for tool in genisoimage xvfb-run xdotool python3; do
  command -v "$tool" >/dev/null || { echo "gui_stall.sh needs $tool (scripts/deps.sh installs it)" >&2; exit 1; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/gui-stall-bench.XXXXXX")
cleanup() { [[ ${KEEP_BENCH:-0} == 1 ]] || rm -rf "$work"; }
trap cleanup EXIT

cmake -S "$top" -B "$top/build-rel" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$top/build-rel" -j4 --target gui_stall_bench quarnell >/dev/null
bench=$top/build-rel/bench/gui_stall_bench
quarnell=$top/build-rel/bin/quarnell

make_files() {  # FOLDER COUNT
  mkdir -p "$1"
  (cd "$1" && seq -f "file %06g.txt" 1 "$2" | tr '\n' '\0' | xargs -0 touch)
}
make_files "$work/files/many" "$scale"
genisoimage -R -J -l -quiet -o "$work/many.iso" "$work/files" 2>/dev/null
make_files "$work/outside/many" "$outside"
genisoimage -R -J -l -quiet -o "$work/big.iso" "$work/outside" 2>/dev/null
mkdir -p "$work/large" "$work/out"
truncate -s "${size_mb}M" "$work/large/large.bin"
genisoimage -R -J -l -quiet -o "$work/large.iso" "$work/large" 2>/dev/null
rm -f "$work/large/large.bin"

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
field() { sed -E "s/.*$1 ([0-9.-]+).*/\\1/" <<<"$2"; }

export QT_QPA_PLATFORM=offscreen
for kind in open add extract cancel; do
  args=("$work/many.iso")
  [[ $kind == add ]] && args=("$work/files/many")
  [[ $kind == extract ]] && args=("$work/large.iso" '\large.bin' "$work/out")
  engine=() window=() stall=() ended=()
  for turn in 1 2 3; do
    line=$("$bench" "$kind" "${args[@]}")
    echo "  $line"
    engine+=("$(field engine "$line")")
    window+=("$(field window "$line")")
    stall+=("$(field stall "$line")")
    [[ $kind == cancel ]] && ended+=("$(field ended "$line")")
  done
  what="$kind $scale files"
  [[ $kind == extract ]] && what="extract $size_mb MB"
  [[ $kind == cancel ]] && what="open of $scale files cancelled after 300 ms"
  extra=""
  [[ $kind == cancel ]] && extra=", ended $(printf '%s\n' "${ended[@]}" | median) ms after Cancel"
  printf '%s: engine %s s, window %s s, longest UI-thread stall %s ms%s (medians of 3)\n' "$what" \
    "$(printf '%s\n' "${engine[@]}" | median)" "$(printf '%s\n' "${window[@]}" | median)" \
    "$(printf '%s\n' "${stall[@]}" | median)" "$extra"
done

# From outside: `quarnell big.iso` on Xvfb, pinged as a window manager would.
mkdir -p "$work/home/config" "$work/home/data" "$work/home/settings"
unanswered=()
for turn in 1 2 3; do
  line=$(HOME=$work/home XDG_CONFIG_HOME=$work/home/config XDG_DATA_HOME=$work/home/data \
    QUARNELL_CONFIG_DIR=$work/home/settings QT_QPA_PLATFORM=xcb \
    xvfb-run -a python3 "$top/bench/wm_ping.py" "Quarnell Maker" "$work/big.iso" 300 "$quarnell" "$work/big.iso")
  echo "  outside: $line"
  unanswered+=("$(field unanswered "$line")")
done
printf 'outside, quarnell big.iso of %s files on Xvfb: longest unanswered _NET_WM_PING %s ms (median of 3)\n' \
  "$outside" "$(printf '%s\n' "${unanswered[@]}" | median)"
