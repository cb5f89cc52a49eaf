#!/usr/bin/env bash
# Times qcli against xorriso and genisoimage (writing) and against xorriso and
# 7z (extracting) on the same trees, in one run, and prints the ratios.
#
#   bench/run_bench.sh [SCALE] [WORK_FOLDER]
#
# SCALE divides the sizes for quick runs: 1 (the default) writes a tree of
# 100,000 small files and a tree of four 1 GiB files; 100 writes 1,000 small
# files and four files of about 10 MiB. Then it opens and extracts images of
# 20,000 names sharing one 8.3 prefix (divided by SCALE too), of 100,000
# empty files in one folder (divided by SCALE; open+list and extract, with
# peak memory and memory per file) and of a big system folder (BENCH_SYSTEM_FOLDER, default /usr/share). WORK_FOLDER (default: a new folder
# under ${TMPDIR:-/tmp}) holds the trees and images and is removed at the end
# unless KEEP_BENCH=1 is set. qcli is the Release build of ./run.sh.
set -euo pipefail

source "$(dirname "$0")/bench_setup.sh" qcli-bench "$@"

require_tools xorriso genisoimage 7z

"$top/run.sh" >/dev/null
qcli=$top/build/bin/qcli
[[ -x $qcli ]] || { echo "qcli was not built" >&2; exit 1; }

small_files=$((100000 / scale))
same_prefix=$((20000 / scale))
# A big folder of the system (many small files, links, deep trees); its image
# is only opened and extracted.
system_folder=${BENCH_SYSTEM_FOLDER:-/usr/share}
big_bytes=$((1024 * 1024 * 1024 / scale))

# Tree 3: empty files that all share one 8.3 prefix (file_00000.txt ...).
make_prefix_tree() {
  local root=$1
  mkdir -p "$root"
  (cd "$root" && seq -f "file_%05g.txt" 0 $((same_prefix - 1)) | xargs touch)
}

# Tree 2: four large files of random bytes.
make_big_tree() {
  local root=$1 i
  mkdir -p "$root"
  for i in 1 2 3 4; do
    head -c "$big_bytes" /dev/urandom >"$root/big$i.bin"
  done
}

report() {
  local name=$1 ours=$2 a_name=$3 a=$4 b_name=$5 b=$6
  local best
  best=$(min "$a" "$b")
  printf '%-28s qcli %8.2fs  %-12s %8.2fs  %-12s %8.2fs  qcli/fastest %5.2f\n' \
    "$name" "$ours" "$a_name" "$a" "$b_name" "$b" "$(ratio "$ours" "$best")"
}

# Seconds and peak resident kilobytes of a command, as "SECONDS KB"; its
# output is kept in $work/last.log and a failing command stops the bench.
time_and_peak() {
  local start end
  sync
  start=$(now)
  if ! /usr/bin/time -f '%M' -o "$work/peak.txt" "$@" >"$work/last.log" 2>&1; then
    echo "failed: $*" >&2
    tail -5 "$work/last.log" >&2
    exit 1
  fi
  end=$(now)
  echo "$(elapsed "$start" "$end") $(tail -1 "$work/peak.txt")"
}

# One folder of many empty files (genisoimage -R -J, as users meet it):
# opening and listing it, then extracting it, each with its peak memory and
# the bytes of memory per file.
bench_one_folder() {
  local count=$1 root=$work/one-folder iso=$work/one-folder.iso
  mkdir -p "$root/all"
  (cd "$root/all" && seq -f "file%06g.txt" 0 $((count - 1)) | xargs touch)
  # -l: without long ISO names genisoimage spends minutes making 100,000
  # unique 8.3 names, and may give up.
  genisoimage -quiet -R -J -l -o "$iso" "$root" >/dev/null 2>&1
  local q x s
  # qcli has no listing command: opening reads every entry, as a listing would.
  q=$(time_and_peak "$qcli" "$iso")
  # -find, not -lsl: xorriso's long listing of one big folder takes minutes
  # (140 s for 100,000 entries here), which would flatter the ratio.
  x=$(time_and_peak xorriso -indev "$iso" -find /all)
  s=$(time_and_peak 7z l "$iso")
  report_peak "open+list one folder" "$count" "$q" "$x" "$s"
  local out=$work/one-folder-out
  rm -rf "$out"
  mkdir -p "$out"
  q=$(time_and_peak "$qcli" "$iso" -x "$out/q")
  x=$(time_and_peak xorriso -osirrox on -indev "$iso" -extract / "$out/x")
  s=$(time_and_peak 7z x -y -o"$out/s" "$iso")
  report_peak "extract one folder" "$count" "$q" "$x" "$s"
  # One file added in place: qcli's in-place save against xorriso's new
  # session on a copy of the same image.
  echo added >"$work/added.txt"
  cp "$iso" "$work/q-add.iso"
  cp "$iso" "$work/x-add.iso"
  q=$(time_and_peak "$qcli" "$work/q-add.iso" -py -a "$work/added.txt")
  x=$(time_and_peak xorriso -dev "$work/x-add.iso" -map "$work/added.txt" /added.txt -commit)
  report_pair "add one file in place" "$q" xorriso "$x"
  # A new image of the folder (Rock Ridge and Joliet) against genisoimage.
  rm -f "$work/q-new.iso" "$work/g-new.iso"
  q=$(time_and_peak "$qcli" "$work/q-new.iso" -py -ar -a "$root/*")
  x=$(time_and_peak genisoimage -quiet -R -J -l -o "$work/g-new.iso" "$root")
  report_pair "new image of the folder" "$q" genisoimage "$x"
  rm -rf "$out" "$root" "$iso" "$work/q-add.iso" "$work/x-add.iso" "$work/q-new.iso" "$work/g-new.iso" "$work/added.txt"
}

# Seconds and peak memory of qcli against one other tool, with both ratios.
report_pair() {
  local name=$1 q=$2 other=$3 o=$4
  awk -v name="$name" -v q="$q" -v other="$other" -v o="$o" 'BEGIN {
    split(q, a, " "); split(o, b, " ")
    printf "%-28s qcli %7.2fs %6.1f MB  %-11s %7.2fs %6.1f MB  time %5.2f  memory %5.2f\n",
      name, a[1], a[2] / 1024, other, b[1], b[2] / 1024, (b[1] > 0 ? a[1] / b[1] : 0), (b[2] > 0 ? a[2] / b[2] : 0)
  }'
}

# A line of seconds and peak memory per file for qcli, xorriso and 7z.
report_peak() {
  local name=$1 count=$2 q=$3 x=$4 s=$5
  awk -v name="$name" -v n="$count" -v q="$q" -v x="$x" -v s="$s" 'BEGIN {
    split(q, a, " "); split(x, b, " "); split(s, c, " ")
    printf "%-28s qcli %7.2fs %6.1f MB %5.0f B/file  xorriso %7.2fs %6.1f MB %5.0f B/file  7z %7.2fs %6.1f MB  qcli/xorriso %5.2f\n",
      name, a[1], a[2] / 1024, a[2] * 1024 / n, b[1], b[2] / 1024, b[2] * 1024 / n, c[1], c[2] / 1024,
      (b[1] > 0 ? a[1] / b[1] : 0)
  }'
}

# Opening and extracting an image that xorriso made of the tree.
bench_extract() {
  local label=$1 tree=$2
  local iso_x=$work/$label-xorriso.iso
  xorriso -as mkisofs -R -J -quiet -o "$iso_x" "$tree" >/dev/null 2>&1
  local out_q=$work/$label-out-qcli out_x=$work/$label-out-xorriso out_7=$work/$label-out-7z
  rm -rf "$out_q" "$out_x" "$out_7"
  local eq ex e7
  eq=$(time_command "$qcli" "$iso_x" -x "$out_q")
  ex=$(time_command xorriso -osirrox on -indev "$iso_x" -extract / "$out_x")
  # 7z warns about links it cannot make; what it extracts is still timed.
  e7=$(time_command sh -c '7z x -y -o"$1" "$2" >/dev/null 2>&1; true' 7z "$out_7" "$iso_x")
  report "open+extract $label" "$eq" xorriso "$ex" 7z "$e7"
  rm -rf "$out_q" "$out_x" "$out_7" "$iso_x"
}

bench_tree() {
  local label=$1 tree=$2
  local iso_q=$work/$label-qcli.iso iso_x=$work/$label-xorriso.iso iso_g=$work/$label-genisoimage.iso
  rm -f "$iso_q" "$iso_x" "$iso_g"
  local tq tx tg
  # All three read the tree from the page cache: the first is not slower for
  # reading it from disk.
  tar -cf - -C "$tree" . | cat >/dev/null
  # qcli adds the tree's entries to the root, as the other two do with a
  # folder argument; -ar adds Rock Ridge to the default ISO 9660 + Joliet.
  tq=$(time_command "$qcli" "$iso_q" -ar -a "$tree/*")
  tx=$(time_command xorriso -as mkisofs -R -J -quiet -o "$iso_x" "$tree")
  tg=$(time_command genisoimage -R -J -quiet -o "$iso_g" "$tree")
  report "write $label" "$tq" xorriso "$tx" genisoimage "$tg"

  # Every tool extracts the same image (made by xorriso).
  local out_q=$work/$label-out-qcli out_x=$work/$label-out-xorriso out_7=$work/$label-out-7z
  rm -rf "$out_q" "$out_x" "$out_7"
  local eq ex e7
  eq=$(time_command "$qcli" "$iso_x" -x "$out_q")
  ex=$(time_command xorriso -osirrox on -indev "$iso_x" -extract / "$out_x")
  e7=$(time_command 7z x -y -o"$out_7" "$iso_x")
  report "open+extract $label" "$eq" xorriso "$ex" 7z "$e7"
  rm -rf "$out_q" "$out_x" "$out_7" "$iso_q" "$iso_g"
}

echo "scale 1/$scale: $small_files small files; four files of $big_bytes bytes; $same_prefix same-prefix names;" \
  "the image of $system_folder; work folder $work"
# Tree 1: small files of 1 to 8 KiB, 100 to a folder.
make_random_files "$work/small" "$small_files" 8192
make_big_tree "$work/big"
sync
bench_tree small "$work/small"
bench_tree big "$work/big"
make_prefix_tree "$work/prefix"
bench_extract same-prefix "$work/prefix"
bench_one_folder "$small_files"
if [[ -d $system_folder ]]; then
  bench_extract "$(basename "$system_folder")" "$system_folder"
fi
