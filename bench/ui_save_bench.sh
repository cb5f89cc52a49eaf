#!/usr/bin/env bash
# Times a new image saved through Quarnell's save progress window (offscreen)
# against qcli, xorriso and genisoimage on the same trees, and prints the
# ratios (window / other; goal: at most 1.05 against qcli):
#   100,000 small files (1 KiB to 4 KiB), and four files of 1 GiB.
#
#   bench/ui_save_bench.sh [SCALE] [WORK_FOLDER]
#
# SCALE divides the counts and sizes (10: 10,000 files and four of 100 MiB).
# Each image is ISO 9660 with Joliet, as a new image of the window and of
# qcli is. Everything is built in Release in build/.
set -euo pipefail

source "$(dirname "$0")/bench_setup.sh" ui-save-bench "$@"
require_tools xorriso genisoimage
build_release qcli ui_save_bench
qcli=$top/build/bin/qcli
gui=$top/build/bench/ui_save_bench
export QUARNELL_CONFIG_DIR=$work/.config QT_QPA_PLATFORM=offscreen

make_random_files "$work/small" $((100000 / scale)) 4096
mkdir -p "$work/large"
for i in 1 2 3 4; do head -c $((1024 * 1024 * 1024 / scale)) /dev/urandom >"$work/large/big$i.bin"; done

# The window's own figure: from its creation to its end.
window_time() {
  sync
  "$gui" "$1" "$2" >"$work/gui.out" 2>"$work/last.log" || { echo "failed: $*" >&2; tail -5 "$work/last.log" >&2; exit 1; }
  cat "$work/gui.out"
}

for tree in small large; do
  rm -f "$work"/*.iso
  ours=$(window_time "$work/$tree" "$work/ours.iso")
  rm -f "$work/ours.iso"
  theirs_qcli=$(time_command "$qcli" "$work/q.iso" -a "$work/$tree/*")
  rm -f "$work/q.iso"
  theirs_xorriso=$(time_command xorriso -as mkisofs -quiet -J -o "$work/x.iso" "$work/$tree")
  rm -f "$work/x.iso"
  theirs_genisoimage=$(time_command genisoimage -quiet -J -o "$work/g.iso" "$work/$tree")
  rm -f "$work/g.iso"
  printf '%s: window %ss, qcli %ss (ratio %s), xorriso %ss (ratio %s), genisoimage %ss (ratio %s)\n' "$tree" \
    "$ours" "$theirs_qcli" "$(ratio "$ours" "$theirs_qcli")" "$theirs_xorriso" "$(ratio "$ours" "$theirs_xorriso")" \
    "$theirs_genisoimage" "$(ratio "$ours" "$theirs_genisoimage")"
done
