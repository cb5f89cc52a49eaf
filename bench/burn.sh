#!/usr/bin/env bash
# Times qcli -b burning a 1 GiB ISO onto an emulated DVD-R whose disc lives in
# a store file, against `cat IMAGE > copy` on the same file system, and prints
# the ratio (goal: within 1.5).
#
#   bench/burn.sh [SCALE] [WORK_FOLDER]
#
# SCALE divides the size for quick runs (100: about 10 MiB). WORK_FOLDER
# (default: a new folder under ${TMPDIR:-/tmp}) is removed at the end unless
# KEEP_BENCH=1 is set. qcli is built in Release in build/.
set -euo pipefail

source "$(dirname "$0")/bench_setup.sh" qcli-burn-bench "$@"

require_tools xorriso
build_release qcli
qcli=$top/build/bin/qcli
[[ -x $qcli ]] || { echo "qcli was not built" >&2; exit 1; }

bytes=$((1024 * 1024 * 1024 / scale))
make_one_file_iso "$work/image.iso" "$bytes"

sync
t0=$(now)
cat "$work/image.iso" >"$work/copy.iso"
sync
t1=$(now)
rm -f "$work/copy.iso"
QUARNELL_EMULATED_DRIVES=",media=dvd-r,store=$work/disc.store" QUARNELL_CONFIG_DIR="$work/.config" \
  "$qcli" "$work/image.iso" -b 1 </dev/null >"$work/qcli.log"
sync
t2=$(now)
grep -q "OK" "$work/qcli.log" || { cat "$work/qcli.log" >&2; echo "the burn failed" >&2; exit 1; }

cat_s=$(elapsed "$t0" "$t1")
qcli_s=$(elapsed "$t1" "$t2")
echo "image of $((bytes / 1024 / 1024)) MiB: cat ${cat_s}s, qcli -b to an emulated DVD-R ${qcli_s}s"
awk -v a="$qcli_s" -v b="$cat_s" 'BEGIN { if (b > 0) printf "ratio qcli/cat: %.2f (goal: 1.50 or less)\n", a / b }'
