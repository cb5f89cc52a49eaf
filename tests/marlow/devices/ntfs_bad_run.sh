#!/bin/bash
# Makes in $1 an NTFS volume (mkntfs, filled through ntfs-3g) whose files
# docs/frag.bin (plain) and packed/frag.bin (compressed) lie in four runs
# each, and then damages both: the second run's cluster offset in the file's
# MFT record is changed to point far past the end of the volume, the way a
# damaged record does, while the image keeps its full size.
#   damaged.img                  the volume after the change
#   ref_docs.bin, ref_packed.bin what icat reads of the files before it
#   kept_docs, kept_packed       bytes of each file in its first run
# The MFT records are patched in place: the changed bytes lie in the run
# list, never at the last two bytes of a sector (the update sequence's check
# word), so the record's fixups stay sound.
set -euo pipefail
. "$(dirname "$0")/../../support/unmount.sh"
out="$1"
mkdir -p "$out"; cd "$out"
rm -rf mnt; mkdir mnt
truncate -s 16M whole.img; mkntfs -F -Q -q -c 4096 whole.img >/dev/null 2>&1
ntfs-3g whole.img mnt
mkdir mnt/docs mnt/packed
setfattr -h -v 0x00000810 -n system.ntfs_attrib_be mnt/packed
# Appending in turn, with a large filler between, splits each file into runs
# of one 64 KiB piece (a whole compression unit) far apart.
for i in 1 2 3 4; do
    head -c 65536 /dev/urandom >> mnt/docs/frag.bin; sync
    head -c 65536 /dev/urandom >> mnt/packed/frag.bin; sync
    head -c 655360 /dev/urandom >> mnt/filler.bin; sync
done
sync; unmount_image mnt whole.img; rmdir mnt
address() { fls -r -p whole.img | awk -F'\t' -v p="$1" '$2 == p {n = split($1, a, " "); print a[n]}' | cut -d- -f1; }
# "start length" of each run of a record's $DATA, as istat lists them.
runs() { istat -r whole.img "$1" | awk '/^Type: \$DATA/ {d = 1; next} /^Type:/ {d = 0} d && /Starting address/ {gsub(",", ""); print $3, $5}'; }
mft=$(runs 0 | head -1 | cut -d' ' -f1)
cp whole.img damaged.img
for name in docs packed; do
    rec=$(address "$name/frag.bin")
    [ "$(runs "$rec" | wc -l)" -ge 2 ] || { echo "$name/frag.bin lies in one run" >&2; exit 1; }
    first=$(runs "$rec" | head -1)
    icat whole.img "$rec" > "ref_$name.bin"
    echo $(( ${first#* } * 4096 )) > "kept_$name"
    perl -e '
        use strict;
        my ($image, $at, $number, $lcn, $clusters) = @ARGV;
        open(my $f, "+<:raw", $image) or die;
        sysseek($f, $at, 0); sysread($f, my $r, 1024) == 1024 or die;
        substr($r, 0, 4) eq "FILE" && unpack("V", substr($r, 44, 4)) == $number or die "record $number not at $at";
        my $a = unpack("v", substr($r, 20, 2));
        # The unnamed non-resident $DATA attribute.
        while (unpack("V", substr($r, $a, 4)) != 0x80 || ord(substr($r, $a + 9, 1)) != 0) {
            my $len = unpack("V", substr($r, $a + 4, 4));
            die "no data attribute" if $len == 0 || unpack("V", substr($r, $a, 4)) == 0xFFFFFFFF;
            $a += $len;
        }
        die "resident" if ord(substr($r, $a + 8, 1)) != 1;
        my $p = $a + unpack("v", substr($r, $a + 32, 2));
        my $h = ord(substr($r, $p, 1));
        $p += 1 + ($h & 15) + ($h >> 4);  # the second run
        $h = ord(substr($r, $p, 1));
        my ($l, $o) = ($h & 15, $h >> 4);
        die "second run has a one-byte offset" if $o < 2;
        my $at2 = $p + 1 + $l;
        # The largest forward step the field holds.
        my $delta = 2 ** (8 * $o - 1) - 1;
        die "step stays inside the volume" if $lcn + $delta <= $clusters;
        for my $i (0 .. $o - 1) {
            my $pos = $at2 + $i;
            die "byte at a check word" if $pos % 512 >= 510;
            substr($r, $pos, 1) = chr(($delta >> (8 * $i)) & 255);
        }
        sysseek($f, $at, 0); syswrite($f, $r) == 1024 or die;
    ' damaged.img $(( mft * 4096 + rec * 1024 )) "$rec" "${first% *}" 4096
done
# What icat makes of the damaged files (it must not read them whole).
for name in docs packed; do
    if icat damaged.img "$(address "$name/frag.bin")" 2>/dev/null | cmp -s - "ref_$name.bin"; then
        echo "icat still reads $name/frag.bin whole" >&2; exit 1
    fi
done
rm whole.img
echo done > made
