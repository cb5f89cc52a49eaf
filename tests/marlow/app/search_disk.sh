#!/bin/bash
# Makes the search and properties test disk in $1: a GPT disk (disk.img)
# holding an ext4 volume (sizes, fixed dates, a word across a 512 KiB
# boundary), a FAT32 volume with a deleted file and an NTFS volume with a
# named stream, each made by its own tool and copied in with dd. The
# volume images stay beside it for the tools that check the readers.
set -euo pipefail
. "$(dirname "$0")/../../support/unmount.sh"
out="$1"
mkdir -p "$out"; cd "$out"
rm -rf src mnt; mkdir -p src/ext/docs/deep src/fat/sub mnt

printf 'hello\n' > src/ext/hello.txt
printf 'notes\n' > src/ext/Notes.TXT
printf 'no extension\n' > src/ext/readme
printf 'readme md\n' > src/ext/README.md; printf 'packed\n' | gzip -n > src/ext/README.gz
printf 'news\n' > src/ext/NEWS; printf 'copying\n' > src/ext/copyright
printf 'report\n' > src/ext/docs/report.txt
printf 'leaf\n' > src/ext/docs/deep/leaf.txt
head -c 50000 /dev/zero > src/ext/small.bin
head -c 500000 /dev/zero > src/ext/medium.bin
head -c 2000000 /dev/zero > src/ext/large.bin
# "NEEDLE" starts 3 bytes before the 512 KiB boundary; near.dat holds all
# but its last letter at the same place.
dd if=/dev/zero of=src/ext/docs/word.dat bs=1 count=524285 status=none
printf 'NEEDLE' >> src/ext/docs/word.dat; head -c 1000 /dev/zero >> src/ext/docs/word.dat
dd if=/dev/zero of=src/ext/near.dat bs=1 count=524285 status=none
printf 'NEEDLx' >> src/ext/near.dat; head -c 1000 /dev/zero >> src/ext/near.dat
printf 'in the week\n' > src/ext/week.txt
printf 'before the week\n' > src/ext/older.txt
mke2fs -q -F -t ext4 -I 256 -L SEARCHEXT -d src/ext ext.img 16M
# Every time of these two files is set, so a date bound sees only them.
{
  for f in atime mtime ctime crtime; do
    printf 'sif /week.txt %s 20200226120000\n' "$f"
    printf 'sif /older.txt %s 20200220120000\n' "$f"
  done
} > times.cmd
debugfs -w -f times.cmd ext.img >/dev/null 2>&1

printf 'alpha\n' > src/fat/alpha.txt
printf 'apple\n' > src/fat/apple.txt
printf 'beta\n' > src/fat/beta.doc
printf 'gamma\n' > src/fat/sub/gamma.txt
truncate -s 36M fat.img; mkfs.fat -F 32 -s 1 -n SEARCHFAT fat.img >/dev/null
mcopy -s -i fat.img src/fat/* ::/
mdel -i fat.img ::/alpha.txt

truncate -s 8M ntfs.img; mkntfs -F -Q -q -c 4096 -L SEARCHNT ntfs.img >/dev/null 2>&1
ntfs-3g -o streams_interface=xattr ntfs.img mnt
printf 'plain\n' > mnt/plain.txt
printf 'main data\n' > mnt/streamy.txt
setfattr -n user.extra -v 'stream data' mnt/streamy.txt
setfattr -n user.second -v 'another stream' mnt/streamy.txt
getfattr -d --absolute-names mnt/streamy.txt > streams.txt
sync; unmount_image mnt ntfs.img

s1=2048; s2=$((s1 + 16 * 2048)); s3=$((s2 + 36 * 2048)); end=$((s3 + 8 * 2048))
truncate -s $(( (end + 2048) * 512 )) disk.img
sgdisk -o -n 1:$s1:+16M -t 1:8300 -n 2:$s2:+36M -t 2:0700 -n 3:$s3:+8M -t 3:0700 disk.img >/dev/null
dd if=ext.img of=disk.img bs=512 seek=$s1 conv=notrunc status=none
dd if=fat.img of=disk.img bs=512 seek=$s2 conv=notrunc status=none
dd if=ntfs.img of=disk.img bs=512 seek=$s3 conv=notrunc status=none
rm -rf src mnt times.cmd
printf '%s %s %s\n' $s1 $s2 $s3 > starts
