# shellcheck shell=sh
# Sourced by the batch recipe tests: a temporary folder with a tree of
# generated pages, the README's recipes as written, and the check of what a
# recipe left behind. The caller sets DORVIK, WRITE_TEST_PAGE, CHECK_BINARIZED
# and SOURCE_DIR (the tests' CMakeLists.txt passes them).
set -u

work=$(cd "$(mktemp -d)" && pwd -P)
cleanups=""
trap 'eval "$cleanups"; rm -rf "$work"' EXIT
mkdir "$work/bin"
ln -s "$DORVIK" "$work/bin/dorvik"
PATH="$work/bin:$PATH"
export PATH

failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}
finish() {
  [ "$failures" -eq 0 ] && echo "passed"
  exit $((failures > 0))
}
expect_equal() {  # what actual expected
  [ "$2" = "$3" ] || fail "$1: got [$2], expected [$3]"
}

# The pages under TOP, relative to it, one a line, in sort order: nested
# folders that repeat a basename, a folder and a file name with a space, a
# TIFF beside the PNGs, and one damaged page (a PNG cut short). A text file
# sits among them that no recipe should take.
pages="box 3/page 1.png
box1/page001.png
box1/page002.png
box2/page001.png
box2/page002.tif
page001.png"
damaged=box1/page002.png
good_pages=$(printf '%s\n' "$pages" | grep -vxF "$damaged")
make_pages() {
  mkdir -p "$1/box1" "$1/box2" "$1/box 3"
  "$WRITE_TEST_PAGE" "$1/page001.png" 37 23 1 11811
  "$WRITE_TEST_PAGE" "$1/box1/page001.png" 41 29 2 11811
  "$WRITE_TEST_PAGE" "$1/box2/page001.png" 30 44 3 23622
  "$WRITE_TEST_PAGE" "$1/box2/page002.tif" 25 25 4 23622
  "$WRITE_TEST_PAGE" "$1/box 3/page 1.png" 33 31 5 11811
  "$WRITE_TEST_PAGE" "$work/whole.png" 40 40 6 11811
  head -c 120 "$work/whole.png" >"$1/$damaged"
  echo "not a page" >"$1/box1/notes.txt"
}

# The sh block that follows the line "<!-- recipe: NAME -->" in README.md.
recipe() {
  awk -v marker="<!-- recipe: $1 -->" '
    $0 == marker { found = 1; next }
    found && /^```/ { if (inside) exit; inside = 1; next }
    inside { print }' "$SOURCE_DIR/README.md"
}

# What dorvik's five-argument form prints for the damaged page named NAME, run
# in a scratch folder: the reference for a recipe's line about it.
damaged_page_output() {
  mkdir "$work/reference"
  cp "$1" "$work/reference/"
  (cd "$work/reference" && dorvik "$(basename "$1")" 31 -0.2 0 255) |
    sed "s|\"$(basename "$1")\"|\"$2\"|"
  rm -rf "$work/reference"
}

# Checks that OUTDIR holds exactly one result for each good page of TOP,
# named PAGE.tif, each the reference binarisation of its page.
expect_results() {
  listing=$(cd "$2" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
  expected=$(printf '%s\n' "$good_pages" | sed 's|$|.tif|' | LC_ALL=C sort)
  expect_equal "files in $2" "$listing" "$expected"
  problems=$(printf '%s\n' "$good_pages" | while IFS= read -r page; do
    [ -f "$2/$page.tif" ] || continue
    "$CHECK_BINARIZED" "$1/$page" "$2/$page.tif" 31 -0.2 0 255 2>/dev/null || echo "(from $page)"
  done)
  [ -z "$problems" ] || fail "results in $2 differ from the reference: $problems"
}
