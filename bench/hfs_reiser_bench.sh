#!/usr/bin/env bash
# Times Marlow's HFS+ and ReiserFS readers (listing every folder and copying
# every file through the block stream, bench/ext_export) against sleuthkit and
# reiserfsprogs on the same volumes, in one run, and prints the ratios and
# the peak memory (GNU time -v).
#
#   bench/hfs_reiser_bench.sh [SCALE] [WORK_FOLDER]
#
# SCALE divides the sizes for quick runs: 1 (the default) makes an xorriso
# HFS+ volume of 100,000 files (1 to 4 KiB, 100 to a folder) and a 256 MiB
# ReiserFS volume filled by the kernel in the fixture VM
# (tests/support/fixture_vm/); 50 makes 2,000 files and a 64 MiB volume.
# HFS+: listing against `fls -r -f hfs`, export against `tsk_recover -f hfs`.
# ReiserFS: export against `dd` of the whole image, listing against
# `debugreiserfs -d`. WORK_FOLDER (default: a new folder under ${TMPDIR:-/tmp})
# is removed at the end unless KEEP_BENCH=1 is set.
set -euo pipefail

source "$(dirname "$0")/bench_setup.sh" hfs-reiser-bench "$@"

require_tools xorriso fls tsk_recover mkreiserfs debugreiserfs perl /usr/bin/time qemu-system-x86_64

build_release bench_ext_export
driver=$top/build/bench/bench_ext_export
[[ -x $driver ]] || { echo "bench_ext_export was not built" >&2; exit 1; }

# Peak resident memory of a command in KiB (GNU time -v), its output dropped.
peak_kib() {
  /usr/bin/time -v "$@" >/dev/null 2>"$work/time.log" || { tail -5 "$work/time.log" >&2; exit 1; }
  sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time.log"
}

# The Apple_HFS partition of an xorriso image, copied out.
carve_hfs() {
  perl -e '
    open(my $f, "<:raw", $ARGV[0]) or die; read($f, my $h, 32768);
    my $bs = unpack("n", substr($h, 2, 2));
    for my $e (1 .. 62) {
      my $p = substr($h, 512 * $e, 512);
      last if substr($p, 0, 2) ne "PM";
      my ($start, $count) = unpack("NN", substr($p, 8, 8));
      (my $type = substr($p, 48, 32)) =~ s/\0.*//s;
      next if $type ne "Apple_HFS";
      print $start * $bs, " ", $count * $bs, "\n"; exit;
    }' "$1"
}

files=$((100000 / scale))
echo "scale 1/$scale: HFS+ of $files files; work folder $work"
make_random_files "$work/tree" "$files" 4096
xorriso -as mkisofs -quiet -hfsplus -o "$work/hfs.iso" "$work/tree" 2>/dev/null
read -r start count < <(carve_hfs "$work/hfs.iso")
dd if="$work/hfs.iso" of="$work/hfs.img" iflag=skip_bytes,count_bytes skip="$start" count="$count" bs=1M status=none
rm -f "$work/hfs.iso"
cat "$work/hfs.img" >/dev/null

special=(-x AllocationFile -x ExtentsFile -x CatalogFile -x AttributesFile -x StartupFile)
rm -rf "$work/out-marlow" "$work/out-tsk"
tm=$(time_command "$driver" "$work/hfs.img" "$work/out-marlow" hfs)
diff -r "${special[@]}" "$work/tree" "$work/out-marlow" >/dev/null || { echo "HFS+ export differs from the tree" >&2; exit 1; }
tl=$(time_command fls -r -f hfs "$work/hfs.img")
tt=$(time_command tsk_recover -a -f hfs "$work/hfs.img" "$work/out-tsk")
rm -rf "$work/out-marlow" "$work/out-tsk"
mm=$(peak_kib "$driver" "$work/hfs.img" "$work/out-marlow" hfs)
mt=$(peak_kib tsk_recover -a -f hfs "$work/hfs.img" "$work/out-tsk")
printf 'HFS+ list+export %-7s marlow %7.2fs  fls %7.2fs  tsk_recover %7.2fs  marlow/tsk_recover %5.2f  peak KiB marlow %s tsk_recover %s\n' \
  "$files" "$tm" "$tl" "$tt" "$(ratio "$tm" "$tt")" "$mm" "$mt"
rm -rf "$work/out-marlow" "$work/out-tsk" "$work/hfs.img"

# ReiserFS: the kernel fills a fresh volume from a tree of large and small
# files (its journal takes 32 MiB of the volume).
mib=$((256 / scale < 64 ? 64 : 256 / scale))
budget=$((mib - 40))
large_mib=$((budget / 2 < 16 ? budget / 2 : 16))
rm -rf "$work/tree" && mkdir -p "$work/rtree"
make_random_files "$work/rtree/small" $((4000 / scale)) 16384
for i in $(seq 1 $((budget / 32 > 1 ? budget / 32 : 1))); do
  head -c $((large_mib << 20)) /dev/urandom >"$work/rtree/large$i.bin"
done
printf 'mkdir -p /mnt/r\nmount -t reiserfs /dev/vda /mnt/r\ncp -a /src/. /mnt/r/\numount /mnt/r\n' >"$work/job.sh"
truncate -s "${mib}M" "$work/reiser.img"
mkreiserfs -q -ff "$work/reiser.img" >/dev/null 2>&1
"$top/tests/support/fixture_vm/run_vm.sh" "$work/vm-cache" "bench $mib" "$work/job.sh" "$work/rtree" "$work/reiser.img"
cat "$work/reiser.img" >/dev/null
rm -rf "$work/out-marlow"
rm_=$(time_command "$driver" "$work/reiser.img" "$work/out-marlow" reiserfs)
diff -r -x .reiserfs_priv "$work/rtree" "$work/out-marlow" >/dev/null || { echo "ReiserFS export differs from the tree" >&2; exit 1; }
rd=$(time_command dd if="$work/reiser.img" of="$work/reiser.copy" bs=1M)
rl=$(time_command debugreiserfs -d "$work/reiser.img")
rm -rf "$work/out-marlow" "$work/reiser.copy"
rmm=$(peak_kib "$driver" "$work/reiser.img" "$work/out-marlow" reiserfs)
printf 'ReiserFS %3s MiB export marlow %7.2fs  dd %7.2fs  marlow/dd %5.2f  debugreiserfs -d %7.2fs  peak KiB marlow %s\n' \
  "$mib" "$rm_" "$rd" "$(ratio "$rm_" "$rd")" "$rl" "$rmm"
