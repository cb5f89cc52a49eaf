#!/bin/bash
# Makes the export tests' disk in $1: an ext4 (mke2fs -d), a FAT32 (mkfs.fat,
# mcopy -s) and an NTFS volume (mkntfs, filled through ntfs-3g, with a named
# stream and a compressed file) placed in a GPT disk by sgdisk. Beside it,
# ref/ holds what independent tools take out of the same volumes: debugfs
# rdump, mcopy -s -m, a copy from the read-only ntfs-3g mount and getfattr,
# and the bytes the NTFS volume uses as df reads them from that mount.
# The "hostile" folders are patched afterwards to hold the names "..", ".",
# "a/b" and a control character; they are not in the references.
set -euo pipefail
. "$(dirname "$0")/../../support/unmount.sh"
export TZ=UTC
out="$1"
mkdir -p "$out"; cd "$out"
rm -rf src mnt ref; mkdir -p src/ext/docs/deep src/ext/hostile src/fat/sub src/fat/HOSTILE mnt ref/ext ref/fat ref/ntfs

printf 'hello ext\n' > src/ext/hello.txt
head -c 1300000 /dev/urandom > src/ext/docs/big.bin
printf 'leaf\n' > src/ext/docs/deep/leaf.txt
: > src/ext/docs/empty.txt
head -c 70000 /dev/urandom > src/ext/gone.bin
deep="src/ext/long/$(printf 'a%.0s' {1..100})/$(printf 'b%.0s' {1..100})/$(printf 'c%.0s' {1..100})"
mkdir -p "$deep"; printf 'too deep\n' > "$deep/f.txt"; printf 'near\n' > "${deep%/*}/near.txt"
for n in Q9 Y aXb cXc; do printf 'hostile %s\n' "$n" > "src/ext/hostile/$n"; done
touch -d '2001-02-03 04:05:06' src/ext/hello.txt src/ext/docs/deep/leaf.txt
mke2fs -q -F -t ext4 -O ^metadata_csum -L EXPVOL -d src/ext ext.img 16M
debugfs -R "rdump /hello.txt /docs $PWD/ref/ext" ext.img >/dev/null 2>&1

printf 'fat hello\n' > src/fat/hello.txt
head -c 700000 /dev/urandom > src/fat/sub/random.bin
printf 'a longer file name\n' > "src/fat/sub/A longer name of a file.txt"
printf 'x\n' > src/fat/HOSTILE/AXB.TXT; printf 'y\n' > src/fat/HOSTILE/CXC.TXT
touch -d '2002-03-04 05:06:08' src/fat/hello.txt
truncate -s 40M fat.img; mkfs.fat -F 32 -s 1 -n FATVOL fat.img >/dev/null
mcopy -s -m -i fat.img src/fat/hello.txt src/fat/sub src/fat/HOSTILE ::/
mcopy -s -m -n -i fat.img ::/hello.txt ::/sub ref/fat/
head -c 90000 /dev/urandom > gone.bin; mcopy -i fat.img gone.bin ::/; rm gone.bin

truncate -s 16M ntfs.img; mkntfs -F -Q -q -L NTVOL ntfs.img >/dev/null 2>&1
ntfs-3g ntfs.img mnt
printf 'ntfs hello\n' > mnt/hello.txt
setfattr -n user.info -v 'stream data' mnt/hello.txt
mkdir mnt/docs; head -c 600000 /dev/urandom > mnt/docs/random.bin
mkdir mnt/packed; setfattr -h -v 0x00000810 -n system.ntfs_attrib_be mnt/packed
perl -e 'print "a line that packs well\n" x 13000' > mnt/packed/text.txt
sync; unmount_image mnt ntfs.img
# An encrypted file: a made-up $EFS value (its length, then no keys) and its
# data written raw, as the raw mode of ntfs-3g takes them.
ntfs-3g -o efs_raw,streams_interface=windows ntfs.img mnt
: > mnt/secret.txt
setfattr -n user.ntfs.efsinfo -v "0x$(perl -e 'print unpack("H*", pack("V", 80) . ("\0" x 76))')" mnt/secret.txt
head -c 3000 /dev/urandom > mnt/secret.txt
sync; unmount_image mnt ntfs.img
ntfs-3g ntfs.img mnt; head -c 80000 /dev/urandom > mnt/gone.bin; sync; unmount_image mnt ntfs.img
ntfs-3g ntfs.img mnt; rm mnt/gone.bin; sync; unmount_image mnt ntfs.img
ntfs-3g -o ro ntfs.img mnt
df -B1 --output=used mnt | tail -1 | tr -d ' ' > ref/ntfs_used
cp -r --preserve=timestamps mnt/hello.txt mnt/docs mnt/packed ref/ntfs/
getfattr -n user.info --only-values mnt/hello.txt > ref/hello.txt_info
lsattr_packed=$(getfattr -h -e hex -n system.ntfs_attrib_be --only-values mnt/packed/text.txt 2>/dev/null | od -An -tx1 | tr -d ' \n')
unmount_image mnt ntfs.img
printf '%s\n' "$lsattr_packed" > ref/packed_attrib

# Deleted files, and what sleuthkit's icat takes out of them.
debugfs -w -R "rm /gone.bin" ext.img >/dev/null 2>&1
mdel -i fat.img ::/gone.bin
mkdir -p ref/gone
for v in ext fat ntfs; do
  address=$(fls -d -p $v.img | awk -F'\t' '/(gone|_one)\.bin$/ {split($1, a, " "); print a[length(a)]}' | tr -d ':' | head -1)
  [ -n "$address" ] || { echo "no deleted gone.bin on $v" >&2; exit 1; }
  icat $v.img "$address" > ref/gone/$v
done

# The hostile names, patched into the directory block and entries.
block=$(debugfs -R "blocks /hostile" ext.img 2>/dev/null | awk '{print $1}')
bsize=$(dumpe2fs -h ext.img 2>/dev/null | awk -F: '/^Block size/ {gsub(/ /, "", $2); print $2}')
perl -e '
  my ($img, $off, $size) = @ARGV; my %to = (Q9 => "..", Y => ".", aXb => "a/b", cXc => "c\x01c");
  open(my $f, "+<:raw", $img) or die; seek($f, $off, 0); read($f, my $b, $size) == $size or die;
  for (my $p = 0; $p + 8 <= $size;) {
    my ($ino, $len, $nl) = unpack("VvC", substr($b, $p, 7)); last if $len < 8;
    my $name = substr($b, $p + 8, $nl); substr($b, $p + 8, $nl) = $to{$name} if exists $to{$name}; $p += $len; }
  seek($f, $off, 0); print $f $b; close $f;' ext.img $((block * bsize)) "$bsize"
perl -e '
  my ($img) = @ARGV; open(my $f, "+<:raw", $img) or die; local $/; my $d = <$f>;
  $d =~ s/AXB     TXT/A\/B     TXT/ or die "no AXB"; $d =~ s/CXC     TXT/C\x01C     TXT/ or die "no CXC";
  seek($f, 0, 0); print $f $d; close $f;' fat.img

s1=2048; s2=$((s1 + 16 * 2048)); s3=$((s2 + 40 * 2048)); end=$((s3 + 16 * 2048))
truncate -s $(( (end + 2048) * 512 )) disk.img
sgdisk -o -n 1:$s1:+16M -t 1:8300 -n 2:$s2:+40M -t 2:0700 -n 3:$s3:+16M -t 3:0700 disk.img >/dev/null
dd if=ext.img of=disk.img bs=512 seek=$s1 conv=notrunc,sparse status=none
dd if=fat.img of=disk.img bs=512 seek=$s2 conv=notrunc,sparse status=none
dd if=ntfs.img of=disk.img bs=512 seek=$s3 conv=notrunc,sparse status=none
printf '%s %s %s\n' $s1 $s2 $s3 > starts
rm -rf src mnt ext.img fat.img ntfs.img
