#!/bin/bash
# Makes in $1 an ext4 volume (mke2fs -d, 1 KiB blocks) whose folder "many"
# holds 4,000 files of 1,000 bytes, each its own number repeated
# ("0001 0001 ..."): enough that an export is still running when Cancel is
# pressed, and more than the writers take ahead of the walk (many.img).
set -euo pipefail
out="$1"
mkdir -p "$out"; cd "$out"
rm -rf tree; mkdir -p tree/many
for i in $(seq -w 1 4000); do
  printf "%.1000s" "$(printf "$i %.0s" $(seq 1 200))" > "tree/many/f$i.txt"
done
mke2fs -q -F -t ext4 -b 1024 -N 4400 -d tree many.img 16M
rm -rf tree
echo 4000 > starts
