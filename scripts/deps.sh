#!/usr/bin/env bash
# Installs the Debian packages the project needs to build and run; with
# --test also the tools that make and check the tests' fixtures.
# Quick when everything is present: it only asks dpkg.
set -euo pipefail

with_tests=0
[[ "${1:-}" == "--test" ]] && with_tests=1

BUILD_PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config mold
  zlib1g-dev liblzma-dev libbz2-dev libfuse3-dev fuse3
  libicu-dev
  qt6-base-dev fontconfig fonts-dejavu-core
  nasm
  libmpg123-dev libmp3lame-dev
  libudev-dev
  qt6-multimedia-dev
)
TEST_PACKAGES=(
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  xorriso genisoimage p7zip-full bchunk libcdio-utils dosfstools mtools
  isolinux syslinux-common qemu-system-x86 grub-rescue-pc
  ovmf grub-efi-amd64-bin
  syslinux
  xz-utils pigz openssl libtsan2 bc time
  daa2iso dmg2img
  iat ccd2iso mdf2iso nrg2iso cdrdao sox tmux
  vcdimager ffmpeg
  lame mpg123 dvdauthor lsdvd
  udftools udfclient
  fdisk gdisk parted util-linux sleuthkit testdisk ntfs-3g e2fsprogs
  hfsutils hfsplus
  reiserfsprogs linux-image-amd64 busybox-static cpio
  mdadm ldmtool
  exfatprogs exfat-fuse
  attr strace python3
  xvfb xauth x11-utils xdotool binutils libc-bin
  trash-cli dbus-daemon dbus-bin
  libglib2.0-bin
  imagemagick libjpeg-turbo-progs libvips-tools
  xdg-utils shared-mime-info
  pulseaudio pulseaudio-utils
  desktop-file-utils
)

wanted=("${BUILD_PACKAGES[@]}")
((with_tests)) && wanted+=("${TEST_PACKAGES[@]}")

missing=()
for pkg in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

if [[ $(id -u) -ne 0 ]]; then
  echo "Missing packages. Install them with:" >&2
  echo "  sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi

# Another package manager may hold apt's locks (unattended upgrades on a
# fresh machine): we wait for it, saying so, rather than fail at once.
LOCK_WAIT_SECONDS=1800
APT_LOCKS="/var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock /var/cache/apt/archives/lock"

# "PID (COMMAND)" of a process that holds one of apt's locks; empty when none.
lock_holder() {
  lslocks -n -r -o PID,COMMAND,PATH 2>/dev/null |
    awk -v locks="$APT_LOCKS" 'BEGIN { n = split(locks, l, " "); for (i = 1; i <= n; i++) held[l[i]] = 1 }
                               ($3 in held) { print $1 " (" $2 ")"; exit }'
}

wait_for_apt_locks() {
  local holder waited=0
  while holder=$(lock_holder) && [[ -n "$holder" ]]; do
    if ((waited >= LOCK_WAIT_SECONDS)); then
      echo "Gave up waiting: process $holder still holds apt's lock after ${LOCK_WAIT_SECONDS}s." >&2
      exit 1
    fi
    ((waited % 60 == 0)) && echo "Waiting for another package manager to finish: process $holder holds apt's lock ..."
    sleep 5
    waited=$((waited + 5))
  done
}

# apt-get once the locks are free. The lists' lock (apt-get update) has no
# time-out of apt's own, so a run that lost it to a program starting just
# then waits and tries again; dpkg's locks are waited for by apt itself.
apt_get() {
  local status
  while :; do
    wait_for_apt_locks
    status=0
    apt-get -o DPkg::Lock::Timeout="$LOCK_WAIT_SECONDS" "$@" || status=$?
    ((status == 0)) && return 0
    [[ -n "$(lock_holder)" ]] || return "$status"
  done
}

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt_get update -qq
apt_get install -y -qq --no-install-recommends "${missing[@]}"
