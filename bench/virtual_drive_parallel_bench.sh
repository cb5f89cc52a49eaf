#!/usr/bin/env bash
# Times four parallel readers, each reading a quarter of the image, against
# one reader reading all of it, through the file qvdd serves over FUSE, for a
# BIN/CUE image and a UIF image of the same 1 GiB of data, and prints the
# speed-up (goal for BIN/CUE: at least 2 on 4 cores). Every run reads the
# data once first, so the host file's pages are cached and the image readers
# and the FUSE path are what is timed. Needs root (loop devices and /dev/fuse).
#
#   bench/virtual_drive_parallel_bench.sh [SCALE] [WORK_FOLDER]
#
# SCALE divides the size for quick runs (4: 256 MiB). WORK_FOLDER (default: a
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
work=${2:-$(mktemp -d "${TMPDIR:-/tmp}/qvdp-bench.XXXXXX")}
mkdir -p "$work"
runtime=$(mktemp -d /tmp/qvdp-XXXXXX)
export XDG_RUNTIME_DIR=$runtime QUARNELL_CONFIG_DIR=$work/config
qcli=$top/build/bin/qcli
cleanup() {
  "$qcli" NULL -sdrv 0 >/dev/null 2>&1 || true
  rm -rf "$runtime"
  [[ ${KEEP_BENCH:-0} == 1 ]] || rm -rf "$work"
}
trap cleanup EXIT

"$top/scripts/deps.sh" --test
cmake -S "$top" -B "$top/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUARNELL_TESTS=OFF >/dev/null
cmake --build "$top/build" -j 3 --target qcli qvdd uif_bench >&2
[[ -x $qcli ]] || { echo "qcli was not built" >&2; exit 1; }

bytes=$((1024 * 1024 * 1024 / scale))
mkdir -p "$work/tree"
# Text-like bytes, so the UIF blocks are compressed and decoding costs work.
head -c $((bytes / 4 * 3)) /dev/urandom | base64 -w 0 | head -c "$bytes" >"$work/tree/data.bin"
xorriso -as mkisofs -quiet -o "$work/disc.iso" "$work/tree" 2>/dev/null
rm -rf "$work/tree"
python3 "$top/bench/iso_to_bin.py" "$work/disc.iso" "$work/disc.bin"
printf 'FILE "disc.bin" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n' >"$work/disc.cue"
"$top/build/bin/uif_bench" pack zlib "$work/disc.iso" "$work/disc.uif" >/dev/null
rm -f "$work/disc.iso"

"$qcli" NULL -sdrv 2 >/dev/null
"$qcli" NULL -mnt 1 "$work/disc.cue" >/dev/null
"$qcli" NULL -mnt 2 "$work/disc.uif" >/dev/null
mapfile -t served < <(ls -d "$runtime"/quarnell-qvd.sock.media/*/image.iso 2>/dev/null | sort -t- -k2 -n)
[[ ${#served[@]} -eq 2 ]] || { echo "the drives did not mount through FUSE" >&2; exit 1; }

seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
# The served file in 128 KiB reads, one FUSE request each, so a reader has one
# request in flight and only more readers keep more of qvdd's threads busy:
# READERS readers, each its own share.
timed_read() {
  local file=$1 readers=$2 total share start end i
  total=$(( $(stat -c %s "$file") / 131072 ))
  share=$(( (total + readers - 1) / readers ))
  start=$(date +%s.%N)
  for ((i = 0; i < readers; i++)); do
    dd if="$file" of=/dev/null bs=128K skip=$((i * share)) count="$share" status=none &
  done
  wait
  end=$(date +%s.%N)
  seconds "$start" "$end"
}
report() {
  local name=$1 file=$2 one four
  timed_read "$file" 1 >/dev/null
  one=$(timed_read "$file" 1)
  four=$(timed_read "$file" 4)
  echo "$name: one reader ${one} s, four readers ${four} s"
  awk -v a="$one" -v b="$four" -v n="$name" 'BEGIN { printf "%s speed-up: %.2f\n", n, a / b }'
}
report "BIN/CUE" "${served[0]}"
report "UIF" "${served[1]}"
echo "(goal: BIN/CUE speed-up at least 2 on 4 cores; $(nproc) cores here)"
