#!/bin/bash
# Makes in $1 an NTFS volume (mkntfs; folders made through ntfs-3g, files put
# in by ntfscp) whose root holds folders that meet on a Linux host under one
# name, each with a file "in1.bin" of bytes of its own (nt.img):
#   long1, long2   "夾" x 89 followed by "一" or "二": 270 bytes in UTF-8,
#                  both cut to the same 255 bytes
#   colon, query   "part:1" and "part?1": one name once ':' and '?' are made
#                  safe
# Beside it, ids holds "label MFT-record" of each folder as fls lists it, and
# icat/label what icat reads of the folder's in1.bin.
set -euo pipefail
. "$(dirname "$0")/../../support/unmount.sh"
out="$1"
mkdir -p "$out"; cd "$out"
rm -rf mnt icat src ids; mkdir mnt icat src
times() { local s="" i; for ((i = 0; i < $2; i++)); do s+="$1"; done; printf '%s' "$s"; }
declare -A folder=([long1]="$(times 夾 89)一" [long2]="$(times 夾 89)二" [colon]="part:1" [query]="part?1")

truncate -s 16M nt.img; mkntfs -q -F -f -L MEETVOL nt.img >/dev/null 2>&1
ntfs-3g nt.img mnt
for label in long1 long2 colon query; do mkdir "mnt/${folder[$label]}"; done
sync; unmount_image mnt nt.img; rmdir mnt

for label in long1 long2 colon query; do
  head -c 5000 /dev/urandom > "src/$label"
  ntfscp nt.img "src/$label" "${folder[$label]}/in1.bin" >/dev/null
done

# fls -p: "type address:<tab>path"; addresses as "record-type-id".
listing=$(fls -r -p nt.img)
address() { printf '%s\n' "$listing" | awk -F'\t' -v p="$1" '$2 == p {n = split($1, a, " "); print a[n]}' | tr -d ':'; }
for label in long1 long2 colon query; do
  dir=$(address "${folder[$label]}"); file=$(address "${folder[$label]}/in1.bin")
  [ -n "$dir" ] && [ -n "$file" ] || { echo "fls does not list ${folder[$label]}/in1.bin" >&2; exit 1; }
  printf '%s %s\n' "$label" "${dir%%-*}" >> ids
  icat nt.img "$file" > "icat/$label"
  cmp -s "icat/$label" "src/$label" || { echo "icat reads other bytes for $label" >&2; exit 1; }
done
rm -rf src
