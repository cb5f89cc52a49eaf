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

make_one_folder_iso "$work/folder.iso" "$count" -R -J -l

names=(qcli xorriso)
commands=("$qcli $work/folder.iso" "xorriso -indev $work/folder.iso -find /all")
if [[ -n ${OTHER_QCLI:-} ]]; then
  names+=(other-qcli)
  commands+=("$OTHER_QCLI $work/folder.iso")
fi

rounds=${BENCH_RUNS:-5}
declare -a secs peaks
peak_medians_alternating
echo "open+list one folder of $count files, medians of $rounds in turns, load $(cut -d' ' -f1-3 /proc/loadavg):" \
  "qcli/xorriso time $(ratio "${secs[0]}" "${secs[1]}"), memory $(ratio "${peaks[0]}" "${peaks[1]}")"
