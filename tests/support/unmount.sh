# Sourced by the fixture scripts that fill a volume through a mount (ntfs-3g,
# exfat-fuse on a loop device). umount returns before a FUSE file system's
# process has ended, and that process still writes the volume's last blocks
# as it ends; a loop device let go while that process holds it stays bound
# until it closes. An image is whole for a reader, or for the next mount,
# only once nothing holds it any more, so the scripts wait for that.

# The longest a script waits for its image to be let go: only a file-system
# process that hangs takes that long, however loaded the machine.
image_release_seconds=${IMAGE_RELEASE_SECONDS:-300}

# image_open FILE: true when a process has FILE open (read from /proc, as
# root sees every process).
image_open() {
    local want
    want=$(readlink -f -- "$1")
    ls -l /proc/[0-9]*/fd 2>/dev/null |
        awk -v want="$want" '{ i = index($0, " -> "); if (i && substr($0, i + 4) == want) found = 1 } END { exit !found }'
}

# image_released FILE...: true when no process has any FILE open and no loop
# device is backed by one.
image_released() {
    local file
    for file in "$@"; do
        image_open "$file" && return 1
        [ -z "$(losetup -n -O NAME -j "$file" 2>/dev/null)" ] || return 1
    done
    return 0
}

# wait_image_released FILE...: returns once image_released holds; fails,
# naming what still holds them, when that does not come.
wait_image_released() {
    local end=$((SECONDS + image_release_seconds))
    until image_released "$@"; do
        if [ "$SECONDS" -ge "$end" ]; then
            echo "still held after $image_release_seconds s: $*" >&2
            losetup -l >&2 || true
            return 1
        fi
        sleep 0.05
    done
}

# unmount_image MOUNT FILE...: unmounts MOUNT, lets go of the loop devices
# backed by the FILEs, and returns once nothing holds them.
unmount_image() {
    local mount=$1 file device
    shift
    umount "$mount" || return 1
    for file in "$@"; do
        for device in $(losetup -n -O NAME -j "$file" 2>/dev/null); do
            losetup -d "$device" 2>/dev/null || true
        done
    done
    wait_image_released "$@"
}

# copy_in_order SOURCE TARGET: copies what SOURCE holds into TARGET, entry
# by entry in the order of their paths (C locale), each folder before what
# it holds. cp -r takes a folder's entries in the order of their inode
# numbers, which differs from disk to disk, and exfat-fuse leaves a folder's
# long name entries unreadable on a volume of 512-byte clusters for some
# orders: a fixture filled in a fixed order is the same volume everywhere.
copy_in_order() {
  local source=$1 target=$2
  (cd "$source" && find . -mindepth 1 -print0 | LC_ALL=C sort -z |
    tar --null --no-recursion -T - -cf -) |
    tar -xf - -C "$target" -m --no-same-owner --no-same-permissions
}
