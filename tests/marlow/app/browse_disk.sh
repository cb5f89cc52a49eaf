#!/bin/bash
# Makes the browsing tests' disk in $1: an ext4, a FAT32 and an NTFS volume,
# each holding the same small tree (the ext4 one a folder of 60 files more)
# and one deleted file per volume (deleted
# by the volume's own tool: debugfs, mdel, rm on an ntfs-3g mount), copied
# into an MBR disk made by sfdisk (disk.img).
set -euo pipefail
. "$(dirname "$0")/../../support/unmount.sh"
out="$1"
mkdir -p "$out"; cd "$out"
rm -rf tree mnt; mkdir -p tree/docs/deep/deeper tree/pics
printf 'hello\n' > tree/readme.TXT
head -c 20000 /dev/zero | tr '\0' a > tree/docs/big.txt
printf 'x' > tree/docs/deep/note.md
: > tree/empty.bin
printf 'gone\n' > tree/docs/gone.txt
printf 'bye\n' > tree/pics/old.jpg
printf 'markup\n' > 'tree/<img src=x>.html'
printf 'bell\n' > "tree/bell$(printf '\a')name.txt"
# A folder of the ext4 volume alone with enough long names to wrap the
# grid views into rows and cut their captions.
mkdir tree/grid
for i in $(seq -w 1 60); do : > "tree/grid/cell $i with a name longer than one cell.txt"; done
find tree -exec touch -h -d '2021-03-04 05:06:08 UTC' {} +

mke2fs -q -F -t ext4 -L EXTB -d tree ext.img 8M
debugfs -w -R 'rm /docs/gone.txt' ext.img >/dev/null 2>&1

truncate -s 36M fat.img; mkfs.fat -F 32 -s 1 -n FATB fat.img >/dev/null
export MTOOLS_SKIP_CHECK=1
mmd -i fat.img ::/docs ::/docs/deep ::/docs/deep/deeper ::/pics
mcopy -m -i fat.img tree/readme.TXT tree/empty.bin ::/
mcopy -m -i fat.img tree/docs/big.txt tree/docs/gone.txt ::/docs/
mcopy -m -i fat.img tree/docs/deep/note.md ::/docs/deep/
mcopy -m -i fat.img tree/pics/old.jpg ::/pics/
mdel -i fat.img ::/docs/gone.txt

truncate -s 8M ntfs.img; mkntfs -F -Q -q -L NTB ntfs.img >/dev/null 2>&1
mkdir mnt
ntfs-3g ntfs.img mnt
cp -a tree/docs tree/pics tree/readme.TXT tree/empty.bin mnt/
rm mnt/docs/gone.txt
unmount_image mnt ntfs.img
rmdir mnt

starts=(2048 18432 92160)
sizes=(16384 73728 16384)
truncate -s 64M disk.img
printf 'label: dos\nstart=%s, size=%s, type=83\nstart=%s, size=%s, type=c\nstart=%s, size=%s, type=7\n' \
  "${starts[0]}" "${sizes[0]}" "${starts[1]}" "${sizes[1]}" "${starts[2]}" "${sizes[2]}" | sfdisk -q disk.img
i=0
for v in ext fat ntfs; do
  dd if=$v.img of=disk.img bs=512 seek=${starts[$i]} conv=notrunc status=none
  i=$((i + 1))
done
rm -f ext.img fat.img ntfs.img
echo "${starts[*]}" > starts
