#!/usr/bin/env bash
# One folder of 100,000 files in an ext4 image (mke2fs -d): the main
# window's ListFolder until the list is filled, sorted and painted once
# (offscreen), against the device manager enumerating the folder alone and
# against fls listing it. Prints the times, the ratios and peak memory.
#
#   bench/marlow_list_bench.sh [SCALE] [WORK_FOLDER]
#
# SCALE divides the 100,000 files. The driver is the Release build.
set -euo pipefail

source "$(dirname "$0")/bench_setup.sh" marlow-list "$@"

require_tools mke2fs sfdisk fls
build_release bench_marlow_list
driver=$top/build/bench/bench_marlow_list

count=$((100000 / scale))
echo "$count files in one folder; work folder $work"
make_marlow_folder_machine "$count"
root=$work/machine

MARLOW_CONFIG_DIR=$work/config "$driver" "$root" '\big' | tee "$work/driver.txt"
get() { awk -v k="$1" '$1 == k { print $2 }' "$work/driver.txt"; }

inode=$(fls -o 2048 "$work/disk.img" | awk -F'[ :\t]+' '$NF == "big" { print $2 }')
tf=$(time_command fls -o 2048 "$work/disk.img" "$inode")
listed=$(get list_seconds)
engine=$(get engine_seconds)
echo
echo "ListFolder (filled, sorted, painted): $listed s for $(get rows) rows (goal under 1 s)"
echo "device manager alone: $engine s; fls: $tf s"
echo "ListFolder / engine: $(ratio "$listed" "$engine") (goal within 3)   ListFolder / fls: $(ratio "$listed" "$tf")"
echo "peak memory: $(get peak_mb) MB"
