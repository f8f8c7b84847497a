#!/bin/sh
# The Dask recipe of doc/batch.md, as written, on a local cluster of four
# worker processes over the generated pages: each good page's result has the
# pixels and resolution of `dorvik --auto` for that page (its first page, for
# the multi-page TIFF), the damaged and the truncated page are reported with
# a reason and have no result, and a rerun binarizes nothing and leaves every
# result alone. Exits 77 (skipped) without python3's dask.distributed
# (python3-distributed) or without the build's Python module.
# shellcheck source=tests/scripts/recipe_fixture.sh
. "$(dirname "$0")/recipe_fixture.sh"

# The recipe's python3 is Debian's, where python3-distributed installs.
[ -x /usr/bin/python3 ] && ln -s /usr/bin/python3 "$work/bin/python3"
build=$(dirname "$DORVIK")
[ -d "$build/bindings/python/dorvik" ] || {
  echo "cannot run: this build has no Python module (pybind11 missing, or a sanitizer build)"
  exit 77
}
python3 -c 'import dask.distributed, PIL, numpy' 2>/dev/null || {
  echo "cannot run: no python3 with dask.distributed, PIL and numpy (python3-distributed)"
  exit 77
}
PYTHONPATH=$build/bindings/python
export PYTHONPATH

archive=$work/archive
mkdir "$archive" && cd "$archive" || exit 1
make_pages scans
recipe dask-script >dask_binarize.py
submission=$(recipe dask)
[ -n "$submission" ] || fail "the documents have no dask recipe"

output=$(sh -c "$submission" 2>"$work/errors")
expect_equal "status" "$?" 1
good=$(printf '%s\n' "$good_pages" | wc -l)
expect_equal "summary" "$(printf '%s\n' "$output" | tail -n 1)" "$good binarized, 2 failed, 0 had a result"
for page in "$damaged" "$truncated"; do
  printf '%s\n' "$output" | grep -q "^$archive/scans/$page: [A-Za-z]*Error: " ||
    fail "no reason for $page in: $output"
done
listing=$(cd out && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
expect_equal "results" "$listing" "$(printf '%s\n' "$good_pages" | sed 's|$|.tif|' | LC_ALL=C sort)"

# Each result against the command's own for the page alone.
mkdir "$work/alone"
problems=$(printf '%s\n' "$good_pages" | while IFS= read -r page; do
  (cd "$work/alone" && dorvik --auto -o alone.tif "$archive/scans/$page" 2>/dev/null) ||
    { echo "dorvik failed on $page"; continue; }
  python3 - "$work/alone/alone.tif" "out/$page.tif" <<'END' || echo "($page)"
import sys
import numpy
from PIL import Image
command, recipe = (Image.open(path) for path in sys.argv[1:3])
same_pixels = numpy.array_equal(numpy.asarray(command.convert("1")), numpy.asarray(recipe.convert("1")))
resolutions = [tuple(round(value, 2) for value in image.info.get("dpi", ())) for image in (command, recipe)]
if recipe.mode != "1" or recipe.info.get("compression") != "group4" or not same_pixels \
        or resolutions[0] != resolutions[1]:
    print(sys.argv[2], recipe.mode, recipe.info.get("compression"), same_pixels, resolutions)
    sys.exit(1)
END
done)
expect_equal "results unlike the command's" "$problems" ""

kept=$(results_state out "")
output=$(sh -c "$submission" 2>/dev/null)
expect_equal "rerun status" "$?" 1
expect_equal "rerun summary" "$(printf '%s\n' "$output" | tail -n 1)" "0 binarized, 2 failed, $good had a result"
expect_equal "rerun, results left alone" "$(results_state out "")" "$kept"

finish
