#!/usr/bin/env bash
# Times the streamed layout against writing the image file and against
# reading the files alone (the floor), on two trees: many small files and
# two large ones. For each tree, best of three runs, files warm:
#   streamimage /dev/null TREE        the layout, then the whole stream read
#   qcli new.iso -a TREE              WriteImage into a file
#   cat TREE's files > /dev/null      the floor
# and the peak resident memory of the first two (/usr/bin/time). Prints
# "stream/write R stream/cat F rss stream/write M" per tree; the goals are
# R <= 1.0, F <= 1.5 and M <= 1.0.
#
#   bench/stream_layout.sh [SCALE] [WORK_FOLDER]
#
# SCALE divides the sizes: 1 (the default) makes 100,000 small files and
# two 3 GiB files; 10 makes 10,000 and two of 307 MiB. WORK_FOLDER (default:
# a new folder under ${TMPDIR:-/tmp}) is removed at the end unless
# KEEP_BENCH=1.
set -euo pipefail

source "$(dirname "$0")/bench_setup.sh" stream-layout "$@"

for tool in bc python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/deps.sh --test" >&2; exit 1; }
done

"$top/scripts/deps.sh" --test
cmake -S "$top" -B "$top/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUARNELL_TESTS=OFF >/dev/null
cmake --build "$top/build" --target streamimage qcli >/dev/null
stream=$top/build/bin/streamimage
qcli=$top/build/bin/qcli
[[ -x $stream && -x $qcli ]] || { echo "streamimage or qcli was not built" >&2; exit 1; }
export QUARNELL_CONFIG_DIR=$work/config

small=$work/small
large=$work/large
python3 - "$small" "$large" "$scale" <<'PY'
import os, sys
small, large, scale = sys.argv[1], sys.argv[2], int(sys.argv[3])
count = 100000 // scale
for i in range(count):
    folder = os.path.join(small, "d%03d" % (i // 1000))
    if i % 1000 == 0:
        os.makedirs(folder, exist_ok=True)
    # 1 to 8 KiB, so most files end inside a block.
    size = 1 + (i * 7919) % 8192
    with open(os.path.join(folder, "f%06d.dat" % i), "wb") as f:
        f.write(bytes([i % 251]) * size)
os.makedirs(large, exist_ok=True)
each = 3 * 1024 * 1024 * 1024 // scale
piece = os.urandom(1 << 20)
for name in ("a.bin", "b.bin"):
    with open(os.path.join(large, name), "wb") as f:
        left = each
        while left > 0:
            n = min(left, len(piece))
            f.write(piece[:n])
            left -= n
PY

now() { date +%s.%N; }
best() {  # command: best wall time of three
  local b="" start end t
  for _ in 1 2 3; do
    rm -f "$work/new.iso"
    start=$(now)
    bash -c "$1" >/dev/null
    end=$(now)
    t=$(echo "$end - $start" | bc -l)
    if [[ -z $b ]] || (($(echo "$t < $b" | bc -l))); then b=$t; fi
  done
  echo "$b"
}
peak() {  # command: peak resident set in KiB
  rm -f "$work/new.iso"
  /usr/bin/time -f '%M' -o "$work/rss" bash -c "$1" >/dev/null
  cat "$work/rss"
}

for tree in "$small" "$large"; do
  name=$(basename "$tree")
  (cd "$tree" && find . -type f -print0 | LC_ALL=C sort -z) >"$work/list"
  (cd "$tree" && xargs -0 cat <"$work/list" >/dev/null)  # warm the page cache
  stream_t=$(best "'$stream' /dev/null '$tree'")
  write_t=$(best "'$qcli' '$work/new.iso' -a '$tree'")
  cat_t=$(best "cd '$tree' && xargs -0 cat <'$work/list' >/dev/null")
  stream_rss=$(peak "'$stream' /dev/null '$tree'")
  write_rss=$(peak "'$qcli' '$work/new.iso' -a '$tree'")
  rm -f "$work/new.iso"
  printf '%s: stream %.2fs %d KiB, write %.2fs %d KiB, cat %.2fs\n' "$name" "$stream_t" "$stream_rss" \
    "$write_t" "$write_rss" "$cat_t"
  printf '%s: stream/write %.2f stream/cat %.2f rss stream/write %.2f\n' "$name" \
    "$(echo "$stream_t / $write_t" | bc -l)" "$(echo "$stream_t / $cat_t" | bc -l)" \
    "$(echo "$stream_rss / $write_rss" | bc -l)"
done
