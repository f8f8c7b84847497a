#!/bin/sh
#SBATCH --job-name=dorvik
#SBATCH --cpus-per-task=1
# One task of a Slurm job array that binarises the pages listed in a manifest.
#
#   sbatch --array=1-TASKS slurm-array.sh MANIFEST TOP OUTDIR REGION SENSITIVITY LOWER UPPER [LINES]
#
# MANIFEST holds one input path a line (absolute, or relative to the folder
# the job runs in); every input must lie inside the folder TOP. Task N
# (SLURM_ARRAY_TASK_ID) takes lines (N-1)*LINES+1 to N*LINES, LINES being 1
# unless given, so TASKS is the manifest's line count divided by LINES,
# rounded up. A page's result goes to OUTDIR/PATH.tif, PATH being the input's
# path relative to TOP, in folders made as needed; an input whose result
# already exists is skipped, so that a requeued or repeated task only does
# what is left (a result is written atomically, so a preempted task leaves
# none half-written). dorvik comes from PATH and gets SLURM_CPUS_PER_TASK
# threads (1 when unset). The task exits with dorvik's status, or with the
# last non-zero one when it runs several pages; an input outside TOP counts
# as status 1. Lines that cannot be run are reported on standard output.
set -u

usage() {
  echo "Usage: slurm-array.sh manifest top_folder output_folder region_size sensitivity" \
    "lower_bound upper_bound [lines_per_task]"
  exit 2
}
is_count() {
  case $1 in '' | *[!0-9]* | 0*) return 1 ;; esac
}

[ $# -eq 7 ] || [ $# -eq 8 ] || usage
manifest=$1
top=$2
outdir=$3
region_size=$4
sensitivity=$5
lower_bound=$6
upper_bound=$7
lines_per_task=${8:-1}
task=${SLURM_ARRAY_TASK_ID:-}
is_count "$task" || {
  echo "SLURM_ARRAY_TASK_ID is \"$task\", not a task number from 1 up: run this under" \
    "sbatch --array=1-TASKS."
  exit 2
}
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
      dorvik -j "${SLURM_CPUS_PER_TASK:-1}" -o "$output" -- "$input_path" \
        "$region_size" "$sensitivity" "$lower_bound" "$upper_bound" </dev/null
      result=$?
    else
      result=1
    fi
    [ "$result" -eq 0 ] || status=$result
  done
  exit "$status"
}
