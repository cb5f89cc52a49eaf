#!/usr/bin/env bash
# Times qcli -i copying an emulated disc of 1 GiB against dd bs=64k copying the
# disc's own file (the floor), and prints the ratio (goal: within 1.5).
#
#   bench/disc_copy_bench.sh [SCALE] [WORK_FOLDER]
#
# SCALE divides the size for quick runs (100: about 10 MiB). WORK_FOLDER
# (default: a new folder under ${TMPDIR:-/tmp}) is removed at the end unless
# KEEP_BENCH=1 is set. qcli is built in Release in build/.
set -euo pipefail

source "$(dirname "$0")/bench_setup.sh" qcli-copy-bench "$@"

require_tools xorriso
build_release qcli
qcli=$top/build/bin/qcli
[[ -x $qcli ]] || { echo "qcli was not built" >&2; exit 1; }

bytes=$((1024 * 1024 * 1024 / scale))
make_one_file_iso "$work/disc.iso" "$bytes"

sync
t0=$(now)
dd if="$work/disc.iso" of="$work/dd.iso" bs=64k status=none
sync
t1=$(now)
rm -f "$work/dd.iso"
QUARNELL_EMULATED_DRIVES="$work/disc.iso" QUARNELL_CONFIG_DIR="$work/.config" \
  "$qcli" "$work/copy.iso" -i 1 </dev/null >"$work/qcli.log"
sync
t2=$(now)
cmp "$work/disc.iso" "$work/copy.iso" || { echo "the copy differs from the disc" >&2; exit 1; }

dd_s=$(elapsed "$t0" "$t1")
qcli_s=$(elapsed "$t1" "$t2")
echo "disc of $((bytes / 1024 / 1024)) MiB: dd bs=64k ${dd_s}s, qcli -i ${qcli_s}s"
awk -v a="$qcli_s" -v b="$dd_s" 'BEGIN { if (b > 0) printf "ratio qcli/dd: %.2f (goal: 1.50 or less)\n", a / b }'
