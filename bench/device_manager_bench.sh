#!/usr/bin/env bash
# Times exporting every file of the four volumes of the device manager's
# test disk (ext4, FAT32, exFAT, NTFS; tests/marlow/devices/four_volume_disk.sh)
# through the manager and TBlockFileStream, through the readers directly,
# and with tsk_recover -o START, in one run, and prints the ratios.
#
#   bench/device_manager_bench.sh [SCALE] [WORK_FOLDER]
#
# SCALE divides the 50,000 small files each volume gets (1 to 300 lines,
# 100 to a folder); 50 makes 1,000 a volume. Each way runs twice in turn and
# the faster run counts. Needs root (the exFAT and NTFS
# volumes are filled through FUSE mounts). The driver is the Release build.
set -euo pipefail

source "$(dirname "$0")/bench_setup.sh" device-bench "$@"

require_tools sgdisk mke2fs mkfs.fat mcopy mkfs.exfat mount.exfat-fuse mkntfs ntfs-3g tsk_recover perl
build_release bench_device_export
driver=$top/build/bench/bench_device_export

files=$((50000 / scale))
echo "scale 1/$scale: $files files a volume; work folder $work"
bash "$top/tests/marlow/devices/four_volume_disk.sh" "$work/disk" "$files" >/dev/null
image=$work/disk/disk.img
read -r -a starts < "$work/disk/starts"
cat "$image" >/dev/null

# On a shared machine one run is noisy: each way runs twice, in turn, and
# the faster run counts.
run() {  # way, sector, output folder
  rm -rf "$3"
  if [[ $1 == tsk ]]; then time_command tsk_recover -a -o "$2" "$image" "$3"
  else time_command "$driver" "$1" "$image" "$2" "$3"; fi
}
names=(ext4 FAT32 exFAT NTFS)
for i in 0 1 2 3; do
  s=${starts[$i]}
  tm=$(run manager "$s" "$work/out-manager"); td=$(run direct "$s" "$work/out-direct"); tt=$(run tsk "$s" "$work/out-tsk")
  tm=$(min "$tm" "$(run manager "$s" "$work/out-manager")")
  td=$(min "$td" "$(run direct "$s" "$work/out-direct")")
  tt=$(min "$tt" "$(run tsk "$s" "$work/out-tsk")")
  diff -r "$work/out-direct" "$work/out-manager" >/dev/null || { echo "${names[$i]}: exports differ" >&2; exit 1; }
  diff -r "$work/out-manager/many" "$work/out-tsk/many" >/dev/null || { echo "${names[$i]}: not as tsk_recover" >&2; exit 1; }
  printf '%-6s manager %7.2fs  direct %7.2fs  tsk_recover %7.2fs  manager/tsk %5.2f  manager/direct %5.2f\n' \
    "${names[$i]}" "$tm" "$td" "$tt" "$(ratio "$tm" "$tt")" "$(ratio "$tm" "$td")"
done
