#!/bin/sh
# Times dorvik against the input/output floor (FreeImage load, global
# threshold, TIFF save) on an 8-bit page, alternating the two programs run by
# run, and prints for each window size the median wall time and the median
# CPU time (user + system, the worker's included) of each, their ratios and
# the peak resident memory of the largest process.
# Usage: bench/compare_with_floor.sh [build-dir] [runs] [cpu-list] [page.png]
#   cpu-list, if given and not empty, pins both programs with taskset (e.g. 0,1).
#   page.png: the page to binarize; by default the 4960 x 7016 600-dpi page
#   with uneven lighting, paper noise and text that bench/make_page makes.
set -eu
build=${1:-build-bench}
runs=${2:-5}
cpus=${3:-}
page_given=${4:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ ! -x "$build/bench/make_page" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DDORVIK_TESTS=OFF -DDORVIK_BENCH=ON >/dev/null
  cmake --build "$build" -j "$(nproc)" >/dev/null
fi
page="$work/page.png"
if [ -n "$page_given" ]; then
  cp "$page_given" "$page"
else
  "$build/bench/make_page" "$page"
fi
pin=""
[ -n "$cpus" ] && pin="taskset -c $cpus"

# Runs one command, appending "wall cpu kilobytes" to the file $1.
measure() {
  out=$1
  shift
  /usr/bin/time -f "%e %U %S %M" -o "$work/time" $pin "$@" >/dev/null
  awk '{ printf "%s %.2f %s\n", $1, $2 + $3, $4 }' "$work/time" >>"$out"
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

printf '%-7s %8s %8s %6s %8s %8s %6s %9s %9s\n' window floor_s dorvik_s ratio floor_cpu \
  dorvik_cpu ratio floor_MB dorvik_MB
for window in 3 15 51 181; do
  : >"$work/a"
  : >"$work/b"
  i=0
  while [ $i -lt "$runs" ]; do
    (cd "$work" && measure "$work/a" "$OLDPWD/$build/bench/io_floor" page.png floor.tif)
    (cd "$work" && measure "$work/b" "$OLDPWD/$build/dorvik" page.png "$window" -0.2 0 255)
    i=$((i + 1))
  done
  wa=$(cut -d' ' -f1 "$work/a" | median)
  wb=$(cut -d' ' -f1 "$work/b" | median)
  ca=$(cut -d' ' -f2 "$work/a" | median)
  cb=$(cut -d' ' -f2 "$work/b" | median)
  ma=$(cut -d' ' -f3 "$work/a" | sort -n | tail -1)
  mb=$(cut -d' ' -f3 "$work/b" | sort -n | tail -1)
  printf '%-7s %8s %8s %6.2f %8s %8s %6.2f %9d %9d\n' "$window" "$wa" "$wb" \
    "$(echo "$wb / $wa" | bc -l)" "$ca" "$cb" "$(echo "$cb / $ca" | bc -l)" \
    $((ma / 1024)) $((mb / 1024))
done
