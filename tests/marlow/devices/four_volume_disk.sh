#!/bin/bash
# Makes the device manager's test disk in $1: a GPT disk (disk.img) with an
# ext4, a FAT32, an exFAT and an NTFS volume written in with dd, and the
# images stored in them kept beside it for comparison. $2 scales the number
# of small files each volume gets (0: none).
set -euo pipefail
. "$(dirname "$0")/../../support/unmount.sh"
out="$1"; many="${2:-0}"
mkdir -p "$out"; cd "$out"
rm -rf src mnt; mkdir -p src/ext/docs/deep src/ext/a src/ext/b src/fat/sub src/exfat/dir mnt

# Volume sizes in MiB grow with the files asked for.
extra=$(( many / 60 ))
e=$((24 + extra)); f=$((40 + extra)); x=$((8 + extra)); n=$((8 + extra))

many_files() {  # $1 folder, $2 count; 100 to a subfolder
  perl -e 'my ($root, $n) = @ARGV; for my $i (0 .. $n - 1) { my $d = sprintf("%s/d%03d", $root, $i / 100);
    mkdir $d if $i % 100 == 0; open(my $f, ">", "$d/f$i.txt") or die; print $f "file $i\n" x (1 + $i % 300); }' "$1" "$2"
}

# A disk of its own (sfdisk, one FAT12 partition) holding a file and a bare
# FAT12 image, which holds one more file.
truncate -s 1M deep.img; mkfs.fat -F 12 -n DEEP deep.img >/dev/null
printf 'deepest\n' > deepest.txt; mcopy -i deep.img deepest.txt ::/
truncate -s 6M innerfat.img; mkfs.fat -F 12 -n INNER innerfat.img >/dev/null
printf 'inner file\n' > innerfile.txt; mcopy -i innerfat.img innerfile.txt deep.img ::/
truncate -s 8M inner.img; printf 'label: dos\nstart=2048, size=12288, type=1\n' | sfdisk -q inner.img
dd if=innerfat.img of=inner.img bs=512 seek=2048 conv=notrunc status=none

printf 'hello ext\n' > src/ext/hello.txt
head -c 300000 /dev/urandom > src/ext/docs/random.bin
printf 'leaf\n' > src/ext/docs/deep/leaf.txt
cp inner.img src/ext/disk.img
truncate -s 1M src/ext/a/same.img; mkfs.fat -F 12 -n SAMEA src/ext/a/same.img >/dev/null
truncate -s 1M src/ext/b/same.img; mkfs.fat -F 12 -n SAMEB src/ext/b/same.img >/dev/null
head -c 1000000 /dev/urandom > src/ext/million.img
if [ "$many" -gt 0 ]; then mkdir -p src/ext/many; many_files src/ext/many "$many"; fi
mke2fs -q -F -t ext4 -L EXTVOL -d src/ext ext.img ${e}M

truncate -s 1M bare.img; mkfs.fat -F 12 -n BARE bare.img >/dev/null
printf 'on the bare volume\n' > bare.txt; mcopy -i bare.img bare.txt ::/
truncate -s 1M gone.img; mkfs.fat -F 12 -n GONE gone.img >/dev/null
head -c 200000 /dev/urandom > gone.bin; mcopy -i gone.img gone.bin ::/
printf 'fat hello\n' > src/fat/hello.txt
head -c 150000 /dev/urandom > src/fat/sub/random.bin
printf 'a longer file name\n' > "src/fat/sub/A longer name of a file.txt"
cp bare.img src/fat/bare.img; cp gone.img src/fat/gone.img
if [ "$many" -gt 0 ]; then mkdir -p src/fat/many; many_files src/fat/many "$many"; fi
truncate -s ${f}M fat.img; mkfs.fat -F 32 -s 1 -n FATVOL fat.img >/dev/null
mcopy -s -i fat.img src/fat/* ::/
mdel -i fat.img ::/gone.img

printf 'exfat hello\n' > src/exfat/hello.txt
head -c 120000 /dev/urandom > src/exfat/dir/random.bin
if [ "$many" -gt 0 ]; then mkdir -p src/exfat/many; many_files src/exfat/many "$many"; fi
truncate -s ${x}M exfat.img; mkfs.exfat -c 4096 -L EXVOL exfat.img >/dev/null
dev=$(losetup -f --show exfat.img)
mount.exfat-fuse "$dev" mnt >/dev/null 2>&1 || { losetup -d "$dev"; exit 1; }
copy_in_order src/exfat mnt; sync; unmount_image mnt exfat.img

truncate -s ${n}M ntfs.img; mkntfs -F -Q -q -L NTVOL ntfs.img >/dev/null 2>&1
ntfs-3g -o streams_interface=windows ntfs.img mnt
printf 'ntfs hello\n' > mnt/hello.txt; printf 'stream data\n' > 'mnt/hello.txt:extra'
mkdir mnt/docs; head -c 90000 /dev/urandom > mnt/docs/random.bin
if [ "$many" -gt 0 ]; then mkdir -p mnt/many; many_files mnt/many "$many"; fi
sync; unmount_image mnt ntfs.img

s1=2048; s2=$((s1 + e * 2048)); s3=$((s2 + f * 2048)); s4=$((s3 + x * 2048)); end=$((s4 + n * 2048))
truncate -s $(( (end + 2048) * 512 )) disk.img
sgdisk -o -n 1:$s1:+${e}M -t 1:8300 -n 2:$s2:+${f}M -t 2:0700 -n 3:$s3:+${x}M -t 3:0700 \
  -n 4:$s4:+${n}M -t 4:0700 disk.img >/dev/null
dd if=ext.img of=disk.img bs=512 seek=$s1 conv=notrunc,sparse status=none
dd if=fat.img of=disk.img bs=512 seek=$s2 conv=notrunc,sparse status=none
dd if=exfat.img of=disk.img bs=512 seek=$s3 conv=notrunc,sparse status=none
dd if=ntfs.img of=disk.img bs=512 seek=$s4 conv=notrunc,sparse status=none
printf '%s %s %s %s\n' $s1 $s2 $s3 $s4 > starts
rm -rf src mnt ext.img fat.img exfat.img ntfs.img innerfat.img
