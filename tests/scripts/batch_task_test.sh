#!/bin/sh
# scripts/batch-task.sh run as Slurm runs an array task (SLURM_ARRAY_TASK_ID,
# from 1) and as Kubernetes runs a pod of an Indexed Job
# (JOB_COMPLETION_INDEX, from 0), in the submit folder, over a manifest of the
# generated pages, with --auto and with --grey and fixed numbers; then the
# README's Slurm submissions, as written.
# shellcheck source=tests/scripts/recipe_fixture.sh
. "$(dirname "$0")/recipe_fixture.sh"
script="$SOURCE_DIR/scripts/batch-task.sh"

make_pages "$work/scans"
cd "$work" || exit 1
# Absolute and relative lines, as find gives either.
printf '%s\n' "$pages" | sed -n '1,3s|^|'"$work"'/scans/|p; 4,$s|^|scans/|p' >manifest
line_of() {
  grep -n "/$1\$" manifest | cut -d: -f1
}
# The task names each input by its real path.
damaged_output=$(failure_output "scans/$damaged" "$work/scans/$damaged")
truncated_output=$(failure_output "scans/$truncated" "$work/scans/$truncated")

task() {  # SCHEDULER TASK arguments...: runs task TASK (from 1); sets status and output
  scheduler=$1
  number=$2
  shift 2
  if [ "$scheduler" = slurm ]; then
    output=$(env -u JOB_COMPLETION_INDEX SLURM_ARRAY_TASK_ID="$number" sh "$script" "$@" 2>>"$work/errors")
  else
    output=$(env -u SLURM_ARRAY_TASK_ID JOB_COMPLETION_INDEX=$((number - 1)) sh "$script" "$@" 2>>"$work/errors")
  fi
  status=$?
}

for scheduler in slurm kubernetes; do
  # One line a task, with --auto: every task's status is its page's, the
  # failing pages' tasks print their lines, the results mirror the top
  # folder, each the reference with the numbers printed for its page.
  auto=1
  damaged_output=$(failure_output "scans/$damaged" "$work/scans/$damaged")
  truncated_output=$(failure_output "scans/$truncated" "$work/scans/$truncated")
  : >"$work/errors"
  count=$(wc -l <manifest)
  for number in $(seq 1 "$count"); do
    task "$scheduler" "$number" --auto --all-pages --strict manifest scans "results/$scheduler"
    case $number in
      "$(line_of "$damaged")") expected_status=1 expected_output=$damaged_output ;;
      "$(line_of "$truncated")") expected_status=1 expected_output=$truncated_output ;;
      *) expected_status=0 expected_output="" ;;
    esac
    expect_equal "$scheduler task $number status" "$status" "$expected_status"
    expect_equal "$scheduler task $number output" "$output" "$expected_output"
  done
  expect_results scans "results/$scheduler"
  expect_printed_numbers scans "results/$scheduler" "$work/errors"

  # Four lines a task, with --grey and the numbers: the first task holds both
  # failing pages and fails after doing its other pages, the second does the
  # next four, the third the last one, a fourth has no line.
  auto=0
  damaged_output=$(failure_output "scans/$damaged" "$work/scans/$damaged")
  truncated_output=$(failure_output "scans/$truncated" "$work/scans/$truncated")
  outdir=results/four-$scheduler
  # shellcheck disable=SC2086
  task "$scheduler" 1 --grey --all-pages --strict manifest scans "$outdir" $parameters 4
  expect_equal "$scheduler task 1 of 4 lines, status" "$status" 1
  expect_equal "$scheduler task 1 of 4 lines, output" "$output" "$damaged_output
$truncated_output"
  # shellcheck disable=SC2086
  task "$scheduler" 2 --grey --all-pages --strict manifest scans "$outdir" $parameters 4
  expect_equal "$scheduler task 2 of 4 lines, status" "$status" 0
  for number in 3 4; do
    # shellcheck disable=SC2086
    task "$scheduler" "$number" --grey --all-pages --strict manifest scans "$outdir" $parameters 4
    expect_equal "$scheduler task $number of 4 lines, status" "$status" 0
    expect_equal "$scheduler task $number of 4 lines, output" "$output" ""
  done
  expect_results scans "$outdir"
done

# A repeated task, after one of its results is gone and its damaged page is
# mended, makes those two and leaves its other results as they were.
removed=box1/page001.png.tif
kept=$(results_state results/four-slurm "$removed")
rm "results/four-slurm/$removed"
cp scans/$damaged "$work/damaged.png"
cp "$work/whole.png" "scans/$damaged"
# shellcheck disable=SC2086
task slurm 1 --grey --all-pages --strict manifest scans results/four-slurm $parameters 4
expect_equal "repeated task status" "$status" 1
expect_equal "repeated task output" "$output" "$truncated_output"
expect_equal "repeated task, results left alone" \
  "$(results_state results/four-slurm "$removed
$damaged.tif")" "$kept"
all_good_pages=$good_pages
good_pages=$(printf '%s\n%s\n' "$good_pages" "$damaged")
expect_results scans results/four-slurm
good_pages=$all_good_pages
cp "$work/damaged.png" "scans/$damaged"

# The options are dorvik's: without --strict the JPEG cut short is binarized
# as far as FreeImage decodes it, which the reference reads the same way.
# shellcheck disable=SC2086
task kubernetes "$(line_of "$truncated")" manifest scans results/lenient $parameters
expect_equal "without --strict, status" "$status" 0
# shellcheck disable=SC2086
"$CHECK_BINARIZED" "scans/$truncated" "results/lenient/$truncated.tif" $parameters 2>/dev/null ||
  fail "without --strict, the JPEG cut short is not its reference binarization"

# Options that dorvik refuses, and four numbers with --auto or none without
# it, stop the task at its first page, with status 2 and dorvik's lines.
# Options that take a value take it as the next word too.
for case in \
  "--no-such-option manifest scans results/refused $parameters 4|^Unknown option" \
  "--auto manifest scans results/refused $parameters 4|^Usage : dorvik" \
  "--grey manifest scans results/refused 4|^Usage : dorvik" \
  "--time-limit 5 manifest scans results/refused 4|^Usage : dorvik"; do
  # shellcheck disable=SC2086
  task slurm 2 ${case%%|*}
  expect_equal "[$case] status" "$status" 2
  expect_equal "[$case] dorvik runs once" "$(printf '%s\n' "$output" | grep -c "${case#*|}")" 1
done
[ ! -e results/refused ] || [ -z "$(find results/refused -type f)" ] || fail "a refused task wrote a result"
auto=1
task slurm 2 --time-limit 5 --memory-limit 512 --auto manifest scans results/limits 4
expect_equal "limits as two words, status" "$status" 0
auto=0

# Inputs outside the top folder are refused, by name or through a link, and
# the task goes on with its other lines.
echo "outside" >"$work/outside.png"
ln -s "$work/outside.png" scans/box1/link.png
printf '%s\n' "scans/../outside.png" "scans/box1/link.png" "scans/page001.png" >outside
# shellcheck disable=SC2086
task kubernetes 1 outside scans results/outside $parameters 3
expect_equal "outside inputs, status" "$status" 1
expect_equal "outside inputs, output" "$output" \
  "Refused \"scans/../outside.png\": it is not inside the top folder \"scans\".
Refused \"scans/box1/link.png\": it is not inside the top folder \"scans\"."
expect_equal "outside inputs, results" "$(cd results/outside && find . -type f)" "./page001.png.tif"

# Wrong use stops before any page, with status 2:
# SLURM_ARRAY_TASK_ID|JOB_COMPLETION_INDEX|arguments|output, "-" for a variable not set.
usage="Usage: batch-task.sh --auto [dorvik_options] manifest top_folder output_folder [lines_per_task]
       batch-task.sh [dorvik_options] manifest top_folder output_folder region_size sensitivity lower_bound upper_bound [lines_per_task]"
slurm_message="not a task number from 1 up: run this under sbatch --array=1-TASKS, or as a Kubernetes Indexed Job."
kubernetes_message="not an index from 0 up: run this as a Kubernetes Job with completionMode: Indexed."
for case in \
  "1|-|manifest scans|$usage" \
  "1|-|--strict manifest scans results/none 131 -1.4 0|$usage" \
  "1|-|--strict -j|$usage" \
  "1|-|--strict --memory-limit|$usage" \
  "1|-|--auto manifest|$usage" \
  "1|-|--auto manifest scans results/none 131 -1.4|$usage" \
  "-|-|manifest scans results/none $parameters|SLURM_ARRAY_TASK_ID is \"\", $slurm_message" \
  "|-|manifest scans results/none $parameters|SLURM_ARRAY_TASK_ID is \"\", $slurm_message" \
  "0|-|manifest scans results/none $parameters|SLURM_ARRAY_TASK_ID is \"0\", $slurm_message" \
  "-||manifest scans results/none $parameters|JOB_COMPLETION_INDEX is \"\", $kubernetes_message" \
  "-|-1|manifest scans results/none $parameters|JOB_COMPLETION_INDEX is \"-1\", $kubernetes_message" \
  "-|01|manifest scans results/none $parameters|JOB_COMPLETION_INDEX is \"01\", $kubernetes_message" \
  "1|0|manifest scans results/none $parameters|Both SLURM_ARRAY_TASK_ID and JOB_COMPLETION_INDEX are set: run this either under sbatch --array or as a Kubernetes Indexed Job, not both." \
  "1|-|-o x.tif manifest scans results/none $parameters|The script names each result itself: leave \"-o\" out of the options." \
  "1|-|--output=x.tif manifest scans results/none $parameters|The script names each result itself: leave \"--output=x.tif\" out of the options." \
  "1|-|manifest scans results/none $parameters 0|The lines per task, \"0\", must be a whole number from 1 up." \
  "1|-|missing scans results/none $parameters|Cannot read the manifest \"missing\"." \
  "1|-|manifest manifest results/none $parameters|The top folder \"manifest\" is not a folder."; do
  slurm_id=${case%%|*}
  rest=${case#*|}
  index=${rest%%|*}
  rest=${rest#*|}
  arguments=${rest%%|*}
  expected=${rest#*|}
  set -- env -u SLURM_ARRAY_TASK_ID -u JOB_COMPLETION_INDEX
  [ "$slurm_id" = - ] || set -- "$@" "SLURM_ARRAY_TASK_ID=$slurm_id"
  [ "$index" = - ] || set -- "$@" "JOB_COMPLETION_INDEX=$index"
  # shellcheck disable=SC2086
  output=$("$@" sh "$script" $arguments)
  expect_equal "[$case] status" "$?" 2
  expect_equal "[$case] output" "$output" "$expected"
done
[ ! -e results/none ] || fail "a refused task made its output folder"

# The README's submissions, as written, to an sbatch that runs the array's
# tasks one after the other as Slurm would and notes each task's status.
mkdir "$work/readme"
cd "$work/readme" || exit 1
make_pages scans
cp "$script" .
auto=1
printf '%s\n' '#!/bin/sh' 'range=${1#--array=}' 'range=${range%%\%*}' 'shift' \
  'for id in $(seq "${range%-*}" "${range#*-}"); do' \
  '  SLURM_ARRAY_TASK_ID=$id sh "$@" >>slurm.out' \
  '  echo $? >>statuses' \
  'done' >"$work/bin/sbatch"
chmod +x "$work/bin/sbatch"
sh -c "$(recipe slurm)" 2>/dev/null
expect_equal "README array, task statuses" "$(sort statuses | uniq -c | tr -s ' ')" \
  "$(printf ' %s 0\n 2 1' "$(($(printf '%s\n' "$good_pages" | wc -l)))")"
# The manifest holds the pages in find's order.
expect_equal "README array, output" "$(sorted "$(cat slurm.out)")" \
  "$(sorted "$(failures_output scans "$work/readme/scans/")")"
expect_results scans out
rm -rf out statuses
sh -c "$(recipe slurm-lines)" 2>/dev/null
expect_equal "README array of 1000 lines a task, statuses" "$(cat statuses)" 1
expect_results scans out

finish
