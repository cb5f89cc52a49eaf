# Sourced by the bench scripts, with the bench's name and their own
# arguments: sets top (the source tree), scale (SCALE, $1, default 1) and work
# (WORK_FOLDER, $2, default a new folder named after the bench under
# ${TMPDIR:-/tmp}), which is removed on exit unless KEEP_BENCH=1 is set.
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
