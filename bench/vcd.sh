#!/usr/bin/env bash
# Times the Video-CD engine against the usual tools on one MPEG-1 program
# stream made by ffmpeg: scanning it against `ffprobe -show_packets`, and
# saving it as a Video CD (BIN/CUE) against vcdimager. Prints the ratios
# (ours / theirs; at most 1.0 meets the goal).
#
#   bench/vcd.sh [SCALE] [WORK_FOLDER]
#
# SCALE divides the stream's size: 1 (the default) makes about 700 MB, 10
# about 70 MB. WORK_FOLDER (default: a new folder under ${TMPDIR:-/tmp}) is
# removed at the end unless KEEP_BENCH=1 is set.
set -euo pipefail

source "$(dirname "$0")/bench_setup.sh" vcd-bench "$@"
require_tools ffmpeg ffprobe vcdimager
build_release vcd_bench
bench=$top/build/bin/vcd_bench

# A Video-CD stream (2,324-byte packs) at a high video rate, so 700 MB take
# ten minutes of pictures rather than an hour to encode.
seconds=$((600 / scale))
stream=$work/stream.mpg
# Noise keeps the encoder near that rate.
ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=duration=$seconds:size=352x288:rate=25,noise=alls=40:allf=t" \
  -f lavfi -i "sine=duration=$seconds" -target pal-vcd -b:v 9000k -maxrate:v 9000k -minrate:v 0 \
  -bufsize:v 1835008 -muxrate 10080000 "$stream"
echo "stream: $(stat -c %s "$stream") bytes"

scan_ours=$(time_command "$bench" scan "$stream")
scan_theirs=$(time_command ffprobe -v error -show_packets -of compact "$stream")
rm -f "$work"/*.bin "$work"/*.cue
save_ours=$(time_command "$bench" save "$stream" "$work/ours.cue")
rm -f "$work/ours.bin"
save_theirs=$(time_command vcdimager -t vcd2 -c "$work/theirs.cue" -b "$work/theirs.bin" "$stream")

printf 'scan: ours %ss, ffprobe %ss, ratio %s\n' "$scan_ours" "$scan_theirs" "$(ratio "$scan_ours" "$scan_theirs")"
printf 'save: ours %ss, vcdimager %ss, ratio %s\n' "$save_ours" "$save_theirs" "$(ratio "$save_ours" "$save_theirs")"
