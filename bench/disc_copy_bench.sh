#!/usr/bin/env bash
# Times, in one run, the two ways data cross the emulated drive with a disc of
# 512 MiB: qcli -i copying the disc into an ISO against dd bs=64k copying the
# disc's own file, and qcli -b burning the same image onto an emulated CD-R
# (its disc in a store file) against cp of the image. Prints both ratios
# (goal: within 2 each).
#
#   bench/disc_copy_bench.sh [SCALE] [WORK_FOLDER]
#
# SCALE divides the size for quick runs (100: about 5 MiB). WORK_FOLDER
# (default: a new folder under ${TMPDIR:-/tmp}) is removed at the end unless
# KEEP_BENCH=1 is set. qcli and emudisc are built in Release in build/.
set -euo pipefail

source "$(dirname "$0")/bench_setup.sh" qcli-copy-bench "$@"

require_tools xorriso
"$top/scripts/deps.sh" --test
cmake -S "$top" -B "$top/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUARNELL_TESTS=ON >/dev/null
cmake --build "$top/build" -j 4 --target qcli emudisc >&2
qcli=$top/build/bin/qcli
emudisc=$top/build/bin/emudisc
[[ -x $qcli && -x $emudisc ]] || { echo "qcli or emudisc was not built" >&2; exit 1; }

bytes=$((512 * 1024 * 1024 / scale))
make_one_file_iso "$work/disc.iso" "$bytes"
export QUARNELL_CONFIG_DIR="$work/.config"

dd_s=$(time_command dd if="$work/disc.iso" of="$work/dd.iso" bs=64k)
rm -f "$work/dd.iso"
copy_s=$(time_command env QUARNELL_EMULATED_DRIVES="$work/disc.iso" "$qcli" "$work/copy.iso" -i 1)
cmp "$work/disc.iso" "$work/copy.iso" || { echo "the copy differs from the disc" >&2; exit 1; }
rm -f "$work/copy.iso"

cp_s=$(time_command cp "$work/disc.iso" "$work/cp.iso")
rm -f "$work/cp.iso"
drive=",media=cd-r,store=$work/cd.store"
burn_s=$(time_command env QUARNELL_EMULATED_DRIVES="$drive" "$qcli" "$work/disc.iso" -b 1)
"$emudisc" "$drive" dump iso "$work/burned.iso" >/dev/null
cmp -n "$(stat -c %s "$work/disc.iso")" "$work/disc.iso" "$work/burned.iso" ||
  { echo "the burned disc differs from the image" >&2; exit 1; }

mib=$((bytes / 1024 / 1024))
echo "disc of $mib MiB: dd bs=64k ${dd_s}s, qcli -i ${copy_s}s, ratio $(ratio "$copy_s" "$dd_s") (goal: 2.00 or less)"
echo "image of $mib MiB: cp ${cp_s}s, qcli -b onto a CD-R ${burn_s}s, ratio $(ratio "$burn_s" "$cp_s") (goal: 2.00 or less)"
