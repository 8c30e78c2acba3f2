#!/usr/bin/env bash
# Builds the fuzz targets (the fuzz preset) and runs each one inside the fake
# device root for a bounded time or number of runs, whichever ends first,
# starting from its committed seeds. Fails on any crash, leak or timeout;
# what made it fail is kept under build/fuzz/artifacts/.
#
#   fuzz/run.sh [TARGET]...    (default: every target)
#
# VELTOCUST_FUZZ_SECONDS (default 60) and VELTOCUST_FUZZ_RUNS (default
# 20000000) bound each target; VELTOCUST_FUZZ_JOBS (default: the cores)
# targets run at once.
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

# One target: its run, then its summary line in $build/TARGET.summary.
fuzz_one() {
  local target=$1
  # New inputs go to the build folder; the committed seeds are only read.
  local corpus=$build/corpus/$target
  mkdir -p "$corpus"
  local log=$build/$target.log
  # An EROFS image with a compressed file takes three blocks at least.
  local max_len=4200
  [ "$target" = erofs_reader ] && max_len=20000
  if ! tests/harness/device-root.sh --ro-bind . --bind "$build" -- \
      "$build/fuzz/${target}_fuzzer" \
      -max_total_time="$seconds" -runs="$runs" -timeout=10 -rss_limit_mb=2048 -max_len="$max_len" \
      -print_final_stats=1 -artifact_prefix="$build/artifacts/$target-" \
      "$corpus" "fuzz/corpus/$target" >"$log" 2>&1; then
    { echo "fuzz $target FAILED; the end of $log:"; tail -n 40 "$log"; } >"$build/$target.summary"
    return 1
  fi
  local executed per_second added coverage
  executed=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  per_second=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
  added=$(sed -n 's/^stat::new_units_added: *//p' "$log")
  coverage=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1)
  echo "fuzz $target: $executed runs, $per_second execs/s, $added new inputs, $coverage" >"$build/$target.summary"
}

# As many targets at once as there are cores (each fuzzer is one process),
# so that the bound is each target's, not the machine's.
jobs=${VELTOCUST_FUZZ_JOBS:-$(nproc)}
status=0
running=0
for target in "${targets[@]}"; do
  echo "== fuzz $target: up to ${seconds}s or $runs runs"
  rm -f "$build/$target.summary"
  fuzz_one "$target" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || status=1
    running=$((running - 1))
  fi
done
while [ "$running" -gt 0 ]; do
  wait -n || status=1
  running=$((running - 1))
done
for target in "${targets[@]}"; do
  if grep -q "FAILED" "$build/$target.summary" 2>/dev/null; then
    cat "$build/$target.summary" >&2
  else
    cat "$build/$target.summary"
  fi
done
exit "$status"
