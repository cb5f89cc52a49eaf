#!/usr/bin/env bash
# The one-folder open of bench/run_bench.sh alone, in turns: qcli opening a
# genisoimage -R -J -l image of one folder of 100,000 empty files against
# `xorriso -indev IMG -find /all`, BENCH_RUNS rounds (default 5), and the
# medians of seconds and peak memory (/usr/bin/time %M) with both ratios.
#
#   bench/open_folder_bench.sh [SCALE] [WORK_FOLDER]
#
# SCALE divides the count of files. OTHER_QCLI=path adds a second qcli (say,
# one built from main) to each round, for a before/after figure.
set -euo pipefail

source "$(dirname "$0")/bench_setup.sh" open-folder-bench "$@"

require_tools xorriso genisoimage /usr/bin/time
build_release qcli
qcli=$top/build/bin/qcli
count=$((100000 / scale))

mkdir -p "$work/tree/all"
(cd "$work/tree/all" && seq -f "file%06g.txt" 0 $((count - 1)) | xargs touch)
genisoimage -quiet -R -J -l -o "$work/folder.iso" "$work/tree" >/dev/null 2>&1
rm -rf "$work/tree"

# "SECONDS KB" of one run; a failing run stops the bench.
seconds_and_peak() {
  if ! /usr/bin/time -f '%e %M' -o "$work/peak.txt" "$@" >"$work/last.log" 2>&1; then
    echo "failed: $*" >&2
    tail -5 "$work/last.log" >&2
    exit 1
  fi
  tail -1 "$work/peak.txt"
}

names=(qcli xorriso)
commands=("$qcli $work/folder.iso" "xorriso -indev $work/folder.iso -find /all")
if [[ -n ${OTHER_QCLI:-} ]]; then
  names+=(other-qcli)
  commands+=("$OTHER_QCLI $work/folder.iso")
fi

rounds=${BENCH_RUNS:-5}
for ((round = 0; round < rounds; round++)); do
  for i in "${!commands[@]}"; do
    # shellcheck disable=SC2086
    echo "$i $(seconds_and_peak ${commands[i]})" >>"$work/runs.txt"
  done
done

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
declare -a secs peaks
for i in "${!commands[@]}"; do
  secs[i]=$(awk -v i="$i" '$1 == i { print $2 }' "$work/runs.txt" | median)
  peaks[i]=$(awk -v i="$i" '$1 == i { print $3 }' "$work/runs.txt" | median)
  printf '%-11s %7.2fs %7.1f MB\n' "${names[i]}" "${secs[i]}" "$(awk -v k="${peaks[i]}" 'BEGIN { print k / 1024 }')"
done
echo "open+list one folder of $count files, medians of $rounds in turns, load $(cut -d' ' -f1-3 /proc/loadavg):" \
  "qcli/xorriso time $(ratio "${secs[0]}" "${secs[1]}"), memory $(ratio "${peaks[0]}" "${peaks[1]}")"
