#!/bin/bash
# Makes the previews' test disk in $1: a GPT disk (disk.img) with an ext4, a
# FAT32 and an NTFS volume holding pictures made by convert and cjpeg, a
# short and a long text (5,000 lines, by seq) and a binary file; one JPEG
# on FAT is deleted with mdel. The files stay beside the disk for
# comparison; "starts" lists the three volumes.
set -euo pipefail
. "$(dirname "$0")/../../support/unmount.sh"
out="$1"
mkdir -p "$out"; cd "$out"
rm -rf src mnt; mkdir -p src/ext/pics src/fat mnt

convert -size 1600x1200 gradient:orange-purple -fill white -draw "circle 800,600 800,300" photo.ppm
cjpeg -quality 90 photo.ppm > photo.jpg
convert -size 1000x700 radial-gradient:white-darkgreen chart.png
convert -size 640x480 gradient:skyblue-navy -fill yellow -draw "rectangle 100,100 540,380" gone.ppm
cjpeg -quality 92 gone.ppm > gone.jpg
printf 'First line of the notes\nSecond line\n\tindented third line\n' > notes.txt
seq -f 'line %g of the long text' 1 5000 > long.txt
head -c 4096 /dev/urandom > blob.bin
rm -f photo.ppm gone.ppm

cp photo.jpg chart.png notes.txt long.txt blob.bin src/ext/pics/
mke2fs -q -F -t ext4 -L PICS -d src/ext ext.img 16M

truncate -s 40M fat.img; mkfs.fat -F 32 -s 1 -n FATPICS fat.img >/dev/null
mcopy -i fat.img photo.jpg gone.jpg ::/
mdel -i fat.img ::/gone.jpg

truncate -s 8M ntfs.img; mkntfs -F -Q -q -L NTPICS ntfs.img >/dev/null 2>&1
ntfs-3g ntfs.img mnt
cp chart.png mnt/; sync; unmount_image mnt ntfs.img

s1=2048; s2=$((s1 + 16 * 2048)); s3=$((s2 + 40 * 2048)); end=$((s3 + 8 * 2048))
truncate -s $(( (end + 2048) * 512 )) disk.img
sgdisk -o -n 1:$s1:+16M -t 1:8300 -n 2:$s2:+40M -t 2:0700 -n 3:$s3:+8M -t 3:0700 disk.img >/dev/null
dd if=ext.img of=disk.img bs=512 seek=$s1 conv=notrunc,sparse status=none
dd if=fat.img of=disk.img bs=512 seek=$s2 conv=notrunc,sparse status=none
dd if=ntfs.img of=disk.img bs=512 seek=$s3 conv=notrunc,sparse status=none
printf '%s %s %s\n' $s1 $s2 $s3 > starts
rm -rf src mnt ext.img fat.img ntfs.img
