#!/bin/sh
# The Python examples of doc/python.md, as written, in a folder laid out as
# the clone is after `make demo`: build/ (the build under test), data/, and
# the demo's filtered.tif, then --auto's auto.tif. Each example prints whether
# the module's result is the command's, pixel for pixel. Exits 77 (skipped)
# where the build has no Python module.
# shellcheck source=tests/scripts/recipe_fixture.sh
. "$(dirname "$0")/recipe_fixture.sh"

build=$(dirname "$DORVIK")
[ -d "$build/bindings/python/dorvik" ] || {
  echo "cannot run: this build has no Python module (pybind11 missing, or a sanitizer build)"
  exit 77
}
mkdir "$work/clone" && cd "$work/clone" || exit 1
ln -s "$build" build
ln -s "$SOURCE_DIR/data" data
./build/dorvik data/page.png 131 -1.4 0 170 || fail "make demo's command failed"
output=$(sh -e -c "$(recipe python-demo)" 2>&1)
expect_equal "status" "$?" 0
expect_equal "output" "$output" "same as the command: True"
[ -s page-1bit.png ] || fail "no page-1bit.png"

# The --auto example: the Python choice prints the command's line and gives
# the command's pixels.
./build/dorvik --auto -o auto.tif data/page.png 2>auto.err || fail "the --auto command failed"
line=$(sed -n 's/^dorvik: "data\/page.png" page 1: //p' auto.err)
[ -n "$line" ] || fail "--auto printed no line: $(cat auto.err)"
output=$(sh -e -c "$(recipe python-auto)" 2>&1)
expect_equal "python-auto: status" "$?" 0
expect_equal "python-auto: output" "$output" "$line
same as --auto: True"

finish
