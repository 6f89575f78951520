#!/usr/bin/env bash
# Builds the libFuzzer targets (preset "fuzz": clang with AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs every one of them, each starting from its seed corpus in
# fuzz/corpus/<target>/, then prints a table of executions and coverage per target.
#
#   scripts/fuzz.sh [seconds per target] [name part]
#
#   seconds    how long each target runs (default 60); the CI smoke run uses 5
#   name part  runs only the targets whose name contains it
#   FUZZ_RUNS  environment: also stop a target after this many executions (e.g. 10000000)
#   FUZZ_JOBS  environment: run this many targets at a time (default 1)
#
# Targets are found, not listed: every build-fuzz/bin/fuzz_* binary runs. New inputs that add
# coverage go to build-fuzz/corpus/<target>/ (the seeds in the repository stay as they are);
# a crash, leak or time-out leaves its input as build-fuzz/artifacts/<target>-* and makes the
# script fail, and so does a target without seeds in fuzz/corpus/<target>/. Logs are in
# build-fuzz/logs/.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
filter=${2:-}
runs=${FUZZ_RUNS:-0}
jobs=${FUZZ_JOBS:-1}

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake --preset fuzz "${launcher[@]}" >/dev/null
# Only the fuzz targets (and what they link) are built, found by their name.
mapfile -t all < <(cmake --build build-fuzz --target help | sed -n 's/^\(fuzz_[A-Za-z0-9_]*\):.*/\1/p')
if ((${#all[@]} == 0)); then
  echo "fuzz: the fuzz preset has no fuzz_* targets" >&2
  exit 1
fi
cmake --build build-fuzz --target "${all[@]}"

mkdir -p build-fuzz/corpus build-fuzz/artifacts build-fuzz/logs
targets=()
for bin in build-fuzz/bin/fuzz_*; do
  [ -x "$bin" ] || continue
  name=$(basename "$bin")
  [[ -z "$filter" || "$name" == *"$filter"* ]] && targets+=("$name")
done
if ((${#targets[@]} == 0)); then
  echo "fuzz: no targets in build-fuzz/bin" >&2
  exit 1
fi

run_one() {
  local name=$1
  local seeds=fuzz/corpus/$name
  local work=build-fuzz/corpus/$name
  local log=build-fuzz/logs/$name.log
  # A target without seeds starts from nothing and its short CI run proves little: it fails.
  if [ -z "$(ls -A "$seeds" 2>/dev/null)" ]; then
    echo "fuzz: $name has no seed corpus in $seeds" >"$log"
    echo FAILED >"$log.result"
    return
  fi
  mkdir -p "$work"
  local limit=()
  ((runs > 0)) && limit=(-runs="$runs")
  # The first folder receives the new inputs; the seeds are read only.
  if "build-fuzz/bin/$name" -max_total_time="$seconds" "${limit[@]}" -timeout=30 \
      -print_final_stats=1 -artifact_prefix="build-fuzz/artifacts/$name-" \
      "$work" "$seeds" >"$log" 2>&1; then
    echo ok >"$log.result"
  else
    echo FAILED >"$log.result"
  fi
}

running=0
for name in "${targets[@]}"; do
  run_one "$name" &
  running=$((running + 1))
  if ((running >= jobs)); then
    wait -n || true
    running=$((running - 1))
  fi
done
wait

failed=0
printf '%-32s %12s %10s %10s %10s %8s %s\n' target executions "exec/s" "cov start" "cov end" new result
for name in "${targets[@]}"; do
  log=build-fuzz/logs/$name.log
  result=$(cat "$log.result")
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  # A target that stopped before its first coverage line has none of these: no match is no error.
  start=$(grep -E '(INITED|INIT) .*cov: ' "$log" | head -1 | sed -E 's/.*cov: ([0-9]+).*/\1/' ||
    true)
  end=$(grep -E 'cov: [0-9]+' "$log" | tail -1 | sed -E 's/.*cov: ([0-9]+).*/\1/' || true)
  start=${start:-0}
  end=${end:-$start}
  printf '%-32s %12s %10s %10s %10s %8s %s\n' "$name" "${execs:-?}" "${rate:-?}" "$start" "$end" \
    "$((end - start))" "$result"
  if [ "$result" != ok ]; then
    failed=1
    grep -E '^fuzz:|^==[0-9]+==ERROR|^SUMMARY|runtime error|Test unit written' "$log" | head -5 |
      sed 's/^/    /' || true
  fi
done
exit $failed
