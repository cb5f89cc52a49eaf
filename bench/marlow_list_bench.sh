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
mkdir -p "$work/tree/big"
(cd "$work/tree/big" && seq -f 'file%06g.txt' 1 "$count" | xargs touch)
megabytes=$(( count / 1000 * 2 + 64 ))
mke2fs -q -F -t ext4 -N $((count + 1000)) -d "$work/tree" "$work/ext.img" "${megabytes}M"
truncate -s $(( (megabytes + 2) * 1024 * 1024 )) "$work/disk.img"
printf 'label: dos\nstart=2048, type=83\n' | sfdisk -q "$work/disk.img"
dd if="$work/ext.img" of="$work/disk.img" bs=512 seek=2048 conv=notrunc,sparse status=none
rm -f "$work/ext.img"

# A made-up machine whose only disk is the image.
root=$work/machine
mkdir -p "$root/sys/block/sda/device" "$root/dev" "$root/proc/self" "$work/config"
: > "$root/proc/self/mountinfo"
echo $(( $(stat -c %s "$work/disk.img") / 512 )) > "$root/sys/block/sda/size"
echo 8:0 > "$root/sys/block/sda/dev"
echo 0 > "$root/sys/block/sda/removable"
ln -sf "$work/disk.img" "$root/dev/sda"
cat "$work/disk.img" >/dev/null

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
