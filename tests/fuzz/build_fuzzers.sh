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
targets=$(cd "$top/tests/fuzz" && ls fuzz_*.cpp | sed 's/\.cpp$//')
# shellcheck disable=SC2086
cmake --build "$out" -j 4 --target $targets seed_emudisc seed_reiserfs

seeds="$out/seeds"
rm -rf "$seeds"
mkdir -p "$seeds/src"
for t in $targets; do mkdir -p "$seeds/${t#fuzz_}"; done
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
# Every tree one image can hold (ISO 9660, Joliet, Rock Ridge, UDF, HFS) and
# a boot record: the base the patch target changes.
mk genisoimage -quiet -no-pad -r -J -udf -hfs -b boot.img -c boot.cat -no-emul-boot -boot-info-table \
  -o "$seeds/iso_open/genisoimage_all_trees.iso" "$src"
# One file under another name in each tree (a hard link hidden from HFS+
# under one name, from Rock Ridge and Joliet under the other) beside the
# HFS+ volume libisofs writes.
mkdir -p "$seeds/linked"
cp "$src/dir/b.dat" "$seeds/linked/README.TXT"
ln "$seeds/linked/README.TXT" "$seeds/linked/Read Me"
mk xorriso -outdev "$seeds/iso_open/hfsplus_hard_link.iso" -padding 0 -hardlinks on -hfsplus on -joliet on \
  -map "$seeds/linked" / -hide hfsplus /README.TXT -- -hide iso_rr:joliet "/Read Me" -- -commit
# UDF: a bridge image with files, and empty volumes of each partition kind.
mk genisoimage -quiet -no-pad -udf -o "$seeds/udf/bridge.iso" "$src"
for media in hd cdrw cdr; do
  mk mkudffs --media-type=$media --udfrev=0x0150 --blocksize=2048 "$seeds/udf/$media.img" 1500
done
# 2.01 volumes keep their entries in extended file entries; 512 and 4096
# are the other block sizes mkudffs makes.
for block in 512 2048 4096; do
  mk mkudffs --media-type=hd --udfrev=0x0201 --blocksize=$block "$seeds/udf/hd201-$block.img" $((3145728 / block))
done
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
# Hybrid images: Apple partition maps of 512- and 2048-byte blocks with HFS
# and HFS+ behind them, a backup GUID partition table, checksum tags.
mk genisoimage -quiet -no-pad -hfs -part -J -o "$seeds/apple_map/hfs_part.iso" "$src"
mk xorriso -as mkisofs -no-pad -hfsplus -R -J -o "$seeds/apple_map/hfsplus.iso" "$src"
mk xorriso -as mkisofs -no-pad -hfsplus -apm-block-size 2048 -R -J -o "$seeds/apple_map/hfsplus_2k.iso" "$src"
# HFS and HFS+ volumes without Rock Ridge, so their loaders build the tree.
mk genisoimage -quiet -no-pad -hfs -o "$seeds/hfs/hfs.iso" "$src"
mk genisoimage -quiet -no-pad -hfs -part -o "$seeds/hfs/hfs_part.iso" "$src"
mk xorriso -as mkisofs -no-pad --norock -hfsplus -o "$seeds/hfs/hfsplus.iso" "$src"
mk xorriso -as mkisofs -no-pad -R -J -isohybrid-mbr /usr/lib/ISOLINUX/isohdpfx.bin -e boot.img -no-emul-boot \
  -isohybrid-gpt-basdat -o "$seeds/beside_trees/gpt.iso" "$src"
mk xorriso -as mkisofs -no-pad -R -J --md5 -o "$seeds/beside_trees/md5.iso" "$src"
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
# Xbox root tables: a file and a folder whose table is the root's own; a
# file, an empty folder and a subtree on each side.
python3 - "$seeds/xbox" <<'PY'
import sys, struct
def entry(left, right, sector, size, attributes, name):
    raw = struct.pack('<HHIIBB', left, right, sector, size, attributes, len(name)) + name
    return raw + b'\xff' * (-len(raw) % 4)
open(sys.argv[1] + '/loop', 'wb').write(entry(0, 5, 264, 40, 0x10, b'self') + entry(0, 0, 300, 5, 0, b'zz'))
tree = entry(5, 10, 265, 4, 0, b'middle') + entry(0, 0, 266, 0, 0x10, b'Alpha') + entry(0, 0, 264, 2048, 0x12, b'zeta')
open(sys.argv[1] + '/tree', 'wb').write(tree + b'\xff' * (2048 - len(tree)))
PY
# Patches of the bootable image (offset, length, bytes): none, and the root
# record's length byte cleared.
printf '\0\0\0\0\0' >"$seeds/iso_patch/none"
printf '\x9c\x80\0\0\x01\0' >"$seeds/iso_patch/root_length"
# Empty patches at the UDF anchor (sector 256) and the HFS master directory
# block (byte 1024), where a mutated length byte starts changing them.
printf '\0\0\x08\0\0' >"$seeds/iso_patch/udf_anchor"
printf '\0\x04\0\0\0' >"$seeds/iso_patch/hfs_mdb"
# A recorder's store after a burn, and the answers it gave on the way.
emudisc_bin="$out/bin/seed_emudisc"
if [[ -x "$emudisc_bin" ]]; then
  printf '51 00 00 00 00 00 00 00 22 00 in 34\n52 01 00 00 00 ff 00 00 40 00 in 36\n46 02 00 00 00 00 00 04 00 00 in 1024\n5a 00 2a 00 00 00 00 01 00 00 in 256\n23 00 00 00 00 00 00 04 00 00 in 1024\nac 00 00 00 00 00 00 00 00 32 03 00 in 1024\n' >"$seeds/answers.txt"
  "$emudisc_bin" "$seeds/iso_open/rr_joliet.iso,media=dvd+rw,store=$seeds/recorder_store/plusrw" run /dev/null >/dev/null || true
  "$emudisc_bin" "$seeds/iso_open/rr_joliet.iso,media=cd-r,store=$seeds/recorder_store/cdr" run "$seeds/answers.txt" |
    python3 -c "
import sys
n = 0
data = bytearray()
for line in sys.stdin:
    line = line.strip()
    if line == 'ok' or line.startswith('sense'):
        if data: open('$seeds/recorder_answers/a%d' % n, 'wb').write(data); n += 1
        data = bytearray()
    else:
        data += bytes(int(x, 16) for x in line.split())
if data: open('$seeds/recorder_answers/a%d' % n, 'wb').write(data)
"
  for f in "$seeds"/recorder_store/*; do [[ -f $f ]] && truncate -s 65536 "$f"; done
  # The answers a disc copy meets on the bootable image: TOC, sessions, full
  # TOC, then blocks 16, 17 and the boot catalog, each padded to its size.
  cat="$(python3 -c "import struct,sys; d=open(sys.argv[1],'rb').read(); print(struct.unpack('<I', d[17*2048+71:17*2048+75])[0])" "$seeds/iso_open/boot.iso")"
  printf '43 00 00 00 00 00 01 03 24 00 in 804\n43 00 01 00 00 00 00 00 0c 00 in 12\n43 02 02 00 00 00 01 04 00 00 in 1024\n28 00 00 00 00 10 00 00 01 00 in 2048\n28 00 00 00 00 11 00 00 01 00 in 2048\n28 00 %s 00 00 01 00 in 2048\n' \
    "$(printf '%08x' "$cat" | sed 's/../& /g')" >"$seeds/copy.txt"
  "$emudisc_bin" "$seeds/iso_open/boot.iso" run "$seeds/copy.txt" |
    python3 -c "
import sys
sizes = [804, 12, 1024, 2048, 2048, 2048]
parts, data = [], bytearray()
for line in sys.stdin:
    line = line.strip()
    if line == 'ok' or line.startswith('sense'):
        parts.append(bytes(data)); data = bytearray()
    else:
        data += bytes(int(x, 16) for x in line.split())
parts.append(bytes(data))
parts = [p for p in parts if p] + [b''] * 6
open('$seeds/copy_answers/boot', 'wb').write(b''.join(p[:s].ljust(s, b'\\0') for p, s in zip(parts, sizes)))
"
  # The answers the disc layout reads of the Rock Ridge image: features,
  # profiles, full TOC, disc information, track information of tracks 1 and
  # 2, TOC and capacity, each padded to its size.
  printf '46 01 00 00 00 00 00 01 00 00 in 256\n46 02 00 00 00 00 00 00 40 00 in 64\n43 00 02 00 00 00 00 04 00 00 in 1024\n51 00 00 00 00 00 00 00 22 00 in 34\n52 01 00 00 00 01 00 00 30 00 in 48\n52 01 00 00 00 02 00 00 30 00 in 48\n43 00 00 00 00 00 01 00 14 00 in 20\n25 00 00 00 00 00 00 00 00 00 in 8\n' >"$seeds/layout.txt"
  "$emudisc_bin" "$seeds/iso_open/rr_joliet.iso" run "$seeds/layout.txt" |
    python3 -c "
import sys
sizes = [256, 64, 1024, 34, 48, 48, 20, 8]
parts = []  # each command's status line comes before its data
for line in sys.stdin:
    line = line.strip()
    if line == 'ok' or line.startswith('sense'):
        parts.append(bytearray())
    elif parts:
        parts[-1] += bytes(int(x, 16) for x in line.split())
parts = (parts + [b''] * 8)[:8]
open('$seeds/disc_layout/pressed', 'wb').write(b''.join(p[:s].ljust(s, b'\\0') for p, s in zip(parts, sizes)))
"
fi
# The full TOC of the disc the append-TOC target checks against: tracks 1
# and 2 in session 1, track 3 in session 2, the next session's start (B0).
python3 - "$seeds/append_toc/two_sessions" <<'PY'
import sys
def d(session, point, m, s, f, adr=0x14, am=0, asec=0, af=0):
    return bytes([session, adr, 0, point, am, asec, af, 0, m, s, f])
body = d(1, 0xA0, 1, 0, 0) + d(1, 0xA1, 2, 0, 0) + d(1, 0xA2, 3, 0, 0) + d(1, 1, 0, 2, 0) + d(1, 2, 0, 42, 0)
body += d(2, 0xA0, 3, 0, 0) + d(2, 0xA1, 3, 0, 0) + d(2, 0xA2, 5, 0, 0) + d(2, 3, 4, 26, 50)
body += d(2, 0xB0, 6, 0, 0, adr=0x54, am=5, asec=30, af=0)
open(sys.argv[1], 'wb').write((len(body) + 2).to_bytes(2, 'big') + bytes([1, 2]) + body)
PY
# A DAA file of format 2 (LZMA with the x86 filter, deflate and stored blocks)
# and a DMG of zlib, raw and zero chunks, both over the Rock Ridge image.
python3 - "$seeds/iso_open/rr_joliet.iso" "$seeds/daa/format2.daa" "$seeds/dmg/chunks.dmg" <<'PY'
import sys, struct, zlib, lzma
iso = open(sys.argv[1], 'rb').read()
bs = 16384
blocks, entries, bits = [], [], 0
for i in range(0, len(iso), bs):
    plain = iso[i:i + bs]
    if (i // bs) % 3 == 0:
        c = lzma.compress(plain, format=lzma.FORMAT_RAW, filters=[{'id': lzma.FILTER_X86},
                          {'id': lzma.FILTER_LZMA1, 'dict_size': 65536, 'lc': 3, 'lp': 0, 'pb': 2}])
        method = 0
    else:
        d = zlib.compressobj(9, zlib.DEFLATED, -15)
        c = d.compress(plain) + d.flush()
        method = 1
    if len(c) >= bs and len(plain) == bs:
        c, method = plain, 0
    blocks.append(c)
    bits |= ((len(c) - 5) | (method << 14)) << (15 * len(entries))
    entries.append(c)
table = bits.to_bytes((15 * len(entries) + 7) // 8, 'little')
head = bytearray(76)
head[0:4] = b'DAA\0'
struct.pack_into('<IIIxxxxxxxxIQ', head, 16, 76, 0x110, 76 + len(table), bs >> 14, len(iso))
head[61] = 1
head[63:68] = bytes([93]) + struct.pack('<I', 65536)
open(sys.argv[2], 'wb').write(bytes(head) + table + b''.join(blocks))
data, chunks = b'', []
for n, i in enumerate(range(0, len(iso), 64 * 512)):
    plain = iso[i:i + 64 * 512]
    kind, stored = ((2, b'') if not any(plain) else (0x80000005, zlib.compress(plain)) if n % 2 else (1, plain))
    chunks.append(struct.pack('>I4sQQQQ', kind, b'    ', i // 512, len(plain) // 512, len(data), len(stored)))
    data += stored
sectors = len(iso) // 512
marks = [struct.pack('>I4sQQQQ', 0x7FFFFFFE, b'+beg', 0, 0, 0, 0)] + chunks + \
        [struct.pack('>I4sQQQQ', 0xFFFFFFFF, b'+end', sectors, 0, len(data), 0)]
table = b'mish' + struct.pack('>IQQQ', 1, 0, sectors, 0) + bytes(204 - 32) + b''.join(marks)
fork = struct.pack('>IIII', 256, 0, 0, 0) + bytes(240) + struct.pack('>I', len(table)) + table
koly = bytearray(512)
koly[0:4] = b'koly'
struct.pack_into('>IIIQQQQ', koly, 4, 4, 512, 1, 0, 0, len(data), len(data))
struct.pack_into('>Q', koly, 48, len(fork))
open(sys.argv[3], 'wb').write(data + fork + bytes(koly))
PY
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
# A file whose runs go on in an extension record its attribute list names:
# the volume, and its base record padded to the record buffer followed by
# the list's cluster (the list value the record parser reads).
x="$seeds/ntfs_extension"
bash "$top/tests/marlow/devices/ntfs_extension_runs.sh" "$x" >/dev/null
cp "$x/whole.img" "$seeds/ntfs/extension_runs.img"
{ printf '\x00'; dd if="$x/whole.img" bs=512 skip=$(( $(cat "$x/base_at") / 512 )) count=2 status=none; head -c 3072 /dev/zero
  dd if="$x/whole.img" bs=512 skip=$(( $(cat "$x/entry_at") / 512 )) count=1 status=none; } >"$seeds/ntfs_parts/record_list"
rm -rf "$x"
# UIF files made here field by field with Python's zlib and lzma (the
# writer's own output is replayed by the suite), and LZMA86 blocks: the room
# prefix, then the block.
python3 - "$seeds/iso_open/rr_joliet.iso" "$seeds" <<'PY'
import sys, struct, zlib, lzma
image = open(sys.argv[1], 'rb').read()[:40 * 2048]
out = sys.argv[2]
def uif(blocks, packed_table, track_table=b''):
    data, entries, sector = b'', b'', 0
    for kind, chunk in blocks:
        count = len(chunk) // 2048
        if kind == 'zero':
            entries += struct.pack('<QIIII', 0, 0, sector, count, 3)
        else:
            stored = zlib.compress(chunk) if kind == 'zlib' else chunk
            entries += struct.pack('<QIIII', len(data), len(stored), sector, count, 5 if kind == 'zlib' else 1)
            data += stored
        sector += count
    table = zlib.compress(entries) if packed_table else entries
    records = b'blhr' + struct.pack('<III', len(table) + 8, int(packed_table), len(entries) // 24) + table
    if track_table:
        records += b'blms' + struct.pack('<III', len(track_table) + 8, 0, len(track_table)) + track_table
    trailer = b'bbis' + struct.pack('<IHHIIIIQI', 64, 1, 9 if track_table else 8, 0, sector, 2048, 0, len(data),
                                    len(records) + 64)
    trailer += bytes(64 - len(trailer))
    return data + records + trailer
def toc_record(point, frames, mode=1, length=0, stride=0, flags=(0, 0, 0, 0, 0), header=b'\0' * 4):
    m, s, f = frames // 4500, frames // 75 % 60, frames % 75
    rec = struct.pack('<BBBBBBBBBBBB', 1, 0x14, 0, point, 0, 0, 0, 0, m, s, f, mode)
    rec += struct.pack('<IQII', length, 0, stride, stride) + struct.pack('<5i', *flags) + header + bytes(8)
    return rec + struct.pack('<I', frames if point <= 99 else 0)
def cd_table(sectors):
    # Lead-out, then one Mode 1 track of 2048-byte sectors from offset 0.
    recs = toc_record(0xA2, 150 + sectors) + toc_record(1, 150, 1, sectors, 2048, (-1, -1, -1, 1, -1), b'\0\0\0\1')
    head = struct.pack('<IIII', 64 + len(recs), 0, 2, 64) + bytes(48)
    return head + recs
open(out + '/uif/zlib_packed_table.uif', 'wb').write(
    uif([('zlib', image[:16 * 2048]), ('zero', bytes(4 * 2048)), ('plain', image[20 * 2048:40 * 2048])], True))
open(out + '/uif/stored_table.uif', 'wb').write(uif([('plain', image[:8 * 2048]), ('zero', bytes(2048))], False))
open(out + '/uif/cd_image.uif', 'wb').write(uif([('plain', image[:40 * 2048])], False, cd_table(40)))
alone = lzma.compress(image[:64 * 1024], format=lzma.FORMAT_ALONE)
room = struct.pack('>H', 64 * 1024 // 16)
open(out + '/lzma86/xz_alone', 'wb').write(room + b'\0' + alone)
sized = alone[:5] + struct.pack('<Q', 64 * 1024) + alone[13:]
open(out + '/lzma86/xz_alone_sized', 'wb').write(room + b'\0' + sized)
PY
# FAT volumes of the same tree, and exFAT volumes: an empty one and one of
# the same tree (links followed: exFAT holds none), its entries written here
# into a volume mkfs.exfat made, since no tool adds files to one without
# mounting it.
for t in 12 16; do mk mkfs.fat -F $t -s 1 -C "$seeds/fat/fat$t.img" $(( t == 12 ? 1000 : 2600 )); done
for t in 12 16; do MTOOLS_SKIP_CHECK=1 mk mcopy -s -i "$seeds/fat/fat$t.img" "$src"/* ::/; done
# The disk-image target lays its input over a floppy from the second sector on.
dd if="$seeds/fat/fat12.img" of="$seeds/fat_image/fat12.bin" bs=512 skip=1 count=128 status=none
truncate -s 4M "$seeds/exfat/exfat.img" && mk mkfs.exfat -c 512 "$seeds/exfat/exfat.img"
cp -rL "$src" "$seeds/exfat_src" && cp "$seeds/exfat/exfat.img" "$seeds/exfat/tree.img"
python3 - "$seeds/exfat/tree.img" "$seeds/exfat_src" <<'PY'
# Each file and folder in name order: its clusters in a row (no FAT chain),
# marked in the allocation bitmap, and its entry set (file, stream, names)
# with exFAT's own set checksum and name hash.
import os, struct, sys
image, source = sys.argv[1], sys.argv[2]
d = bytearray(open(image, 'rb').read())
fat_at, _, heap, clusters, root = struct.unpack_from('<IIIII', d, 80)
sector = 1 << d[108]
size = sector << d[109]
fat_at *= sector
def at(c):
    return heap * sector + (c - 2) * size
entries = [d[at(root) + i:at(root) + i + 32] for i in range(0, size, 32)]
bitmap = next(e for e in entries if e[0] == 0x81)
bitmap_at = at(struct.unpack_from('<I', bitmap, 20)[0])
def take(n):
    # n free clusters in a row, marked in the bitmap
    run = 0
    for c in range(2, clusters + 2):
        used = d[bitmap_at + (c - 2) // 8] >> ((c - 2) % 8) & 1
        run = 0 if used else run + 1
        if run == n:
            first = c - n + 1
            for k in range(first, c + 1):
                d[bitmap_at + (k - 2) // 8] |= 1 << ((k - 2) % 8)
            return first
    sys.exit('the volume is full')
def checksum(data, skip):
    s = 0
    for i, b in enumerate(data):
        if i not in skip:
            s = ((s << 15) | (s >> 1)) + b & 0xFFFF
    return s
STAMP = (44 << 25) | (1 << 21) | (2 << 16) | (3 << 11) | (4 << 5) | 3  # 2024-01-02 03:04:06
def entry_set(name, attributes, first, length):
    units = name.encode('utf-16-le')
    upper = name.upper().encode('utf-16-le')
    parts = [units[i:i + 30] for i in range(0, len(units), 30)]
    head = struct.pack('<BBHH2xIIIBBBB', 0x85, 1 + len(parts), 0, attributes, STAMP, STAMP, STAMP, 0, 0, 0, 0).ljust(32, b'\0')
    flags = 0x03 if length else 0x01
    stream = struct.pack('<BBxBH2xQ4xIQ', 0xC0, flags, len(name), checksum(upper, ()), length, first, length)
    names = b''.join(struct.pack('<BB', 0xC1, 0) + p.ljust(30, b'\0') for p in parts)
    whole = bytearray(head + stream + names)
    struct.pack_into('<H', whole, 2, checksum(whole, (2, 3)))
    return bytes(whole)
def store(data):
    if not data:
        return 0
    n = -(-len(data) // size)
    first = take(n)
    d[at(first):at(first) + len(data)] = data
    return first
def folder(path):
    sets = b''
    for name in sorted(os.listdir(path)):
        full = os.path.join(path, name)
        if os.path.isdir(full):
            body = folder(full) or bytes(32)
            body = body.ljust(-(-len(body) // size) * size, b'\0')
            sets += entry_set(name, 0x10, store(body), len(body))
        else:
            data = open(full, 'rb').read()
            sets += entry_set(name, 0x20, store(data), len(data))
    return sets
sets = folder(source)
# The root's chain: the new sets go after its last entry, in new clusters
# linked through the FAT when its own run out.
chain = [root]
while struct.unpack_from('<I', d, fat_at + 4 * chain[-1])[0] < 0xFFFFFFF7:
    chain.append(struct.unpack_from('<I', d, fat_at + 4 * chain[-1])[0])
free = next(i for i in range(0, len(chain) * size, 32) if d[at(chain[i // size]) + i % size] == 0)
while free + len(sets) > len(chain) * size:
    c = take(1)
    d[at(c):at(c) + size] = bytes(size)
    struct.pack_into('<I', d, fat_at + 4 * chain[-1], c)
    struct.pack_into('<I', d, fat_at + 4 * c, 0xFFFFFFFF)
    chain.append(c)
for i in range(0, len(sets), 32):
    p = free + i
    d[at(chain[p // size]) + p % size:at(chain[p // size]) + p % size + 32] = sets[i:i + 32]
open(image, 'wb').write(d)
PY
fsck.exfat -n "$seeds/exfat/tree.img" >/dev/null 2>&1 || rm -f "$seeds/exfat/tree.img"
rm -rf "$seeds/exfat_src"
# The in-place targets save whole images: those with UDF or an Apple volume
# and plain ones that get them.
cp "$seeds/udf/"* "$seeds/iso_open/rr_joliet.iso" "$seeds/iso_open/genisoimage_all_trees.iso" "$seeds/udf_inplace/"
cp "$seeds/hfs/"*.iso "$seeds/iso_open/rr_joliet.iso" "$seeds/hfs_inplace/"
for f in "$seeds/apple_map/"*.iso; do cp "$f" "$seeds/hfs_inplace/map_${f##*/}"; done
# Marlow's HFS reader takes bare volumes: one that hformat makes and hcopy
# fills, the hybrid whose HFS volume starts the image, and the HFS and HFS+
# volumes of the partition-mapped hybrids. The B-tree target takes their
# catalog and extents overflow files.
head -c 1474560 /dev/zero >"$seeds/marlow_hfs/hformat.img"
( export HOME="$src"
  hformat -l Seed "$seeds/marlow_hfs/hformat.img" && hmount "$seeds/marlow_hfs/hformat.img" &&
    hcopy -r "$src/a.txt" :a.txt && hmkdir dir && hcopy -r "$src/dir/b.dat" :dir:b.dat && humount ) >/dev/null
cp "$seeds/hfs/hfs.iso" "$seeds/marlow_hfs/"
python3 - "$seeds/hfs/hfs_part.iso" "$seeds/apple_map/hfsplus.iso" "$seeds/marlow_hfs" "$seeds/hfs_btree" <<'PY'
import sys, os, struct
be16 = lambda d, at: struct.unpack_from('>H', d, at)[0]
be32 = lambda d, at: struct.unpack_from('>I', d, at)[0]
def carve(image):
    if image[:2] != b'ER':
        return None
    block = be16(image, 2)
    for entry in range(1, 64):
        at = entry * block
        if image[at:at + 2] != b'PM':
            break
        if image[at + 48:at + 80].split(b'\0')[0] == b'Apple_HFS':
            return image[be32(image, at + 8) * block:(be32(image, at + 8) + be32(image, at + 12)) * block]
def trees(volume):
    # Catalog, then extents overflow: the extents the volume header names,
    # cut to the logical size.
    head = volume[1024:1536]
    if head[:2] in (b'H+', b'HX'):
        size = be32(head, 40)
        for fork in (272, 192):
            runs = [struct.unpack_from('>II', head, fork + 16 + 8 * i) for i in range(8)]
            data = b''.join(volume[s * size:(s + n) * size] for s, n in runs)
            yield data[:struct.unpack_from('>Q', head, fork)[0]]
    elif head[:2] == b'BD':
        size, first = be32(head, 20), be16(head, 28) * 512
        for length, extents in ((146, 150), (130, 134)):
            runs = [struct.unpack_from('>HH', head, extents + 4 * i) for i in range(3)]
            data = b''.join(volume[first + s * size:first + (s + n) * size] for s, n in runs)
            yield data[:be32(head, length)]
volumes = [os.path.join(sys.argv[3], 'hformat.img')]
for image in sys.argv[1:3]:
    volume = carve(open(image, 'rb').read())
    if volume:
        name = os.path.join(sys.argv[3], os.path.basename(image) + '.volume')
        open(name, 'wb').write(volume)
        volumes.append(name)
n = 0
for name in volumes:
    for tree in trees(open(name, 'rb').read()):
        if tree:
            n += 1
            open(os.path.join(sys.argv[4], 'tree%d' % n), 'wb').write(tree)
PY
# Names and tree paths for the export, as UTF-16LE.
python3 - "$seeds/marlow_export_names" <<'PY'
import sys
names = ['a.txt', 'dir\\sub\\file.txt', '..\\..\\etc\\passwd', 'CON', 'odd:name*?<>|"', 'trailing. ',
         '\u00e9t\u00e9 \u6587\u5b57 \U0001F600.txt', 'a/b\\c', '.\\.\\x', 'x' * 300 + '.txt',
         '\\\\lead\\\\double\\', 'nul\0byte', '\ud800lone']
for n, name in enumerate(names):
    open('%s/name%d' % (sys.argv[1], n), 'wb').write(name.encode('utf-16-le', 'surrogatepass'))
PY
# A raw copy of an image for BIN-to-ISO; an empty ReiserFS volume and one
# of folders and files (built by hand: no tool fills one without the
# kernel's driver); a small MPEG-1 program stream; a WAV file and an MP3
# behind an ID3 tag.
cp "$seeds/containers/raw.bin" "$seeds/bin_to_iso/"
# The in-place BIN target's base: that raw copy, a gap and audio (samples
# without a data sector's sync); its inputs patch the data track.
python3 - "$seeds/containers/raw.bin" "$seeds/bin_inplace_base.bin" <<'PY'
import sys
data = open(sys.argv[1], 'rb').read()
audio = bytes((i * 7 + 3) & 0xFF for i in range(60 * 2352))
open(sys.argv[2], 'wb').write(data + bytes(150 * 2352) + audio)
PY
printf '\0\0\0\0\0' >"$seeds/bin_inplace/none"
printf '\x38\x93\0\0\x04LBL1' >"$seeds/bin_inplace/label"
printf '\x0c\x93\0\0\x02\x10\x93' >"$seeds/bin_inplace/header"
truncate -s 3M "$seeds/reiserfs/empty.img" && mk mkreiserfs -q -ff -b 4096 -s 513 "$seeds/reiserfs/empty.img"
"$out/bin/seed_reiserfs" "$seeds/reiserfs/tree.img"
mk ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=25 -t 0.2 -c:v mpeg1video -f mpeg "$seeds/mpeg/test.mpg"
mk sox -n -r 8000 -c 1 -b 16 "$seeds/audio_dvd/tone.wav" synth 0.05 sine 440
mk ffmpeg -v error -y -f lavfi -i sine=d=0.2 -metadata title=seed -c:a libmp3lame "$seeds/audio_dvd/tagged.mp3"
# A VIDEO_TS folder authored by dvdauthor, as the DVD half of audio_dvd reads
# one: each file's first IFO-head bytes and its size (u64), in the order of
# the target's name list (a missing file gives zeros). A Video CD laid out by
# vcdimager: its MPEG track's sectors from INDEX 01 to its last pack, and the
# same sectors behind the RIFF/CDXA header a Video CD's MPEGAV file shows.
media="$seeds/media"
mkdir -p "$media"
mk ffmpeg -v error -y -f lavfi -i testsrc=rate=25 -f lavfi -i sine -t 0.5 -target pal-dvd "$media/dvd.mpg"
mk env VIDEO_FORMAT=PAL dvdauthor -o "$media/dvd" -t "$media/dvd.mpg"
mk env VIDEO_FORMAT=PAL dvdauthor -o "$media/dvd" -T
python3 - "$media/dvd/VIDEO_TS" "$seeds/audio_dvd/dvdauthor_folder" <<'PY'
import os, struct, sys
head = 0xC8
names = ['VIDEO_TS.IFO', 'VIDEO_TS.VOB', 'VIDEO_TS.BUP', 'VTS_01_0.IFO', 'VTS_01_0.VOB', 'VTS_01_1.VOB',
         'VTS_01_2.VOB', 'VTS_01_0.BUP']
out = b''
for name in names:
    path = os.path.join(sys.argv[1], name)
    data = open(path, 'rb').read(head) if os.path.exists(path) else b''
    out += data.ljust(head, b'\0') + struct.pack('<Q', os.path.getsize(path) if data else 0)
open(sys.argv[2], 'wb').write(out)
PY
mk ffmpeg -v error -y -f lavfi -i testsrc=rate=25 -f lavfi -i sine -t 0.5 -target pal-vcd "$media/vcd.mpg"
(cd "$media" && mk vcdimager -t vcd2 -c vcd.cue -b vcd.bin vcd.mpg)
python3 - "$media/vcd.cue" "$media/vcd.bin" "$seeds/mpeg" <<'PY'
import re, struct, sys
sheet, raw = open(sys.argv[1]).read(), open(sys.argv[2], 'rb').read()
m, s, f = map(int, re.search(r'TRACK 02[^T]*INDEX 01 (\d+):(\d+):(\d+)', sheet).groups())
first = (m * 60 + s) * 75 + f
sectors = [raw[at:at + 2352] for at in range(first * 2352, len(raw) - 2351, 2352)]
packs = [i for i, sector in enumerate(sectors) if sector[24:28] == b'\0\0\1\xba']
track = b''.join(sectors[:packs[-1] + 1]) if packs else b''
open(sys.argv[3] + '/vcdimager_track.sectors', 'wb').write(track)
fmt = bytes([0, 0, 0, 0, 0x15, 0x55]) + b'XA' + bytes([1]) + bytes(7)
cdxa = b'CDXAfmt ' + struct.pack('<I', len(fmt)) + fmt + b'data' + struct.pack('<I', len(track)) + track
open(sys.argv[3] + '/vcdimager_track.cdxa', 'wb').write(b'RIFF' + struct.pack('<I', len(cdxa)) + cdxa)
PY
rm -rf "$media"
# Text inputs: a playlist, a desktop entry, a trash record, a uri-list.
printf '#EXTM3U\n#EXTINF:10,Song\nmusic/a.mp3\n/abs/b.wav\n\n  spaced.ogg  \n' >"$seeds/m3u/list.m3u"
printf '[Desktop Entry]\nType=Application\nName=Q\nExec="/opt/q dir/quarnell" --open %%f\n' >"$seeds/desktop_entry/q.desktop"
printf '[Trash Info]\nPath=/home/u/My%%20file.txt\nDeletionDate=2024-01-02T03:04:05\n' >"$seeds/marlow_trash/a.trashinfo"
printf 'file:///tmp/a%%20b.iso\r\n# comment\r\nfile:///home/u/c.txt\r\n' >"$seeds/drop_payload/uris"
printf '"/tmp/a b" "/tmp/c"\n' >"$seeds/import_list/quoted"
printf '/shext add_to "x y" /IMPORT z' >"$seeds/import_list/verbs"
# The language files shipped: Quarnell's translation texts, one as UTF-16LE,
# and Marlow's.
cp "$top/ui/language/texts/"*.lng "$seeds/translation/"
python3 -c "import sys; sys.stdout.buffer.write(b'\xff\xfe' + open(sys.argv[1], 'rb').read().decode('latin-1').encode('utf-16-le'))" \
  "$top/ui/language/texts/english.lng" >"$seeds/translation/english_utf16.lng"
cp "$top/marlow/app/lng/"*.lng "$seeds/marlow_language/"
# Binary records: UIF "blss" records of each kind; the preview program's
# requests, each padded to the block its first byte picks; RAID layouts (16
# bytes of description, then the members' bytes).
python3 - "$seeds" <<'PY'
import sys, struct
out = sys.argv[1]
def put(name, data):
    open(out + '/' + name, 'wb').write(data)
cue = b'FILE "image.bin" BINARY\r\n  TRACK 01 MODE1/2352\r\n    INDEX 01 00:00:00\r\n'
put('uif_companions/cue', struct.pack('<I', 1) + cue)
put('uif_companions/mds', struct.pack('<I', 2) + b'MEDIA DESCRIPTOR' + bytes(64))
put('uif_companions/ccd_sub', struct.pack('<III', 3, 20, 96) + b'[Disc]\r\nTocEntries=1' + bytes(96))
put('uif_companions/nrg', struct.pack('<I', 4))
def message(command, param, payload=b''):
    block = struct.pack('<IIIIII', command, param, 0, 0, 0, len(payload)) + payload
    return block.ljust(24 + 64 * (1 + (command & 0xFF) % 64), b'\0')
read, seek, ready, done = 1002, 1003, 11, 1999
put('preview_messages/session', message(ready, 1) + message(read, 16) + message(seek, 0, b'\x07' + bytes(17)) +
    message(read, 4096) + message(done, 0))
for n, (kind, disks, stripe) in enumerate([(0, 2, 128), (1, 2, 0), (5, 3, 64), (6, 4, 128)]):
    head = bytes([kind, 0, 0, disks]) + struct.pack('<H', stripe + 8) + bytes([0, 8, 0, 0]) + \
        struct.pack('<H', 64) + bytes([0, 0, 0, 0])
    put('raid_layouts/layout%d' % n, head + bytes(range(256)) * 16)
# Linux md sets of several members in one input, each the last 128 KiB of a
# member with its 0.90 superblock, joined by the target's separator; the
# members disagree (one event behind, further behind, slots taken out).
def md090(level, disks, own, events, out_slots=()):
    sb = bytearray(4096)
    struct.pack_into('<III', sb, 0, 0xA92B4EFC, 0, 90)
    struct.pack_into('<IIIIII', sb, 20, 0x5EED, 1700000000, level, 4096, disks - len(out_slots), disks)
    struct.pack_into('<III', sb, 52, 1, 2, 3)
    struct.pack_into('<Q', sb, 156, events)
    struct.pack_into('<II', sb, 256, 2, 65536)
    for i in range(disks):
        state = 9 if i in out_slots else 6
        struct.pack_into('<IIIII', sb, 512 + 128 * i, i, 7, i, i, state)
    sb[3968:4096] = sb[512 + 128 * own:640 + 128 * own]
    total = sum(struct.unpack('<1024I', bytes(sb)))
    struct.pack_into('<I', sb, 152, (total & 0xFFFFFFFF) + (total >> 32) & 0xFFFFFFFF)
    return bytes(65536) + bytes(sb) + bytes(65536 - 4096)
sep = b'\n--member--\n'
for n, (level, events, out_slots) in enumerate([(0, [12, 12, 11], ()), (5, [12, 11, 12], ()), (1, [30, 30, 30], (0, 1)),
                                                (1, [7, 5, 7], ()), (5, [9, 9, 8], (2,))]):
    put('raid_metadata/md%d' % n, sep.join(md090(level, len(events), own, e, out_slots) for own, e in enumerate(events)))
PY
rm -rf "$src"
# The preview program's renderers: a JPEG, a PNG and a text.
mk convert -size 64x48 gradient:red-blue "$seeds/preview_render/pic.jpg"
mk convert -size 30x20 xc:green "$seeds/preview_render/pic.png"
printf 'a text file\nsecond line\n' >"$seeds/preview_render/notes.txt"
# These targets write their own seeds (descriptors of each kind, sound
# journals, projects our writer saves).
for t in cue_sheet ccd mds nrg qvd_request journal mbi; do
  QUARNELL_FUZZ_SEED_DIR="$seeds/$t" "$out/bin/fuzz_$t"
done

if [[ "${1:-}" == run ]]; then
  secs="${2:-300}"
  shift $(( $# < 2 ? $# : 2 ))
  chosen=("$@")
  # shellcheck disable=SC2206
  (( ${#chosen[@]} )) || chosen=(${targets//fuzz_/})
  export QUARNELL_FUZZ_BASE="$seeds/iso_open/genisoimage_all_trees.iso"
  # A fault is kept as a crash-*, timeout-* or oom-* file in findings/<target>
  # and the run goes on.
  for t in "${chosen[@]}"; do
    mkdir -p "$out/corpus/$t" "$out/findings/$t"
    jobs=1
    [[ $t == iso_open || $t == iso_patch || $t == udf ]] && jobs=2
    dict=()
    # The signature dictionary serves the readers of ISO 9660 volumes.
    case $t in
      iso_open | iso_patch | udf | containers | el_torito | rock_ridge) dict=(-dict="$top/tests/fuzz/iso.dict") ;;
      uif) dict=(-dict="$top/tests/fuzz/uif.dict") ;;
    esac
    # Unless told, libFuzzer cuts every input to 1 MiB: the whole images of
    # the in-place and volume targets are kept whole.
    biggest=$(find "$seeds/$t" "$out/corpus/$t" -type f -printf '%s\n' | sort -n | tail -n 1)
    max_len=$(( ${biggest:-0} > 4096 ? biggest : 4096 ))
    base="$seeds/iso_open/genisoimage_all_trees.iso"
    [[ $t == bin_inplace ]] && base="$seeds/bin_inplace_base.bin"
    ( cd "$out/findings/$t" && QUARNELL_FUZZ_BASE="$base" "$out/bin/fuzz_$t" -max_total_time="$secs" -rss_limit_mb=2048 -timeout=10 \
        -max_len=$max_len "${dict[@]}" -fork=$jobs -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
        "$out/corpus/$t" "$seeds/$t" >"$out/findings/$t.log" 2>&1 ) &
  done
  wait
fi
