#!/bin/bash
# Times --auto against the five-argument form with the numbers it chose, run
# by run in turn on one page, and prints the median wall times: --auto, the
# five-argument form with its line's options, and the plain five-argument
# form with the same four numbers, and the ratio of the first to the last.
# Usage: bench/compare_auto.sh DORVIK PAGE [RUNS] [OPTIONS...]
#   e.g. bench/compare_auto.sh build/dorvik page.png 9 -j 1
set -u
dorvik=$1
page=$2
runs=${3:-9}
shift $(($# < 3 ? $# : 3))
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
line=$("$dorvik" "$@" --auto -o "$work/auto.tif" "$page" 2>&1) || { echo "$line"; exit 1; }
options=()
numbers=()
for word in ${line##*: }; do
  case $word in --*) options+=("$word") ;; *) numbers+=("$word") ;; esac
done
for _ in $(seq "$runs"); do
  /usr/bin/time -f "%e" -a -o "$work/auto" "$dorvik" "$@" --auto -o "$work/auto.tif" "$page" 2>/dev/null
  /usr/bin/time -f "%e" -a -o "$work/same" "$dorvik" "$@" "${options[@]}" -o "$work/same.tif" "$page" "${numbers[@]}"
  /usr/bin/time -f "%e" -a -o "$work/plain" "$dorvik" "$@" -o "$work/plain.tif" "$page" "${numbers[@]}"
done
cmp -s "$work/auto.tif" "$work/same.tif" || echo "the line does not reproduce the page"
median() { sort -n "$1" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
auto=$(median "$work/auto")
same=$(median "$work/same")
plain=$(median "$work/plain")
echo "$(basename "$page") $* [${line##*: }]: --auto $auto s, with its options $same s," \
  "four numbers alone $plain s, ratio $(awk -v a="$auto" -v p="$plain" 'BEGIN { printf "%.2f", a / p }')"
