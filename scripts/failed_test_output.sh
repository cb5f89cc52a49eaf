#!/usr/bin/env bash
# Prints what each test that did not pass wrote, as ctest's log of the last
# run holds it, each cut to its last lines: a log read from its tail (as a
# CI summary is) then ends with the failures' own words, not only their names.
set -euo pipefail
log=${1:?usage: failed_test_output.sh LastTest.log [lines]}
lines=${2:-120}
[[ -r $log ]] || exit 0
awk -v keep="$lines" '
  function flush() {
    if (name != "" && failed) {
      printf "==== %s: what it wrote (its last %d lines at most)\n", name, keep
      from = n > keep ? n - keep + 1 : 1
      for (i = from; i <= n; i++) print buf[i]
    }
    name = ""; n = 0; failed = 0; inside = 0
  }
  /^[0-9]+\/[0-9]+ Testing: / { flush(); name = $0; sub(/^[0-9]+\/[0-9]+ Testing: /, "", name); next }
  /^Output:$/ { inside = 1; getline; next }
  /^<end of output>$/ { inside = 0; next }
  inside { buf[++n] = $0; next }
  /^Test / && !/^Test (Passed\.|Pass Reason:|time)/ { failed = 1; buf[++n] = $0 }
  END { flush() }
' "$log"
