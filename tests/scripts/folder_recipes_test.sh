#!/bin/sh
# The one-machine recipes of doc/batch.md, as written, over the generated pages in a
# folder whose path holds a space. A first run: the exit status counts the
# two failing pages (a damaged PNG, and a JPEG cut short that --strict
# refuses), their lines are the command's own, every other result is the
# reference, every page of the multi-page TIFF included; parallel logs each
# page's status and shows its bar on standard error only. A rerun, after
# some results are gone (as a run stopped halfway leaves the folder) and the
# damaged page is mended, makes just the missing results and leaves every
# other result file as it was; so does a rerun after the xargs recipe is
# killed halfway. The manual page's examples, run the same way, do the
# same. Exits 77 (skipped) after the xargs recipe when GNU parallel is
# not installed.
# shellcheck source=tests/scripts/recipe_fixture.sh
. "$(dirname "$0")/recipe_fixture.sh"

auto=1
archive="$work/my archive"
mkdir "$archive"
cd "$archive" || exit 1
tab=$(printf '\t')
all_good_pages=$good_pages
# Results a rerun must make again; the damaged page's is made once it is mended.
removed="box2/book.tif.tif
box 3/page 1.png.tif"

fresh_pages() {
  rm -rf scans out batch.log
  make_pages scans
  good_pages=$all_good_pages
}
# Removes the results named in $removed and mends the damaged page, keeping in
# $kept the state of every other result.
stop_halfway_and_mend() {
  kept=$(results_state out "$removed")
  printf '%s\n' "$removed" | while IFS= read -r result; do rm "out/$result"; done
  cp "$work/whole.png" "scans/$damaged"
  good_pages=$(printf '%s\n%s\n' "$all_good_pages" "$damaged")
}
expect_only_missing_made() {  # what
  expect_equal "$1: results left alone" "$(results_state out "$removed
$damaged.tif")" "$kept"
  expect_results scans out
}

fresh_pages
# Each failed page's lines and reasons after its path and a tab, nothing else.
merged=1
expected_failures=$(failures_output scans scans/ tag)
recipe=$(recipe xargs)
[ -n "$recipe" ] || fail "the documents have no xargs recipe"
output=$(sh -c "$recipe" 2>"$work/errors")
expect_equal "xargs status" "$?" 123
# The pages run at once, so their lines may come in any order.
expect_equal "xargs output" "$(sorted "$output")" "$(sorted "$expected_failures")"
expect_equal "xargs standard error" "$(cat "$work/errors")" ""
expect_results scans out

stop_halfway_and_mend
output=$(sh -c "$recipe" 2>/dev/null)
expect_equal "xargs rerun status" "$?" 123
expect_equal "xargs rerun output" "$output" \
  "$(failure_output "scans/$truncated" "scans/$truncated" | sed "s|^|$truncated$tab|")"
expect_only_missing_made "xargs rerun"

# A run killed halfway, as by a crash or a power cut: on the multi-page
# book's turn, once the other good pages have their results (for at most 10
# s), every process of the batch gets SIGKILL at once (the recipe runs in a
# process group of its own). What is left is whole results only, and a rerun
# does the rest.
fresh_pages
mkdir "$work/killer"
others=$(($(printf '%s\n' "$good_pages" | wc -l) - 1))
cat >"$work/killer/dorvik" <<EOF
#!/bin/sh
case " \$* " in
  *" scans/box2/book.tif "*)
    for _ in \$(seq 100); do
      [ "\$(find out -type f -name '*.tif' | wc -l)" -lt $others ] || break
      sleep 0.1
    done
    kill -KILL -"\$(cut -d ' ' -f 5 /proc/\$\$/stat)" ;;
esac
exec "$DORVIK" "\$@"
EOF
chmod +x "$work/killer/dorvik"
PATH="$work/killer:$PATH" setsid -w sh -c "$recipe" >/dev/null 2>&1
left=$(cd out && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
expect_equal "killed run, results" "$left" \
  "$(printf '%s\n' "$good_pages" | grep -vxF box2/book.tif | sed 's|$|.tif|' | LC_ALL=C sort)"
problems=$(printf '%s\n' "$left" | while IFS= read -r result; do
  [ -n "$result" ] || continue
  check_result "$PWD/scans/${result%.tif}" "out/$result" 2>/dev/null || echo "($result)"
done)
expect_equal "killed run, results that differ from the reference" "$problems" ""
kept=$(results_state out "")
output=$(sh -c "$recipe" 2>/dev/null)
expect_equal "rerun after the kill, status" "$?" 123
expect_equal "rerun after the kill, output" "$(sorted "$output")" "$(sorted "$expected_failures")"
expect_equal "rerun after the kill, results left alone" "$(results_state out box2/book.tif.tif)" "$kept"
expect_results scans out

# The manual page's batch example that runs TOOL, its roff escapes undone.
manual_example() {  # TOOL
  awk -v tool="$1" '
    /^\.nf$/ { inside = 1; block = ""; next }
    /^\.fi$/ { inside = 0; if (block ~ /^find scans/ && block ~ ("\n  " tool " ")) printf "%s", block; next }
    inside { block = block $0 "\n" }' "$SOURCE_DIR/doc/dorvik.1" |
    sed -e 's/\\-/-/g' -e "s/\\\\(aq/'/g" -e 's/\\e/\\/g'
}
# Its examples do what the recipes do: both failing pages print their lines
# after their paths, the other pages have their results.
expect_manual_example() {  # TOOL STATUS
  fresh_pages
  example=$(manual_example "$1")
  [ -n "$example" ] || fail "the manual page has no $1 example"
  output=$(sh -c "$example" 2>/dev/null)
  expect_equal "manual page's $1 example, status" "$?" "$2"
  expect_equal "manual page's $1 example, output" "$(sorted "$output")" \
    "$(sorted "$(failures_output scans scans/ tag)")"
  expect_results scans out
}
expect_manual_example xargs 123
merged=0

command -v parallel >/dev/null || {
  [ "$failures" -eq 0 ] || finish
  echo "cannot run the parallel recipe: no parallel (the xargs recipe passed)"
  exit 77
}

# The exit status of each page in parallel's log: its name, a tab, the status.
logged_statuses() {
  # parallel quotes the names it puts into the command for the shell.
  awk -F '\t' 'NR > 1 { print $7 "\t" $9 }' batch.log | tr -d "'\\\\" |
    while IFS="$tab" read -r status command; do
      printf '%s\n' "$pages" | while IFS= read -r page; do
        case $command in *" scans/$page; "*) printf '%s\t%s\n' "$page" "$status" ;; esac
      done
    done | LC_ALL=C sort
}
statuses_with_failing() {  # pages that fail, one a line
  printf '%s\n' "$pages" | while IFS= read -r page; do
    if printf '%s\n' "$1" | grep -qxF "$page"; then echo "$page${tab}1"; else echo "$page${tab}0"; fi
  done | LC_ALL=C sort
}

fresh_pages
recipe=$(recipe parallel)
[ -n "$recipe" ] || fail "README.md has no parallel recipe"
output=$(sh -c "$recipe" 2>"$work/errors")
expect_equal "parallel status" "$?" 2
expect_equal "parallel output" "$(sorted "$output")" \
  "$(sorted "$(failures_output scans scans/ tag)")"
expect_results scans out
expect_equal "parallel log" "$(logged_statuses)" \
  "$(statuses_with_failing "$damaged
$truncated")"
grep -q '100%' "$work/errors" || fail "parallel showed no progress reaching 100 % on standard error"

stop_halfway_and_mend
output=$(sh -c "$recipe" 2>/dev/null)
expect_equal "parallel rerun status" "$?" 1
expect_equal "parallel rerun output" "$output" \
  "$(failure_output "scans/$truncated" "scans/$truncated" | sed "s|^|$truncated$tab|")"
expect_only_missing_made "parallel rerun"
expect_equal "parallel rerun log" "$(logged_statuses)" "$(statuses_with_failing "$truncated")"

expect_manual_example parallel 2

finish
