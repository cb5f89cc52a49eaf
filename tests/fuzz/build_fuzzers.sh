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
cmake --build "$out" -j 8 --target fuzz_iso_open fuzz_iso_patch fuzz_containers fuzz_el_torito fuzz_rock_ridge fuzz_zisofs fuzz_partition_table fuzz_cue

seeds="$out/seeds"
rm -rf "$seeds"
mkdir -p "$seeds"/{src,iso_open,iso_patch,containers,el_torito,rock_ridge,zisofs,partition_table,cue}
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
# A zisofs file's stored bytes behind the body of its ZF entry.
seq 1 20000 >"$src/z.txt"
xorriso -outdev "$seeds/z.iso" -map "$src/z.txt" /z.txt -set_filter_r --zisofs / -- -commit >/dev/null 2>&1
python3 - "$seeds/z.iso" "$seeds/zisofs/z.bin" <<'PY'
import sys, struct
data = open(sys.argv[1], 'rb').read()
root = data[16 * 2048 + 156:16 * 2048 + 190]
extent, size = struct.unpack('<I', root[2:6])[0], struct.unpack('<I', root[10:14])[0]
at = extent * 2048
while at < extent * 2048 + size and data[at]:
    record = data[at:at + data[at]]
    zf = record.find(b'ZF')
    if zf >= 0:
        start, length = struct.unpack('<I', record[2:6])[0], struct.unpack('<I', record[10:14])[0]
        open(sys.argv[2], 'wb').write(record[zf + 4:zf + 16] + data[start * 2048:start * 2048 + length])
    at += data[at]
PY
rm -f "$seeds/z.iso"
# The system area of a hybrid image with an appended partition.
head -c 4096 /dev/zero >"$src/part.img"
xorriso -as mkisofs -quiet -append_partition 2 0xef "$src/part.img" -o "$seeds/p.iso" "$src/part.img" 2>/dev/null
head -c 1024 "$seeds/p.iso" >"$seeds/partition_table/mbr"
rm -f "$seeds/p.iso"
printf 'FILE "track.bin" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n    PREGAP 00:02:00\n    INDEX 00 00:00:20\n    INDEX 01 00:00:30\n' >"$seeds/cue/two_tracks.cue"
printf 'REM SESSION 01\nFILE "track.bin" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\nREM SESSION 02\n  TRACK 02 MODE1/2048\n    INDEX 01 00:00:10\n' >"$seeds/cue/sessions.cue"
# Patches of the bootable image (offset, length, bytes): none, and the root
# record's length byte cleared.
printf '\0\0\0\0\0' >"$seeds/iso_patch/none"
printf '\x9c\x80\0\0\x01\0' >"$seeds/iso_patch/root_length"
rm -rf "$src"

if [[ "${1:-}" == run ]]; then
  secs="${2:-300}"
  shift $(( $# < 2 ? $# : 2 ))
  targets=("$@")
  (( ${#targets[@]} )) || targets=(iso_open iso_patch containers el_torito rock_ridge zisofs partition_table cue)
  export QUARNELL_FUZZ_BASE="$seeds/iso_open/genisoimage_boot_moved.iso"
  # A fault is kept as a crash-*, timeout-* or oom-* file in findings/<target>
  # and the run goes on.
  for t in "${targets[@]}"; do
    mkdir -p "$out/corpus/$t" "$out/findings/$t"
    jobs=1
    [[ $t == iso_open || $t == iso_patch ]] && jobs=2
    dict=()
    [[ $t != cue ]] && dict=(-dict="$top/tests/fuzz/iso.dict")
    ( cd "$out/findings/$t" && "$out/bin/fuzz_$t" -max_total_time="$secs" -rss_limit_mb=2048 -timeout=10 \
        "${dict[@]}" -fork=$jobs -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
        "$out/corpus/$t" "$seeds/$t" >"$out/findings/$t.log" 2>&1 ) &
  done
  wait
fi
