#!/usr/bin/env bash
# Makes the README's pictures anew from the real windows: Quarnell on an ISO
# made by xorriso and Marlow on an ext4 disk image made by mkfs.ext4, each
# under a private X server (Xvfb) with settings in a fresh folder, shot with
# ImageMagick's import into docs/.
#
#   scripts/screenshots.sh
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

scripts/deps.sh --test
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUARNELL_TESTS=OFF >/dev/null
cmake --build build -j "$(nproc)" --target quarnell marlow marlow-preview >&2

work=$(mktemp -d "${TMPDIR:-/tmp}/screenshots.XXXXXX")
trap 'rm -rf "$work"' EXIT

# A small tree with folders, text and pictures, the same on every run.
tree=$work/tree
mkdir -p "$tree/Photos/2026" "$tree/Documents" "$tree/Music"
for i in 1 2 3; do convert -size 320x200 "plasma:" -seed "$i" "$tree/Photos/2026/beach-$i.jpg" 2>/dev/null ||
  head -c 40000 /dev/urandom >"$tree/Photos/2026/beach-$i.jpg"; done
cp /usr/share/common-licenses/GPL-3 "$tree/Documents/licence.txt"
printf 'Shopping list\n- bread\n- milk\n' >"$tree/Documents/notes.txt"
head -c 3000000 /dev/urandom >"$tree/Music/track01.mp3"
xorriso -as mkisofs -quiet -R -J -V HOLIDAY -o "$work/holiday.iso" "$tree" 2>/dev/null
truncate -s 64M "$work/disk.img"
mkfs.ext4 -q -L HOLIDAY -d "$tree" "$work/disk.img"

mkdir -p docs
# Runs PROGRAM ARGS under its own X server, waits for its first visible
# window, lets it settle, double-clicks at each X,Y of CLICKS in turn (to
# open what lies there; "last:X,Y" instead picks the last entry of the
# drop-down list there) and shoots that window into OUT.
shoot() {
  local out=$1 clicks=$2
  shift 2
  xvfb-run -a -s "-screen 0 1280x800x24" bash -c '
    out=$1 click=$2; shift 2
    "$@" &
    pid=$!
    wid=$(timeout 60 xdotool search --sync --onlyvisible --pid "$pid" | head -1)
    xdotool windowmove "$wid" 0 0 windowsize "$wid" 1100 700
    sleep 3
    for at in $click; do
      if [[ $at == last:* ]]; then
        # A drop-down list: open it and choose its last entry.
        at=${at#last:}
        xdotool mousemove --window "$wid" ${at/,/ } click 1
        sleep 1
        xdotool key End Return
      else
        xdotool mousemove --window "$wid" ${at/,/ } click --repeat 2 --delay 80 1
      fi
      sleep 3
    done
    import -window "$wid" "$out"
    kill "$pid"; wait "$pid" 2>/dev/null || true
  ' shoot "$out" "$clicks" "$@"
}

# A made-up home with a few files (the image lies there too). Quarnell's
# Explorer pane lists the home and its tree opens the folders above it up to
# the root, so Quarnell runs in a made-up root of its own: the top folders a
# fresh Debian has (the system's own /usr, /etc and /var lent to it, /bin,
# /sbin and /lib as the links to /usr they are there) and a /home holding
# only this home. No picture shows this machine's own files or folders.
made=$work/alex
mkdir -p "$made/Documents" "$made/Music" "$made/Pictures"
cp "$tree/Documents/notes.txt" "$made/Documents/notes.txt"
printf 'Dear Sam,\nthe photos are on the disc.\n' >"$made/Documents/letter.txt"
cp "$tree/Music/track01.mp3" "$made/Music/track01.mp3"
cp "$tree/Photos/2026/beach-1.jpg" "$made/Pictures/beach-1.jpg"
mv "$work/holiday.iso" "$made/holiday.iso"
mkdir -p "$work/home" "$work/root"
export HOME=$work/home QUARNELL_CONFIG_DIR=$work/config XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data \
  XDG_STATE_HOME=$work/state XDG_RUNTIME_DIR=$work/run LANG=C.UTF-8
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
# Quarnell: Photos/2026 of the image opened through the tree and the list,
# and the home chosen again in the Explorer pane's folder list once the
# pane's tree has been read, so that tree shows it open;
# Marlow: the image's volume, the first entry of the drive list, opened.
export -f shoot
unshare -rm --propagation private bash -c '
  set -euo pipefail
  made=$1 top=$2 work=$3 root=$3/root
  mount -t tmpfs -o mode=755 tmpfs "$root"
  for d in boot dev etc home lost+found media mnt opt proc root run srv sys tmp usr var; do mkdir "$root/$d"; done
  for d in bin sbin lib lib64; do ln -s "usr/$d" "$root/$d"; done
  chmod 1777 "$root/tmp"
  for d in dev proc sys etc usr var; do mount --rbind "/$d" "$root/$d"; done
  mount -t tmpfs -o mode=755 tmpfs "$root/home"
  cp -a "$made" "$root/home/alex"
  # The build tree and the settings folders, where the program finds them
  # inside the made-up root.
  mkdir "$root/tmp/top" "$root/tmp/work"
  mount --rbind "$top" "$root/tmp/top"
  mount --rbind "$work" "$root/tmp/work"
  exec chroot "$root" env TMPDIR=/tmp HOME=/home/alex QUARNELL_CONFIG_DIR=/tmp/work/config \
    XDG_CONFIG_HOME=/tmp/work/config XDG_DATA_HOME=/tmp/work/data XDG_STATE_HOME=/tmp/work/state \
    XDG_RUNTIME_DIR=/tmp/work/run bash -c "shoot \"\$@\"" shoot /tmp/top/docs/quarnell.png \
    "85,197 245,130 last:160,496" /tmp/top/build/bin/quarnell /home/alex/holiday.iso
' made-up-root "$made" "$top" "$work"
shoot "$top/docs/marlow.png" 320,148 "$top/build/bin/marlow" "$work/disk.img"
echo "docs/quarnell.png and docs/marlow.png made anew"
