#!/usr/bin/env bash
# Times the Video-CD and audio pages' adds (offscreen) against the engine and
# the usual tools: a Video-CD MPEG stream through the scan dialog against the
# engine's scan alone and `ffprobe -show_packets`, and fifteen four-minute
# MP3s added to an audio CD against `mpg123 -t` over the same files. Prints
# the ratios (goals: the dialog within 1.1 times the engine's scan; the MP3s
# no slower than mpg123). The dialog is timed as the program reports it,
# from the first add to the last: a windowed program's start-up (a few tenths
# of a second of loading and linking the toolkit) is no part of the scan, and
# is printed apart. Dialog and engine run in three turns (medians).
#
#   bench/media_page.sh [SCALE] [WORK_FOLDER]
#
# SCALE divides the sizes: 1 (the default) makes a stream of about 700 MB
# and MP3s of four minutes. WORK_FOLDER (default: a new folder under
# ${TMPDIR:-/tmp}) is removed at the end unless KEEP_BENCH=1 is set.
set -euo pipefail

source "$(dirname "$0")/bench_setup.sh" media-page-bench "$@"
require_tools ffmpeg ffprobe sox lame mpg123
build_release media_page_bench vcd_bench
page=$top/build/bench/media_page_bench
engine=$top/build/bin/vcd_bench
export QT_QPA_PLATFORM=offscreen

seconds=$((600 / scale))
stream=$work/stream.mpg
ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=duration=$seconds:size=352x288:rate=25,noise=alls=40:allf=t" \
  -f lavfi -i "sine=duration=$seconds" -target pal-vcd -b:v 9000k -maxrate:v 9000k -minrate:v 0 \
  -bufsize:v 1835008 -muxrate 10080000 "$stream"
echo "stream: $(stat -c %s "$stream") bytes"

mp3s=()
minutes=$((240 / scale))
for i in $(seq -w 1 15); do
  sox -n -r 44100 -c 2 -b 16 -t wav - synth "$minutes" sine $((200 + 20 * 10#$i))-3000 vol 0.5 |
    lame -S -b 192 - "$work/t$i.mp3"
  mp3s+=("$work/t$i.mp3")
done

# Dialog and engine in three turns, medians kept: one run on a shared machine
# says little.
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
wholes=() dialogs=() scans=()
for turn in 1 2 3; do
  wholes+=("$(time_command "$page" scan "$stream")")
  # The program prints its own seconds last on its output.
  dialogs+=("$(grep -E '^[0-9]+\.[0-9]+$' "$work/last.log" | tail -1)")
  scans+=("$(time_command "$engine" scan "$stream")")
done
whole=$(median "${wholes[@]}")
dialog=$(median "${dialogs[@]}")
scan=$(median "${scans[@]}")
probe=$(time_command ffprobe -v error -show_packets -of compact "$stream")
audio=$(time_command "$page" audio "${mp3s[@]}")
decode=$(time_command mpg123 -q -t "${mp3s[@]}")

printf 'scan dialog %ss (%ss with start-up), engine scan %ss, ffprobe %ss: dialog/engine %s, dialog/ffprobe %s\n' \
  "$dialog" "$whole" "$scan" "$probe" "$(ratio "$dialog" "$scan")" "$(ratio "$dialog" "$probe")"
printf 'MP3s added %ss, mpg123 -t %ss: ratio %s\n' "$audio" "$decode" "$(ratio "$audio" "$decode")"
