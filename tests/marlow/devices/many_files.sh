#!/bin/bash
# Makes in $1 an ext4 volume (mke2fs -d, 1 KiB blocks) whose folder "many"
# holds 4,000 files of 1,000 bytes, each its own number repeated
# ("0001 0001 ..."): enough that an export is still running when Cancel is
# pressed, and more than the writers take ahead of the walk (many.img). The
# folder mke2fs was given stays beside it (source/many), for the exported
# files to be compared with.
set -euo pipefail
out="$1"
mkdir -p "$out"; cd "$out"
rm -rf source; mkdir -p source/many
awk 'BEGIN {
  for (i = 1; i <= 4000; i++) {
    n = sprintf("%04d", i); text = ""
    while (length(text) < 1000) text = text n " "
    name = "source/many/f" n ".txt"
    printf "%s", substr(text, 1, 1000) > name
    close(name)
  }
}'
mke2fs -q -F -t ext4 -b 1024 -N 4400 -d source many.img 16M
echo 4000 > starts
