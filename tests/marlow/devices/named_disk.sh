#!/bin/bash
# Makes the drive-name tests' disk in $1 (disk.img): a GPT disk made by
# sgdisk whose entry numbers do not follow the disk order, holding volumes
# made by their own tools and copied in with dd:
#   entry 2 at 2048:  FAT16 without a label (mkfs.fat), GPT name "EFI stuff",
#                     holding notes.txt (mcopy)
#   entry 3 at 34816: ext2 with neither a label nor a GPT name
#   entry 1 at 40960: ext4 labelled "home" (mkfs.ext4 -L), GPT name "linux root"
#   entry 4 at 57344: exFAT (mkfs.exfat), GPT name "exchange"
set -euo pipefail
out="$1"
mkdir -p "$out"; cd "$out"
export MTOOLS_SKIP_CHECK=1
printf 'notes\n' > notes.txt
truncate -s 16M fat.img; mkfs.fat -F 16 -s 1 fat.img >/dev/null; mcopy -i fat.img notes.txt ::/
mke2fs -q -F -t ext2 plain.img 3M >/dev/null
mke2fs -q -F -t ext4 -L home ext.img 8M >/dev/null
truncate -s 8M exfat.img; mkfs.exfat exfat.img >/dev/null
truncate -s 40M disk.img
sgdisk -o -n 2:2048:+16M -c 2:'EFI stuff' -t 2:0700 -n 3:34816:+3M -t 3:8300 \
  -n 1:40960:+8M -c 1:'linux root' -t 1:8300 -n 4:57344:+8M -c 4:exchange -t 4:0700 disk.img >/dev/null
for v in fat:2048 plain:34816 ext:40960 exfat:57344; do
  dd if=${v%%:*}.img of=disk.img bs=512 seek=${v##*:} conv=notrunc status=none
done
rm -f fat.img plain.img ext.img exfat.img
echo "2048 34816 40960 57344" > starts
