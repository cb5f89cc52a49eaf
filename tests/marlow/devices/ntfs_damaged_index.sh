#!/bin/bash
# Makes in $1 an NTFS volume (mkntfs, filled through ntfs-3g) with two
# folders whose names lie in index blocks, and copies with blocks damaged:
# in damaged.img f80 (80 files) loses every block, f300 (300 files) its
# second one; in torn.img that block of f300 is torn instead (one sector's
# check word no longer matches its update sequence).
#   whole.img, damaged.img, torn.img
#   all_f80, all_f300        the names fls lists of each folder, one a line
#   lost_f80, lost_f300      the names the zeroed blocks held (their entries
#                            read with the blocks' fixups applied)
set -euo pipefail
. "$(dirname "$0")/../../support/unmount.sh"
out="$1"
mkdir -p "$out"; cd "$out"
rm -rf mnt; mkdir mnt
truncate -s 16M whole.img; mkntfs -F -Q -q -c 4096 whole.img >/dev/null 2>&1
ntfs-3g whole.img mnt
mkdir mnt/f80 mnt/f300
for i in $(seq -w 1 80); do printf '%s\n' "$i" > "mnt/f80/file_$i.txt"; done
for i in $(seq -w 1 300); do printf '%s\n' "$i" > "mnt/f300/file_$i.txt"; done
sync; unmount_image mnt whole.img; rmdir mnt
address() { fls whole.img | awk -F'\t' -v p="$1" '$2 == p {n = split($1, a, " "); print a[n]}' | cut -d- -f1; }
# The clusters of a folder's index blocks, as istat lists them.
blocks() { istat whole.img "$1" | awk '/^Type: \$INDEX_ALLOCATION/ {on = 1; next} on && /^Type:/ {on = 0} on {for (i = 1; i <= NF; ++i) print $i}'; }
# The names of the entries of one index block.
names() {
    perl -e '
        open(my $f, "<:raw", $ARGV[0]) or die; seek($f, $ARGV[1] * 4096, 0); read($f, my $b, 4096) == 4096 or die;
        substr($b, 0, 4) eq "INDX" or die "no index block at cluster $ARGV[1]\n";
        my ($usa, $count) = unpack("v v", substr($b, 4, 4));
        for my $i (1 .. $count - 1) { substr($b, $i * 512 - 2, 2) = substr($b, $usa + 2 * $i, 2); }
        my $pos = 24 + unpack("V", substr($b, 24, 4));
        while ($pos + 82 <= 4096) {
            my ($len, $flags) = (unpack("v", substr($b, $pos + 8, 2)), unpack("v", substr($b, $pos + 12, 2)));
            last if $flags & 2 or $len < 16;
            my $units = ord(substr($b, $pos + 80, 1));
            print pack("U*", unpack("v*", substr($b, $pos + 82, 2 * $units))), "\n";
            $pos += $len;
        }' whole.img "$1"
}
cp whole.img damaged.img
cp whole.img torn.img
for folder in f80 f300; do
    a=$(address "$folder")
    fls whole.img "$a" | awk -F'\t' '{print $2}' | sort > "all_$folder"
    mapfile -t list < <(blocks "$a")
    [ "${#list[@]}" -ge 2 ] || { echo "$folder has ${#list[@]} index blocks" >&2; exit 1; }
    if [ "$folder" = f80 ]; then zero=("${list[@]}"); else zero=("${list[1]}"); fi
    : > "lost_$folder"
    if [ "$folder" = f300 ]; then
        printf '\xee\xee' | dd of=torn.img bs=1 seek=$(( list[1] * 4096 + 1022 )) conv=notrunc status=none
    fi
    for c in "${zero[@]}"; do
        names "$c" >> "lost_$folder"
        dd if=/dev/zero of=damaged.img bs=4096 seek="$c" count=1 conv=notrunc status=none
    done
    sort -o "lost_$folder" "lost_$folder"
    [ -s "lost_$folder" ] || { echo "no names in the zeroed blocks of $folder" >&2; exit 1; }
done
