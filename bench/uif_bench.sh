#!/usr/bin/env bash
# Times UIF compression, read-back and verification against the usual tools
# on one ISO of mixed content (text, program files, random bytes and zeros),
# in one run, and prints the ratios (ours / theirs; below 1.10 meets the goal).
#
#   bench/uif_bench.sh [SCALE] [WORK_FOLDER]
#
# SCALE divides the image size: 1 (the default) makes a 2 GiB ISO, 8 one of
# 256 MiB. WORK_FOLDER (default: a new folder under ${TMPDIR:-/tmp}) is
# removed at the end unless KEEP_BENCH=1 is set. Every tool uses all cores:
# pigz and xz -T0 as our writer does; gzip has one thread and is shown for
# reference.
set -euo pipefail

source "$(dirname "$0")/bench_setup.sh" uif-bench "$@"

for tool in xorriso pigz gzip xz md5sum; do
  command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/deps.sh --test" >&2; exit 1; }
done

"$top/run.sh" >/dev/null 2>&1 || true
cmake --build "$top/build" --target uif_bench >/dev/null
bench=$top/build/bin/uif_bench
[[ -x $bench ]] || { echo "uif_bench was not built" >&2; exit 1; }

# A quarter each: text, program files, random bytes, zeros.
quarter=$((2 * 1024 * 1024 * 1024 / scale / 4))
tree=$work/tree
mkdir -p "$tree"
perl -e 'my ($n) = @ARGV; my @w = qw(alpha beta gamma delta image sector volume record table block);
  srand(2); my $s = ""; while (length($s) < $n) { $s .= join(" ", map { $w[int(rand(@w))] } 1 .. 12) . "\n" }
  print substr($s, 0, $n)' "$quarter" >"$tree/text.txt"
: >"$tree/programs.bin"
while (( $(stat -c %s "$tree/programs.bin") < quarter )); do
  cat /usr/bin/* 2>/dev/null | head -c "$quarter" >>"$tree/programs.bin" || true
done
truncate -s "$quarter" "$tree/programs.bin"
head -c "$quarter" /dev/urandom >"$tree/random.bin"
head -c "$quarter" /dev/zero >"$tree/zeros.bin"
xorriso -as mkisofs -quiet -R -J -iso-level 3 -o "$work/mixed.iso" "$tree"
rm -rf "$tree"
iso=$work/mixed.iso
sync

now() { date +%s.%N; }
declare -A took
timeit() {  # name command...
  local start end
  start=$(now)
  "${@:2}"
  end=$(now)
  took[$1]=$(echo "$end - $start" | bc -l)
}

timeit ours_zlib "$bench" pack zlib "$iso" "$work/z.uif"
timeit pigz sh -c "pigz -6 -c '$iso' >'$work/p.gz'"
timeit gzip sh -c "gzip -6 -c '$iso' >'$work/g.gz'"
timeit ours_lzma "$bench" pack lzma "$iso" "$work/l.uif"
timeit xz sh -c "xz -5 -T0 -c '$iso' >'$work/x.xz'"
timeit ours_unzlib "$bench" unpack "$work/z.uif" "$work/back.img"
cmp -s "$iso" "$work/back.img" || { echo "zlib read-back differs" >&2; exit 1; }
timeit pigz_d sh -c "pigz -d -c '$work/p.gz' >/dev/null"
timeit ours_unlzma "$bench" unpack "$work/l.uif" "$work/back.img"
cmp -s "$iso" "$work/back.img" || { echo "lzma read-back differs" >&2; exit 1; }
timeit xz_d sh -c "xz -d -T0 -c '$work/x.xz' >/dev/null"
timeit ours_verify "$bench" verify "$work/l.uif"
timeit md5sum sh -c "md5sum '$work/l.uif' >/dev/null"

size() { stat -c %s "$1"; }
ratio() { echo "scale=2; ${took[$1]} / ${took[$2]}" | bc -l; }
printf 'image: %s bytes on %s cores\n' "$(size "$iso")" "$(nproc)"
printf '%-26s %8s s  %12s bytes\n' "UIF zlib" "${took[ours_zlib]}" "$(size "$work/z.uif")"
printf '%-26s %8s s  %12s bytes\n' "pigz -6" "${took[pigz]}" "$(size "$work/p.gz")"
printf '%-26s %8s s  %12s bytes\n' "gzip -6" "${took[gzip]}" "$(size "$work/g.gz")"
printf '%-26s %8s s  %12s bytes\n' "UIF LZMA86" "${took[ours_lzma]}" "$(size "$work/l.uif")"
printf '%-26s %8s s  %12s bytes\n' "xz -5 -T0" "${took[xz]}" "$(size "$work/x.xz")"
echo "ratios (ours / theirs):"
echo "  compress zlib / pigz -6:   $(ratio ours_zlib pigz)"
echo "  compress zlib / gzip -6:   $(ratio ours_zlib gzip)"
echo "  compress LZMA86 / xz -T0:  $(ratio ours_lzma xz)"
echo "  read zlib / pigz -d:       $(ratio ours_unzlib pigz_d)"
echo "  read LZMA86 / xz -d:       $(ratio ours_unlzma xz_d)"
echo "  verify / md5sum:           $(ratio ours_verify md5sum)"
