#!/usr/bin/env bash
# Starts the built quarnell on Xvfb, looks for its main window by name, then
# ends the process it started. Skipped (77) where Xvfb or xdotool is missing.
set -euo pipefail
program=$1
for tool in xvfb-run xdotool; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "skipped: '$tool' is missing (scripts/deps.sh --test installs it)"
    exit 77
  fi
done
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/config" "$scratch/data" "$scratch/settings"
export HOME=$scratch XDG_CONFIG_HOME=$scratch/config XDG_DATA_HOME=$scratch/data
export QUARNELL_CONFIG_DIR=$scratch/settings TMPDIR=$scratch QT_QPA_PLATFORM=xcb
export ASAN_OPTIONS=detect_leaks=0
xvfb-run -a bash -c '
  "$1" &
  pid=$!
  found=1
  for _ in $(seq 1 600); do
    if xdotool search --name "^Quarnell Maker - New image file$" >/dev/null 2>&1; then found=0; break; fi
    sleep 0.2
  done
  kill "$pid" 2>/dev/null || true
  for _ in $(seq 1 1200); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  [ "$found" = 0 ] || echo "no window named \"Quarnell Maker - New image file\" appeared" >&2
  exit "$found"' smoke "$program"
