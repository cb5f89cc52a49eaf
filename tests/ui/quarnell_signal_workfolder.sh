#!/usr/bin/env bash
# The built quarnell (offscreen) removes its work folder when SIGTERM, SIGINT
# or SIGHUP ends it, and at start sweeps the work folders of ours whose
# process is gone: only "Quarnell_" + 16 hex digits, of this user, not a
# link, holding an unlocked lock file of ours or, without one, the owner mark
# of a process that has ended. A live window's folder, a folder with neither
# and a planted link stay.
set -euo pipefail
program=$1
scratch=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  rm -rf "$scratch"
}
trap cleanup EXIT
mkdir -p "$scratch/config" "$scratch/data" "$scratch/settings" "$scratch/tmp" "$scratch/elsewhere"
export HOME=$scratch XDG_CONFIG_HOME=$scratch/config XDG_DATA_HOME=$scratch/data
export QUARNELL_CONFIG_DIR=$scratch/settings TMPDIR=$scratch/tmp QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=0
tmp=$scratch/tmp

fail() { echo "$*" >&2; exit 1; }

# Left by a killed run: its lock file is there but nobody holds it.
mkdir -m 700 "$tmp/Quarnell_00000000DEADBEEF"
touch "$tmp/Quarnell_00000000DEADBEEF/.quarnell-alive" "$tmp/Quarnell_00000000DEADBEEF/decoded.txt"
# Not ours to sweep: no lock file, and a link to a folder elsewhere.
mkdir -m 700 "$tmp/Quarnell_0000000000000001"
mkdir -m 700 "$scratch/elsewhere/Quarnell_0000000000000002"
touch "$scratch/elsewhere/Quarnell_0000000000000002/.quarnell-alive"
ln -s "$scratch/elsewhere/Quarnell_0000000000000002" "$tmp/Quarnell_0000000000000002"

# The work folder a newly started quarnell made (holding its lock file).
new_folder() {
  local known=$1
  for _ in $(seq 1 3000); do
    for f in "$tmp"/Quarnell_*; do
      [ -L "$f" ] && continue
      case " $known " in *" $f "*) continue ;; esac
      [ -e "$f/.quarnell-alive" ] && { echo "$f"; return 0; }
    done
    sleep 0.01
  done
  return 1
}

known="$tmp/Quarnell_00000000DEADBEEF $tmp/Quarnell_0000000000000001"
for signal in TERM INT HUP; do
  "$program" & pid=$!
  pids+=("$pid")
  folder=$(new_folder "$known") || fail "SIG$signal: no work folder appeared"
  # A second window starts meanwhile: it must not sweep the live one's folder.
  "$program" & other=$!
  pids+=("$other")
  other_folder=$(new_folder "$known $folder") || fail "SIG$signal: the second window made no work folder"
  [ -d "$folder" ] || fail "SIG$signal: a live window's work folder was swept"
  echo shown >"$folder/decoded.txt"
  kill -"$signal" "$pid"
  status=0; wait "$pid" || status=$?
  [ "$status" -eq $((128 + $(kill -l "$signal"))) ] || fail "SIG$signal: ended with $status, not by the signal"
  [ ! -e "$folder" ] || fail "SIG$signal: the work folder stayed: $(ls -A "$folder")"
  kill -KILL "$other"; wait "$other" 2>/dev/null || true
  known="$known $other_folder"
done

# Folders of engine work (spill files, staged files) hold no lock, only the
# mark of the process that made them: one whose process was killed goes,
# one whose process runs stays. A killed and a running window's folders
# without their lock files stand for them.
engine_dead=$other_folder
rm -f "$engine_dead/.quarnell-alive"
touch "$engine_dead/dir_0000000000000001.tmp" "$engine_dead/ext_0000000000000001.tmp"
[ -e "$engine_dead/.quarnell-owner" ] || fail "a killed window's work folder has no owner mark"
"$program" & live=$!
pids+=("$live")
engine_live=$(new_folder "$known") || fail "the running window made no work folder"
known="$known $engine_live"
rm -f "$engine_live/.quarnell-alive"
touch "$engine_live/dir_0000000000000002.tmp"
[ -e "$engine_live/.quarnell-owner" ] || fail "a running window's work folder has no owner mark"

# The killed windows' folders and the old one are swept by the next start.
# Its sweep runs beside the window, one folder after another: the window is
# ended once every folder it is to take has gone.
"$program" & pid=$!
pids+=("$pid")
folder=$(new_folder "$known") || fail "no work folder appeared"
swept() {
  local f
  for f in $known; do
    case "$f" in *0000000000000001|"$engine_live") continue ;; esac
    [ ! -e "$f" ] || return 1
  done
}
for _ in $(seq 1 3000); do
  swept && break
  sleep 0.01
done
kill -TERM "$pid"; wait "$pid" 2>/dev/null || true
[ ! -e "$tmp/Quarnell_00000000DEADBEEF" ] || fail "an abandoned work folder was not swept"
[ ! -e "$engine_dead" ] || fail "the folder of a killed run's engine work was not swept"
[ -e "$engine_live/dir_0000000000000002.tmp" ] || fail "the folder of a running window's engine work was swept"
kill -KILL "$live"; wait "$live" 2>/dev/null || true
for f in $known; do
  case "$f" in *DEADBEEF|*0000000000000001|"$engine_live") continue ;; esac
  [ ! -e "$f" ] || fail "a killed window's work folder was not swept: $f"
done
[ -d "$tmp/Quarnell_0000000000000001" ] || fail "a folder without a lock file was swept"
[ -L "$tmp/Quarnell_0000000000000002" ] || fail "a link was swept"
[ -e "$scratch/elsewhere/Quarnell_0000000000000002/.quarnell-alive" ] || fail "a link was followed"
echo ok
