#!/usr/bin/env bash
# Times adding many long-named files into one folder of a new image through
# the engine (name lookup and add, as qcli does), for 5,000, 10,000 and
# 20,000 files, so a folder add that turns quadratic shows at once.
#
#   bench/folder_add_bench.sh [WORK_FOLDER]
#
# WORK_FOLDER (default: a new folder under ${TMPDIR:-/tmp}) holds the host
# files and is removed at the end unless KEEP_BENCH=1 is set. The driver is
# the Release build of ./run.sh.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-$(mktemp -d "${TMPDIR:-/tmp}/folder-add-bench.XXXXXX")}
mkdir -p "$work"
cleanup() { [[ ${KEEP_BENCH:-0} == 1 ]] || rm -rf "$work"; }
trap cleanup EXIT

"$top/run.sh" >/dev/null 2>&1 || true
cmake --build "$top/build" --target folder_add_bench >/dev/null
bench=$top/build/bin/folder_add_bench
[[ -x $bench ]] || { echo "folder_add_bench was not built" >&2; exit 1; }

for count in 5000 10000 20000; do
  folder=$work/files-$count
  rm -rf "$folder"
  mkdir -p "$folder"
  # Long names that share their first characters, so their 8.3 names collide.
  (cd "$folder" && seq -f "a long file name in one folder %05g.txt" 1 "$count" | tr '\n' '\0' | xargs -0 touch)
  printf '%6d files: ' "$count"
  "$bench" "$folder"
  rm -rf "$folder"
done
