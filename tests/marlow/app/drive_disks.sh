#!/bin/bash
# Makes the main window's test disks in $1: an ext4, a FAT32 and an NTFS
# volume, each made by its own tool as an image, then copied with dd into a
# GPT disk made by sgdisk (gpt.img) and an MBR disk made by sfdisk (mbr.img)
# at the same sectors.
set -euo pipefail
out="$1"
mkdir -p "$out"; cd "$out"
printf 'hello\n' > hello.txt
# The ext4 label is markup on purpose: the window must show it as text.
mke2fs -q -F -t ext4 -L '<b>x</b>' ext.img 8M
truncate -s 36M fat.img; mkfs.fat -F 32 -s 1 -n FATVOL fat.img >/dev/null; mcopy -i fat.img hello.txt ::/
truncate -s 8M ntfs.img; mkntfs -F -Q -q -L NTVOL ntfs.img >/dev/null 2>&1

starts=(2048 18432 92160)
sizes=(16384 73728 16384)
truncate -s 64M gpt.img
sgdisk -o -n 1:${starts[0]}:+8M -t 1:8300 -n 2:${starts[1]}:+36M -t 2:0700 -n 3:${starts[2]}:+8M -t 3:0700 gpt.img >/dev/null 2>&1
truncate -s 64M mbr.img
printf 'label: dos\nstart=%s, size=%s, type=83\nstart=%s, size=%s, type=c\nstart=%s, size=%s, type=7\n' \
  "${starts[0]}" "${sizes[0]}" "${starts[1]}" "${sizes[1]}" "${starts[2]}" "${sizes[2]}" | sfdisk -q mbr.img
i=0
for v in ext fat ntfs; do
  for disk in gpt.img mbr.img; do
    dd if=$v.img of=$disk bs=512 seek=${starts[$i]} conv=notrunc status=none
  done
  i=$((i + 1))
done
echo "${starts[*]}" > starts
