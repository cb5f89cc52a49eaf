#!/bin/bash
# The image the search tests walk: 300 files and folders made by xorriso with
# Rock Ridge and Joliet, long and non-ASCII names, dates set by touch, a
# zisofs-compressed file, a text across a 128 KiB read of the image; and
# xorriso's own extraction of it, the content oracle.
set -e
work=$1
src=$work/src
rm -rf "$src" "$work/extract" "$work/image.iso"
mkdir -p "$src/many" "$src/docs/deep/deeper" "$src/zip" "$src/seven7"
for i in $(seq 0 269); do printf 'plain file %d\n' "$i" >"$src/many/f$i.txt"; done
for i in 10 11 12 13 14; do printf 'Some NeEdLe here\n' >>"$src/many/f$i.txt"; done
printf 'needle' >"$src/docs/exact.txt"
printf 'needl' >"$src/docs/short.txt"
printf 'x' >"$src/docs/a"
printf 'y' >"$src/docs/ab"
printf 'abx' >"$src/docs/abx"
printf 'txt twice' >"$src/docs/a.txt.txt"
printf 'upper' >"$src/docs/README.TXT"
long=$(printf 'l%.0s' $(seq 1 190))_7.txt
printf 'long' >"$src/docs/$long"
printf 'unicode needle' >"$src/docs/Ünïcödé_7.txt"
printf 'deep' >"$src/docs/deep/d1.txt"
printf 'deeper NEEDLE' >"$src/docs/deep/deeper/d2.txt"
printf 'seven' >"$src/seven7/s.dat"
# A text across the edge of the 64-sector runs that image data are read in.
head -c 131069 /dev/zero | tr '\0' 'q' >"$src/docs/edge.bin"
printf 'needle' >>"$src/docs/edge.bin"
head -c 20000 /dev/zero | tr '\0' 'r' >>"$src/docs/edge.bin"
# Compressible text whose hit lies deep inside the zisofs blocks.
for i in $(seq 1 4000); do printf 'zisofs line %d of filler text\n' "$i"; done >"$src/zip/z.txt"
printf 'the NEEDLE at the end\n' >>"$src/zip/z.txt"
touch -d '2019-06-01 12:00:00 UTC' "$src"/docs/*
touch -d '2020-06-01 12:00:00 UTC' "$src"/docs/deep/*
touch -d '2021-06-01 12:00:00 UTC' "$src"/docs/deep/deeper/*
touch -d '2018-01-01 00:00:00 UTC' "$src/many" "$src/zip" "$src/seven7" "$src"/many/* "$src"/zip/* "$src"/seven7/*
TZ=UTC xorriso -abort_on FAILURE -outdev "$work/image.iso" -rockridge on -joliet on -map "$src" / \
    -set_filter_r --zisofs /zip/z.txt -- -commit >"$work/xorriso.log" 2>&1
xorriso -osirrox on -indev "$work/image.iso" -extract / "$work/extract" >>"$work/xorriso.log" 2>&1
echo made >"$work/done"
