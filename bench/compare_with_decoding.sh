#!/bin/sh
# Times dorvik on one thread (-j 1, as each page of a batch runs) against
# FreeImage decoding the same page alone (bench/decode_page), and against
# another build of dorvik, the three run in turn, run by run, and prints for
# each window size the median CPU time (user + system, the worker's
# included) of each and the two builds' ratios to the decoding's.
# Usage: bench/compare_with_decoding.sh build-dir runs page.png other-dorvik [windows...]
#   windows default to 15 51 101 181 261; sensitivity -0.2, bounds 0 and 255.
set -eu
build=$1
runs=$2
page=$3
other=$4
shift 4
[ $# -gt 0 ] || set -- 15 51 101 181 261
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Runs one command, appending its CPU seconds to the file $1.
measure() {
  out=$1
  shift
  /usr/bin/time -f "%U %S" -o "$work/time" "$@" >/dev/null 2>&1
  awk '{ printf "%.3f\n", $1 + $2 }' "$work/time" >>"$out"
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

printf '%-7s %10s %10s %6s %10s %6s\n' window decode_cpu this_cpu ratio other_cpu ratio
for window in "$@"; do
  : >"$work/decode"
  : >"$work/this"
  : >"$work/other"
  i=0
  while [ $i -lt "$runs" ]; do
    measure "$work/decode" "$build/bench/decode_page" "$page"
    measure "$work/this" "$build/dorvik" -j 1 -o "$work/this.tif" "$page" "$window" -0.2 0 255
    measure "$work/other" "$other" -j 1 -o "$work/other.tif" "$page" "$window" -0.2 0 255
    i=$((i + 1))
  done
  cmp -s "$work/this.tif" "$work/other.tif" || echo "window $window: the two builds wrote different files" >&2
  decode=$(median <"$work/decode")
  this=$(median <"$work/this")
  other_cpu=$(median <"$work/other")
  awk -v w="$window" -v d="$decode" -v t="$this" -v o="$other_cpu" \
    'BEGIN { printf "%-7s %10.3f %10.3f %6.2f %10.3f %6.2f\n", w, d, t, t / d, o, o / d }'
done
