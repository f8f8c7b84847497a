#!/bin/sh
# Times dorvik against the input/output floor (FreeImage load, global
# threshold, TIFF save) on a 4960 x 7016 8-bit page at 600 dpi, alternating the
# two programs run by run, and prints the median wall time of each, their
# ratio and the peak resident memory, for each window size.
# Usage: bench/compare_with_floor.sh [build-dir] [runs] [cpu-list]
#   cpu-list, if given, pins both programs with taskset (e.g. 0,1).
set -eu
build=${1:-build-bench}
runs=${2:-5}
cpus=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ ! -x "$build/bench/make_page" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DDORVIK_TESTS=OFF -DDORVIK_BENCH=ON >/dev/null
  cmake --build "$build" -j "$(nproc)" >/dev/null
fi
page="$work/page.png"
"$build/bench/make_page" "$page"
pin=""
[ -n "$cpus" ] && pin="taskset -c $cpus"

# Runs one command, appending "seconds kilobytes" to the file $1.
measure() {
  out=$1
  shift
  /usr/bin/time -f "%e %M" -o "$work/time" $pin "$@" >/dev/null
  cat "$work/time" >>"$out"
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

printf '%-8s %10s %10s %7s %12s %12s\n' window floor_s dorvik_s ratio floor_MB dorvik_MB
for window in 3 15 51 181; do
  : >"$work/a"
  : >"$work/b"
  i=0
  while [ $i -lt "$runs" ]; do
    (cd "$work" && measure "$work/a" "$OLDPWD/$build/bench/io_floor" page.png floor.tif)
    (cd "$work" && measure "$work/b" "$OLDPWD/$build/dorvik" page.png "$window" -0.2 0 255)
    i=$((i + 1))
  done
  fa=$(cut -d' ' -f1 "$work/a" | median)
  fb=$(cut -d' ' -f1 "$work/b" | median)
  ma=$(cut -d' ' -f2 "$work/a" | sort -n | tail -1)
  mb=$(cut -d' ' -f2 "$work/b" | sort -n | tail -1)
  printf '%-8s %10s %10s %7.2f %12d %12d\n' "$window" "$fa" "$fb" "$(echo "$fb / $fa" | bc -l)" \
    $((ma / 1024)) $((mb / 1024))
done
