#!/usr/bin/env bash
# Thumbnails of 1,000 JPEG photos of 1920x1080 (made by convert) in an ext4
# image: through Marlow's thumbnail manager and marlow-preview, against
# vipsthumbnail and convert -thumbnail 180x180 on the same files; the full
# preview's latency with a cold and a warm program; and the thumbnail
# store's memory at 10,000 thumbnails. Prints the ratios.
#
#   bench/marlow_thumb_bench.sh [SCALE] [WORK_FOLDER]
#
# SCALE divides the 1,000 photos. The driver is the Release build.
set -euo pipefail

source "$(dirname "$0")/bench_setup.sh" marlow-thumb "$@"

require_tools convert vipsthumbnail mke2fs sgdisk
build_release bench_marlow_thumb marlow-preview
driver=$top/build/bench/bench_marlow_thumb
program=$top/build/bin/marlow-preview

count=$((1000 / scale))
echo "$count photos of 1920x1080; work folder $work"
mkdir -p "$work/photos"
seq 1 "$count" | xargs -P 3 -I{} convert -size 1920x1080 gradient:"rgb(200,{},80)"-"rgb(20,80,{})" \
  -fill white -pointsize 300 -annotate +400+700 '{}' -quality 90 "$work/photos/photo{}.jpg"
megabytes=$(( $(du -sm "$work/photos" | cut -f1) * 13 / 10 + 16 ))
mke2fs -q -F -t ext4 -d "$work/photos" "$work/ext.img" "${megabytes}M"
truncate -s $(( (megabytes + 2) * 1024 * 1024 )) "$work/disk.img"
sgdisk -o -n 1:2048:+${megabytes}M -t 1:8300 "$work/disk.img" >/dev/null
dd if="$work/ext.img" of="$work/disk.img" bs=512 seek=2048 conv=notrunc,sparse status=none
cat "$work/disk.img" >/dev/null

"$driver" "$work/disk.img" 2048 "$program" | tee "$work/driver.txt"
get() { awk -v k="$1" '$1 == k { print $2 }' "$work/driver.txt"; }

mkdir -p "$work/vips" "$work/convert"
tv=$(time_command vipsthumbnail -s 180x180 -o "$work/vips/%s.jpg" "$work"/photos/*.jpg)
tc=$(time_command bash -c "cd '$work/photos' && for f in *.jpg; do convert \"\$f\" -thumbnail 180x180 '$work/convert/'\"\$f\"; done")
ours=$(get thumbs_per_second)
vips=$(awk -v n="$count" -v t="$tv" 'BEGIN { printf "%.1f", n / t }')
conv=$(awk -v n="$count" -v t="$tc" 'BEGIN { printf "%.1f", n / t }')
echo
echo "thumbnails per second: marlow $ours, vipsthumbnail $vips, convert $conv"
echo "marlow / convert: $(ratio "$ours" "$conv")   marlow / vipsthumbnail: $(ratio "$ours" "$vips")"
echo "preview latency: cold $(get preview_cold_ms) ms, warm $(get preview_warm_ms) ms"
echo "store at $(get store_thumbnails) thumbnails: $(get store_mb) MB (goal under 200 MB)"
