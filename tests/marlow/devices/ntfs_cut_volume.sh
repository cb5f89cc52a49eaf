#!/bin/bash
# Makes in $1 an NTFS volume (mkntfs, filled through ntfs-3g) whose image is
# cut short inside docs/big.bin, with the folder docs/deep's names (an index
# block of its own) past the cut: whole.img, cut.img, and what icat reads of
# big.bin on the cut image (the bytes before the cut) as ref_big.bin.
set -euo pipefail
. "$(dirname "$0")/../../support/unmount.sh"
out="$1"
mkdir -p "$out"; cd "$out"
rm -rf mnt; mkdir mnt
truncate -s 64M whole.img; mkntfs -F -Q -q -c 4096 whole.img >/dev/null 2>&1
ntfs-3g whole.img mnt
mkdir -p mnt/docs/deep
head -c 1184123 /dev/urandom > mnt/docs/big.bin
: > mnt/docs/empty.txt
# Enough long names that the folder's index leaves its record.
for i in $(seq 1 40); do printf '%s\n' "$i" > "mnt/docs/deep/a leaf with a long name $i.txt"; done
sync; unmount_image mnt whole.img; rmdir mnt
address() { fls -r -p whole.img | awk -F'\t' -v p="$1" '$2 == p {n = split($1, a, " "); print a[n]}' | cut -d- -f1; }
first() { istat whole.img "$(address "$1")" | awk -v t="$2" 'index($0, t) == 1 {getline; print $1; exit}'; }
big=$(first docs/big.bin 'Type: $DATA')
deep=$(first docs/deep 'Type: $INDEX_ALLOCATION')
kept=103  # clusters of big.bin left before the cut
[ -n "$big" ] && [ -n "$deep" ] && [ "$deep" -gt $((big + kept)) ] || { echo "docs/deep must lie past the cut" >&2; exit 1; }
cp whole.img cut.img; truncate -s $(( (big + kept) * 4096 )) cut.img
icat cut.img "$(address docs/big.bin)" > ref_big.bin 2>/dev/null || true  # it stops at the cut
[ "$(stat -c %s ref_big.bin)" -eq $((kept * 4096)) ] || { echo "icat read $(stat -c %s ref_big.bin) bytes" >&2; exit 1; }
