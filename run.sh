#!/usr/bin/env bash
# Set-up and run: ./run.sh PROGRAM [ARGS]
# Installs what is missing, configures and builds a Release tree in build/,
# then runs the program from build/bin in the folder it was started from, so
# relative paths in ARGS mean what they say. Build messages go to stderr.
set -euo pipefail
caller=$(pwd)
top=$(cd "$(dirname "$0")" && pwd)
cd "$top"

scripts/deps.sh
# A clone in another folder still finds the compiler cache's objects.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$top} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUARNELL_TESTS=OFF >/dev/null
cmake --build build -j "$(nproc)" >&2

programs=()
for p in quarnell qcli marlow; do
  [[ -x build/bin/$p ]] && programs+=("$p")
done

if (($# == 0)); then
  echo "Built. Programs: ${programs[*]:-none yet}"
  echo "Usage: ./run.sh PROGRAM [ARGS]"
  exit 0
fi

program=$1
shift
if [[ ! -x build/bin/$program ]]; then
  echo "No program '$program'. Programs: ${programs[*]:-none yet}" >&2
  exit 1
fi
cd "$caller"
exec "$top/build/bin/$program" "$@"
