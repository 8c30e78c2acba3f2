#!/usr/bin/env bash
# The benchmark command: installs what is missing, builds the library and
# its benchmarks (build/bench), then inside the fake device root
#   1. times every case against its floor (for the default policy also
#      against its mandated floor) and against libxdg-basedir,
#      interleaved in one process, and prints the medians and ratios;
#   2. times `veltocust --root IMAGE lint` over images of 5,000 and 50,000
#      files, made in the build folder (outside the fake device root: the
#      tool makes its own sandbox), and `veltocust --root IMAGE delta` over
#      the same against `find IMAGE -type f`; and the peak memory of `delta`
#      and `delta --json` where 1 and 32 slots name one folder of 200,000
#      files (a folder several slots name is walked and listed once);
#   3. times delta, lint, compare, find, find-all and explain under --root
#      against their two floors, the same work written by hand in the
#      tool's own sandbox and in the least sandbox the job needs, over
#      images of 5,000, 50,000 and 500,000 files (VELTOCUST_BENCH_FILES=
#      5000,50000 for fewer), with the peak memory of each, and what each
#      step of the tool's sandbox adds to a one-path question;
#      VELTOCUST_BENCH_PAGES=1 also times matrix --json, report -o and
#      compare --content over the same images (minutes at 500,000 files);
#   4. makes the report of two 50,000-file views and measures it in headless
#      chromium (bench/report_bench.mjs): its size, the time to make it, the
#      time until it is interactive and how fast each filter answers;
#   5. counts per call the user-space instructions (callgrind), the system
#      calls (strace) and the heap allocations (a counting allocator).
# Arguments go to the benchmark binary (e.g. --benchmark_repetitions=50).
# VELTOCUST_BENCH_SKIP_COUNTS=1 skips the counting (step 5).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh libbenchmark-dev libxdg-basedir-dev valgrind strace time

build=build/bench
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELTOCUST_BUILD_BENCH=ON \
  -DVELTOCUST_BUILD_TESTS=ON -DVELTOCUST_BUILD_TOOLS=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target veltocust_bench veltocust_call_probe veltocust_call_probe_plain \
  veltocust_lint_bench veltocust_delta_bench veltocust_whole_device_bench veltocust_floor veltocust_least_floor veltocust_sandbox_steps_bench \
  veltocust_tool >/dev/null

# A small, fixed environment, like a native process on a device: getenv's
# cost depends on it, in the library and in the floor alike.
small_env=(env -i PATH=/usr/bin:/bin HOME=/data LANG=C.UTF-8)
root=(tests/harness/device-root.sh --ro-bind . --bind "$build" --)
in_root=("${small_env[@]}" "${root[@]}")

echo "== machine"
echo "nproc: $(nproc)"
echo "cpu: $(grep -m1 -E '^(model name|Hardware|CPU part)' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
echo "kernel: $(uname -sr)"
echo
echo "== timing (medians of interleaved repetitions)"
"${in_root[@]}" "$build/bench/veltocust_bench" --benchmark_color=false "$@" |
  sed -n '/^Medians of real time/,$p'

echo
echo "== veltocust lint over an image (wall time of the whole run, sandbox included)"
"$build/bench/veltocust_lint_bench" "$build/tools/veltocust" "$PWD/$build/lint-images"
rm -rf "$build/lint-images"

echo
echo "== veltocust delta over an image, against find -type f over the same files"
"$build/bench/veltocust_delta_bench" "$build/tools/veltocust" "$PWD/$build/delta-images"
rm -rf "$build/delta-images"

# Peak memory (the largest resident set of the tool and its sandboxed
# children, from wait4) and wall time of one run.
peak() {  # label command...
  local label=$1 stats
  shift
  # delta's exit status 1 (nothing listed) is an answer too.
  /usr/bin/time -o "$build/peak.out" -f '%M %e' "$@" >/dev/null 2>&1 || true
  stats=$(tail -n 1 "$build/peak.out")
  printf '| %-40s | %8.0f MB | %7s s |\n' "$label" "$(echo "${stats% *}" | awk '{print $1 / 1024}')" "${stats#* }"
}

echo
echo "== veltocust delta where several slots name one folder of 200,000 files (peak memory, wall time)"
echo
image="$PWD/$build/duplicate-image"
rm -rf "$image"
mkdir -p "$image/layer/etc" "$image/data/cota/cota_cfg"
(cd "$image/layer/etc" && seq -f 'f%.0f.xml' 1 200000 | xargs touch)
printf '| %-40s | %11s | %9s |\n' "policy and command" "peak memory" "wall time"
printf '|%s|%s|%s|\n' "------------------------------------------" "-------------" "-----------"
for slots in 1 32; do
  policy=$(for ((k = 0; k < slots; k++)); do printf '/layer:'; done)
  printf '%s' "${policy%:}" >"$image/data/cota/cota_cfg/cust_policy_dirs.cfg"
  peak "$slots slot(s) over /layer: delta" "$build/tools/veltocust" --root "$image" delta
  peak "$slots slot(s) over /layer: delta --json" "$build/tools/veltocust" --root "$image" --json delta
done
rm -rf "$image" "$build/peak.out"

echo
echo "== whole-device and one-path commands under --root, against their floors (medians of interleaved runs)"
echo "   floor: the same work in the tool's own sandbox; least: in the least sandbox the job needs"
"$build/bench/veltocust_whole_device_bench" "$build/tools/veltocust" "$build/bench/veltocust_floor" \
  "$PWD/$build/device-images" --least "$build/bench/veltocust_least_floor" \
  --files "${VELTOCUST_BENCH_FILES:-5000,50000,500000}" ${VELTOCUST_BENCH_PAGES:+--pages}
rm -rf "$build/device-images"

echo
echo "== where a one-path question's time goes: the least floor with the steps of the tool's sandbox added"
"$build/bench/veltocust_sandbox_steps_bench" "$build/tools/veltocust" "$build/bench/veltocust_floor" \
  "$build/bench/veltocust_least_floor" "$PWD/$build/device-images" --rounds 301
rm -rf "$build/device-images"

echo
echo "== a first question about one path of a 1 GiB ext4 image: read in part, against extracting it"
bench/partial_image.sh "$build"

echo
echo "== the first question about one path of each image kind, against its one-command floor"
bench/first_question.sh "$build"

echo
echo "== the names of every folder of a 250,000-file image, walked before anything is written from it"
bench/image_names.sh "$build"

echo
echo "== veltocust report of a 50,000-file view, in headless chromium"
if [ -x /usr/bin/chromium ] && command -v node >/dev/null 2>&1; then
  scripts/install-browser-deps.sh
  node bench/report_bench.mjs "$build/tools/veltocust" "$PWD/$build/report-images"
  rm -rf "$build/report-images"
else
  echo "skipped: chromium or node is not installed (scripts/install-deps.sh installs them)"
fi

[ "${VELTOCUST_BENCH_SKIP_COUNTS:-}" = 1 ] && exit 0

probe="$build/tests/perf/veltocust_call_probe"
plain="$build/tests/perf/veltocust_call_probe_plain"
scenarios=(get_one_cfg_file get_cfg_files get_cfg_dir_list env_1_dir env_32_dirs cota_policy_file
  recovery_policy_file get_download_cfg_file)
calls=1000
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# Instructions per call between the entry and the return of the probe's
# call loop. glibc clears a 4096-byte block with "rep stosb", which callgrind
# counts once per byte; the second figure makes glibc take its vector loop
# instead (GLIBC_TUNABLES), which is the count an Arm core runs.
instructions() {  # scenario variant [env...]
  local scenario=$1 variant=$2
  shift 2
  "${small_env[@]}" "$@" "${root[@]}" valgrind --tool=callgrind --toggle-collect=veltocust_probe_calls \
    --callgrind-out-file=/dev/null "$plain" "$scenario" "$variant" "$calls" 2>"$out/cg" >/dev/null
  local total
  total=$(sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$out/cg")
  echo $(( (total + calls / 2) / calls ))
}

# System calls between the two marks of one call.
syscalls() {  # scenario variant
  "${in_root[@]}" strace -qq -o "$PWD/$build/strace.out" "$probe" "$1" "$2" 1 >/dev/null
  sed -n '\#/run/veltocust-probe/begin#,\#/run/veltocust-probe/end#p' "$build/strace.out" | sed '1d;$d' | wc -l
}

allocations() {  # scenario variant
  "${in_root[@]}" "$probe" "$1" "$2" 1 | sed -n 's/^allocations //p'
}

echo
echo "== counts per call (instructions: callgrind; system calls: strace; allocations: counting malloc)"
echo
printf '| %-22s | %-7s | %12s | %12s | %9s | %11s |\n' case variant "instr (rep)" "instr (vec)" syscalls allocations
printf '|%s|%s|%s|%s|%s|%s|\n' "------------------------" "---------" "--------------" "--------------" \
  "-----------" "-------------"
for scenario in "${scenarios[@]}"; do
  variants=(library floor)
  # The scenarios with a mandated floor (tests/perf/scenarios.h).
  case $scenario in get_one_cfg_file | get_cfg_dir_list) variants+=(mandated) ;; esac
  for variant in "${variants[@]}"; do
    rep=$(instructions "$scenario" "$variant")
    vec=$(instructions "$scenario" "$variant" GLIBC_TUNABLES=glibc.cpu.x86_rep_stosb_threshold=0x1000000)
    sys=$(syscalls "$scenario" "$variant")
    if [ "$variant" = library ]; then alloc=$(allocations "$scenario" "$variant"); else alloc=-; fi
    printf '| %-22s | %-7s | %12s | %12s | %9s | %11s |\n' "$scenario" "$variant" "$rep" "$vec" "$sys" "$alloc"
  done
done
rm -f "$build/strace.out"

# Where the instructions of one lookup go, by what they are for (glibc's
# vector memset, as on an Arm core).
echo
echo "== where the instructions of get_one_cfg_file go (callgrind, per call)"
echo
"${small_env[@]}" GLIBC_TUNABLES=glibc.cpu.x86_rep_stosb_threshold=0x1000000 "${root[@]}" \
  valgrind --tool=callgrind --toggle-collect=veltocust_probe_calls --callgrind-out-file="$PWD/$build/profile.out" \
  "$plain" get_one_cfg_file library "$calls" >/dev/null 2>&1
callgrind_annotate --auto=no --inclusive=no --threshold=100 "$build/profile.out" 2>/dev/null |
  awk -v calls="$calls" '
    /^ *[0-9,]+ +\(/ && !/PROGRAM TOTALS/ {
      ir = $1; gsub(",", "", ir); name = $0
      if (name ~ /liblog|errno-loc/) what = "the log lines (liblog, each dropped by its priority)"
      else if (name ~ /malloc\.c|arena\.c/) what = "heap: malloc and free of the three blocks"
      else if (name ~ /memset/) what = "clearing: list block, 4096-byte scratch, 512-byte recovery buffer"
      else if (name ~ /getenv|strncmp/) what = "getenv (the floor does it too)"
      else if (name ~ /open64|access\.c|close|lseek|read\.c/) what = "system call wrappers (the floor too)"
      else if (name ~ /strchr|memchr/) what = "splitting a policy shorter than 16 bytes at : (memchr)"
      else if (name ~ /snprintf_s|strnlen|memmove/) what = "composing the candidate (snprintf_s)"
      else if (name ~ /strlen|strdup/) what = "measuring and copying the policy (strlen, strdup)"
      # Header code inlined into the library counts as the library'"'"'s.
      else if (name ~ /libveltocust|veltocust::|src\/|^ *[0-9,]+ +\([^)]*\) +\/usr\/include\//) what = "the rest of the library'"'"'s own code"
      else if (name ~ /tests\/perf/) what = "the probe'"'"'s call loop"
      else what = "other"
      sum[what] += ir; total += ir
    }
    END {
      printf "| %-66s | %8s |\n", "what", "instr"
      printf "|%s|%s|\n", "--------------------------------------------------------------------", "----------"
      n = 0
      for (w in sum) order[++n] = w
      for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (sum[order[j]] > sum[order[i]]) { t = order[i]; order[i] = order[j]; order[j] = t }
      for (i = 1; i <= n; i++) printf "| %-66s | %8.0f |\n", order[i], sum[order[i]] / calls
      printf "| %-66s | %8.0f |\n", "total", total / calls
    }'
rm -f "$build/profile.out"
