#!/bin/sh
# Builds the fuzz targets with clang and runs each over its committed seed
# corpus for a fixed number of executions and a fixed seed, so that a run is
# repeatable. Usage: fuzz/run.sh [runs] [build-dir]
#   runs: executions of the statistics and argument targets; the input-file
#   target, which writes and decodes a file each time, gets a quarter of them.
#   FUZZ_SECONDS=N runs each target for N seconds instead (with a copy of the
#   corpus that grows as the fuzzer finds new paths).
# Crashing inputs are written to fuzz/artifacts/; the committed corpus is
# never changed.
set -eu
runs=${1:-20000}
build=${2:-build-fuzz}
cd "$(dirname "$0")/.."
CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDORVIK_FUZZ=ON \
  -DDORVIK_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null
artifacts="$PWD/fuzz/artifacts/"
mkdir -p "$artifacts"
for target in statistics_fuzzer argument_fuzzer input_file_fuzzer; do
  corpus="$PWD/fuzz/corpus/$target"
  target_runs=$runs
  [ "$target" = input_file_fuzzer ] && target_runs=$((runs / 4))
  # A copy: the fuzzer adds the inputs it finds to the folder it is given,
  # and the committed seeds must stay as they are.
  work=$(mktemp -d)
  cp "$corpus"/* "$work"/
  if [ -n "${FUZZ_SECONDS:-}" ]; then
    "$build/fuzz/$target" -max_total_time="$FUZZ_SECONDS" -timeout=10 -print_final_stats=1 \
      -artifact_prefix="$artifacts" "$work" 2>&1 | tail -12
    rm -rf "$work"
  else
    log=$(mktemp)
    status=0
    "$build/fuzz/$target" -runs="$target_runs" -seed=1 -timeout=10 -print_final_stats=1 \
      -artifact_prefix="$artifacts" "$work" >"$log" 2>&1 || status=$?
    rm -rf "$work"
    echo "== $target: $(grep -E 'stat::number_of_executed_units' "$log" || echo 'no stats')"
    if [ "$status" -ne 0 ]; then
      tail -40 "$log"
      rm -f "$log"
      exit "$status"
    fi
    rm -f "$log"
  fi
done
