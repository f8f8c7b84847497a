#!/bin/sh
#SBATCH --job-name=dorvik
#SBATCH --cpus-per-task=1
# One task of a batch that binarizes the pages listed in a manifest: a task
# of a Slurm job array, or a pod of a Kubernetes Indexed Job.
#
#   sbatch --array=1-TASKS batch-task.sh --auto [OPTIONS] MANIFEST TOP OUTDIR [LINES]
#   sbatch --array=1-TASKS batch-task.sh [OPTIONS] MANIFEST TOP OUTDIR REGION SENSITIVITY LOWER UPPER [LINES]
#   (Kubernetes: the container runs sh batch-task.sh with the same arguments)
#
# MANIFEST holds one input path a line (absolute, or relative to the folder
# the task runs in); every input must lie inside the folder TOP. The task's
# number N comes from SLURM_ARRAY_TASK_ID, counted from 1, or from
# JOB_COMPLETION_INDEX, counted from 0 (so index 0 is task 1). Task N takes
# lines (N-1)*LINES+1 to N*LINES, LINES being 1 unless given, so TASKS is the
# manifest's line count divided by LINES, rounded up. A page's result goes to
# OUTDIR/PATH.tif, PATH being the input's path relative to TOP, in folders
# made as needed; an input whose result already exists is skipped, so that a
# requeued or repeated task only does what is left (a result is written
# atomically, so a preempted task leaves none half-written). OPTIONS, before
# the manifest, are dorvik's own (--auto, --grey, --all-pages, --strict,
# --time-limit=...), all but -o. With --auto dorvik chooses each page's four
# numbers, so none follow OUTDIR: three or four arguments follow the options
# then, seven or eight otherwise, and dorvik itself refuses, with status 2, a
# count that does not fit its options. dorvik comes from PATH and gets
# SLURM_CPUS_PER_TASK threads (1 when unset) unless OPTIONS hold -j. The task
# exits with dorvik's status, or with the last non-zero one when it runs
# several pages; an input outside TOP counts as status 1, and a status 2 from
# dorvik (options it refuses) stops the task at once. Lines that cannot be
# run are reported on standard output.
set -u

usage() {
  echo "Usage: batch-task.sh --auto [dorvik_options] manifest top_folder output_folder [lines_per_task]"
  echo "       batch-task.sh [dorvik_options] manifest top_folder output_folder region_size" \
    "sensitivity lower_bound upper_bound [lines_per_task]"
  exit 2
}
is_count() {  # a whole number from 1 up, in decimal
  case $1 in '' | *[!0-9]* | 0*) return 1 ;; esac
}
quote() {  # the argument as one word for eval
  printf "'%s'" "$(printf '%s' "$1" | sed "s/'/'\\\\''/g")"
}

options=""
while [ $# -gt 0 ]; do
  case $1 in
    --)
      shift
      break
      ;;
    -o* | --output | --output=*)
      echo "The script names each result itself: leave \"$1\" out of the options."
      exit 2
      ;;
    -j | --threads | --time-limit | --memory-limit)
      [ $# -ge 2 ] || usage
      options="$options $(quote "$1") $(quote "$2")"
      shift 2
      ;;
    -?*)
      options="$options $(quote "$1")"
      shift
      ;;
    *) break ;;
  esac
done
# The counts of the two forms do not overlap, so the count tells which one
# is meant; the numbers, quoted, go after each input.
numbers=""
case $# in
  3 | 4) lines_per_task=${4:-1} ;;
  7 | 8)
    lines_per_task=${8:-1}
    for number in "$4" "$5" "$6" "$7"; do numbers="$numbers $(quote "$number")"; done
    ;;
  *) usage ;;
esac
manifest=$1
top=$2
outdir=$3
eval "set -- $options"

if [ -n "${SLURM_ARRAY_TASK_ID+set}" ] && [ -n "${JOB_COMPLETION_INDEX+set}" ]; then
  echo "Both SLURM_ARRAY_TASK_ID and JOB_COMPLETION_INDEX are set: run this either under" \
    "sbatch --array or as a Kubernetes Indexed Job, not both."
  exit 2
elif [ -n "${JOB_COMPLETION_INDEX+set}" ]; then
  index=$JOB_COMPLETION_INDEX
  if [ "$index" = 0 ]; then task=1; elif is_count "$index"; then task=$((index + 1)); else
    echo "JOB_COMPLETION_INDEX is \"$index\", not an index from 0 up: run this as a" \
      "Kubernetes Job with completionMode: Indexed."
    exit 2
  fi
else
  task=${SLURM_ARRAY_TASK_ID:-}
  is_count "$task" || {
    echo "SLURM_ARRAY_TASK_ID is \"$task\", not a task number from 1 up: run this under" \
      "sbatch --array=1-TASKS, or as a Kubernetes Indexed Job."
    exit 2
  }
fi
is_count "$lines_per_task" || {
  echo "The lines per task, \"$lines_per_task\", must be a whole number from 1 up."
  exit 2
}
if [ ! -f "$manifest" ] || [ ! -r "$manifest" ]; then
  echo "Cannot read the manifest \"$manifest\"."
  exit 2
fi
if [ ! -d "$top" ]; then
  echo "The top folder \"$top\" is not a folder."
  exit 2
fi
top_path=$(realpath -e -- "$top")

first=$(((task - 1) * lines_per_task + 1))
last=$((task * lines_per_task))
sed -n "${first},${last}p;${last}q" "$manifest" | {
  status=0
  while IFS= read -r input; do
    [ -n "$input" ] || continue
    # Symbolic links are followed, so that a link cannot lead outside TOP.
    input_path=$(realpath -m -- "$input")
    case $input_path in
      "$top_path"/*) ;;
      *)
        echo "Refused \"$input\": it is not inside the top folder \"$top\"."
        status=1
        continue
        ;;
    esac
    output=$outdir/${input_path#"$top_path"/}.tif
    [ -e "$output" ] && continue
    if mkdir -p -- "$(dirname -- "$output")"; then
      eval "dorvik -j \"\${SLURM_CPUS_PER_TASK:-1}\" \"\$@\" -o \"\$output\" -- \"\$input_path\"$numbers" </dev/null
      result=$?
    else
      result=1
    fi
    [ "$result" -ne 2 ] || exit 2
    [ "$result" -eq 0 ] || status=$result
  done
  exit "$status"
}
