#!/bin/sh
# scripts/slurm-array.sh run as Slurm runs an array task: in the submit folder
# with SLURM_ARRAY_TASK_ID set, over a manifest of the generated pages.
# shellcheck source=tests/scripts/recipe_fixture.sh
. "$(dirname "$0")/recipe_fixture.sh"
script="$SOURCE_DIR/scripts/slurm-array.sh"

make_pages "$work/scans"
cd "$work" || exit 1
# Absolute and relative lines, as find gives either.
printf '%s\n' "$pages" | sed -n '1,3s|^|'"$work"'/scans/|p; 4,$s|^|scans/|p' >manifest
damaged_line=$(grep -n "$damaged\$" manifest | cut -d: -f1)
damaged_output=$(damaged_page_output "scans/$damaged" "$work/scans/$damaged")

task() {  # TASK_ID arguments...: sets status and output
  id=$1
  shift
  output=$(SLURM_ARRAY_TASK_ID=$id sh "$script" "$@")
  status=$?
}

# One line a task: every task's status is its page's, the damaged page's task
# prints its line, the results mirror the top folder.
count=$(wc -l <manifest)
for id in $(seq 1 "$count"); do
  task "$id" manifest scans results/one 31 -0.2 0 255
  if [ "$id" -eq "$damaged_line" ]; then
    expect_equal "task $id status" "$status" 1
    expect_equal "task $id output" "$output" "$damaged_output"
  else
    expect_equal "task $id status" "$status" 0
    expect_equal "task $id output" "$output" ""
  fi
done
expect_results scans results/one

# Four lines a task: the first task holds the damaged page and fails after
# doing its other pages, the second does the last two, a third has no line.
task 1 manifest scans results/four 31 -0.2 0 255 4
expect_equal "task 1 of 4 lines, status" "$status" 1
expect_equal "task 1 of 4 lines, output" "$output" "$damaged_output"
task 2 manifest scans results/four 31 -0.2 0 255 4
expect_equal "task 2 of 4 lines, status" "$status" 0
task 3 manifest scans results/four 31 -0.2 0 255 4
expect_equal "task 3 of 4 lines, status" "$status" 0
expect_equal "task 3 of 4 lines, output" "$output" ""
expect_results scans results/four

# A repeated task skips the results that exist (the same files, not rewritten)
# and retries only the page that has none.
before=$(ls -i results/four/box1/page001.png.tif)
cp "$work/whole.png" "scans/$damaged"
task 1 manifest scans results/four 31 -0.2 0 255 4
expect_equal "repeated task status" "$status" 0
expect_equal "repeated task output" "$output" ""
expect_equal "kept result" "$(ls -i results/four/box1/page001.png.tif)" "$before"
"$CHECK_BINARIZED" "scans/$damaged" "results/four/$damaged.tif" 31 -0.2 0 255 2>/dev/null ||
  fail "the retried page's result differs from the reference"

# Inputs outside the top folder are refused, by name or through a link, and
# the task goes on with its other lines.
echo "outside" >"$work/outside.png"
ln -s "$work/outside.png" scans/box1/link.png
printf '%s\n' "scans/../outside.png" "scans/box1/link.png" "scans/page001.png" >outside
task 1 outside scans results/outside 31 -0.2 0 255 3
expect_equal "outside inputs, status" "$status" 1
expect_equal "outside inputs, output" "$output" \
  "Refused \"scans/../outside.png\": it is not inside the top folder \"scans\".
Refused \"scans/box1/link.png\": it is not inside the top folder \"scans\"."
expect_equal "outside inputs, results" "$(cd results/outside && find . -type f)" "./page001.png.tif"

# Wrong use stops before any page, with status 2.
usage="Usage: slurm-array.sh manifest top_folder output_folder region_size sensitivity lower_bound upper_bound [lines_per_task]"
for case in \
  "1|manifest scans|$usage" \
  "|manifest scans results/none 31 -0.2 0 255|SLURM_ARRAY_TASK_ID is \"\", not a task number from 1 up: run this under sbatch --array=1-TASKS." \
  "0|manifest scans results/none 31 -0.2 0 255|SLURM_ARRAY_TASK_ID is \"0\", not a task number from 1 up: run this under sbatch --array=1-TASKS." \
  "1|manifest scans results/none 31 -0.2 0 255 0|The lines per task, \"0\", must be a whole number from 1 up." \
  "1|missing scans results/none 31 -0.2 0 255|Cannot read the manifest \"missing\"." \
  "1|manifest manifest results/none 31 -0.2 0 255|The top folder \"manifest\" is not a folder."; do
  id=${case%%|*}
  rest=${case#*|}
  expected=${rest#*|}
  # shellcheck disable=SC2086
  if [ -n "$id" ]; then task "$id" ${rest%%|*}; else
    output=$(env -u SLURM_ARRAY_TASK_ID sh "$script" ${rest%%|*})
    status=$?
  fi
  expect_equal "[$rest] status" "$status" 2
  expect_equal "[$rest] output" "$output" "$expected"
done
[ ! -e results/none ] || fail "a refused task made its output folder"

# The README's submissions, as written, to an sbatch that runs the array's
# tasks one after the other as Slurm would and notes each task's status.
mkdir "$work/readme"
cd "$work/readme" || exit 1
make_pages scans
cp "$script" .
printf '%s\n' '#!/bin/sh' 'range=${1#--array=}' 'range=${range%%\%*}' 'shift' \
  'for id in $(seq "${range%-*}" "${range#*-}"); do' \
  '  SLURM_ARRAY_TASK_ID=$id sh "$@" >>slurm.out' \
  '  echo $? >>statuses' \
  'done' >"$work/bin/sbatch"
chmod +x "$work/bin/sbatch"
sh -c "$(recipe slurm)"
expect_equal "README array, task statuses" "$(sort statuses | uniq -c | tr -s ' ')" \
  "$(printf ' %s 0\n 1 1' "$(($(printf '%s\n' "$good_pages" | wc -l)))")"
expect_equal "README array, output" "$(cat slurm.out)" \
  "$(damaged_page_output "scans/$damaged" "$work/readme/scans/$damaged")"
expect_results scans out
rm -rf out statuses
sh -c "$(recipe slurm-lines)"
expect_equal "README array of 1000 lines a task, statuses" "$(cat statuses)" 1
expect_results scans out

finish
