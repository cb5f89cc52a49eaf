#!/bin/bash
# Makes the navigation tests' image in $1: a GPT disk made by sgdisk whose
# first partition (GPT name "linuxdata") holds an ext4 volume labelled EXTVOL
# and whose second holds a FAT32 volume labelled FATVOL with a folder "pics"
# (nav.img); and a GPT disk of the same layout whose partitions hold no
# file system (blank.img).
set -euo pipefail
out="$1"
mkdir -p "$out"; cd "$out"
rm -rf tree; mkdir -p tree/docs
printf 'hello\n' > tree/docs/readme.txt
mke2fs -q -F -t ext4 -L EXTVOL -d tree ext.img 8M
truncate -s 36M fat.img; mkfs.fat -F 32 -s 1 -n FATVOL fat.img >/dev/null
export MTOOLS_SKIP_CHECK=1
mmd -i fat.img ::/pics
printf 'pic\n' > tree/one.jpg
mcopy -i fat.img tree/one.jpg ::/pics/

starts=(2048 18432)
for disk in nav.img blank.img; do
  truncate -s 64M $disk
  sgdisk -o -n 1:${starts[0]}:+8M -t 1:8300 -c 1:linuxdata -n 2:${starts[1]}:+36M -t 2:0700 -c 2:fatdata $disk >/dev/null 2>&1
done
dd if=ext.img of=nav.img bs=512 seek=${starts[0]} conv=notrunc status=none
dd if=fat.img of=nav.img bs=512 seek=${starts[1]} conv=notrunc status=none
rm -rf ext.img fat.img tree
echo "${starts[*]}" > starts
