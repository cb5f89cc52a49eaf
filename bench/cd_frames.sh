#!/usr/bin/env bash
# Times the two places where every sector becomes a raw CD frame (EDC and the
# P/Q parity): qcli -b of a CD-sized ISO onto an emulated CD-R, and
# `qcli OUT.cue -conv cue IMAGE`, each against copying the same bytes with
# cat, with and without a final sync, in turns (medians of BENCH_RUNS, default
# 5). Goal: both within 2x their floor.
#
#   bench/cd_frames.sh [SCALE] [WORK_FOLDER]
#
# SCALE divides the 700 MiB image for quick runs. qcli is built in Release in build/.
set -euo pipefail

source "$(dirname "$0")/bench_setup.sh" qcli-cd-frames-bench "$@"

require_tools xorriso
build_release qcli
qcli=$top/build/bin/qcli
[[ -x $qcli ]] || { echo "qcli was not built" >&2; exit 1; }

bytes=$((700 * 1024 * 1024 / scale))
make_one_file_iso "$work/image.iso" "$bytes"

burn="rm -f '$work/disc.store'; QUARNELL_EMULATED_DRIVES=',media=cd-r,store=$work/disc.store' \
QUARNELL_CONFIG_DIR='$work/.config' '$qcli' '$work/image.iso' -b 1 </dev/null | grep -q OK"
conv="rm -f '$work/out.cue' '$work/out.bin'; '$qcli' '$work/out.cue' -conv cue '$work/image.iso' </dev/null >/dev/null"
copy="cat '$work/image.iso' >'$work/copy.iso'"

for synced in no yes; do
  tail=""
  [[ $synced == yes ]] && tail="; sync"
  read -r b c f < <(median_alternating "$burn$tail" "$conv$tail" "$copy$tail" | paste -sd' ')
  echo "$((bytes / 1024 / 1024)) MiB, sync at the end: $synced; cat ${f}s, qcli -b to an emulated CD-R ${b}s," \
       "qcli -conv cue ${c}s; burn/cat $(ratio "$b" "$f"), -conv cue/cat $(ratio "$c" "$f") (goal: 2.00 or less)"
done
