#!/usr/bin/env bash
# Times conversions through Quarnell's conversion dialogs (offscreen) against
# qcli -conv and bchunk on a 1 GiB image, and prints the ratios:
#   the dialog to ISO, BIN/CUE and NRG against qcli -conv of the same source;
#   goal: within 1.1 times qcli;
#   the dialog from BIN/CUE to ISO against bchunk; goal: no slower than bchunk;
#   the ISO-to-BIN converter against qcli -conv cue; goal: within 1.1 times.
#
#   bench/convert_gui.sh [SCALE] [WORK_FOLDER]
#
# SCALE divides the size (8: 128 MiB). Each time is the best of BENCH_RUNS
# runs (default 3). The dialog's time is the driver's own, from the dialog's
# creation to its end: Qt's start-up, the same for every run, is left out.
# Everything is built in Release in build/.
set -euo pipefail

source "$(dirname "$0")/bench_setup.sh" convert-gui-bench "$@"

require_tools xorriso bchunk
cmake -S "$top" -B "$top/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUARNELL_TESTS=OFF >/dev/null
cmake --build "$top/build" -j 4 --target qcli convert_gui_bench >&2
qcli=$top/build/bin/qcli
gui=$top/build/bench/convert_gui_bench
export QUARNELL_CONFIG_DIR=$work/.config QT_QPA_PLATFORM=offscreen
runs=${BENCH_RUNS:-3}

make_one_file_iso "$work/src.iso" $((1024 * 1024 * 1024 / scale))
"$qcli" "$work/src.cue" -conv cue "$work/src.iso" >/dev/null

# The time the driver prints for its conversion.
dialog_time() {
  sync
  "$gui" "$@" >"$work/gui.out" 2>"$work/last.log" || { echo "failed: $*" >&2; tail -5 "$work/last.log" >&2; exit 1; }
  cat "$work/gui.out"
}

best() {  # timer command...: the best time of $runs runs
  local t b=""
  for ((i = 0; i < runs; i++)); do
    rm -f "$work"/out.* "$work"/bc*
    t=$("$@")
    b=$([[ -z $b ]] && echo "$t" || min "$b" "$t")
  done
  echo "$b"
}

declare -A took
for format in iso cue nrg; do
  source_file=$work/src.iso
  [[ $format == iso ]] && source_file=$work/src.cue
  took[gui_$format]=$(best dialog_time dialog "$format" "$source_file" "$work/out.$format")
  took[qcli_$format]=$(best time_command "$qcli" "$work/out.$format" -conv "$format" "$source_file")
done
took[bchunk]=$(best time_command bchunk "$work/src.bin" "$work/src.cue" "$work/bc")
took[iso2bin]=$(best dialog_time iso2bin "$work/src.iso" "$work/out.bin")
took[qcli_cue_iso]=${took[qcli_cue]}

printf 'image: %s bytes on %s cores\n' "$(stat -c %s "$work/src.iso")" "$(nproc)"
for key in gui_iso qcli_iso bchunk gui_cue qcli_cue gui_nrg qcli_nrg iso2bin; do
  printf '  %-10s %8s s\n' "$key" "${took[$key]}"
done
echo "ratios (ours / theirs):"
echo "  dialog ISO / qcli -conv iso:      $(ratio "${took[gui_iso]}" "${took[qcli_iso]}")"
echo "  dialog ISO / bchunk:              $(ratio "${took[gui_iso]}" "${took[bchunk]}")"
echo "  dialog BIN/CUE / qcli -conv cue:  $(ratio "${took[gui_cue]}" "${took[qcli_cue]}")"
echo "  dialog NRG / qcli -conv nrg:      $(ratio "${took[gui_nrg]}" "${took[qcli_nrg]}")"
echo "  ISO to BIN / qcli -conv cue:      $(ratio "${took[iso2bin]}" "${took[qcli_cue_iso]}")"
