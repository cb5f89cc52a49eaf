#!/usr/bin/env bash
# Adding and extracting through Quarnell's window (offscreen) against the
# engine alone and other tools:
#  - a host folder of FILES small files added through the window's insertion
#    step against bench/folder_add_bench (the engine alone); goal 1.2 x;
#  - an image of FILES small files and four BIG_MB MiB files extracted
#    through the extract dialog against qcli -x, 7z x and xorriso; goal
#    1.1 x qcli.
#
#   bench/ui_transfer_bench.sh [WORK_FOLDER]
#
# FILES (default 100000) and BIG_MB (default 1024) scale it down. The work
# folder is removed at the end unless KEEP_BENCH=1 is set.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-$(mktemp -d "${TMPDIR:-/tmp}/ui-transfer-bench.XXXXXX")}
files=${FILES:-100000}
big=${BIG_MB:-1024}
mkdir -p "$work"
cleanup() { [[ ${KEEP_BENCH:-0} == 1 ]] || rm -rf "$work"; }
trap cleanup EXIT

"$top/run.sh" >/dev/null 2>&1 || true
cmake --build "$top/build" --target folder_add_bench ui_transfer_bench qcli >/dev/null
engine=$top/build/bin/folder_add_bench
window=$top/build/bench/ui_transfer_bench
qcli=$top/build/bin/qcli

seconds() { grep -o '[0-9.]* s$' | tr -d ' s'; }
timed() { local t0 t1; t0=$(date +%s.%N); "$@" >/dev/null 2>&1; t1=$(date +%s.%N); echo "$t1 - $t0" | bc; }
ratio() { echo "scale=2; $1 / $2" | bc; }

small=$work/small
mkdir -p "$small"
(cd "$small" && seq -f "small file %06g.txt" 1 "$files" | tr '\n' '\0' | xargs -0 -n 2000 sh -c 'for f; do echo "$f" > "$f"; done' sh)
e=$("$engine" "$small" | seconds)
w=$("$window" add "$small" | seconds)
echo "add $files files: engine ${e}s, window ${w}s, ratio $(ratio "$w" "$e") (goal 1.2)"

tree=$work/tree
mkdir -p "$tree"
mv "$small" "$tree/small"
for i in 1 2 3 4; do head -c $((big * 1048576)) /dev/urandom > "$tree/big$i.bin"; done
image=$work/bench.iso
xorriso -as mkisofs -quiet -R -J -o "$image" "$tree" >/dev/null 2>&1
rm -rf "$tree"
w=$("$window" extract "$image" "$work/out-window" | seconds)
rm -rf "$work/out-window"
q=$(timed "$qcli" "$image" -x "$work/out-qcli"); rm -rf "$work/out-qcli"
z=$(timed 7z x -y -o"$work/out-7z" "$image"); rm -rf "$work/out-7z"
x=$(timed xorriso -osirrox on -indev "$image" -extract / "$work/out-xorriso"); rm -rf "$work/out-xorriso"
echo "extract: window ${w}s, qcli ${q}s, 7z ${z}s, xorriso ${x}s; window/qcli $(ratio "$w" "$q") (goal 1.1)"
