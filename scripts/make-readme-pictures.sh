#!/bin/sh
# Remakes the sample page data/page.png, a piece of the OCR benchmark's
# deep-shadow page at 300 dpi, and the pictures in doc/images: that piece
# before and after --auto, and at three window sizes and at three
# sensitivities, in the order the captions give. Needs a built dorvik (make build) and
# Debian's python3-pil and python3-numpy. The OCR heat map, ocr-recall.png,
# comes from the benchmark itself (bench/ocr/README.md).
set -eu
cd "$(dirname "$0")/.."
dorvik="$PWD/${BUILD:-build}/dorvik"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
g++ -O2 -o "$work/side_by_side" scripts/side_by_side.cc -lfreeimage
# 180 x 100 points from the page's top left: the binding shadow, a heading and
# a paragraph.
/usr/bin/python3 bench/ocr/pages.py deep-shadow 300 data/page.png 0 40 180 100
cp data/page.png "$work/page.png"

# Runs dorvik on the piece with the four numbers given, or --auto, keeping
# the result as $1.
binarize() {
  name=$1
  shift
  if [ "$1" = --auto ]; then
    (cd "$work" && "$dorvik" --auto -o "$name.tif" page.png)
  else
    (cd "$work" && "$dorvik" -o "$name.tif" page.png "$@")
  fi
}
binarize after --auto
binarize recommended 131 -1.4 0 170
binarize window-15 15 -1.4 0 170
binarize window-41 41 -1.4 0 170
binarize sensitivity-minus-2 131 -2 0 255
binarize sensitivity-minus-1.4 131 -1.4 0 255
binarize sensitivity-minus-0.2 131 -0.2 0 255
# The TIFF library chatters on standard error while the tool reads TIFF.
exec 2>/dev/null
"$work/side_by_side" doc/images/before-after.png "$work/page.png" "$work/after.tif"
"$work/side_by_side" doc/images/window-sizes.png "$work/window-15.tif" "$work/window-41.tif" \
  "$work/recommended.tif"
"$work/side_by_side" doc/images/sensitivities.png "$work/sensitivity-minus-2.tif" \
  "$work/sensitivity-minus-1.4.tif" "$work/sensitivity-minus-0.2.tif"
ls -l doc/images
