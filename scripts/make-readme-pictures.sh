#!/bin/sh
# Remakes the README's pictures in doc/images from the bundled page: the page
# before and after, and the same page at three window sizes and at three
# sensitivities. Needs a built dorvik (make build).
set -eu
cd "$(dirname "$0")/.."
dorvik="$PWD/${BUILD:-build}/dorvik"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
g++ -O2 -o "$work/side_by_side" scripts/side_by_side.cc -lfreeimage

# Runs dorvik with the given arguments on the page, keeping the result as $1.
binarise() {
  name=$1
  shift
  (cd "$work" && "$dorvik" "$OLDPWD/data/page.png" "$@" && mv filtered.tif "$name.tif")
}
binarise after 31 -0.2 0 255
binarise window-7 7 -0.2 0 255
binarise window-101 101 -0.2 0 255
binarise sensitivity-minus-0.5 31 -0.5 0 255
binarise sensitivity-plus-0.2 31 0.2 0 255
# The TIFF library chatters on standard error while the tool reads TIFF.
exec 2>/dev/null
"$work/side_by_side" doc/images/before-after.png data/page.png "$work/after.tif"
"$work/side_by_side" doc/images/window-sizes.png "$work/window-7.tif" "$work/after.tif" \
  "$work/window-101.tif"
"$work/side_by_side" doc/images/sensitivities.png "$work/sensitivity-minus-0.5.tif" \
  "$work/after.tif" "$work/sensitivity-plus-0.2.tif"
ls -l doc/images
