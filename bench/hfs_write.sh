#!/usr/bin/env bash
# Times qcli -ah+ writing 100,000 small files in 100 folders against
# `xorriso -as mkisofs -hfsplus` on the same tree, then qcli -x extracting
# qcli's image against `7z x -thfs`, and prints both ratios (goal: qcli no
# slower, ratio 1.00 or less).
#
#   bench/hfs_write.sh [SCALE] [WORK_FOLDER]
#
# SCALE divides the number of files for quick runs (100: 1,000 files).
# WORK_FOLDER (default: a new folder under ${TMPDIR:-/tmp}) is removed at the
# end unless KEEP_BENCH=1 is set. qcli is built in Release in build/.
set -euo pipefail

source "$(dirname "$0")/bench_setup.sh" qcli-hfs-bench "$@"

require_tools xorriso 7z
build_release qcli
qcli=$top/build/bin/qcli
[[ -x $qcli ]] || { echo "qcli was not built" >&2; exit 1; }

files=$((100000 / scale))
folders=100
per=$(((files + folders - 1) / folders))
mkdir -p "$work/tree"
for ((f = 0; f < folders; f++)); do
  dir=$work/tree/folder$f
  mkdir -p "$dir"
  (cd "$dir" && seq -f "small file %05g.txt" 1 "$per" | while read -r name; do echo "$name" >"$name"; done)
done

sync
t0=$(now)
xorriso -as mkisofs -quiet -hfsplus -o "$work/xorriso.iso" "$work/tree" 2>/dev/null
sync
t1=$(now)
(cd "$work" && QUARNELL_CONFIG_DIR="$work/.config" "$qcli" ours.iso -ah+ -a 'tree/*' </dev/null >"$work/write.log")
sync
t2=$(now)
grep -q "ok" "$work/write.log" || { tail "$work/write.log" >&2; echo "the write failed" >&2; exit 1; }

7z x -thfs -y -o"$work/7z" "$work/ours.iso" >/dev/null
sync
t3=$(now)
(cd "$work" && QUARNELL_CONFIG_DIR="$work/.config" "$qcli" ours.iso -x extracted </dev/null >"$work/extract.log")
sync
t4=$(now)

write_x=$(elapsed "$t0" "$t1")
write_q=$(elapsed "$t1" "$t2")
read_7z=$(elapsed "$t2" "$t3")
read_q=$(elapsed "$t3" "$t4")
echo "$((folders * per)) files: xorriso -hfsplus ${write_x}s, qcli -ah+ ${write_q}s"
awk -v a="$write_q" -v b="$write_x" 'BEGIN { if (b > 0) printf "write ratio qcli/xorriso: %.2f (goal: 1.00 or less)\n", a / b }'
echo "extraction: 7z x -thfs ${read_7z}s, qcli -x ${read_q}s"
awk -v a="$read_q" -v b="$read_7z" 'BEGIN { if (b > 0) printf "extract ratio qcli/7z: %.2f (goal: 1.00 or less)\n", a / b }'
