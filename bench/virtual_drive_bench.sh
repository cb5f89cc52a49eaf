#!/usr/bin/env bash
# Times reading 1 GiB through a virtual drive holding a BIN/CUE image (the
# image readers behind FUSE behind a loop device) against the same data as a
# plain ISO on a loop device (the floor), and prints the ratio (goal: within 2).
# Needs root (loop devices and /dev/fuse).
#
#   bench/virtual_drive_bench.sh [SCALE] [WORK_FOLDER]
#
# SCALE divides the size for quick runs (16: 64 MiB). WORK_FOLDER (default: a
# new folder under ${TMPDIR:-/tmp}) is removed at the end unless KEEP_BENCH=1
# is set. qcli and qvdd are built in Release in build/.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
scale=${1:-1}
if ! [[ $scale =~ ^[1-9][0-9]*$ ]]; then
  echo "SCALE must be a positive whole number" >&2
  exit 1
fi
[[ $(id -u) -eq 0 ]] || { echo "mounting needs root" >&2; exit 1; }
work=${2:-$(mktemp -d "${TMPDIR:-/tmp}/qvd-bench.XXXXXX")}
mkdir -p "$work"
runtime=$(mktemp -d /tmp/qvdb-XXXXXX)
export XDG_RUNTIME_DIR=$runtime QUARNELL_CONFIG_DIR=$work/config
cleanup() {
  "$qcli" NULL -sdrv 0 >/dev/null 2>&1 || true
  rm -rf "$runtime"
  [[ ${KEEP_BENCH:-0} == 1 ]] || rm -rf "$work"
}
qcli=$top/build/bin/qcli
trap cleanup EXIT

"$top/scripts/deps.sh" --test
cmake -S "$top" -B "$top/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUARNELL_TESTS=OFF >/dev/null
cmake --build "$top/build" -j 4 --target qcli qvdd >&2
[[ -x $qcli ]] || { echo "qcli was not built" >&2; exit 1; }

bytes=$((1024 * 1024 * 1024 / scale))
mkdir -p "$work/tree"
head -c "$bytes" /dev/urandom >"$work/tree/data.bin"
xorriso -as mkisofs -quiet -o "$work/disc.iso" "$work/tree" 2>/dev/null
rm -rf "$work/tree"
python3 "$top/bench/iso_to_bin.py" "$work/disc.iso" "$work/disc.bin"
printf 'FILE "disc.bin" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n' >"$work/disc.cue"

"$qcli" NULL -sdrv 2 >/dev/null
"$qcli" NULL -mnt 1 "$work/disc.iso" >/dev/null
"$qcli" NULL -mnt 2 "$work/disc.cue" >/dev/null
mapfile -t devices < <("$qcli" NULL -vlist | sed -n 's/.*(\(.\): \(\/dev\/loop[0-9]*\))$/\2/p')
[[ ${#devices[@]} -eq 2 ]] || { echo "the drives did not mount" >&2; exit 1; }

seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
timed_read() {
  sync
  local start end
  start=$(date +%s.%N)
  dd if="$1" of=/dev/null bs=1M count=$((bytes / 1048576)) iflag=direct status=none
  end=$(date +%s.%N)
  seconds "$start" "$end"
}
iso=$(timed_read "${devices[0]}")
cue=$(timed_read "${devices[1]}")
echo "plain ISO on a loop device: ${iso} s"
echo "BIN/CUE through FUSE:       ${cue} s"
awk -v a="$cue" -v b="$iso" 'BEGIN { printf "ratio: %.2f (goal: within 2)\n", a / b }'
