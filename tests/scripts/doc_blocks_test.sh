#!/bin/sh
# Every command block in README.md, ARCHITECTURE.md and doc/*.md is either a
# recipe that a test here runs as written or marked as not run with its
# reason: the line before its fence is "<!-- recipe: NAME -->", NAME unique
# and taken by a test's `recipe NAME`, or "<!-- not run: REASON -->". A
# marker with no block after it counts as wrong too.
# shellcheck source=tests/scripts/recipe_fixture.sh
. "$(dirname "$0")/recipe_fixture.sh"

# FILE:LINE: what is wrong, for each block or marker of the given files.
check_blocks() {
  awk '
    FNR == 1 { inside = 0; previous = ""; pending = "" }
    /^```/ {
      if (inside) { inside = 0; next }
      inside = 1
      if (previous ~ /^<!-- recipe: [A-Za-z0-9_-]+ -->$/) {
        name = previous; sub(/^<!-- recipe: /, "", name); sub(/ -->$/, "", name)
        print "recipe\t" name "\t" FILENAME ":" FNR
      } else if (previous !~ /^<!-- not run: [^ ].* -->$/) {
        print "bad\t" FILENAME ":" FNR ": a block neither run by a test nor marked as not run"
      }
      pending = ""; previous = $0; next
    }
    inside { next }
    pending != "" && NF > 0 { print "bad\t" pending ": a marker with no block after it"; pending = "" }
    /^<!-- (recipe|not run):/ { pending = FILENAME ":" FNR }
    NF > 0 { previous = $0 }
    END { if (pending != "") print "bad\t" pending ": a marker with no block after it" }
  ' "$@"
}

# The recipes that the tests in this folder take, one name a line: each call
# of the fixture's recipe function (or of run_block, which calls it), at the
# start of a line or in $(...).
taken_recipes() {
  grep -hoE '(^|[$][(])[[:space:]]*(recipe|run_block) [A-Za-z0-9_-]+' \
    "$SOURCE_DIR"/tests/scripts/*_test.sh | sed -E 's/.*(recipe|run_block) //' | LC_ALL=C sort -u
}

# Checks the documents under TOP, printing each fault.
faults_in() {  # TOP
  blocks=$(cd "$1" && check_blocks README.md ARCHITECTURE.md doc/*.md)
  taken=$(taken_recipes)
  printf '%s\n' "$blocks" | awk -F '\t' '$1 == "bad" { print $2 }'
  printf '%s\n' "$blocks" | awk -F '\t' '$1 == "recipe" { print $2 "\t" $3 }' |
    while IFS=$(printf '\t') read -r name place; do
      printf '%s\n' "$taken" | grep -qxF "$name" || echo "$place: recipe $name is run by no test"
    done
  printf '%s\n' "$blocks" | awk -F '\t' '$1 == "recipe" { print $2 }' | LC_ALL=C sort | uniq -d |
    sed 's/^/recipe named twice: /'
}

expect_equal "the documents' blocks" "$(faults_in "$SOURCE_DIR")" ""

# The check itself, on documents made to hold each fault.
mkdir -p "$work/docs/doc"
fence='```'
cat >"$work/docs/README.md" <<END
# A page

<!-- recipe: xargs -->
${fence}sh
dorvik
$fence

<!-- not run: installs system-wide -->

${fence}sh
sudo make install
$fence

${fence}sh
dorvik --auto scan.jpg
$fence

<!-- not run: -->
${fence}text
dorvik [OPTIONS]
$fence
END
cat >"$work/docs/ARCHITECTURE.md" <<END
<!-- recipe: no-such-test -->
${fence}sh
true
$fence

<!-- recipe: xargs -->
${fence}sh
true
$fence
END
cat >"$work/docs/doc/batch.md" <<END
Text.

<!-- not run: the marker is left over -->
END
expect_equal "faults found" "$(faults_in "$work/docs")" \
  "README.md:14: a block neither run by a test nor marked as not run
README.md:19: a block neither run by a test nor marked as not run
doc/batch.md:3: a marker with no block after it
ARCHITECTURE.md:2: recipe no-such-test is run by no test
recipe named twice: xargs"

finish
