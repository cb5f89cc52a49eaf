#!/bin/bash
# Makes in $1 a 2 MiB NTFS volume (mkntfs, 512-byte clusters, filled through
# ntfs-3g) holding frag.bin, whose data lies in so many runs that they go on
# in an extension MFT record its attribute list names. The tests damage that
# record, or the list's entry for it, on copies.
#   whole.img  the volume
#   deleted.img  the volume after ntfs-3g deleted frag.bin: its records
#              freed with their sequence numbers stepped, its list cut
#              short of the entry naming the extension record
#   ref_deleted.bin  what icat reads of frag.bin there
#   ref.bin    what icat reads of frag.bin
#   record     frag.bin's base record
#   ext        the extension record with the later runs
#   kept       bytes of the file whose runs lie in the base record
#   base_at    image byte offset of the base record
#   ext_at     image byte offset of the extension record
#   entry_at   image byte offset of the list's entry naming it
set -euo pipefail
. "$(dirname "$0")/../../support/unmount.sh"
out="$1"
mkdir -p "$out"; cd "$out"
rm -rf mnt; mkdir mnt
truncate -s 2M whole.img; mkntfs -F -Q -q -c 512 whole.img >/dev/null 2>&1
# Uncached writes reach ntfs-3g one at a time, so appending to two files in
# turn gives each of them a run per write.
ntfs-3g -o direct_io whole.img mnt
python3 - mnt <<'PY'
import os, sys
flags = os.O_WRONLY | os.O_CREAT | os.O_APPEND
frag = os.open(sys.argv[1] + '/frag.bin', flags)
fill = os.open(sys.argv[1] + '/fill.bin', flags)
for size in [4096] + [512] * 700:
    os.write(frag, os.urandom(size))
    os.write(fill, os.urandom(size))
PY
sync; unmount_image mnt whole.img; rmdir mnt
rec=$(fls whole.img | awk -F'\t' '$2 == "frag.bin" {n = split($1, a, " "); print a[n]}' | cut -d- -f1)
icat whole.img "$rec" > ref.bin
# "vcn record" of each $DATA entry of the attribute list.
pieces=$(ntfsinfo -v -i "$rec" whole.img 2>/dev/null | awk '
    /Attribute type:/ {t = $NF}
    /Starting VCN:/ {v = $(NF - 1)}
    /MFT reference:/ {if (t == "0x80") print v, $(NF - 1)}')
[ "$(echo "$pieces" | wc -l)" -eq 2 ] || { echo "frag.bin's data is not in two pieces: $pieces" >&2; exit 1; }
[ "$(echo "$pieces" | head -1)" = "0 $rec" ] || { echo "the first piece is not in the base record" >&2; exit 1; }
set -- $(echo "$pieces" | tail -1)
vcn=$1; ext=$2
# "start length" of each run of a record's attribute of a type, as istat lists them.
runs() { istat -r whole.img "$1" | awk -v t="Type: $2 " 'index($0, "Type:") == 1 {d = index($0, t) == 1; next}
    d && /Starting address/ {gsub(",", ""); print $3, $5}'; }
python3 - "$rec" "$ext" "$(runs 0 '$DATA' | tr '\n' ' ')" "$(runs "$rec" '$ATTRIBUTE_LIST' | head -1)" <<'PY'
import struct, sys
rec, ext = int(sys.argv[1]), int(sys.argv[2])
mft = [int(x) for x in sys.argv[3].split()]
def record_at(n):
    offset = n * 1024
    for start, length in zip(mft[0::2], mft[1::2]):
        if offset < length * 512:
            return start * 512 + offset
        offset -= length * 512
    sys.exit('record %d lies past the MFT' % n)
image = open('whole.img', 'rb').read()
head = image[record_at(ext):record_at(ext) + 1024]
assert head[:4] == b'FILE' and struct.unpack_from('<Q', head, 32)[0] & 0xFFFFFFFFFFFF == rec, 'no extension of ' + str(rec)
at = int(sys.argv[4].split()[0]) * 512
pos = at
while True:
    kind, length = struct.unpack_from('<IH', image, pos)
    assert length >= 26 and pos + length <= at + 512, 'no list entry names record %d' % ext
    if kind == 0x80 and struct.unpack_from('<Q', image, pos + 16)[0] & 0xFFFFFFFFFFFF == ext:
        break
    pos += length
for name, value in ('record', rec), ('ext', ext), ('base_at', record_at(rec)), ('ext_at', record_at(ext)), ('entry_at', pos):
    open(name, 'w').write('%d\n' % value)
PY
mkdir mnt; cp whole.img deleted.img
ntfs-3g deleted.img mnt; rm mnt/frag.bin; unmount_image mnt deleted.img; rmdir mnt
icat deleted.img "$rec" > ref_deleted.bin
echo $((vcn * 512)) > kept
[ "$(stat -c %s ref.bin)" -gt "$((vcn * 512))" ] || { echo "frag.bin ends in its base record" >&2; exit 1; }
