#!/bin/bash
# Makes in $1 a 64 MiB NTFS volume (mkntfs, filled through ntfs-3g) whose
# $MFT grew past what its first record can map: 11,600 one-cluster files
# scatter its runs, and the later ones lie in an extension record its
# attribute list names. late/ (three files and a deleted one) is made after
# that, so its records sit in the runs only the extension record maps; every
# other fill file is then deleted.
#   v.img          the volume
#   late           record numbers of late/a.bin b.bin c.bin (one a line)
#   gone           record number of the deleted late/gone.bin
#   first_listed   the first MFT record the extension record maps
#   ext            the extension record holding those runs
#   entry_at       image byte offset of the $MFT's list entry naming it
#   ref_NAME       what icat reads of late/NAME
set -euo pipefail
. "$(dirname "$0")/../../support/unmount.sh"
out="$1"
mkdir -p "$out"; cd "$out"
rm -rf mnt; mkdir mnt
truncate -s 64M v.img; mkntfs -F -f -q v.img >/dev/null 2>&1
ntfs-3g v.img mnt
python3 - mnt <<'PY'
import os, sys
root = sys.argv[1]
block = os.urandom(4000)
for i in range(11600):
    with open('%s/f%05d' % (root, i), 'wb') as f:
        f.write(block)
os.mkdir(root + '/late')
for name in 'a', 'b', 'c', 'gone':
    with open('%s/late/%s.bin' % (root, name), 'wb') as f:
        f.write(os.urandom(30000))
for i in range(0, 11600, 2):
    os.remove('%s/f%05d' % (root, i))
os.remove(root + '/late/gone.bin')
PY
sync; unmount_image mnt v.img; rmdir mnt
# The $MFT's $DATA piece that starts past VCN 0 and the record holding it.
read -r vcn ext < <(istat v.img 0 | awk '/^Type: 128-0 / {print $(NF), $(NF - 2)}' | awk '$1 > 0' | head -1)
[ -n "${ext:-}" ] && [ "$ext" -ne 0 ] || { echo "the \$MFT has no data piece in an extension record" >&2; exit 1; }
cluster=$(fsstat v.img | awk '/^Cluster Size:/ {print $3}')
echo $((vcn * cluster / 1024)) > first_listed
echo "$ext" > ext
# awk reads to the end: an early exit would end istat by SIGPIPE and fail the pipe.
list=$(istat v.img 0 | awk '/^Type: \$ATTRIBUTE_LIST/ && !done {getline; print $1; done = 1}')
python3 - "$((list * cluster))" "$ext" > entry_at <<'PY'
import struct, sys
at, ext = int(sys.argv[1]), int(sys.argv[2])
image = open('v.img', 'rb')
image.seek(at)
block = image.read(4096)
pos = 0
while pos + 26 <= len(block):
    kind, length = struct.unpack_from('<IH', block, pos)
    if length < 26:
        break
    if kind == 0x80 and struct.unpack_from('<Q', block, pos + 16)[0] & 0xFFFFFFFFFFFF == ext:
        print(at + pos)
        sys.exit(0)
    pos += length
sys.exit('no list entry names record %d' % ext)
PY
: > late
for name in a b c; do
    rec=$(fls v.img "$(fls v.img | awk -F'\t' '$2 == "late" {n = split($1, a, " "); print a[n]}' | cut -d- -f1)" |
          awk -F'\t' -v f="$name.bin" '$2 == f {n = split($1, a, " "); print a[n]}' | cut -d- -f1)
    [ "$rec" -ge "$(cat first_listed)" ] ||
        { echo "late/$name.bin (record $rec) is not mapped by the extension record" >&2; exit 1; }
    echo "$rec" >> late
    icat v.img "$rec" > "ref_$name.bin"
done
fls -rd v.img | awk -F'\t' '$2 == "late/gone.bin" {n = split($1, a, " "); print a[n]}' | cut -d- -f1 > gone
[ -s gone ]
