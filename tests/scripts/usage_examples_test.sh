#!/bin/sh
# The usage examples of README.md and doc/usage.md, each block as written in a fresh folder that
# holds the small pages it names (the colour ones in 24-bit RGB), and every
# result checked against the reference binarization with the numbers it was
# given or, with --auto, the numbers printed for each page.
# shellcheck source=tests/scripts/recipe_fixture.sh
. "$(dirname "$0")/recipe_fixture.sh"

# Runs the block NAME in a folder of its own, which it leaves as the current
# one, its standard error in the file errors.
run_block() {  # NAME
  mkdir "$work/$1" && cd "$work/$1" || exit 1
  mkdir scans
  {
    "$WRITE_TEST_PAGE" scan.jpg 120 90 3 11811 rgb
    "$WRITE_TEST_PAGE" photo.jpg 90 120 4 23622 rgb
    "$WRITE_TEST_PAGE" scan.png 150 100 5 11811
    "$WRITE_TEST_PAGE" upload.png 60 40 9 11811
    "$WRITE_TEST_PAGE" scans/page-001.png 80 60 6 11811
    "$WRITE_TEST_PAGE" ./-odd-name.png 70 50 7 11811
    "$WRITE_TEST_PAGE" book-scan.tif 100 80 8 11811 3
  } 2>/dev/null
  block=$(recipe "$1")
  [ -n "$block" ] || fail "the documents have no block $1"
  sh -e -c "$block" >output 2>errors
  expect_equal "$1: status" "$?" 0
  expect_equal "$1: standard output" "$(cat output)" ""
}
# The numbers --auto printed for each page of INPUT, in order.
chosen() {  # INPUT
  chosen_numbers "$1" errors
}
expect_binarized() {  # INPUT RESULT NUMBERS...
  input=$1
  result=$2
  shift 2
  [ $# -gt 0 ] || { fail "$input: no numbers were printed for it"; return; }
  problem=$("$CHECK_BINARIZED" "$input" "$result" "$@" 2>/dev/null) ||
    fail "$result from $input: $problem"
}

run_block usage-auto
# shellcheck disable=SC2046
expect_binarized scan.jpg page.tif $(chosen scan.jpg)
expect_equal "usage-auto: lines for the book" "$(grep -c -F 'dorvik: "book-scan.tif" page ' errors)" 3
# shellcheck disable=SC2046
expect_binarized book-scan.tif book.tif $(chosen book-scan.tif)

run_block usage-plain
expect_binarized scan.png filtered.tif 131 -1.4 0 170
expect_binarized photo.jpg page.tif 131 -1.4 0 170

run_block usage-options
expect_binarized scans/page-001.png out/page-001.tif 131 -1.4 0 170
# shellcheck disable=SC2046
expect_binarized scan.png filtered.tif $(chosen scan.png)
# shellcheck disable=SC2046
expect_binarized photo.jpg page.tif $(chosen photo.jpg)
expect_binarized ./-odd-name.png result.tif 131 -1.4 0 170

run_block usage-details
expect_binarized scans/page-001.png out/page-001.tif 131 -1.4 0 170
expect_binarized upload.png filtered.tif 131 -1.4 0 170
expect_binarized book-scan.tif book.tif 131 -1.4 0 170
expect_binarized photo.jpg page.tif 131 -1.4 0 170
expect_binarized ./-odd-name.png result.tif 131 -1.4 0 170

finish
