#!/usr/bin/perl
# Lays a volume image over RAID member files with Linux 0.90 superblocks, by
# the md driver's own rules: RAID 0 (chunk c on member c mod n) or RAID 5
# left-symmetric (parity from the last member backwards, data after it).
# Independent of Marlow's code; checked by mdadm --examine.
#
#   raid_lay.pl 0|5 CHUNK_KIB IMAGE MEMBER...
use strict;
use warnings;

my ($level, $chunk_kib, $image, @members) = @ARGV;
my $n = @members;
my $chunk = $chunk_kib * 1024;
my $size = -s $image or die "no image";
my $data_members = $level == 5 ? $n - 1 : $n;
my $rows = int(($size + $chunk * $data_members - 1) / ($chunk * $data_members));
my $member_bytes = $rows * $chunk;                       # data per member
my $file_bytes = (int($member_bytes / 65536) + 2) * 65536;  # room for the superblock after it

open(my $in, "<:raw", $image) or die;
my @out;
for my $m (@members) {
  open(my $f, "+>:raw", $m) or die "$m: $!";
  truncate($f, $file_bytes);
  push @out, $f;
}
for my $row (0 .. $rows - 1) {
  my $parity = $level == 5 ? ($n - 1) - ($row % $n) : -1;
  my $xor = "\0" x $chunk;
  for my $d (0 .. $data_members - 1) {
    my $buf = '';
    read($in, $buf, $chunk);
    $buf .= "\0" x ($chunk - length $buf);
    my $member = $level == 5 ? ($parity + 1 + $d) % $n : $d;
    seek($out[$member], $row * $chunk, 0);
    print { $out[$member] } $buf;
    $xor ^= $buf if $level == 5;
  }
  if ($level == 5) { seek($out[$parity], $row * $chunk, 0); print { $out[$parity] } $xor; }
}

# 0.90 superblock: 4 KiB at the last 64 KiB-aligned 64 KiB of each member.
my $uuid = pack("V4", 0x1b2c3d4e, 0x5f607182, 0x93a4b5c6, 0xd7e8f901);
for my $i (0 .. $n - 1) {
  my @w = (0) x 1024;
  @w[0 .. 15] = (0xa92b4efc, 0, 90, 0, 0, unpack("V", substr($uuid, 0, 4)), 1700000000, $level,
                 $member_bytes / 1024, $n, $n, 0, 0, unpack("V3", substr($uuid, 4)));
  @w[32 .. 37] = (1700000000, 1, $n, $n, 0, 0);
  $w[39] = 1;                               # events
  $w[64] = $level == 5 ? 2 : 0;             # left-symmetric
  $w[65] = $chunk;
  for my $d (0 .. $n - 1) { @w[128 + 32 * $d .. 128 + 32 * $d + 4] = ($d, 9, $d, $d, 6); }
  @w[992 .. 996] = @w[128 + 32 * $i .. 128 + 32 * $i + 4];
  my $sum = 0;
  $sum += $_ for @w;
  $w[38] = ($sum & 0xffffffff) + int($sum / 4294967296);
  $w[38] &= 0xffffffff;
  seek($out[$i], $file_bytes - 65536, 0);
  print { $out[$i] } pack("V1024", @w);
  close($out[$i]);
}
