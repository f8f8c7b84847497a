#!/bin/sh
# Times several builds of dorvik against each other on books, in one paired
# run: for each book the programs run with --all-pages in turn, run by run,
# and the median wall time of each is printed, with whether their outputs
# are the same bytes. The books are made by bench/make_book from
# data/page.png: 1000 small pages, uncompressed and LZW-compressed, 1000 and
# 5000 pages of 4 x 5 pixels (whose cost should grow with the count alone),
# 40 pages of A4 at 300 dpi, 20 such pages each followed by four reduced
# copies (a pyramid TIFF), and 20 deflated pages of A4 at 600 dpi, which
# cost their decoders more than the reading.
# Usage: bench/compare_books.sh build-dir runs DORVIK...
set -eu
build=$1
runs=$2
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ ! -x "$build/bench/make_book" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DDORVIK_TESTS=OFF -DDORVIK_BENCH=ON >/dev/null
  cmake --build "$build" -j "$(nproc)" --target make_book >/dev/null
fi
"$build/bench/make_book" data/page.png "$work/small.tif" 1000 620 877
"$build/bench/make_book" data/page.png "$work/small-lzw.tif" 1000 620 877 0 lzw
"$build/bench/make_book" data/page.png "$work/specks1000.tif" 1000 4 5
"$build/bench/make_book" data/page.png "$work/specks5000.tif" 5000 4 5
"$build/bench/make_book" data/page.png "$work/a4.tif" 40 2480 3508
"$build/bench/make_book" data/page.png "$work/pyramids.tif" 20 2480 3508 4
"$build/bench/make_book" data/page.png "$work/deflated.tif" 20 4960 7016 0 deflate
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
printf '%-14s' book
for program; do printf ' %24s' "$program"; done
printf '  outputs\n'
for book in small small-lzw specks1000 specks5000 a4 pyramids deflated; do
  rm -f "$work"/t* "$work"/out*
  i=0
  while [ "$i" -lt "$runs" ]; do
    k=1
    for program; do
      /usr/bin/time -f "%e" -a -o "$work/t$k" "$program" --all-pages -o "$work/out$k.tif" \
        "$work/$book.tif" 131 -1.4 0 170 >/dev/null 2>&1 || true
      k=$((k + 1))
    done
    i=$((i + 1))
  done
  printf '%-14s' "$book.tif"
  k=1
  for program; do printf ' %22s s' "$(median <"$work/t$k")"; k=$((k + 1)); done
  same=same
  k=1
  for program; do
    cmp -s "$work/out1.tif" "$work/out$k.tif" || same=differ
    k=$((k + 1))
  done
  printf '  %s\n' "$same"
done
