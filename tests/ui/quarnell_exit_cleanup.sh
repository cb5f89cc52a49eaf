#!/usr/bin/env bash
# A disc copy that Cancel left behind in a read the drive holds leaves no
# temporary file when the program then ends normally. The built quarnell on
# Xvfb copies an emulated drive's disc (Tools > Make ISO from CD/DVD-ROM) to
# out/copy.iso; once the copy's hidden file shows, the drive holds its next
# read, Escape cancels once it does, and the window is closed by its close
# button (the message a window manager sends for it) or by File > Exit. The
# program must end with status 0 and leave the target folder and the
# temporary folder as they were before. Skipped (77) where Xvfb, xdotool or
# xorriso is missing.
set -euo pipefail
program=$1
for tool in xvfb-run xdotool xorriso python3; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "skipped: '$tool' is missing (scripts/deps.sh --test installs it)"
    exit 77
  fi
done
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/src"
head -c 3000000 /dev/urandom >"$scratch/src/a.bin"
xorriso -as mkisofs -quiet -o "$scratch/disc.iso" "$scratch/src" 2>/dev/null

# Sends the window the close request of its title bar's close button.
cat >"$scratch/close.py" <<'EOF'
import ctypes, sys
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
x.XFlush.argtypes = [ctypes.c_void_p]
class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 16)]
display = x.XOpenDisplay(None)
window = int(sys.argv[1])
event = ClientMessage()
event.type = 33  # ClientMessage
event.window = window
event.message_type = x.XInternAtom(display, b"WM_PROTOCOLS", 0)
event.format = 32
event.data[0] = x.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
event.data[1] = 0  # CurrentTime
x.XSendEvent(display, window, 0, 0, ctypes.byref(event))
x.XFlush(display)
EOF

run() {
  local way=$1 work=$scratch/$1
  mkdir -p "$work/out" "$work/tmp" "$work/home" "$work/settings"
  mkdir -m 700 "$work/runtime"
  touch "$work/out/earlier.txt" "$work/tmp/earlier.txt"
  # The drive's scans wait on its command log, a pipe nobody reads yet, so
  # the dialog shows with its target field first in line for the keys.
  mkfifo "$work/log"
  HOME=$work/home XDG_CONFIG_HOME=$work/home/config XDG_DATA_HOME=$work/home/data \
  XDG_RUNTIME_DIR=$work/runtime QUARNELL_CONFIG_DIR=$work/settings TMPDIR=$work/tmp QT_QPA_PLATFORM=xcb \
  ASAN_OPTIONS=detect_leaks=0 \
  QUARNELL_EMULATED_DRIVES="$scratch/disc.iso,slowread=100,holdread=$work/hold,log=$work/log" \
  xvfb-run -a bash -c '
    set -euo pipefail
    program=$1 work=$2 way=$3 closer=$4
    before_out=$(ls -A "$work/out") before_tmp=$(ls -A "$work/tmp")
    "$program" &
    pid=$!
    fail() { echo "$way: $*" >&2; kill -9 "$pid" 2>/dev/null || true; exit 1; }
    trap '"'"'fail "line $LINENO failed: $BASH_COMMAND"'"'"' ERR
    main=$(timeout 120 xdotool search --sync --onlyvisible --name "^Quarnell Maker - New image file\$" | head -1)
    [ -n "$main" ] || fail "no main window"
    timeout 120 xdotool windowfocus --sync "$main"
    xdotool key alt+t Return
    dialog=$(timeout 120 xdotool search --sync --onlyvisible --name "^Make ISO From CDRom\$" | head -1)
    [ -n "$dialog" ] || fail "no Make ISO dialog"
    timeout 120 xdotool windowfocus --sync "$dialog"
    xdotool type --delay 5 "$work/out/copy.iso"
    # The output format: the first of its list, an ISO image.
    xdotool key Tab Tab Home shift+Tab shift+Tab
    # The drive answers from now on (the log always has a reader); the
    # dialog lists it and OK takes the target.
    exec 3<>"$work/log"
    cat <&3 >/dev/null &
    reader=$!
    # The reader goes with this shell however it ends, or it would hold the
    # output of the test open.
    trap "kill $reader 2>/dev/null || true" EXIT
    for _ in $(seq 1 600); do
      xdotool search --onlyvisible --name "^Make ISO From CDRom\$" >/dev/null 2>&1 || break
      xdotool windowfocus "$dialog" key Return 2>/dev/null || true
      sleep 0.2
    done
    part=
    for _ in $(seq 1 1200); do
      part=$(cd "$work/out" && compgen -G ".copy.iso.*.part" || true)
      [ -n "$part" ] && break
      sleep 0.1
    done
    [ -n "$part" ] || fail "the copy never showed its temporary file"
    touch "$work/hold"
    # The drive keeps hold.held beside the mark while it holds a read.
    held=
    for _ in $(seq 1 1200); do
      [ -e "$work/hold.held" ] && { held=1; break; }
      sleep 0.1
    done
    [ -n "$held" ] || fail "the drive never held a read of the copy"
    box=$(timeout 120 xdotool search --sync --onlyvisible --name "^Import ISO from CDROM" | head -1)
    [ -n "$box" ] || fail "no progress box"
    # A key sent before the program took the focus in is lost on a busy
    # machine: Escape goes again while the box shows (Cancel takes only
    # the first).
    gone=
    for i in $(seq 1 600); do
      xdotool search --onlyvisible --name "^Import ISO from CDROM" >/dev/null 2>&1 || { gone=1; break; }
      ((i % 20 == 1)) && { xdotool windowfocus "$box" key Escape 2>/dev/null || true; }
      sleep 0.1
    done
    [ -n "$gone" ] || fail "the progress box still showed a minute after Escape"
    [ -e "$work/out/$part" ] || fail "the copy left behind no longer holds its file: the test holds nothing"
    # The close goes again while the program runs, for the same reason as
    # Escape: a close the window has taken makes the program end at once.
    status=
    for i in $(seq 1 1200); do
      if ! kill -0 "$pid" 2>/dev/null; then
        # Beside "||", a status other than 0 is what the program ended
        # with, not a failed step of this script.
        status=0
        wait "$pid" || status=$?
        break
      fi
      if ((i % 50 == 1)); then
        if [ "$way" = close ]; then
          python3 "$closer" "$main" 2>/dev/null || true
        else
          xdotool windowfocus "$main" key alt+f Up Return 2>/dev/null || true
        fi
      fi
      sleep 0.1
    done
    if [ -z "$status" ]; then
      shown=$(xdotool search --onlyvisible --name . 2>/dev/null | while read -r id; do xdotool getwindowname "$id"; done | paste -sd "|" -)
      fail "still running two minutes after the window was closed; windows shown: $shown"
    fi
    [ "$status" = 0 ] || { echo "$way: ended with status $status" >&2; exit 1; }
    [ "$(ls -A "$work/out")" = "$before_out" ] || { echo "$way: left in the target folder: $(ls -A "$work/out")" >&2; exit 1; }
    [ "$(ls -A "$work/tmp")" = "$before_tmp" ] || { echo "$way: left in the temporary folder: $(ls -A "$work/tmp")" >&2; exit 1; }
  ' exit-cleanup "$program" "$work" "$way" "$scratch/close.py"
}

run close
run exit
