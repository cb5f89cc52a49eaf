#!/usr/bin/env bash
# Times qcli -conv on a 300 MiB image in one run and prints the ratios:
#   -conv iso from BIN/CUE against bchunk (the peer) and cp of the BIN (the
#   floor); goal: no slower than bchunk and within 1.5 times cp;
#   -conv nrg of the ISO against cp of the ISO; goal: within 1.5 times cp;
#   -conv iso of that NRG against cp of the ISO (the bytes it writes); goal:
#   within 1.5 times cp;
#   -conv cue of the ISO against cp of the ISO; goal: within 1.5 times cp of
#   the BIN's bytes (every sector gets its EDC and ECC computed, on a few
#   threads).
#
#   bench/convert_bench.sh [SCALE] [WORK_FOLDER]
#
# cp copies inside the kernel (copy_file_range), so `dd bs=1M` is timed too as
# the floor of a copy through a program's own buffer. Each time is the best of
# BENCH_RUNS runs (default 3), which keeps a busy machine's noise out.
#
# SCALE divides the size for quick runs (30: about 10 MiB). WORK_FOLDER
# (default: a new folder under ${TMPDIR:-/tmp}) is removed at the end unless
# KEEP_BENCH=1 is set. qcli is built in Release in build/.
set -euo pipefail

source "$(dirname "$0")/bench_setup.sh" qcli-conv-bench "$@"

require_tools xorriso bchunk
cmake -S "$top" -B "$top/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUARNELL_TESTS=OFF >/dev/null
cmake --build "$top/build" -j 4 --target qcli >&2
qcli=$top/build/bin/qcli
[[ -x $qcli ]] || { echo "qcli was not built" >&2; exit 1; }
export QUARNELL_CONFIG_DIR=$work/.config

bytes=$((300 * 1024 * 1024 / scale))
make_one_file_iso "$work/disc.iso" "$bytes"

runs=${BENCH_RUNS:-3}
# Runs the command `runs` times and prints the shortest time in seconds, the
# written data synced each time.
timed() {
  local best="" t0 t1 s
  for ((i = 0; i < runs; i++)); do
    sync
    t0=$(now)
    "$@" </dev/null >/dev/null
    sync
    t1=$(now)
    s=$(elapsed "$t0" "$t1")
    if [[ -z $best ]] || awk -v a="$s" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$s; fi
  done
  echo "$best"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }

cp_iso=$(timed cp "$work/disc.iso" "$work/cp.iso")
dd_iso=$(timed dd if="$work/disc.iso" of="$work/cp.iso" bs=1M status=none)
rm -f "$work/cp.iso"
cue=$(timed "$qcli" "$work/disc.cue" -conv cue "$work/disc.iso")
nrg=$(timed "$qcli" "$work/disc.nrg" -conv nrg "$work/disc.iso")
from_nrg=$(timed "$qcli" "$work/from-nrg.iso" -conv iso "$work/disc.nrg")
cmp "$work/disc.iso" "$work/from-nrg.iso" || { echo "qcli's ISO of the NRG differs from the source" >&2; exit 1; }
rm -f "$work/disc.nrg" "$work/from-nrg.iso"

cp_bin=$(timed cp "$work/disc.bin" "$work/cp.bin")
dd_bin=$(timed dd if="$work/disc.bin" of="$work/cp.bin" bs=1M status=none)
rm -f "$work/cp.bin"
peer=$(timed bchunk "$work/disc.bin" "$work/disc.cue" "$work/bchunk")
cmp "$work/disc.iso" "$work/bchunk01.iso" || { echo "bchunk's ISO differs from the source" >&2; exit 1; }
rm -f "$work/bchunk01.iso"
iso=$(timed "$qcli" "$work/back.iso" -conv iso "$work/disc.cue")
cmp "$work/disc.iso" "$work/back.iso" || { echo "qcli's ISO differs from the source" >&2; exit 1; }

echo "image of $((bytes / 1024 / 1024)) MiB, best of $runs"
echo "-conv iso from BIN/CUE: qcli ${iso}s, bchunk ${peer}s, cp of the BIN ${cp_bin}s, dd ${dd_bin}s"
echo "  ratio qcli/bchunk: $(ratio "$iso" "$peer") (goal: 1.00 or less); qcli/cp: $(ratio "$iso" "$cp_bin") (goal: 1.50 or less); qcli/dd: $(ratio "$iso" "$dd_bin")"
echo "-conv nrg of the ISO: qcli ${nrg}s, cp of the ISO ${cp_iso}s, dd ${dd_iso}s"
echo "  ratio qcli/cp: $(ratio "$nrg" "$cp_iso") (goal: 1.50 or less); qcli/dd: $(ratio "$nrg" "$dd_iso")"
echo "-conv iso of that NRG: qcli ${from_nrg}s, cp of the ISO ${cp_iso}s, dd ${dd_iso}s"
echo "  ratio qcli/cp: $(ratio "$from_nrg" "$cp_iso") (goal: 1.50 or less); qcli/dd: $(ratio "$from_nrg" "$dd_iso")"
echo "-conv cue of the ISO: qcli ${cue}s, cp of the BIN it writes ${cp_bin}s, cp of the ISO ${cp_iso}s"
echo "  ratio qcli/cp of the BIN: $(ratio "$cue" "$cp_bin") (goal: 1.50 or less); qcli/cp of the ISO: $(ratio "$cue" "$cp_iso")"
