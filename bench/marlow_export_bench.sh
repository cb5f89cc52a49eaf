#!/usr/bin/env bash
# Times Marlow's export engine (bench/marlow_export: the device manager, the
# readers and TExportFile, structure kept) against the existing tools on
# the same volumes, in one run, and prints the ratios:
#   - 50,000 files and two of 200 MiB from ext4, against debugfs rdump and
#     tsk_recover -a, in turns (BENCH_RUNS rounds, default 5; medians);
#   - 50,000 files from FAT32, against mcopy -s and tsk_recover -a;
#   - 50,000 files from NTFS, against tsk_recover -a;
#   - one 2 GiB file from ext4, against icat.
# Each volume lies in a GPT disk image (sgdisk) at sector 2048.
#
#   bench/marlow_export_bench.sh [SCALE] [WORK_FOLDER]
#
# SCALE divides the counts and sizes for quick runs (50: 1,000 files and a
# 40 MiB file). STEPS names the volumes to run (default "ext4 fat32 ntfs
# big"). The goal: no slower than tsk_recover, and within 1.5 times the
# fastest peer; for ext4, ahead of debugfs.
set -euo pipefail

source "$(dirname "$0")/bench_setup.sh" marlow-export-bench "$@"

require_tools mke2fs debugfs mkfs.fat mcopy mkntfs ntfs-3g sgdisk tsk_recover icat fls perl
# BENCH_DRIVER names an already built driver (another Release tree's).
if [[ -n ${BENCH_DRIVER:-} ]]; then
  driver=$BENCH_DRIVER
else
  build_release bench_marlow_export
  driver=$top/build/bench/bench_marlow_export
fi

files=$((50000 / scale))
big_mib=$((2048 / scale))
start=2048
offset=$((start * 512))

# The volume image $2 placed in a new GPT disk $1 with a partition of type $3.
make_disk() {
  local disk=$1 volume=$2 type=$3 mib
  mib=$(( ($(stat -c %s "$volume") + 1048575) / 1048576 ))
  truncate -s $(( (mib + 2) * 1048576 )) "$disk"
  sgdisk -o -n 1:$start:+${mib}M -t 1:$type "$disk" >/dev/null
  dd if="$volume" of="$disk" bs=1M seek=1 conv=notrunc,sparse status=none
  rm -f "$volume"
  cat "$disk" >/dev/null
}

report() {  # label, ours, then pairs of peer name and seconds
  local label=$1 ours=$2 best="" line
  shift 2
  line=$(printf '%-22s marlow %8.2fs' "$label" "$ours")
  while (($#)); do
    line+=$(printf '  %s %8.2fs (x%s)' "$1" "$2" "$(ratio "$ours" "$2")")
    best=${best:-$2}; best=$(min "$best" "$2")
    shift 2
  done
  echo "$line  marlow/fastest $(ratio "$ours" "$best")"
}

same_files() { diff -r "$1" "$2" >/dev/null || { echo "exports differ: $1 $2" >&2; exit 1; }; }

echo "scale 1/$scale: $files files per volume, one ${big_mib} MiB file; work folder $work"
make_random_files "$work/tree" "$files" 24576
tree_mib=$(( $(du -sm "$work/tree" | cut -f1) * 2 + 64 ))

# Times each "OUTPUT_FOLDER|COMMAND" pair in turn, round after round
# (BENCH_RUNS rounds, default 5), so a shared machine's load falls on all of
# them alike; the folder is emptied before each run, outside the timing (a
# gigabyte per run and tool would not fit kept). Prints each median on a line.
median_turns() {
  local rounds=${BENCH_RUNS:-5} round i
  local -a times
  for ((round = 0; round < rounds; round++)); do
    for ((i = 1; i <= $#; i++)); do
      local pair=${!i} t
      rm -rf "${pair%%|*}"
      t=$(time_command sh -c "${pair#*|}") || exit 1
      times[i]+="$t "
    done
  done
  for ((i = 1; i <= $#; i++)); do
    # shellcheck disable=SC2086
    printf '%s\n' ${times[i]} | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
  done
}

steps=" ${STEPS:-ext4 fat32 ntfs big} "

if [[ $steps == *" ext4 "* ]]; then
  mkdir -p "$work/tree/big"
  for n in 1 2; do head -c $((200 * 1048576 / scale)) /dev/urandom >"$work/tree/big/part$n.bin"; done
  ext_mib=$(( $(du -sm "$work/tree" | cut -f1) * 2 + 64 ))
  mke2fs -q -F -t ext4 -d "$work/tree" "$work/ext.img" "${ext_mib}M"
  rm -rf "$work/tree/big"
  make_disk "$work/ext-disk.img" "$work/ext.img" 8300
  times=$(median_turns \
    "$work/ours-ext|'$driver' '$work/ext-disk.img' $start '$work/ours-ext'" \
    "$work/debugfs|mkdir '$work/debugfs' && debugfs -R 'rdump / $work/debugfs' '$work/ext-disk.img?offset=$offset'" \
    "$work/tsk-ext|tsk_recover -a -o $start '$work/ext-disk.img' '$work/tsk-ext'") || exit 1
  read -r t_ours t_debugfs t_tsk <<<"$(echo $times)"
  rm -rf "$work/debugfs/lost+found"
  same_files "$work/debugfs" "$work/ours-ext"
  report "ext4 $files+2 files" "$t_ours" debugfs "$t_debugfs" tsk_recover "$t_tsk"
  rm -rf "$work/debugfs" "$work/ours-ext" "$work/tsk-ext" "$work/ext-disk.img"
fi

# FAT32
if [[ $steps == *" fat32 "* ]]; then
  truncate -s "${tree_mib}M" "$work/fat.img"
  mkfs.fat -F 32 "$work/fat.img" >/dev/null
  mcopy -s -i "$work/fat.img" "$work/tree"/* ::/
  make_disk "$work/fat-disk.img" "$work/fat.img" 0700
  mkdir -p "$work/mcopy"
  t_ours=$(time_command "$driver" "$work/fat-disk.img" $start "$work/ours-fat")
  t_mcopy=$(time_command mcopy -s -n -i "$work/fat-disk.img@@$offset" "::/*" "$work/mcopy/")
  t_tsk=$(time_command tsk_recover -a -o $start "$work/fat-disk.img" "$work/tsk-fat")
  same_files "$work/mcopy" "$work/ours-fat"
  report "fat32 $files files" "$t_ours" mcopy "$t_mcopy" tsk_recover "$t_tsk"
  rm -rf "$work/mcopy" "$work/ours-fat" "$work/tsk-fat" "$work/fat-disk.img"
fi

# NTFS
if [[ $steps == *" ntfs "* ]]; then
  truncate -s "${tree_mib}M" "$work/ntfs.img"
  mkntfs -F -Q -q "$work/ntfs.img" >/dev/null 2>&1
  mkdir -p "$work/mnt"
  ntfs-3g "$work/ntfs.img" "$work/mnt"
  cp -r "$work/tree"/. "$work/mnt/"
  umount "$work/mnt"
  make_disk "$work/ntfs-disk.img" "$work/ntfs.img" 0700
  t_ours=$(time_command "$driver" "$work/ntfs-disk.img" $start "$work/ours-ntfs")
  t_tsk=$(time_command tsk_recover -a -o $start "$work/ntfs-disk.img" "$work/tsk-ntfs")
  same_files "$work/tree" "$work/ours-ntfs"
  report "ntfs $files files" "$t_ours" tsk_recover "$t_tsk"
  rm -rf "$work/ours-ntfs" "$work/tsk-ntfs" "$work/ntfs-disk.img" "$work/tree"
fi

# One large file
if [[ $steps == *" big "* ]]; then
  mkdir -p "$work/big"
  head -c $((big_mib * 1048576)) /dev/urandom >"$work/big/big.bin"
  mke2fs -q -F -t ext4 -d "$work/big" "$work/big.img" "$((big_mib + big_mib / 10 + 64))M"
  rm -rf "$work/big"
  make_disk "$work/big-disk.img" "$work/big.img" 8300
  inode=$(fls -o $start "$work/big-disk.img" | awk -F'\t' '$2 == "big.bin" {split($1, a, " "); print a[2]}' | tr -d ':')
  t_ours=$(time_command "$driver" "$work/big-disk.img" $start "$work/ours-big" big.bin)
  sync; s=$(now); icat -o $start "$work/big-disk.img" "$inode" >"$work/icat.bin"; sync; t_icat=$(elapsed "$s" "$(now)")
  cmp -s "$work/icat.bin" "$work/ours-big/big.bin" || { echo "large file differs" >&2; exit 1; }
  report "ext4 ${big_mib} MiB file" "$t_ours" icat "$t_icat"
fi
