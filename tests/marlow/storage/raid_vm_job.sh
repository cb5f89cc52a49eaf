# Job of the fixture VM (tests/support/fixture_vm/run_vm.sh): builds every
# software RAID set the RAID tests read, all in one boot, and writes the
# ext4 image /src/fs.img onto each. /dev/vda holds the 0.90 sets in its
# partitions 1-20; /dev/vdb.. are whole disks of the Intel and DDF sets.
export PATH=/sbin:/bin
export IMSM_NO_PLATFORM=1 IMSM_DEVNAME_AS_SERIAL=1 MDADM_NO_UDEV=1
set -e
mdadm --version
ls /dev/vda20 /dev/vds >/dev/null

made=""
fill() {  # fill NAME: the image onto the set, then remember to stop it
    dd if=/src/fs.img of=/dev/md/$1 bs=65536 2>/dev/null
    made="/dev/md/$1 $made"
}
v90() {  # v90 NAME LEVEL LAYOUT FIRST COUNT
    name=$1 level=$2 layout=$3 first=$4 count=$5
    parts=""
    i=0
    while [ $i -lt $count ]; do parts="$parts /dev/vda$((first + i))"; i=$((i + 1)); done
    extra=""
    [ "$layout" = - ] || extra="--layout=$layout"
    case $level in 1|linear) ;; *) extra="$extra -c 64" ;; esac
    mdadm -C /dev/md/$name -e 0.90 -l $level -n $count $extra --assume-clean --run $parts
    fill $name
}
v90 l1 1 - 1 2
v90 l4 4 - 3 3
v90 l5la 5 left-asymmetric 6 3
v90 l5ra 5 right-asymmetric 9 3
v90 l5ls 5 left-symmetric 12 3
v90 l10 10 n2 15 4
v90 lin linear - 19 2

external() {  # external FORMAT CONTAINER VOLUME LEVEL DISK...
    format=$1 container=$2 volume=$3 level=$4
    shift 4
    mdadm -C /dev/md/$container -e $format -n $# --run "$@"
    chunk="-c 64"
    [ "$level" = 1 ] && chunk=""
    mdadm -C /dev/md/$volume -l $level -n $# $chunk --assume-clean --run /dev/md/$container
    fill $volume
    made="$made /dev/md/$container"
}
external imsm ic0 r0 0 /dev/vdb /dev/vdc
external imsm ic1 r1 1 /dev/vdd /dev/vde
external imsm ic5 r5 5 /dev/vdf /dev/vdg /dev/vdh
external imsm ic10 r10 10 /dev/vdi /dev/vdj /dev/vdk /dev/vdl
external ddf dc0 d0 0 /dev/vdm /dev/vdn
external ddf dc1 d1 1 /dev/vdo /dev/vdp
external ddf dc5 d5 5 /dev/vdq /dev/vdr /dev/vds
sync
for m in $made; do mdadm --stop $m; done
# mdmon writes the external sets' last metadata and ends once their
# containers stopped; the disks are whole when none runs.
i=0
while pidof mdmon >/dev/null; do
    i=$((i + 1))
    [ $i -le 3000 ] || { echo "mdmon still runs after its containers stopped" >&2; exit 1; }
    sleep 0.1
done
sync
