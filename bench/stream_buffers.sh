#!/usr/bin/env bash
# Times the read-ahead ring and the stream buffer against plain pipes, with
# the files warm in the page cache, best of three runs each:
#   buffer_bench ring F | dd of=/dev/null     against  dd if=F | dd of=/dev/null
#   buffer_bench stream T | dd of=/dev/null   against  cat T's files | dd of=/dev/null
# and prints the peak memory of each of ours, then, last,
# "ring/dd R stream/dd S" (below 1.10 meets the goal).
#
#   bench/stream_buffers.sh [SCALE] [WORK_FOLDER]
#
# SCALE divides the sizes: 1 (the default) makes a 4 GiB file and a 4 GiB
# tree of 2,000 files; 16 makes 256 MiB of each. WORK_FOLDER (default: a new
# folder under ${TMPDIR:-/tmp}) is removed at the end unless KEEP_BENCH=1.
set -euo pipefail

source "$(dirname "$0")/bench_setup.sh" stream-bench "$@"

for tool in dd bc /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/deps.sh --test" >&2; exit 1; }
done

"$top/scripts/deps.sh" --test
cmake -S "$top" -B "$top/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUARNELL_TESTS=OFF >/dev/null
cmake --build "$top/build" --target buffer_bench >/dev/null
bench=$top/build/bin/buffer_bench
[[ -x $bench ]] || { echo "buffer_bench was not built" >&2; exit 1; }

total=$((4 * 1024 * 1024 * 1024 / scale))
file=$work/big.bin
head -c "$total" /dev/urandom >"$file"
tree=$work/tree
mkdir -p "$tree"
files=2000
each=$((total / files))
for ((i = 0; i < files; i++)); do
  # Sizes vary around the mean so most files end inside a block.
  size=$((each - each / 4 + (i * 7919) % (each / 2 + 1)))
  head -c "$size" "$file" >"$tree/$(printf 'f%05d' "$i")"
done
list=$work/list
(cd "$tree" && find . -type f -print0 | LC_ALL=C sort -z) >"$list"

# Warm the page cache.
cat "$file" >/dev/null
(cd "$tree" && xargs -0 cat <"$list" >/dev/null)

now() { date +%s.%N; }
best() {  # command: best wall time of three
  local b="" start end t
  for _ in 1 2 3; do
    start=$(now)
    bash -c "$1"
    end=$(now)
    t=$(echo "$end - $start" | bc -l)
    if [[ -z $b ]] || (($(echo "$t < $b" | bc -l))); then b=$t; fi
  done
  echo "$b"
}
peak() {  # command: peak resident set of buffer_bench in KiB
  /usr/bin/time -f '%M' -o "$work/rss" bash -c "$1" >/dev/null
  cat "$work/rss"
}

sink="dd of=/dev/null bs=1M status=none"
ring_t=$(best "'$bench' ring '$file' | $sink")
dd_t=$(best "dd if='$file' bs=1M status=none | $sink")
stream_t=$(best "'$bench' stream '$tree' | $sink")
cat_t=$(best "cd '$tree' && xargs -0 cat <'$list' | $sink")
ring_rss=$(peak "'$bench' ring '$file' >/dev/null")
stream_rss=$(peak "'$bench' stream '$tree' >/dev/null")

printf 'file: %s bytes; tree: %s files\n' "$total" "$files"
printf 'ring %.2fs  dd %.2fs  stream %.2fs  cat %.2fs\n' "$ring_t" "$dd_t" "$stream_t" "$cat_t"
printf 'peak RSS: ring %s KiB, stream %s KiB\n' "$ring_rss" "$stream_rss"
printf 'ring/dd %.2f stream/dd %.2f\n' "$(echo "$ring_t / $dd_t" | bc -l)" "$(echo "$stream_t / $cat_t" | bc -l)"
