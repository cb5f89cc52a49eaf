#!/bin/bash
# Makes in $1 an NTFS volume (mkntfs; filled through ntfs-3g) whose names and
# paths are longer than a file record's name field, and whose folders meet
# on a Linux host under one name (nt.img):
#   Documents/"r" x 248 ".pdf"                  a name of 252 characters
#   top/"A" x 200/"B" x 50/report.txt, second.txt   paths of 267 characters
#   top/"A" x 200/"C" x 80/x.txt, y.txt             a folder path of 285
#   meet/m:1, meet/m?1    each with f.bin, g.bin and n/h.txt: one name
#                         once ':' and '?' are made safe
#   pair/"長" x 90, pair/"長" x 89 "乙"   270 bytes in UTF-8, cut to the
#                         same 255; each with in.bin and a deleted gone.bin
# Every file holds bytes of its own. Beside it, files lists "address<TAB>path"
# of every file fls -r -p lists in use, and icat/address what icat reads of it.
set -euo pipefail
. "$(dirname "$0")/../../support/unmount.sh"
out="$1"
mkdir -p "$out"; cd "$out"
rm -rf mnt icat files; mkdir mnt icat
times() { local s="" i; for ((i = 0; i < $2; i++)); do s+="$1"; done; printf '%s' "$s"; }
a=$(times A 200); b=$(times B 50); c=$(times C 80)

truncate -s 24M nt.img; mkntfs -q -F -f -L PATHVOL nt.img >/dev/null 2>&1
ntfs-3g nt.img mnt
fill() { head -c "$2" /dev/urandom > "$1"; }
mkdir -p mnt/Documents "mnt/top/$a/$b" "mnt/top/$a/$c"
fill "mnt/Documents/$(times r 248).pdf" 3000
for f in report second; do fill "mnt/top/$a/$b/$f.txt" 1500; done
for f in x y; do fill "mnt/top/$a/$c/$f.txt" 700; done
for m in "m:1" "m?1"; do
  mkdir -p "mnt/meet/$m/n"
  fill "mnt/meet/$m/f.bin" 900; fill "mnt/meet/$m/g.bin" 1100; fill "mnt/meet/$m/n/h.txt" 300
done
for p in "$(times 長 90)" "$(times 長 89)乙"; do
  mkdir -p "mnt/pair/$p"
  fill "mnt/pair/$p/in.bin" 2000; fill "mnt/pair/$p/gone.bin" 2000; rm "mnt/pair/$p/gone.bin"
done
sync; unmount_image mnt nt.img; rmdir mnt

# fls -r -p: "type address:<tab>path", "*" before the address of a deleted
# entry.
fls -r -F -p nt.img | awk -F'\t' '$1 !~ /\*/ && $2 !~ /^\$/ {n = split($1, a, " "); sub(":", "", a[n]); print a[n] "\t" $2}' > files
while IFS=$'\t' read -r address path; do icat nt.img "$address" > "icat/$address"; done < files
[ "$(wc -l < files)" -eq 13 ] || { echo "fls lists $(wc -l < files) files in use, not 13" >&2; exit 1; }
