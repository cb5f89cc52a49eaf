#!/usr/bin/env bash
# Times qcli writing 100,000 small files as ISO 9660 + Rock Ridge + Joliet
# with a UDF bridge (-au -ar -aj) against `genisoimage -R -J -udf`, then
# extracting genisoimage's image with qcli -x against `7z x -tudf`, and
# prints both ratios (goal: 1.00 or less).
#
#   bench/udf_write.sh [SCALE] [WORK_FOLDER]
#
# SCALE divides the number of files for quick runs (100: 1,000 files).
# WORK_FOLDER (default: a new folder under ${TMPDIR:-/tmp}) is removed at the
# end unless KEEP_BENCH=1 is set. qcli is built in Release in build/.
set -euo pipefail

source "$(dirname "$0")/bench_setup.sh" qcli-udf-bench "$@"

build_release qcli
require_tools genisoimage 7z udfinfo
qcli=$top/build/bin/qcli
[[ -x $qcli ]] || { echo "qcli was not built" >&2; exit 1; }

files=$((100000 / scale))
(( files > 0 )) || files=1
per_folder=1000
mkdir -p "$work/tree"
for ((i = 0; i < files; i++)); do
  folder=$work/tree/folder$((i / per_folder))
  ((i % per_folder == 0)) && mkdir -p "$folder"
  printf 'file %d\n' "$i" >"$folder/small file $i.txt"
done

ratio() { awk -v a="$1" -v b="$2" -v what="$3" 'BEGIN { if (b > 0) printf "ratio %s: %.2f (goal: 1.00 or less)\n", what, a / b }'; }

sync
t0=$(now)
genisoimage -quiet -R -J -udf -o "$work/genisoimage.iso" "$work/tree" 2>/dev/null
sync
t1=$(now)
(cd "$work" && QUARNELL_CONFIG_DIR="$work/.config" "$qcli" qcli.iso -a tree -au -ar -aj </dev/null >"$work/qcli.log")
sync
t2=$(now)
grep -q "Creating 'qcli.iso': ok" "$work/qcli.log" || { tail -5 "$work/qcli.log" >&2; echo "the write failed" >&2; exit 1; }
udfinfo "$work/qcli.iso" 2>/dev/null | grep -q "numfiles=$files" || { echo "udfinfo does not count $files files" >&2; exit 1; }

mkdir -p "$work/x7z" "$work/xqcli"
sync
t3=$(now)
7z x -tudf -y -o"$work/x7z" "$work/genisoimage.iso" >/dev/null
sync
t4=$(now)
(cd "$work" && QUARNELL_CONFIG_DIR="$work/.config" "$qcli" genisoimage.iso -x xqcli </dev/null >"$work/extract.log")
sync
t5=$(now)
extracted=$(find "$work/xqcli" -type f | wc -l)
[[ $extracted -eq $files ]] || { echo "qcli -x gave $extracted of $files files" >&2; exit 1; }

gen_s=$(elapsed "$t0" "$t1")
qcli_s=$(elapsed "$t1" "$t2")
x7z_s=$(elapsed "$t3" "$t4")
xqcli_s=$(elapsed "$t4" "$t5")
echo "$files small files: genisoimage -R -J -udf ${gen_s}s, qcli -au -ar -aj ${qcli_s}s"
ratio "$qcli_s" "$gen_s" "qcli/genisoimage"
echo "extraction: 7z x -tudf ${x7z_s}s, qcli -x ${xqcli_s}s"
ratio "$xqcli_s" "$x7z_s" "qcli -x/7z"
