#!/usr/bin/env bash
# Times exporting every file of one ext4 image through the device manager:
# from the plain image, from RAID 0 over 2 members, RAID 5 over 3 and that
# RAID 5 with a member missing (all laid with Linux 0.90 superblocks by
# bench/raid_lay.pl), and with tsk_recover from the plain image, in one run;
# prints the ratios to the plain image.
#
#   bench/raid_bench.sh [SCALE] [WORK_FOLDER]
#
# SCALE divides the 50,000 files (1 KiB to 40 KiB, about 1 GiB); 50 makes
# 1,000. Each way runs twice in turn and the faster run counts.
set -euo pipefail

source "$(dirname "$0")/bench_setup.sh" raid-bench "$@"

require_tools mke2fs mdadm tsk_recover perl
build_release bench_device_export
driver=$top/build/bench/bench_device_export

files=$((50000 / scale))
echo "scale 1/$scale: $files files; work folder $work"
make_random_files "$work/tree" "$files" 40960
kib=$(du -sk "$work/tree" | cut -f1)
image=$work/plain.img
mke2fs -q -F -t ext4 -b 4096 -N $((files + 1000)) -d "$work/tree" "$image" "$((kib * 13 / 10 + 65536))K"
rm -rf "$work/tree"
perl "$top/bench/raid_lay.pl" 0 64 "$image" "$work/r0-a" "$work/r0-b"
perl "$top/bench/raid_lay.pl" 5 64 "$image" "$work/r5-a" "$work/r5-b" "$work/r5-c"
for m in "$work"/r0-* "$work"/r5-*; do
  mdadm --examine "$m" >"$work/examine.log" 2>&1 || { echo "mdadm rejects $m:" >&2; cat "$work/examine.log" >&2; exit 1; }
done
cat "$image" "$work"/r0-* "$work"/r5-* >/dev/null

run() {  # way, output folder
  rm -rf "$2"
  case $1 in
    plain) time_command "$driver" manager "$image" 0 "$2" ;;
    raid0) time_command "$driver" raid "$2" "$work/r0-a" "$work/r0-b" ;;
    raid5) time_command "$driver" raid "$2" "$work/r5-a" "$work/r5-b" "$work/r5-c" ;;
    degraded) time_command "$driver" raid "$2" "$work/r5-a" "$work/r5-c" ;;
    tsk) time_command tsk_recover -a "$image" "$2" ;;
  esac
}
declare -A best
for way in plain raid0 raid5 degraded tsk; do best[$way]=$(run "$way" "$work/out-$way"); done
for way in plain raid0 raid5 degraded tsk; do best[$way]=$(min "${best[$way]}" "$(run "$way" "$work/out-$way")"); done
for way in raid0 raid5 degraded; do
  diff -r "$work/out-plain" "$work/out-$way" >/dev/null || { echo "$way: export differs from the plain image" >&2; exit 1; }
done
diff -r "$work/out-plain" "$work/out-tsk" -x lost+found >/dev/null || { echo "plain: not as tsk_recover" >&2; exit 1; }
printf 'plain %7.2fs  tsk_recover %7.2fs  plain/tsk %5.2f\n' "${best[plain]}" "${best[tsk]}" "$(ratio "${best[plain]}" "${best[tsk]}")"
for way in raid0 raid5 degraded; do
  printf '%-8s %7.2fs  %s/plain %5.2f\n' "$way" "${best[$way]}" "$way" "$(ratio "${best[$way]}" "${best[plain]}")"
done
