#!/bin/sh
# Boots Debian's kernel in qemu (no KVM needed) with a busybox initramfs, runs
# one job script inside it against raw disk image files (virtio: /dev/vda,
# /dev/vdb, ...) and a host tree copied in as /src, then powers off. Tests use
# it to fill volumes with a kernel driver, which no user-space tool can do.
#
# usage: run_vm.sh CACHE RECIPE JOB TREE|- DISK...
#
# The disks after the job are kept in CACHE under a hash of this script, the
# kernel version, RECIPE (how the caller made the disks), the job and the
# tree; a later run with the same hash copies them back without booting.
set -eu

cache=$1 recipe=$2 job=$3 tree=$4
shift 4
[ $# -ge 1 ] || { echo "fixture VM: no disk given" >&2; exit 2; }
command -v qemu-system-x86_64 >/dev/null || { echo "fixture VM: qemu-system-x86_64 is missing (install qemu-system-x86)" >&2; exit 2; }
[ -x /usr/bin/busybox ] || { echo "fixture VM: /usr/bin/busybox is missing (install busybox-static)" >&2; exit 2; }
command -v cpio >/dev/null || { echo "fixture VM: cpio is missing (install cpio)" >&2; exit 2; }
kver=$(ls /lib/modules 2>/dev/null | sort -V | tail -n 1)
kernel=/boot/vmlinuz-$kver
[ -n "$kver" ] && [ -r "$kernel" ] || { echo "fixture VM: no readable kernel in /boot (install linux-image-amd64)" >&2; exit 2; }

tree_digest() {
    [ "$tree" = "-" ] && return 0
    (cd "$tree" && find . -type f -print0 | sort -z | xargs -0 -r sha256sum && find . -printf '%y %p %l\n' | sort)
}
key=$({ cat "$0" "$job"; echo "$recipe $kver $#"; tree_digest; } | sha256sum | cut -c1-32)
stored=$cache/$key
mkdir -p "$cache"
# One boot per key: a second caller waits, then takes the stored disks.
exec 9>"$cache/$key.lock"
flock 9
if [ -f "$stored/done" ]; then
    i=0
    for d in "$@"; do cp --sparse=always "$stored/disk$i" "$d"; i=$((i + 1)); done
    exit 0
fi

work=$(mktemp -d "$cache/work.XXXXXX")
trap 'rm -rf "$work"' EXIT
root=$work/root
mkdir -p "$root/bin" "$root/proc" "$root/sys" "$root/dev" "$root/mnt" "$root/lib/modules" "$root/src"
cp /usr/bin/busybox "$root/bin/busybox"
modules="virtio_ring virtio virtio_pci_legacy_dev virtio_pci_modern_dev virtio_pci virtio_blk cdrom nls_utf8 hfsplus reiserfs"
for m in $modules; do
    f=$(find "/lib/modules/$kver/kernel" -name "$m.ko*" | head -n 1)
    [ -n "$f" ] || continue  # built into the kernel
    case $f in
        *.xz) xz -dc "$f" >"$root/lib/modules/$m.ko" ;;
        *.zst) zstd -qdc "$f" >"$root/lib/modules/$m.ko" ;;
        *) cp "$f" "$root/lib/modules/$m.ko" ;;
    esac
done
# Software RAID: md personalities with what they need, in load order, and
# mdadm with mdmon (which keeps external metadata) and their libraries.
if command -v mdadm >/dev/null && command -v modprobe >/dev/null; then
    for m in loop raid0 raid1 raid10 raid456 linear; do
        modprobe -S "$kver" --show-depends "$m" 2>/dev/null | awk '$1 == "insmod" {print $2}'
    done | awk '!seen[$0]++' | while read -r f; do
        b=$(basename "$f" | sed 's/\.ko.*$//')
        case $f in
            *.xz) xz -dc "$f" >"$root/lib/modules/$b.ko" ;;
            *.zst) zstd -qdc "$f" >"$root/lib/modules/$b.ko" ;;
            *) cp "$f" "$root/lib/modules/$b.ko" ;;
        esac
        echo "$b" >>"$root/lib/modules/order"
    done
    mkdir -p "$root/sbin"
    for t in mdadm mdmon; do
        p=$(command -v "$t")
        cp "$p" "$root/sbin/$t"
        ldd "$p" | awk '/\//{for (i = 1; i <= NF; i++) if ($i ~ /^\//) print $i}' | while read -r lib; do
            mkdir -p "$root$(dirname "$lib")"
            cp -L "$lib" "$root$lib"
        done
    done
fi
cp "$job" "$root/job.sh"
[ "$tree" = "-" ] || cp -a "$tree/." "$root/src/"
cat >"$root/init" <<INIT
#!/bin/busybox sh
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
for m in $modules; do [ -f /lib/modules/\$m.ko ] && insmod /lib/modules/\$m.ko; done
[ -f /lib/modules/order ] && for m in \$(cat /lib/modules/order); do insmod /lib/modules/\$m.ko 2>/dev/null; done
mkdir -p /run/mdadm /dev/md /tmp
sh -e /job.sh
rc=\$?
sync
echo "FIXTURE-VM-DONE \$rc"
poweroff -f
INIT
chmod +x "$root/init"
(cd "$root" && find . | cpio -o -H newc --quiet) | gzip -1 >"$work/initrd"

drives=""
for d in "$@"; do drives="$drives -drive file=$d,format=raw,if=virtio"; done
# On a busy host the guest's driver has been seen to leave a task stuck in
# the kernel for good (a mount of a new volume). The guest then panics,
# which ends the boot, and the job runs once more on the disks as given.
i=0
for d in "$@"; do cp --sparse=always "$d" "$work/given$i"; i=$((i + 1)); done
for attempt in 1 2; do
    # shellcheck disable=SC2086
    timeout 900 qemu-system-x86_64 -accel tcg -m 512 -smp 1 -nographic -no-reboot -nodefaults -serial stdio \
        -kernel "$kernel" -initrd "$work/initrd" \
        -append "console=ttyS0 panic=-1 quiet hung_task_panic=1 sysctl.kernel.hung_task_timeout_secs=90" $drives \
        >"$work/console.log" 2>&1 </dev/null || true
    grep -q "FIXTURE-VM-DONE 0" "$work/console.log" && break
    [ "$attempt" = 1 ] && grep -q "blocked for more than" "$work/console.log" || break
    echo "fixture VM: a task stuck in the guest's kernel; booting once more" >&2
    i=0
    for d in "$@"; do cp --sparse=always "$work/given$i" "$d"; i=$((i + 1)); done
done
if ! grep -q "FIXTURE-VM-DONE 0" "$work/console.log"; then
    echo "fixture VM: the job failed; console:" >&2
    tail -n 40 "$work/console.log" >&2
    exit 1
fi
rm -rf "$stored"
mkdir -p "$stored"
i=0
for d in "$@"; do cp --sparse=always "$d" "$stored/disk$i"; i=$((i + 1)); done
touch "$stored/done"
