#!/usr/bin/env bash
# The one-folder open of bench/run_bench.sh alone, in turns: qcli opening a
# genisoimage -R -J -l image of one folder of 100,000 empty files against
# `xorriso -indev IMG -find /all`, BENCH_RUNS rounds (default 5), and the
# medians of seconds and peak memory (/usr/bin/time %M) with both ratios.
# qcli also opens the same tree without Joliet (-R -l): what it takes beyond
# that is what reading the Joliet tree and pairing it with Rock Ridge cost.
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
make_one_folder_iso "$work/nojoliet.iso" "$count" -R -l

names=(qcli xorriso no-joliet)
commands=("$qcli $work/folder.iso" "xorriso -indev $work/folder.iso -find /all" "$qcli $work/nojoliet.iso")
if [[ -n ${OTHER_QCLI:-} ]]; then
  names+=(other-qcli)
  commands+=("$OTHER_QCLI $work/folder.iso")
fi

rounds=${BENCH_RUNS:-5}
declare -a secs peaks
peak_medians_alternating
echo "open+list one folder of $count files, medians of $rounds in turns, load $(cut -d' ' -f1-3 /proc/loadavg):" \
  "qcli/xorriso time $(ratio "${secs[0]}" "${secs[1]}"), memory $(ratio "${peaks[0]}" "${peaks[1]}");" \
  "Joliet read and paired: $(awk -v a="${peaks[0]}" -v b="${peaks[2]}" 'BEGIN { printf "%.1f", (a - b) / 1024 }') MB," \
  "$(awk -v a="${secs[0]}" -v b="${secs[2]}" 'BEGIN { printf "%.2f", a - b }') s"
