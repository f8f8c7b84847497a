#!/bin/sh
# Times several builds of dorvik against each other and against the
# input/output floor on one page, in one paired run: for each window the
# programs run in turn, run by run, and the median wall time of each is
# printed with its ratio to the floor's.
# Usage: bench/compare_releases.sh build-dir runs cpu-list page.png DORVIK...
#   cpu-list, if not empty, pins every program with taskset (e.g. 0,1);
#   DORVIK: the dorvik binaries to compare, e.g. an older release's and
#   build-bench/dorvik.
set -eu
build=$1
runs=$2
cpus=$3
page=$4
shift 4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
pin=""
[ -n "$cpus" ] && pin="taskset -c $cpus"
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
wall() {
  /usr/bin/time -f "%e" -o "$work/time" $pin "$@" >/dev/null 2>&1 || true
  cat "$work/time" >>"$work/$label"
}
printf '%-7s %8s' window floor
for program; do printf ' %10s %6s' "$(basename "$(dirname "$program")")/$(basename "$program")" ratio; done
printf '\n'
for window in 3 15 51 181; do
  rm -f "$work"/p*
  i=0
  while [ "$i" -lt "$runs" ]; do
    label=p0 wall "$build/bench/io_floor" "$page" "$work/floor.tif"
    k=1
    for program; do
      label=p$k wall "$program" -o "$work/out.tif" "$page" "$window" -0.2 0 255
      k=$((k + 1))
    done
    i=$((i + 1))
  done
  floor=$(median <"$work/p0")
  printf '%-7s %8s' "$window" "$floor"
  k=1
  for program; do
    w=$(median <"$work/p$k")
    printf ' %10s %6.2f' "$w" "$(echo "$w / $floor" | bc -l)"
    k=$((k + 1))
  done
  printf '\n'
done
