#!/bin/bash
# Makes in $1 an NTFS volume (mkntfs; files put in by ntfscp, the folder made
# through ntfs-3g) holding names a Linux folder entry cannot hold, or holds
# only until they are numbered (nt.img):
#   hello.txt                            a plain name
#   "長" x 120 ".txt"                    364 bytes in UTF-8
#   "長" x 251 ".txt"                    255 UTF-16 units, with a named stream "info"
#   "a" x 120 ":" "b" x 128 ".txt"       253 bytes, and the same with "?" in
#                                        place of ":": one name on the host
#   "夾" x 100 "/inner.bin"              a folder of 300 bytes holding a file
# Beside it, icat/ holds what icat reads of every file and named stream
# outside the volume's metadata, one file for each address.
set -euo pipefail
. "$(dirname "$0")/../../support/unmount.sh"
out="$1"
mkdir -p "$out"; cd "$out"
rm -rf mnt icat src; mkdir mnt icat src
times() { local s="" i; for ((i = 0; i < $2; i++)); do s+="$1"; done; printf '%s' "$s"; }

truncate -s 16M nt.img; mkntfs -q -F -f -L NAMEVOL nt.img >/dev/null 2>&1
folder=$(times 夾 100)
ntfs-3g nt.img mnt; mkdir "mnt/$folder"; sync; unmount_image mnt nt.img; rmdir mnt

put() { ntfscp nt.img "$1" "$2" >/dev/null; }
printf 'a plain name\n' > src/hello; put src/hello hello.txt
printf '120 characters\n' > src/cjk120; put src/cjk120 "$(times 長 120).txt"
head -c 70000 /dev/urandom > src/cjk255; put src/cjk255 "$(times 長 251).txt"
printf 'the stream\n' > src/info; ntfscp -N info nt.img src/info "$(times 長 251).txt" >/dev/null
printf 'with a colon\n' > src/colon; put src/colon "$(times a 120):$(times b 128).txt"
printf 'with a question mark\n' > src/question; put src/question "$(times a 120)?$(times b 128).txt"
head -c 9000 /dev/urandom > src/inner; put src/inner "$folder/inner.bin"
rm -rf src

fls -r -F -p nt.img | awk -F'\t' '$2 !~ /^\$/ {n = split($1, a, " "); print a[n]}' | tr -d ':' | sort -u |
  while read -r address; do icat nt.img "$address" > "icat/$address"; done
[ "$(ls icat | wc -l)" -eq 7 ] || { echo "fls listed $(ls icat | wc -l) files and streams, not 7" >&2; exit 1; }
