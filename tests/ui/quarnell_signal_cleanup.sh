#!/usr/bin/env bash
# A save stopped by SIGTERM leaves nothing beside its target: the built
# quarnell on Xvfb writes a new image (the ADD_TO shell verb), is stopped while
# its hidden temporary file grows, and neither that file nor the target may
# remain. Skipped (77) where Xvfb is missing.
set -euo pipefail
program=$1
if ! command -v xvfb-run >/dev/null 2>&1; then
  echo "skipped: 'xvfb-run' is missing (scripts/deps.sh --test installs it)"
  exit 77
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/config" "$scratch/data" "$scratch/settings" "$scratch/out"
export HOME=$scratch XDG_CONFIG_HOME=$scratch/config XDG_DATA_HOME=$scratch/data
export QUARNELL_CONFIG_DIR=$scratch/settings TMPDIR=$scratch QT_QPA_PLATFORM=xcb
export ASAN_OPTIONS=detect_leaks=0
# Large enough that the write is still under way when the signal comes.
truncate -s 768M "$scratch/big.bin"
xvfb-run -a bash -c '
  out=$2
  "$1" /shext ADD_TO "$out/new.iso" "$3" &
  pid=$!
  seen=1
  for _ in $(seq 1 12000); do
    if compgen -G "$out/.new.iso.*.part" >/dev/null; then seen=0; break; fi
    [ -e "$out/new.iso" ] && break
    sleep 0.01
  done
  kill -TERM "$pid" 2>/dev/null || true
  for _ in $(seq 1 1200); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  if kill -KILL "$pid" 2>/dev/null; then echo "still running two minutes after SIGTERM" >&2; exit 1; fi
  wait "$pid" 2>/dev/null || true
  if [ "$seen" != 0 ]; then echo "the save never showed its temporary file before it ended" >&2; exit 1; fi
  left=$(ls -A "$out")
  if [ -n "$left" ]; then echo "left behind after SIGTERM: $left" >&2; exit 1; fi
  exit 0' signal "$program" "$scratch/out" "$scratch/big.bin"
