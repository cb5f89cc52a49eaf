#!/usr/bin/env bash
# Times an in-place add of one file to a UDF image of mkudffs against writing
# a new UDF image with the same file, in turns, and prints the medians and
# their ratio (ours in place / ours new; at most 3 meets the goal), with the
# syncs the in-place add made.
#
#   bench/inplace_udf_bench.sh [SCALE] [WORK_FOLDER]
#
# SCALE divides the added file: 1 (the default) adds 20 MiB, 4 adds 5 MiB.
# WORK_FOLDER (default: a new folder under ${TMPDIR:-/tmp}) is removed at the
# end unless KEEP_BENCH=1 is set. QCLI names a qcli already built (else
# a Release build in build/ is made).
set -euo pipefail

source "$(dirname "$0")/bench_setup.sh" inplace-udf-bench "$@"
require_tools mkudffs strace
[[ -n ${QCLI:-} ]] || build_release qcli
qcli=${QCLI:-$top/build/bin/qcli}
export QUARNELL_CONFIG_DIR=$work/config XDG_STATE_HOME=$work/state
rounds=9

head -c $((20 * 1024 * 1024 / scale)) /dev/urandom >"$work/big.bin"
# Room for the file inside the volume's partition.
head -c $((64 * 1024 * 1024)) /dev/zero >"$work/empty.img"
mkudffs --media-type=hd --udfrev=0x0150 --blocksize=2048 "$work/empty.img" >/dev/null

inplace=() fresh=()
for ((i = 0; i < rounds; i++)); do
  cp "$work/empty.img" "$work/u.img"
  inplace+=("$(time_command "$qcli" "$work/u.img" -a "$work/big.bin")")
  rm -f "$work/n.img"
  fresh+=("$(time_command "$qcli" "$work/n.img" -au+ -a "$work/big.bin")")
done
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
a=$(median "${inplace[@]}") b=$(median "${fresh[@]}")

cp "$work/empty.img" "$work/u.img"
strace -f -c -o "$work/syscalls.txt" -e trace=pwrite64,fdatasync,fsync "$qcli" "$work/u.img" -a "$work/big.bin" >/dev/null
syncs=$(awk '$NF == "fdatasync" || $NF == "fsync" { n += $4 } END { print n + 0 }' "$work/syscalls.txt")

echo "added file: $(( $(stat -c %s "$work/big.bin") / 1024 / 1024 )) MiB, $rounds rounds, medians"
echo "in place into the mkudffs image: ${a} s ($syncs syncs)"
echo "new UDF image:                   ${b} s"
echo "ratio: $(ratio "$a" "$b")"
