#!/usr/bin/env bash
# Builds the fuzz targets (the fuzz preset) and runs each one inside the fake
# device root for a bounded time or number of runs, whichever ends first,
# starting from its committed seeds. Fails on any crash, leak or timeout;
# what made it fail is kept under build/fuzz/artifacts/.
#
#   fuzz/run.sh [TARGET]...    (default: every target)
#
# VELTOCUST_FUZZ_SECONDS (default 60) and VELTOCUST_FUZZ_RUNS (default
# 20000000) bound each target.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${VELTOCUST_FUZZ_SECONDS:-60}
runs=${VELTOCUST_FUZZ_RUNS:-20000000}
targets=("$@")

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"

build=build/fuzz
# Every target the build made: fuzz/CMakeLists.txt names them.
if [ ${#targets[@]} -eq 0 ]; then
  for program in "$build"/fuzz/*_fuzzer; do
    name=$(basename "$program")
    targets+=("${name%_fuzzer}")
  done
fi
mkdir -p "$build/artifacts"
status=0
for target in "${targets[@]}"; do
  # New inputs go to the build folder; the committed seeds are only read.
  corpus=$build/corpus/$target
  mkdir -p "$corpus"
  log=$build/$target.log
  echo "== fuzz $target: up to ${seconds}s or $runs runs"
  if ! tests/harness/device-root.sh --ro-bind . --bind "$build" -- \
      "$build/fuzz/${target}_fuzzer" \
      -max_total_time="$seconds" -runs="$runs" -timeout=10 -rss_limit_mb=2048 -max_len=4200 \
      -print_final_stats=1 -artifact_prefix="$build/artifacts/$target-" \
      "$corpus" "fuzz/corpus/$target" >"$log" 2>&1; then
    echo "fuzz $target FAILED; the end of $log:" >&2
    tail -n 40 "$log" >&2
    status=1
    continue
  fi
  executed=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  per_second=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
  added=$(sed -n 's/^stat::new_units_added: *//p' "$log")
  coverage=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1)
  echo "fuzz $target: $executed runs, $per_second execs/s, $added new inputs, $coverage"
done
exit "$status"
