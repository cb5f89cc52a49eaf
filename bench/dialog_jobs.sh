#!/usr/bin/env bash
# Times the UIF and burn dialogs (offscreen) against the engine and existing
# tools, and prints the ratios:
#   compress a 2 GiB ISO through the compress dialog against uif_bench's
#   engine run (zlib) and pigz -6; decompress it through the decompress
#   dialog against uif_bench unpack; burn a 1 GiB ISO through the burn dialog
#   onto an emulated DVD-R against qcli -b. Goal: at most 1.1 times the
#   engine runs.
#
#   bench/dialog_jobs.sh [SCALE] [WORK_FOLDER]
#
# SCALE divides the sizes (8: 256 MiB and 128 MiB). Each time is the best of
# BENCH_RUNS runs (default 3). Everything is built in Release in build/.
set -euo pipefail

source "$(dirname "$0")/bench_setup.sh" dialog-jobs-bench "$@"

require_tools xorriso pigz
cmake -S "$top" -B "$top/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUARNELL_TESTS=OFF >/dev/null
cmake --build "$top/build" -j 4 --target qcli uif_bench dialog_jobs_bench >&2
qcli=$top/build/bin/qcli
engine=$top/build/bin/uif_bench
gui=$top/build/bench/dialog_jobs_bench
export QUARNELL_CONFIG_DIR=$work/.config QT_QPA_PLATFORM=offscreen
runs=${BENCH_RUNS:-3}

make_one_file_iso "$work/big.iso" $((2 * 1024 * 1024 * 1024 / scale))
make_one_file_iso "$work/burn.iso" $((1024 * 1024 * 1024 / scale))

dialog_time() {  # the time the driver prints for its run
  sync
  "$gui" "$@" >"$work/gui.out" 2>"$work/last.log" || { echo "failed: $*" >&2; tail -5 "$work/last.log" >&2; exit 1; }
  cat "$work/gui.out"
}

burn_dialog_time() {
  rm -f "$work/disc.store"
  QUARNELL_EMULATED_DRIVES=",media=dvd-r,store=$work/disc.store" dialog_time burn "$work/burn.iso"
}

burn_qcli_time() {
  rm -f "$work/disc.store"
  QUARNELL_EMULATED_DRIVES=",media=dvd-r,store=$work/disc.store" \
    time_command "$qcli" "$work/burn.iso" -b 1 </dev/null
}

best() {  # timer command...: the best time of $runs runs
  local t b=""
  for ((i = 0; i < runs; i++)); do
    rm -f "$work"/out.* "$work"/p.gz
    t=$("$@")
    b=$([[ -z $b ]] && echo "$t" || min "$b" "$t")
  done
  echo "$b"
}

declare -A took
took[gui_pack]=$(best dialog_time compress "$work/big.iso" "$work/out.uif")
took[engine_pack]=$(best time_command "$engine" pack zlib "$work/big.iso" "$work/out.uif")
took[pigz]=$(best time_command sh -c "pigz -6 -c '$work/big.iso' >'$work/p.gz'")
"$engine" pack zlib "$work/big.iso" "$work/packed.uif" >/dev/null
took[gui_unpack]=$(best dialog_time decompress "$work/packed.uif" "$work/out.iso")
took[engine_unpack]=$(best time_command "$engine" unpack "$work/packed.uif" "$work/out.iso")
took[gui_burn]=$(best burn_dialog_time)
took[qcli_burn]=$(best burn_qcli_time)

printf 'images: %s and %s bytes on %s cores\n' "$(stat -c %s "$work/big.iso")" "$(stat -c %s "$work/burn.iso")" "$(nproc)"
for key in gui_pack engine_pack pigz gui_unpack engine_unpack gui_burn qcli_burn; do
  printf '  %-14s %8s s\n' "$key" "${took[$key]}"
done
echo "ratios (ours / theirs):"
echo "  compress dialog / engine:    $(ratio "${took[gui_pack]}" "${took[engine_pack]}")"
echo "  compress dialog / pigz -6:   $(ratio "${took[gui_pack]}" "${took[pigz]}")"
echo "  decompress dialog / engine:  $(ratio "${took[gui_unpack]}" "${took[engine_unpack]}")"
echo "  burn dialog / qcli -b:       $(ratio "${took[gui_burn]}" "${took[qcli_burn]}")"
