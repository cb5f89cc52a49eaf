#!/bin/bash
# Makes in $1 an NTFS volume (mkntfs, ntfs-3g) and an exFAT volume
# (mkfs.exfat, exfat-fuse on a loop device), each holding small.txt and a
# 30 MiB filler.bin, and cuts each image 3 MiB into filler.bin, so that the
# file is larger than all that is left of its image:
#   ntfs.img, exfat.img      the cut images
#   ref_ntfs, ref_exfat      what icat reads of filler.bin on the cut image
set -euo pipefail
. "$(dirname "$0")/../../support/unmount.sh"
out="$1"
mkdir -p "$out"; cd "$out"
rm -rf mnt; mkdir mnt
fill() { printf 'small\n' > mnt/small.txt; head -c 31457280 /dev/urandom > mnt/filler.bin; sync; }
truncate -s 40M ntfs.img; mkntfs -F -Q -q -c 4096 ntfs.img >/dev/null 2>&1
ntfs-3g ntfs.img mnt; fill; unmount_image mnt ntfs.img
truncate -s 40M exfat.img
dev=$(losetup -f --show exfat.img)
trap 'umount mnt 2>/dev/null || true; losetup -d "$dev"' EXIT
mkfs.exfat "$dev" >/dev/null; mount.exfat-fuse "$dev" mnt >/dev/null 2>&1; fill; unmount_image mnt exfat.img
trap - EXIT
rmdir mnt
address() { fls "$1" | awk -F'\t' '$2 == "filler.bin" {n = split($1, a, " "); print a[n]}' | cut -d- -f1 | tr -d :; }
# The first sector of filler.bin's data, as istat gives it.
ntfs=$(address ntfs.img)
first=$(istat ntfs.img "$ntfs" | awk 'index($0, "Type: $DATA") == 1 {getline; if (!done) print $1 * 8; done = 1}')
exfat=$(address exfat.img)
efirst=$(istat exfat.img "$exfat" | awk '/^Sectors:/ {getline; if (!done) print $1; done = 1}')
[ -n "$first" ] && [ -n "$efirst" ] || { echo "istat gave no first sector" >&2; exit 1; }
truncate -s $(( first * 512 + 3145728 )) ntfs.img
truncate -s $(( efirst * 512 + 3145728 )) exfat.img
for kind in ntfs exfat; do
    [ "$(stat -c %s $kind.img)" -lt 31457280 ] || { echo "$kind.img is not smaller than filler.bin" >&2; exit 1; }
    icat "$kind.img" "$(address $kind.img)" > "ref_$kind" 2>/dev/null || true  # it stops at the cut
    [ "$(stat -c %s ref_$kind)" -eq 3145728 ] || { echo "icat read $(stat -c %s ref_$kind) bytes of $kind" >&2; exit 1; }
done
