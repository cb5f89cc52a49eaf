#!/usr/bin/env bash
# Times the image search against the tools that do the same: a name search
# against xorriso -find, a text search against grep over the image's bytes
# (the floor: the same bytes read once), on one xorriso image of 100,000
# files holding 1 GiB, and prints the ratios (ours / theirs; at most 2 meets
# the goal).
#
#   bench/search_bench.sh [SCALE] [WORK_FOLDER]
#
# SCALE divides the number of files and the bytes: 1 (the default) makes the
# full image, 10 one of 10,000 files. BENCH_RUNS (default 5) rounds are timed
# in turn and their medians printed.
set -euo pipefail

source "$(dirname "$0")/bench_setup.sh" search-bench "$@"
require_tools xorriso grep perl
build_release search_bench
driver=$top/build/bin/search_bench
[[ -x $driver ]] || { echo "search_bench was not built" >&2; exit 1; }

files=$((100000 / scale))
make_random_files "$work/tree" "$files" 20480
xorriso -as mkisofs -quiet -R -J -o "$work/search.iso" "$work/tree"
rm -rf "$work/tree"
iso=$work/search.iso
text=needle
# The page cache holds the image for every run alike.
cat "$iso" >/dev/null

# Ours and theirs take turns, and each line is the median of BENCH_RUNS
# rounds. "open and walk" is the image opened and its tree copied with no name
# matching: what every search pays before it reads a byte of content, and
# grep does not.
q=$(printf '%q' "$iso")
read -r ours_name theirs_name ours_text floor_text ours_open < <(median_alternating \
  "$driver $q name '*7*'" \
  "xorriso -indev $q -find / -name '*7*'" \
  "$driver $q text $text" \
  "grep -c -a -i $text $q || true" \
  "$driver $q name 'no name has this'" | paste -sd' ')

printf '%-40s %10s %10s %8s\n' "search of $files files" ours theirs ratio
printf '%-40s %10s %10s %8s\n' "name '*7*' (xorriso -find)" "$ours_name" "$theirs_name" "$(ratio "$ours_name" "$theirs_name")"
printf '%-40s %10s %10s %8s\n' "text '$text' (grep -c -a -i)" "$ours_text" "$floor_text" "$(ratio "$ours_text" "$floor_text")"
printf '%-40s %10s %10s %8s\n' "open and walk only (against grep)" "$ours_open" "$floor_text" "$(ratio "$ours_open" "$floor_text")"
