#!/usr/bin/env bash
# Times saving a DVD-sized tree as an ISO (qcli -ar, Rock Ridge and Joliet)
# against genisoimage -R -J on the same tree, and against genisoimage followed
# by a sync of its image: our save is on the disk before it takes its name,
# genisoimage leaves its image in dirty pages. The three take turns for
# BENCH_RUNS rounds (default 5) and the medians are printed with the ratios,
# and the user and system seconds of one run of each, so a machine whose disk
# is the limit shows it.
#
#   bench/iso_write_bench.sh [SCALE] [WORK_FOLDER]
#
# SCALE divides the sizes: 1 (the default) writes four files of 1 GiB (4 GiB,
# a single-layer DVD's worth); 4 writes four of 256 MiB.
set -euo pipefail

source "$(dirname "$0")/bench_setup.sh" iso-write-bench "$@"
require_tools genisoimage /usr/bin/time
build_release qcli
qcli=$top/build/bin/qcli
[[ -x $qcli ]] || { echo "qcli was not built" >&2; exit 1; }
export QUARNELL_CONFIG_DIR=$work/config

tree=$work/tree
mkdir -p "$tree"
for i in 1 2 3 4; do head -c $((1024 * 1024 * 1024 / scale)) /dev/urandom >"$tree/big$i.bin"; done
# Every run reads the tree from the page cache.
cat "$tree"/* >/dev/null

q=$(printf '%q' "$work/q.iso")
g=$(printf '%q' "$work/g.iso")
t=$(printf '%q' "$tree")
ours="rm -f $q && $(printf '%q' "$qcli") $q -ar -a $t/'*'"
theirs="rm -f $g && genisoimage -R -J -quiet -o $g $t"
synced="$theirs && sync $g"
read -r t_ours t_theirs t_synced < <(median_alternating "$ours" "$theirs" "$synced" | paste -sd' ')

cpu() { /usr/bin/time -f '%U %S' -o "$work/cpu" sh -c "$1" >/dev/null 2>&1 && awk '{ printf "%.2f", $1 + $2 }' "$work/cpu"; }
echo "four files of $((1024 / scale)) MiB, medians of ${BENCH_RUNS:-5} rounds"
printf '%-32s %8ss  cpu %6ss\n' "qcli" "$t_ours" "$(cpu "$ours")"
printf '%-32s %8ss  cpu %6ss  qcli/this %5s\n' "genisoimage" "$t_theirs" "$(cpu "$theirs")" "$(ratio "$t_ours" "$t_theirs")"
printf '%-32s %8ss  cpu %6ss  qcli/this %5s\n' "genisoimage + sync" "$t_synced" "$(cpu "$synced")" "$(ratio "$t_ours" "$t_synced")"
