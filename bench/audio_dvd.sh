#!/usr/bin/env bash
# Times the audio-CD and DVD-Video engines against the usual tools: a BIN/CUE
# of 15 four-minute MP3s against `mpg123 -w` of each plus `sox` joining them;
# one track exported as MP3 against `lame -b 192`; the DVD-Video image of a
# VIDEO_TS folder against `genisoimage -dvd-video -udf`. Prints the ratios
# (ours / theirs; at most 1.0 meets the goal).
#
#   bench/audio_dvd.sh [SCALE] [WORK_FOLDER]
#
# SCALE divides the sizes: 1 (the default) makes 15 tracks of four minutes
# and about 1 GiB of video, 10 a tenth of each. WORK_FOLDER (default: a new
# folder under ${TMPDIR:-/tmp}) is removed at the end unless KEEP_BENCH=1.
set -euo pipefail

source "$(dirname "$0")/bench_setup.sh" audio-dvd-bench "$@"
require_tools sox lame mpg123 ffmpeg dvdauthor genisoimage
build_release audio_dvd_bench
bench=$top/build/bin/audio_dvd_bench
[[ -x $bench ]] || bench=$top/build/audio_dvd_bench

# Fifteen MP3s of four minutes (a tenth with SCALE 10), each a different tone.
seconds=$((240 / scale))
mp3s=()
for i in $(seq 1 15); do
  sox -n -r 44100 -c 2 -b 16 -t wav - synth "$seconds" sine $((200 + 40 * i))-$((900 + 60 * i)) vol 0.5 2>/dev/null |
    lame -S -b 192 - "$work/t$i.mp3" 2>/dev/null
  mp3s+=("$work/t$i.mp3")
done
sox -n -r 44100 -c 2 -b 16 -e signed-integer "$work/song.wav" synth "$seconds" sine 300-3000 vol 0.5

bincue_ours=$(time_command "$bench" bincue "$work/ours.cue" "${mp3s[@]}")
rm -f "$work/ours.bin"
join_theirs() {
  for f in "${mp3s[@]}"; do mpg123 -q -w "${f%.mp3}.wav" "$f"; done
  sox "${mp3s[@]/%.mp3/.wav}" -t raw "$work/theirs.bin"
}
bincue_theirs=$(time_command join_theirs)
rm -f "$work"/t*.wav "$work/theirs.bin"

mkdir -p "$work/ours-mp3"
mp3_ours=$(time_command "$bench" mp3 "$work/song.wav" "$work/ours-mp3")
mp3_theirs=$(time_command lame -S -b 192 "$work/song.wav" "$work/theirs.mp3")
# The default preset asks the encoder for quality 2, one step above lame's
# own default: the same setting shows our overhead alone.
mp3_same=$(time_command lame -S -q 2 -b 192 "$work/song.wav" "$work/same.mp3")

# About 1 GiB of DVD video: one clip authored into as many title sets as it takes.
clip_seconds=$((600 / scale))
ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=duration=$clip_seconds:size=720x576:rate=25,noise=alls=30:allf=t" \
  -f lavfi -i "sine=duration=$clip_seconds" -target pal-dvd -b:v 8000k -maxrate 9000k "$work/clip.mpg"
export VIDEO_FORMAT=PAL
for i in 1 2; do dvdauthor -o "$work/dvd" -t "$work/clip.mpg" >/dev/null 2>&1; done
dvdauthor -o "$work/dvd" -T >/dev/null 2>&1
mkdir -p "$work/dvd/AUDIO_TS"
echo "video: $(du -sb "$work/dvd/VIDEO_TS" | cut -f1) bytes"
dvd_ours=$(time_command "$bench" dvd "$work/dvd/VIDEO_TS/VIDEO_TS.IFO" "$work/ours.iso")
rm -f "$work/ours.iso"
dvd_theirs=$(time_command genisoimage -quiet -dvd-video -udf -o "$work/theirs.iso" "$work/dvd")
rm -f "$work/theirs.iso"
# Our image is on the disk before it takes its name; genisoimage leaves its
# bytes in the page cache. The second figure counts their flush too.
dvd_theirs_synced=$(time_command sh -c 'genisoimage -quiet -dvd-video -udf -o "$1" "$2" && sync "$1"' sh "$work/theirs.iso" "$work/dvd")

printf 'bin/cue: ours %ss, mpg123 -w + sox %ss, ratio %s\n' "$bincue_ours" "$bincue_theirs" "$(ratio "$bincue_ours" "$bincue_theirs")"
printf 'mp3: ours %ss, lame -b 192 %ss, ratio %s\n' "$mp3_ours" "$mp3_theirs" "$(ratio "$mp3_ours" "$mp3_theirs")"
printf 'mp3: ours %ss, lame -q 2 -b 192 %ss, ratio %s\n' "$mp3_ours" "$mp3_same" "$(ratio "$mp3_ours" "$mp3_same")"
printf 'dvd: ours %ss, genisoimage %ss, ratio %s\n' "$dvd_ours" "$dvd_theirs" "$(ratio "$dvd_ours" "$dvd_theirs")"
printf 'dvd: ours %ss, genisoimage + sync %ss, ratio %s\n' "$dvd_ours" "$dvd_theirs_synced" "$(ratio "$dvd_ours" "$dvd_theirs_synced")"
