#!/usr/bin/env bash
# Times Marlow's Ext and NTFS readers (bench/ext_export: list every folder,
# then list and copy every file through the block stream) against the tools
# that do the same, in one run, with each one's peak memory:
#   ext4: fls -r (list), debugfs rdump and tsk_recover -a (export);
#   NTFS: fls -r (list), tsk_recover -a and ntfs-3g + cp -a (export).
#
#   bench/run_volume_bench.sh [SCALE] [WORK_FOLDER]
#
# SCALE divides the sizes: 1 (the default) makes 2 GiB volumes holding 50,000
# files of 1 to 40 KiB, 100 to a folder; 10 makes 205 MiB volumes of 5,000
# files. The NTFS volume is filled through an ntfs-3g mount, which needs root.
# WORK_FOLDER (default: a new folder under ${TMPDIR:-/tmp}) is removed at the
# end unless KEEP_BENCH=1 is set. The driver is the Release build in build/.
set -euo pipefail

source "$(dirname "$0")/bench_setup.sh" volume-bench "$@"

require_tools mke2fs mkntfs ntfs-3g fls debugfs tsk_recover perl /usr/bin/time
[[ $(id -u) == 0 ]] || { echo "the NTFS volume is filled through a FUSE mount: run as root" >&2; exit 1; }

build_release bench_ext_export
driver=$top/build/bench/bench_ext_export

files=$((50000 / scale))
image_mib=$((2048 / scale))
echo "scale 1/$scale: $files files in ${image_mib} MiB volumes; work folder $work"
make_random_files "$work/tree" "$files" 40960

# Seconds and peak resident KiB of one command ("12.34 5678").
measure() {
  sync
  if ! /usr/bin/time -f '%e %M' -o "$work/time.txt" "$@" >"$work/last.log" 2>&1; then
    echo "failed: $*" >&2
    tail -5 "$work/last.log" >&2
    exit 1
  fi
  cat "$work/time.txt"
}
row() { printf '%-6s %-7s %-14s %8.2f s %9d KiB\n' "$1" "$2" "$3" "$4" "$5"; }

ext=$work/ext4.img
mke2fs -q -F -t ext4 -N $((files + 1000)) -d "$work/tree" "$ext" "${image_mib}M"
ntfs=$work/ntfs.img
truncate -s "${image_mib}M" "$ntfs"
mkntfs -F -Q -q "$ntfs" 2>/dev/null
mkdir -p "$work/mnt"
ntfs-3g "$ntfs" "$work/mnt"
cp -a "$work/tree/." "$work/mnt/"
umount "$work/mnt"
rm -rf "$work/tree"

for fs in ext4 ntfs; do
  image=$work/$fs.img
  # Every tool reads the image from the page cache.
  cat "$image" >/dev/null
  row "$fs" list marlow $(measure "$driver" "$image" "$work/none" list)
  row "$fs" list "fls -r" $(measure fls -r "$image")
  rm -rf "$work/out-"*
  row "$fs" export marlow $(measure "$driver" "$image" "$work/out-marlow")
  row "$fs" export tsk_recover $(measure tsk_recover -a "$image" "$work/out-tsk")
  if [[ $fs == ext4 ]]; then
    mkdir -p "$work/out-tool"
    row "$fs" export "debugfs rdump" $(measure debugfs -R "rdump / $work/out-tool" "$image")
  else
    mkdir -p "$work/out-tool"
    ntfs-3g -o ro "$image" "$work/mnt"
    row "$fs" export "ntfs-3g cp -a" $(measure cp -a "$work/mnt/." "$work/out-tool/")
    umount "$work/mnt"
  fi
  # The same files came out (system files and lost+found left aside).
  diff -r -x '$*' -x lost+found "$work/out-tool" "$work/out-marlow" >/dev/null || { echo "$fs exports differ" >&2; exit 1; }
done
