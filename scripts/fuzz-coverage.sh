#!/usr/bin/env bash
# How much of the library and of the tool's walk the fuzz targets reach.
# Builds them with clang's -fprofile-instr-generate -fcoverage-mapping
# (build/fuzz-coverage, without sanitizers), runs each inside the fake
# device root over its committed corpus (fuzzing it SECONDS first when
# given, which covers every input the fuzzer ran), and prints a table of
# lines, functions and branches covered for each file of src/ and of the
# tool's walk (tools/layers/walk.cpp, classify.cpp, entry_kind.cpp), its
# super image reader (tools/view/super_image.cpp), its reader of EROFS
# folders (tools/view/erofs_names.cpp, erofs_format.cpp), its reader of
# EROFS images in part (tools/view/erofs_reader.cpp) and its reading of debugfs's
# answers (tools/view/debugfs_protocol.cpp): all
# targets together, then each target over every file of those it links,
# a file it never reaches with zeros. The table is for reading; nothing in
# it gates anything.
#
#   scripts/fuzz-coverage.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-0}
build=build/fuzz-coverage
llvm_bin=$(dirname "$(readlink -f "$(command -v clang++)")")
profdata=$llvm_bin/llvm-profdata
cov=$llvm_bin/llvm-cov
[ -x "$profdata" ] || profdata=llvm-profdata
[ -x "$cov" ] || cov=llvm-cov

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DVELTOCUST_BUILD_FUZZERS=ON -DVELTOCUST_FUZZ_COVERAGE=ON -DVELTOCUST_BUILD_TESTS=OFF \
  -DVELTOCUST_BUILD_TOOLS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null

targets=()
for program in "$build"/fuzz/*_fuzzer; do
  name=$(basename "$program")
  targets+=("${name%_fuzzer}")
done
rm -rf "$build/profiles" "$build/grown"
mkdir -p "$build/profiles"
sources=(src tools/layers/walk.cpp tools/layers/classify.cpp tools/layers/entry_kind.cpp tools/view/super_image.cpp
  tools/view/erofs_names.cpp tools/view/erofs_format.cpp tools/view/erofs_reader.cpp tools/view/debugfs_protocol.cpp)

for target in "${targets[@]}"; do
  mkdir -p "$build/grown/$target"
  # -runs=0: every input of the corpus once, then stop.
  limit=(-runs=0)
  [ "$seconds" -gt 0 ] && limit=(-max_total_time="$seconds")
  # As fuzz/run.sh: an EROFS image with a compressed file takes three blocks.
  max_len=4200
  [ "$target" = erofs_reader ] && max_len=20000
  LLVM_PROFILE_FILE="$PWD/$build/profiles/$target-%p.profraw" \
    tests/harness/device-root.sh --ro-bind . --bind "$build" -- \
    "$build/fuzz/${target}_fuzzer" "${limit[@]}" -timeout=10 -rss_limit_mb=2048 -max_len="$max_len" \
    "$build/grown/$target" "fuzz/corpus/$target" >"$build/$target.log" 2>&1 ||
    { echo "fuzz-coverage: $target failed; the end of $build/$target.log:" >&2; tail -n 20 "$build/$target.log" >&2; exit 1; }
  "$profdata" merge -sparse "$build/profiles/$target"-*.profraw -o "$build/profiles/$target.profdata"
done
"$profdata" merge -sparse "$build/profiles"/*.profdata -o "$build/profiles/all.profdata"

# llvm-cov's report, cut to: file, lines, functions, branches (covered of all).
table() {  # title profile binary...
  local title=$1 profile=$2
  shift 2
  local objects=("$1")
  shift
  for binary in "$@"; do objects+=(-object "$binary"); done
  echo
  echo "== $title"
  # Header code inlined into several targets differs between them, which
  # llvm-cov warns of when it merges them.
  "$cov" report -instr-profile "$profile" -show-branch-summary "${objects[@]}" "${sources[@]}" \
    2> >(grep -v "mismatched data" >&2) |
    awk -v root="$PWD/" '
      function cell(total, missed) {
        if (total == 0) return sprintf("%16s", "-")
        return sprintf("%5d/%-5d %4.0f%%", total - missed, total, 100 * (total - missed) / total)
      }
      BEGIN { printf "| %-34s | %-16s | %-16s | %-16s |\n", "file", "lines", "functions", "branches"
              printf "|%s|%s|%s|%s|\n", "------------------------------------", "------------------", "------------------", "------------------" }
      /^-+$/ || /^Filename/ || NF < 13 { next }
      {
        name = $1; sub(root, "", name)
        # Over src/ alone, llvm-cov names the files from src/ on.
        if (name !~ /^(src|tools)\//) name = "src/" name
        if ($1 == "TOTAL") name = "all of them"
        else if ($8 == 0) next
        printf "| %-34s | %s | %s | %s |\n", name, cell($8, $9), cell($5, $6), cell($11, $12)
      }'
}

binaries=()
for target in "${targets[@]}"; do binaries+=("$build/fuzz/${target}_fuzzer"); done
how="the committed corpora replayed"
[ "$seconds" -gt 0 ] && how="${seconds} s of fuzzing from the committed corpora"
table "every target, $how" "$build/profiles/all.profdata" "${binaries[@]}"
for target in "${targets[@]}"; do
  table "$target, $how (every file it links)" "$build/profiles/$target.profdata" "$build/fuzz/${target}_fuzzer"
done
