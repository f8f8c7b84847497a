# shellcheck shell=sh
# Sourced by the batch recipe tests: a temporary folder with a tree of
# generated pages, the README's recipes as written, and the checks of what a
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

# The parameters that the README's recipes use, the ones it recommends for
# OCR at 300 dpi.
parameters="131 -1.4 0 170"

# The pages under TOP, relative to it, one a line, in sort order: nested
# folders that repeat a basename, a folder and a file name with a space, a
# TIFF beside the PNGs, a TIFF of three pages, a colour JPEG (24-bit RGB,
# which only --auto or --grey takes), one damaged page (a PNG cut short,
# which fails anyway) and a JPEG cut short (decoded with a library message,
# which only --strict refuses). A text file sits among them that no recipe
# should take.
pages="box 3/page 1.png
box1/page001.png
box1/page002.png
box1/page003.jpg
box2/book.tif
box2/colour.jpg
box2/page001.png
box2/page002.tif
page001.png"
damaged=box1/page002.png
truncated=box1/page003.jpg
good_pages=$(printf '%s\n' "$pages" | grep -vxF -e "$damaged" -e "$truncated")
make_pages() {
  mkdir -p "$1/box1" "$1/box2" "$1/box 3"
  {
    "$WRITE_TEST_PAGE" "$1/page001.png" 37 23 1 11811
    "$WRITE_TEST_PAGE" "$1/box1/page001.png" 41 29 2 11811
    "$WRITE_TEST_PAGE" "$1/box2/page001.png" 30 44 3 23622
    "$WRITE_TEST_PAGE" "$1/box2/page002.tif" 25 25 4 23622
    "$WRITE_TEST_PAGE" "$1/box2/book.tif" 27 21 7 11811 3
    "$WRITE_TEST_PAGE" "$1/box 3/page 1.png" 33 31 5 11811
    "$WRITE_TEST_PAGE" "$1/box2/colour.jpg" 48 36 9 11811 rgb
    "$WRITE_TEST_PAGE" "$work/whole.png" 40 40 6 11811
    "$WRITE_TEST_PAGE" "$work/whole.jpg" 64 48 8 11811
  } 2>/dev/null
  head -c 120 "$work/whole.png" >"$1/$damaged"
  head -c 1000 "$work/whole.jpg" >"$1/$truncated"
  echo "not a page" >"$1/box1/notes.txt"
}

# The block that follows the line "<!-- recipe: NAME -->" in README.md or
# doc/*.md.
recipe() {
  awk -v marker="<!-- recipe: $1 -->" '
    $0 == marker { found = 1; next }
    found && /^```/ { if (inside) exit; inside = 1; next }
    inside { print }' "$SOURCE_DIR/README.md" "$SOURCE_DIR"/doc/*.md
}

# What the recipes give dorvik besides the files and --all-pages --strict:
# --auto (set by a test whose recipes use it), or --grey and the numbers.
auto=0

# What a recipe's dorvik prints about the failing page PAGE when it names it
# NAME: the five-argument form's lines, run in a scratch folder, with the
# name put in; for a page that the five-argument form binarizes despite
# library messages, those messages and the line of --strict.
# With --auto, dorvik is run with --strict as the recipes run it, and with
# merged=1 its standard error's lines come too, in their place.
merged=0
failure_output() {  # PAGE NAME
  mkdir "$work/reference"
  cp "$1" "$work/reference/"
  base=$(basename "$1")
  if [ "$auto" = 1 ]; then
    if [ "$merged" = 1 ]; then
      lines=$(cd "$work/reference" && dorvik --auto --all-pages --strict "$base" 2>&1)
    else
      lines=$(cd "$work/reference" && dorvik --auto --all-pages --strict "$base" 2>/dev/null)
    fi
    printf '%s\n' "$lines" | sed "s|\"$base\"|\"$2\"|"
  else
    # shellcheck disable=SC2086
    lines=$(cd "$work/reference" && dorvik --grey --all-pages "$base" $parameters 2>/dev/null)
    decoded=$?
    printf '%s\n' "$lines" | sed "s|\"$base\"|\"$2\"|"
    [ "$decoded" -ne 0 ] || echo "Not written: \"$2\" did not decode cleanly (--strict)."
  fi
  rm -rf "$work/reference"
}
# The same for both failing pages of TOP as a recipe names them, PREFIX before
# each page's path, each of its lines after TAG and a tab when TAG is given.
failures_output() {  # TOP PREFIX [TAG]
  for page in "$damaged" "$truncated"; do
    failure_output "$1/$page" "$2$page" | if [ $# -ge 3 ]; then sed "s|^|$page$(printf '\t')|"; else cat; fi
  done
}

# Whether RESULT is what dorvik makes of PAGE alone: the reference
# binarization with the recipes' numbers (of the page's grey, which is the
# page itself for the colour one), or with --auto the command's own
# output for that page, byte for byte (its pixels are checked against the
# reference in the command's tests). Prints the first difference.
check_result() {  # PAGE RESULT
  if [ "$auto" = 1 ]; then
    mkdir "$work/reference"
    (cd "$work/reference" && dorvik --auto --all-pages -o alone.tif "$1" 2>/dev/null) &&
      cmp "$work/reference/alone.tif" "$2" >/dev/null
    same=$?
    rm -rf "$work/reference"
    [ "$same" -eq 0 ] || { echo "$2 is not what dorvik --auto makes of $1 alone"; return 1; }
  else
    # shellcheck disable=SC2086
    "$CHECK_BINARIZED" "$1" "$2" $parameters
  fi
}
# The numbers that --auto printed in the files ERRORS... for each page of
# INPUT (named as dorvik was given it), in order, on one line.
chosen_numbers() {  # INPUT ERRORS...
  input=$1
  shift
  grep -hF "dorvik: \"$input\" page " "$@" | sed 's/.*: //' | tr '\n' ' '
}
# Checks that each good page's result under OUTDIR is the reference
# binarization with the numbers that --auto printed for it in the files
# ERRORS..., where the page is named by its full path under TOP.
expect_printed_numbers() {  # TOP OUTDIR ERRORS...
  top=$(cd "$1" && pwd -P)
  outdir=$2
  shift 2
  problems=$(printf '%s\n' "$good_pages" | while IFS= read -r page; do
    numbers=$(chosen_numbers "$top/$page" "$@")
    [ -n "$numbers" ] || { echo "(no numbers printed for $page)"; continue; }
    # shellcheck disable=SC2086
    "$CHECK_BINARIZED" "$top/$page" "$outdir/$page.tif" $numbers 2>/dev/null || echo "(from $page)"
  done)
  [ -z "$problems" ] || fail "results in $outdir against the numbers printed: $problems"
}
sorted() {
  printf '%s\n' "$1" | LC_ALL=C sort
}

# Checks that OUTDIR holds exactly one result for each good page of TOP,
# named PAGE.tif, each the reference binarization of every page of its input.
expect_results() {  # TOP OUTDIR
  listing=$(cd "$2" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
  expected=$(printf '%s\n' "$good_pages" | sed 's|$|.tif|' | LC_ALL=C sort)
  expect_equal "files in $2" "$listing" "$expected"
  problems=$(printf '%s\n' "$good_pages" | while IFS= read -r page; do
    [ -f "$2/$page.tif" ] || continue
    check_result "$(cd "$1" && pwd -P)/$page" "$2/$page.tif" 2>/dev/null || echo "(from $page)"
  done)
  [ -z "$problems" ] || fail "results in $2 differ from the reference: $problems"
}

# Each result under OUTDIR but those named in EXCEPT (paths relative to
# OUTDIR, one a line), with its inode and modification time: equal before and
# after a rerun only if the rerun left those files alone.
results_state() {  # OUTDIR EXCEPT
  (cd "$1" && find . -type f -printf '%P\t%i %T@\n') | LC_ALL=C sort |
    awk -F '\t' -v except="$2" '
      BEGIN { n = split(except, names, "\n"); for (i = 1; i <= n; i++) skip[names[i]] = 1 }
      !($1 in skip)'
}
