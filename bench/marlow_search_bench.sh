#!/usr/bin/env bash
# Times the file search (TSearchCore through the device manager) on an ext4
# image of 50,000 small files: a name search against `fls -r -p | grep`, and
# a content search for a word against `grep -rl` over the same image mounted
# read-only (as root only; skipped with a message otherwise). Prints files
# per second and the ratios (ours / theirs; at most 2.0 meets the goal).
#
#   bench/marlow_search_bench.sh [SCALE] [WORK_FOLDER]
#
# SCALE divides the number of files; 50 makes 1,000. Each way runs twice and
# the faster run counts. The driver is the Release build.
set -euo pipefail

source "$(dirname "$0")/bench_setup.sh" marlow-search-bench "$@"
require_tools mke2fs sgdisk fls grep perl
build_release bench_marlow_search
driver=$top/build/bench/bench_marlow_search

files=$((50000 / scale))
echo "scale 1/$scale: $files files; work folder $work"
mkdir -p "$work/src"
# 1 to 300 lines a file, 100 to a folder; one file in 97 holds the word.
perl -e 'my ($root, $n) = @ARGV; for my $i (0 .. $n - 1) { my $d = sprintf("%s/d%03d", $root, $i / 100);
  mkdir $d if $i % 100 == 0; open(my $f, ">", "$d/f$i.txt") or die; print $f "file $i\n" x (1 + $i % 300);
  print $f "quicksilver\n" if $i % 97 == 0; }' "$work/src" "$files"
mb=$(( files / 200 + 64 ))
mke2fs -q -F -t ext4 -d "$work/src" "$work/ext.img" "${mb}M"
sector=2048
truncate -s $(( (mb + 2) * 1024 * 1024 )) "$work/disk.img"
sgdisk -o -n 1:$sector:+${mb}M -t 1:8300 "$work/disk.img" >/dev/null
dd if="$work/ext.img" of="$work/disk.img" bs=512 seek=$sector conv=notrunc,sparse status=none
rm -f "$work/ext.img"
cat "$work/disk.img" >/dev/null

fls_grep() { fls -r -p -o "$sector" "$work/disk.img" | grep -c 'f1.*\.txt$'; }
run_best() {  # command...
  local a b
  a=$(time_command "$@"); b=$(time_command "$@")
  min "$a" "$b"
}
ours=$(run_best "$driver" name "$work/disk.img" "$sector" 'f1*.txt')
theirs=$(run_best fls_grep)
printf 'name     ours %7.2fs (%8.0f files/s)  fls|grep %7.2fs (%8.0f files/s)  ratio %5.2f\n' \
  "$ours" "$(awk -v n="$files" -v t="$ours" 'BEGIN { print n / t }')" \
  "$theirs" "$(awk -v n="$files" -v t="$theirs" 'BEGIN { print n / t }')" "$(ratio "$ours" "$theirs")"

if [[ $(id -u) -ne 0 ]]; then
  echo "content: skipped (mounting the image read-only needs root)"
  exit 0
fi
mkdir -p "$work/mnt"
offset=$((sector * 512))
mount -o ro,loop,offset=$offset "$work/disk.img" "$work/mnt"
trap 'umount "$work/mnt" 2>/dev/null || true; cleanup' EXIT
grep_rl() { grep -rl quicksilver "$work/mnt" | wc -l; }
ours=$(run_best "$driver" content "$work/disk.img" "$sector" quicksilver)
theirs=$(run_best grep_rl)
printf 'content  ours %7.2fs (%8.0f files/s)  grep -rl %7.2fs (%8.0f files/s)  ratio %5.2f\n' \
  "$ours" "$(awk -v n="$files" -v t="$ours" 'BEGIN { print n / t }')" \
  "$theirs" "$(awk -v n="$files" -v t="$theirs" 'BEGIN { print n / t }')" "$(ratio "$ours" "$theirs")"
