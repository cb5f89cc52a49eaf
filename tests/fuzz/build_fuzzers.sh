#!/usr/bin/env bash
# Builds the libFuzzer targets with clang-14 (AddressSanitizer and
# UndefinedBehaviorSanitizer) into build-fuzz/, and makes their seed corpora
# from small images that xorriso and genisoimage write now.
#   tests/fuzz/build_fuzzers.sh            build and seed
#   tests/fuzz/build_fuzzers.sh run [secs [target...]]
#        also run the targets (default all, 300 s); the whole-image targets
#        take two processes each, the others one
set -euo pipefail
top="$(cd "$(dirname "$0")/../.." && pwd)"
out="$top/build-fuzz"
CC=clang-14 CXX=clang++-14 cmake -S "$top" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUARNELL_FUZZ=ON -DQUARNELL_TESTS=OFF >/dev/null
cmake --build "$out" -j 8 --target fuzz_iso_open fuzz_iso_patch fuzz_containers fuzz_el_torito fuzz_rock_ridge fuzz_cue fuzz_partitions fuzz_ext2
cmake --build "$out" -j 8 --target fuzz_ntfs fuzz_ntfs_parts

seeds="$out/seeds"
rm -rf "$seeds"
mkdir -p "$seeds"/{src,iso_open,iso_patch,containers,el_torito,rock_ridge,cue,partitions,ext2}
src="$seeds/src"
mkdir -p "$src/dir/deeper" "$src/1/2/3/4/5/6/7/8/9/10"
printf 'relocated\n' >"$src/1/2/3/4/5/6/7/8/9/10/f"
printf 'hello\n' >"$src/a.txt"
printf 'x%.0s' $(seq 1 3000) >"$src/dir/b.dat"
printf 'deep\n' >"$src/dir/deeper/$(printf 'n%.0s' $(seq 1 120)).txt"
ln -s ../a.txt "$src/dir/link"
head -c 2048 /dev/zero >"$src/boot.img"
mk() { "$@" >/dev/null 2>&1; }
mk xorriso -as mkisofs -no-pad -R -J -o "$seeds/iso_open/rr_joliet.iso" "$src"
mk xorriso -as mkisofs -no-pad -R -J -b boot.img -no-emul-boot -boot-info-table -o "$seeds/iso_open/boot.iso" "$src"
mk genisoimage -quiet -no-pad -r -o "$seeds/iso_open/genisoimage_rr.iso" "$src"
# genisoimage moves the deep branch to RR_MOVED (CL, PL and RE entries).
mk genisoimage -quiet -no-pad -r -J -b boot.img -c boot.cat -no-emul-boot -boot-info-table \
  -o "$seeds/iso_open/genisoimage_boot_moved.iso" "$src"
mk genisoimage -quiet -no-pad -J -iso-level 1 -o "$seeds/iso_open/plain_joliet.iso" "$src"
# A raw 2352-byte-per-sector copy of one image stands in for a BIN file.
python3 - "$seeds/iso_open/rr_joliet.iso" "$seeds/containers/raw.bin" <<'PY'
import sys
data = open(sys.argv[1], 'rb').read()
with open(sys.argv[2], 'wb') as out:
    for i in range(0, len(data), 2048):
        out.write(b'\x00' + b'\xff' * 10 + b'\x00' + bytes(4) + data[i:i + 2048] + bytes(288))
PY
cp "$seeds/iso_open/"*.iso "$seeds/containers/"
# The boot record (sector 17) and catalog of the bootable image, one after the other.
python3 - "$seeds/iso_open/boot.iso" "$seeds/el_torito/record_catalog" <<'PY'
import sys, struct
data = open(sys.argv[1], 'rb').read()
record = data[17 * 2048:18 * 2048]
catalog = struct.unpack('<I', record[71:75])[0]
loader = struct.unpack('<I', data[catalog * 2048 + 40:catalog * 2048 + 44])[0]
open(sys.argv[2], 'wb').write(record + data[catalog * 2048:(catalog + 1) * 2048] + data[loader * 2048:(loader + 1) * 2048])
PY
# The root directory extent of the Rock Ridge images, and the images themselves.
for iso in rr_joliet genisoimage_rr; do
  python3 - "$seeds/iso_open/$iso.iso" "$seeds/rock_ridge/$iso.dir" <<'PY'
import sys, struct
data = open(sys.argv[1], 'rb').read()
root = data[16 * 2048 + 156:16 * 2048 + 190]
extent, size = struct.unpack('<I', root[2:6])[0], struct.unpack('<I', root[10:14])[0]
open(sys.argv[2], 'wb').write(data[extent * 2048:extent * 2048 + size])
PY
done
printf 'FILE "track.bin" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n    PREGAP 00:02:00\n    INDEX 00 00:00:20\n    INDEX 01 00:00:30\n' >"$seeds/cue/two_tracks.cue"
printf 'REM SESSION 01\nFILE "track.bin" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\nREM SESSION 02\n  TRACK 02 MODE1/2048\n    INDEX 01 00:00:10\n' >"$seeds/cue/sessions.cue"
# Patches of the bootable image (offset, length, bytes): none, and the root
# record's length byte cleared.
printf '\0\0\0\0\0' >"$seeds/iso_patch/none"
printf '\x9c\x80\0\0\x01\0' >"$seeds/iso_patch/root_length"
# Disks for the partition readers: 8 settings bytes (0: 512-byte sectors, no
# claimed extra size) and then the image.
disk_seed() { { head -c 8 /dev/zero; cat "$1"; } >"$seeds/partitions/$2"; rm -f "$1"; }
img="$seeds/disk.img"
truncate -s 3M "$img"
printf 'label: dos\n,256KiB,83\n,256KiB,7\n,,E\n,256KiB,83\n,256KiB,c\n,256KiB,83\n' | sfdisk -q "$img" && disk_seed "$img" mbr_logicals
truncate -s 3M "$img"
printf 'label: gpt\nsize=512KiB, type=L, name=root\nsize=1MiB, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\n' | sfdisk -q "$img"
mkfs.fat -F 12 --offset 3072 "$img" 1024 >/dev/null 2>&1 && disk_seed "$img" gpt_fat
truncate -s 2M "$img"
mkfs.fat -F 12 -h 63 --offset 63 "$img" 1024 >/dev/null 2>&1 && disk_seed "$img" lost_fat12
# Small Ext volumes of the same tree (the links and the deep branch included).
mk mke2fs -q -F -t ext2 -d "$src" "$seeds/ext2/ext2.img" 1M
mk mke2fs -q -F -t ext2 -O ^filetype -d "$src" "$seeds/ext2/ext2_nofiletype.img" 1M
mk mke2fs -q -F -t ext4 -O ^has_journal -d "$src" "$seeds/ext2/ext4.img" 2M
# Small NTFS volumes (mkntfs, files copied in by ntfscp), and their records,
# an index root and a compressed unit as inputs of the parsers (first byte:
# which parser).
mkdir -p "$seeds"/ntfs "$seeds"/ntfs_parts
for cluster in 512 4096; do
  v="$seeds/ntfs/ntfs_$cluster.img"
  truncate -s 2M "$v" && mk mkntfs -F -Q -q -c "$cluster" "$v"
  mk ntfscp "$v" "$src/a.txt" a.txt
  mk ntfscp "$v" "$src/dir/b.dat" b.dat
  for r in 0 5 64; do
    { printf '\x00'; dd if="$v" bs=1024 skip=$(( $(ntfsinfo -m "$v" 2>/dev/null | sed -n 's/.*FILE_MFT: //p') * cluster / 1024 + r )) count=1 status=none; } >"$seeds/ntfs_parts/record_${cluster}_$r"
  done
done
printf '\x03\x03\xb0\x00abc\x0f\x00\x20' >"$seeds/ntfs_parts/lznt1_unit"
rm -rf "$src"

if [[ "${1:-}" == run ]]; then
  secs="${2:-300}"
  shift $(( $# < 2 ? $# : 2 ))
  targets=("$@")
  default_targets=1; (( ${#targets[@]} )) && default_targets=0
  (( ${#targets[@]} )) || targets=(iso_open iso_patch containers el_torito rock_ridge cue partitions ext2)
  (( default_targets )) && targets+=(ntfs ntfs_parts)
  export QUARNELL_FUZZ_BASE="$seeds/iso_open/genisoimage_boot_moved.iso"
  # A fault is kept as a crash-*, timeout-* or oom-* file in findings/<target>
  # and the run goes on.
  for t in "${targets[@]}"; do
    mkdir -p "$out/corpus/$t" "$out/findings/$t"
    jobs=1
    [[ $t == iso_open || $t == iso_patch ]] && jobs=2
    dict=()
    [[ $t != cue && $t != partitions && $t != ext2 ]] && dict=(-dict="$top/tests/fuzz/iso.dict")
    [[ $t == ntfs || $t == ntfs_parts ]] && dict=()
    ( cd "$out/findings/$t" && "$out/bin/fuzz_$t" -max_total_time="$secs" -rss_limit_mb=2048 -timeout=10 \
        "${dict[@]}" -fork=$jobs -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
        "$out/corpus/$t" "$seeds/$t" >"$out/findings/$t.log" 2>&1 ) &
  done
  wait
fi
