#!/usr/bin/env bash
# Extraction of many small files, in turns: `qcli IMG -x OUT` of a
# genisoimage -R -J -l image of one folder of 100,000 empty files against
# `xorriso -osirrox on -indev IMG -extract / OUT`, BENCH_RUNS rounds (default
# 5), each into a new folder (removed between runs, untimed), and the medians
# of seconds and peak memory (/usr/bin/time %M) with both ratios.
#
#   bench/extract_folder_bench.sh [SCALE] [WORK_FOLDER]
#
# SCALE divides the count of files. OTHER_QCLI=path adds a second qcli (say,
# one built from main) to each round, for a before/after figure.
set -euo pipefail

source "$(dirname "$0")/bench_setup.sh" extract-folder-bench "$@"

require_tools xorriso genisoimage /usr/bin/time
build_release qcli
qcli=$top/build/bin/qcli
count=$((100000 / scale))

make_one_folder_iso "$work/folder.iso" "$count" -R -J -l

# Each run writes into a folder made anew (the removal is not timed), after
# the writes before it reached the disc.
before_run='rm -rf "$work/out"; sync'
names=(qcli xorriso)
commands=("$qcli $work/folder.iso -x $work/out" "xorriso -osirrox on -indev $work/folder.iso -extract / $work/out")
if [[ -n ${OTHER_QCLI:-} ]]; then
  names+=(other-qcli)
  commands+=("$OTHER_QCLI $work/folder.iso -x $work/out")
fi

# Both extract every file: a bench of a run that wrote nothing is no bench.
for i in "${!commands[@]}"; do
  eval "$before_run"
  # shellcheck disable=SC2086
  ${commands[i]} >"$work/last.log" 2>&1 || { echo "failed: ${commands[i]}" >&2; tail -5 "$work/last.log" >&2; exit 1; }
  extracted=$(find "$work/out" -type f | wc -l)
  [[ $extracted == "$count" ]] || { echo "${names[i]} extracted $extracted of $count files" >&2; exit 1; }
done

rounds=${BENCH_RUNS:-5}
declare -a secs peaks
peak_medians_alternating
rm -rf "$work/out"
echo "extract one folder of $count empty files, medians of $rounds in turns, load $(cut -d' ' -f1-3 /proc/loadavg):" \
  "qcli/xorriso time $(ratio "${secs[0]}" "${secs[1]}"), memory $(ratio "${peaks[0]}" "${peaks[1]}")"
