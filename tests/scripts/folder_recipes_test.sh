#!/bin/sh
# The README's one-machine recipes, as written, over the generated pages in a
# folder whose path holds a space: the exit status counts the damaged page,
# its line is the command's own, every other result is the reference, and a
# rerun with --resume-failed redoes only the failed page.
# shellcheck source=tests/scripts/recipe_fixture.sh
. "$(dirname "$0")/recipe_fixture.sh"

archive="$work/my archive"
make_pages "$archive/scans"
cd "$archive" || exit 1
damaged_output=$(damaged_page_output "scans/$damaged" "scans/$damaged")
tab=$(printf '\t')

output=$(sh -c "$(recipe xargs)")
expect_equal "xargs status" "$?" 123
expect_equal "xargs output" "$output" "$damaged_output"
expect_results scans out
rm -rf out

command=$(recipe parallel)
[ -n "$command" ] || fail "README.md has no parallel recipe"
output=$(sh -c "$command")
expect_equal "parallel status" "$?" 1
expect_equal "parallel output" "$output" "$(printf '%s\n' "$damaged_output" | sed "s|^|$damaged$tab|")"
expect_results scans out

# Mended, the damaged page alone runs again; the other results stay as they were.
cp "$work/whole.png" "scans/$damaged"
kept=$(ls -i "out/box 3/page 1.png.tif")
log_lines=$(wc -l <batch.log)
output=$(sh -c "$(printf '%s\n' "$command" | sed 's/parallel /parallel --resume-failed /')")
expect_equal "resumed status" "$?" 0
expect_equal "resumed output" "$output" ""
expect_equal "kept result" "$(ls -i "out/box 3/page 1.png.tif")" "$kept"
expect_equal "jobs run again" "$(tail -n +$((log_lines + 1)) batch.log | cut -f 7,9)" \
  "0${tab}mkdir -p out/box1 && dorvik -j 1 -o out/$damaged.tif scans/$damaged 31 -0.2 0 255"
"$CHECK_BINARIZED" "scans/$damaged" "out/$damaged.tif" 31 -0.2 0 255 2>/dev/null ||
  fail "the mended page's result differs from the reference"

finish
