#!/bin/bash
# Makes shared.img in $1: a small ext4 volume where /top and each folder
# below it down six levels holds 20 names of the next folder (directory hard
# links, which the kernel refuses and debugfs makes), so 20^6 paths lead to
# the last folder through 7 folders; each of the 7 holds f.txt naming its
# level.
set -euo pipefail
out="$1"
mkdir -p "$out"; cd "$out"
rm -f shared.img cmds starts level*.txt
mke2fs -q -F -t ext4 -O ^metadata_csum -L SHARED shared.img 4M
{
  echo "mkdir /top"
  p=/top
  for level in 0 1 2 3 4 5 6; do
    printf 'level %s\n' "$level" > "level$level.txt"
    echo "cd $p"
    echo "write level$level.txt f.txt"
    [ "$level" = 6 ] && break
    echo "mkdir $p/n01"
    for i in $(seq -w 2 20); do echo "ln $p/n01 $p/n$i"; done
    p="$p/n01"
  done
} > cmds
debugfs -w -f cmds shared.img >/dev/null 2>&1
a=$(debugfs -R "stat /top/n01" shared.img 2>/dev/null | awk '/^Inode:/ {print $2; exit}')
b=$(debugfs -R "stat /top/n20/n07/n20/n13/n02/n20" shared.img 2>/dev/null | awk '/^Inode:/ {print $2; exit}')
[ -n "$a" ] && [ -n "$b" ] || { echo "debugfs made no shared folders" >&2; exit 1; }
[ "$a" != "$b" ] || { echo "debugfs made one folder only" >&2; exit 1; }
echo 0 > starts
