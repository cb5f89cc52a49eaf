# Sourced by the bench scripts, with the bench's name and their own
# arguments: sets top (the source tree), scale (SCALE, $1, default 1) and work
# (WORK_FOLDER, $2, default a new folder named after the bench under
# ${TMPDIR:-/tmp}), which is removed on exit unless KEEP_BENCH=1 is set; and
# defines the helpers below that several benches use.
#
#   source "$(dirname "$0")/bench_setup.sh" NAME "$@"
bench_name=$1
shift
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
scale=${1:-1}
if ! [[ $scale =~ ^[1-9][0-9]*$ ]]; then
  echo "SCALE must be a positive whole number" >&2
  exit 1
fi
work=${2:-$(mktemp -d "${TMPDIR:-/tmp}/$bench_name.XXXXXX")}
mkdir -p "$work"
cleanup() { [[ ${KEEP_BENCH:-0} == 1 ]] || rm -rf "$work"; }
trap cleanup EXIT

# Stops the bench when one of the tools is not installed.
require_tools() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/deps.sh --test" >&2; exit 1; }
  done
}

# Installs what is missing and builds the targets in Release in build/.
build_release() {
  "$top/scripts/deps.sh" --test
  cmake -S "$top" -B "$top/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUARNELL_TESTS=OFF >/dev/null
  cmake --build "$top/build" -j 4 --target "$@" >&2
}

now() { date +%s.%N; }
# Seconds from one `now` to a later one.
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }

# Seconds a command takes, its output kept in $work/last.log; a failing
# command stops the benchmark. Run it on an otherwise idle machine.
time_command() {
  local start end
  # Dirty pages of the previous command are written out first, so no tool
  # pays for another's writes.
  sync
  start=$(now)
  if ! "$@" >"$work/last.log" 2>&1; then
    echo "failed: $*" >&2
    tail -5 "$work/last.log" >&2
    exit 1
  fi
  end=$(now)
  elapsed "$start" "$end"
}

# "SECONDS KB" of one run of a command (its seconds and peak memory, by
# /usr/bin/time), its output kept in $work/last.log; a failing run stops the
# bench.
seconds_and_peak() {
  if ! /usr/bin/time -f '%e %M' -o "$work/peak.txt" "$@" >"$work/last.log" 2>&1; then
    echo "failed: $*" >&2
    tail -5 "$work/last.log" >&2
    exit 1
  fi
  tail -1 "$work/peak.txt"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# Runs the command lines of the array `commands` in turns, BENCH_RUNS rounds
# (default 5), each one after the command line `before_run` when that is set
# (untimed), and prints each one's name (from the array `names`) with the
# medians of its seconds and peak memory, which it leaves in the arrays
# `secs` and `peaks`.
peak_medians_alternating() {
  local rounds=${BENCH_RUNS:-5} round i
  : >"$work/runs.txt"
  for ((round = 0; round < rounds; round++)); do
    for i in "${!commands[@]}"; do
      if [[ -n ${before_run:-} ]]; then eval "$before_run"; fi
      # shellcheck disable=SC2086
      echo "$i $(seconds_and_peak ${commands[i]})" >>"$work/runs.txt"
    done
  done
  for i in "${!commands[@]}"; do
    secs[i]=$(awk -v i="$i" '$1 == i { print $2 }' "$work/runs.txt" | median)
    peaks[i]=$(awk -v i="$i" '$1 == i { print $3 }' "$work/runs.txt" | median)
    printf '%-11s %7.2fs %7.1f MB\n' "${names[i]}" "${secs[i]}" "$(awk -v k="${peaks[i]}" 'BEGIN { print k / 1024 }')"
  done
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
min() { awk -v a="$1" -v b="$2" 'BEGIN { print (a < b ? a : b) }'; }

# A tree of COUNT files of random bytes, 1 KiB to MAX_BYTES each, 100 to a
# folder (d0000/file000000.dat ...), the same on every run.
make_random_files() {
  local root=$1 count=$2 max_bytes=$3
  mkdir -p "$root"
  # perl is part of every Debian system.
  perl -e '
    my ($root, $count, $max) = @ARGV;
    srand(1);
    open(my $r, "<", "/dev/urandom") or die; read($r, my $blob, $max); close($r);
    for my $i (0 .. $count - 1) {
      my $d = sprintf("%s/d%04d", $root, int($i / 100));
      mkdir $d if $i % 100 == 0;
      my $size = 1024 + int(rand($max - 1023));
      open(my $f, ">", sprintf("%s/file%06d.dat", $d, $i)) or die;
      print $f substr($blob, 0, $size); close($f);
    }' "$root" "$count" "$max_bytes"
}

# A disk image ($work/disk.img: an MBR and one ext4 partition made by
# mke2fs -d) whose folder "big" holds COUNT empty files, and a made-up
# machine ($work/machine) whose only disk it is, for Marlow's window.
make_marlow_folder_machine() {
  local count=$1 megabytes root
  mkdir -p "$work/tree/big"
  (cd "$work/tree/big" && seq -f 'file%06g.txt' 1 "$count" | xargs touch)
  megabytes=$(( count / 1000 * 2 + 64 ))
  mke2fs -q -F -t ext4 -N $((count + 1000)) -d "$work/tree" "$work/ext.img" "${megabytes}M"
  truncate -s $(( (megabytes + 2) * 1024 * 1024 )) "$work/disk.img"
  printf 'label: dos\nstart=2048, type=83\n' | sfdisk -q "$work/disk.img"
  dd if="$work/ext.img" of="$work/disk.img" bs=512 seek=2048 conv=notrunc,sparse status=none
  rm -f "$work/ext.img"
  root=$work/machine
  mkdir -p "$root/sys/block/sda/device" "$root/dev" "$root/proc/self" "$work/config"
  : > "$root/proc/self/mountinfo"
  echo $(( $(stat -c %s "$work/disk.img") / 512 )) > "$root/sys/block/sda/size"
  echo 8:0 > "$root/sys/block/sda/dev"
  echo 0 > "$root/sys/block/sda/removable"
  ln -sf "$work/disk.img" "$root/dev/sda"
  cat "$work/disk.img" >/dev/null
}

# A genisoimage image ISO of one folder "all" of COUNT empty files, made
# with the genisoimage options that follow.
make_one_folder_iso() {
  local iso=$1 count=$2
  shift 2
  mkdir -p "$work/tree/all"
  (cd "$work/tree/all" && seq -f "file%06g.txt" 0 $((count - 1)) | xargs touch)
  genisoimage -quiet "$@" -o "$iso" "$work/tree" >/dev/null 2>&1
  rm -rf "$work/tree"
}

# An ISO image (xorriso) holding one file of BYTES random bytes.
make_one_file_iso() {
  local iso=$1 bytes=$2
  mkdir -p "$work/tree"
  head -c "$bytes" /dev/urandom >"$work/tree/data.bin"
  xorriso -as mkisofs -quiet -o "$iso" "$work/tree" 2>/dev/null
  rm -rf "$work/tree"
}

# Times several commands in turn, round after round (BENCH_RUNS rounds,
# default 5), so a shared machine's load falls on all of them alike, and
# prints each one's median seconds on a line of its own, in the order given.
# Each argument is one command line for sh; a failing one stops the bench.
#   read -r a b < <(median_alternating "cmd a" "cmd b" | paste -sd' ')
median_alternating() {
  local rounds=${BENCH_RUNS:-5} round i
  local -a times
  for ((round = 0; round < rounds; round++)); do
    for ((i = 1; i <= $#; i++)); do
      times[i]+="$(time_command sh -c "${!i}") "
    done
  done
  for ((i = 1; i <= $#; i++)); do
    # shellcheck disable=SC2086
    printf '%s\n' ${times[i]} | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
  done
}
