#!/usr/bin/env bash
# The first one-path question (find) on each kind of image, from an empty
# cache, against the least a user could do by hand for the same answer
# (its one-command floor), interleaved round by round and pinned to three
# cores; then the same question asked again (the cache as the first left
# it: a sparse image's raw copy or split, and the memo of the reading in
# part), and `cat` of the same path asked again, each against that
# question on the folder the image was made of.
#
# The vendor partition is built as a device's is: six 128 MiB blobs, 3,000
# libraries of 64 KiB and 17,000 small XML files (about 980 MiB), in a
# 1.2 GiB ext4 image; the super image holds a small system and that vendor
# (A/B, the _b partitions empty). Floors:
#   raw ext4        debugfs -R 'stat PATH' vendor.img
#   sparse ext4     simg2img vendor.sparse raw.img, then debugfs stat
#   super, raw      debugfs -R 'stat PATH' 'super.img?offset=N', in place
#   super, sparse   simg2img super.sparse super.raw, then debugfs at the offset
#   EROFS           dump.erofs --path=PATH vendor.erofs
#   sparse EROFS    simg2img vendor.erofs.sparse raw.img, then dump.erofs --path
#   super of EROFS  dump.erofs --path=PATH vendor.erofs: erofs-utils 1.5
#                   reads no image at an offset, so the floor reads the
#                   partition's own bytes, which the super image holds
#
#   bench/first_question.sh [BUILD_DIR] [ROUNDS]
#     (default build/default and 7; the tool and the tests must be built;
#      BENCH_CORES picks the cores, default 0-2; BEFORE=DIR, the build of
#      an earlier tool, times its first question too, in the same rounds)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build/default}")
rounds=${2:-7}
tool=$build/tools/veltocust
before=${BEFORE:+$(realpath "$BEFORE")/tools/veltocust}
make_super=$build/tests/tool/veltocust_make_super
for program in "$tool" "$make_super" ${before:+"$before"}; do
  [ -x "$program" ] || { echo "first_question: build the tool and the tests first ($program)" >&2; exit 1; }
done
for program in debugfs mke2fs img2simg simg2img mkfs.erofs dump.erofs taskset; do
  command -v "$program" >/dev/null || { echo "first_question: needs $program (scripts/install-deps.sh)" >&2; exit 1; }
done
pin=(taskset -c "${BENCH_CORES:-0-2}")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
vendor=$work/vendor
mkdir -p "$vendor/etc/xml" "$vendor/lib64" "$vendor/firmware" "$work/system/system/etc/xml"
for i in $(seq 17000); do printf '<feature id="%d"/>\n' "$i" >"$vendor/etc/xml/feature_$i.xml"; done
head -c 64K /dev/urandom >"$work/lib"
for i in $(seq 3000); do cp "$work/lib" "$vendor/lib64/lib_$i.so"; done
for i in $(seq 6); do head -c 128M /dev/urandom >"$vendor/firmware/blob_$i.bin"; done
printf '<feature id="system"/>\n' >"$work/system/system/etc/xml/system.xml"
mke2fs -q -t ext4 -N 32768 -d "$vendor" "$work/vendor.img" 1200M
mke2fs -q -t ext4 -d "$work/system" "$work/system.img" 8M
img2simg "$work/vendor.img" "$work/vendor.sparse"
mkfs.erofs --quiet "$work/vendor.erofs" "$vendor"
img2simg "$work/vendor.erofs" "$work/vendor.erofs.sparse"
"$make_super" "$work/super.img" 2 $((1300 << 20)) system_a="$work/system.img" system_b= \
  vendor_a="$work/vendor.img" vendor_b=
img2simg "$work/super.img" "$work/super.sparse"
"$make_super" "$work/super-erofs.img" 2 $((1300 << 20)) system_a="$work/system.img" system_b= \
  vendor_a="$work/vendor.erofs" vendor_b=
# The vendor partition's offset: the maker lays the partitions from 1 MiB
# on, each rounded up to 4096 bytes.
offset=$(((1 << 20) + ($(stat -c %s "$work/system.img") + 4095) / 4096 * 4096))
path=/etc/xml/feature_1000.xml
debugfs -R "stat $path" "$work/super.img?offset=$offset" 2>/dev/null | grep -q '^Inode:' ||
  { echo "first_question: no vendor partition at $offset of the super image" >&2; exit 1; }

now() { date +%s%N; }
# Runs the tool once, from an empty cache unless KEEP is set; prints nanoseconds.
tool_ns() {
  [ -n "${KEEP:-}" ] || rm -rf "$work/cache"
  local start
  start=$(now)
  XDG_CACHE_HOME=$work/cache "${pin[@]}" "${TOOL:-$tool}" "$@" >"$work/said" 2>/dev/null || [ $? = 1 ]
  grep -q feature_1000.xml "$work/said" || { echo "first_question: no answer from $*" >&2; exit 1; }
  echo $(($(now) - start))
}
# Runs a shell command once; prints nanoseconds.
floor_ns() {
  rm -f "$work/raw.img" "$work/super.raw"
  local start
  start=$(now)
  "${pin[@]}" bash -c "$1" >/dev/null 2>&1
  echo $(($(now) - start))
}

declare -A tool_args floor_command
kinds=("raw ext4" "sparse ext4" "EROFS" "sparse EROFS" "super, raw (A/B)" "super, sparse (A/B)" "super of EROFS, raw (A/B)")
tool_args["raw ext4"]="--image=/vendor=$work/vendor.img"
tool_args["sparse ext4"]="--image=/vendor=$work/vendor.sparse"
tool_args["EROFS"]="--image=/vendor=$work/vendor.erofs"
tool_args["sparse EROFS"]="--image=/vendor=$work/vendor.erofs.sparse"
tool_args["super, raw (A/B)"]="--image=$work/super.img"
tool_args["super, sparse (A/B)"]="--image=$work/super.sparse"
tool_args["super of EROFS, raw (A/B)"]="--image=$work/super-erofs.img"
floor_command["raw ext4"]="debugfs -R 'stat $path' $work/vendor.img"
floor_command["sparse ext4"]="simg2img $work/vendor.sparse $work/raw.img && debugfs -R 'stat $path' $work/raw.img"
floor_command["EROFS"]="dump.erofs --path=$path $work/vendor.erofs"
floor_command["sparse EROFS"]="simg2img $work/vendor.erofs.sparse $work/raw.img && dump.erofs --path=$path $work/raw.img"
floor_command["super of EROFS, raw (A/B)"]="dump.erofs --path=$path $work/vendor.erofs"
floor_command["super, raw (A/B)"]="debugfs -R 'stat $path' '$work/super.img?offset=$offset'"
floor_command["super, sparse (A/B)"]="simg2img $work/super.sparse $work/super.raw && debugfs -R 'stat $path' '$work/super.raw?offset=$offset'"

declare -A first floor again again_cat earlier
folder=""
folder_cat=""
for ((round = 0; round < rounds; round++)); do
  for kind in "${kinds[@]}"; do
    first[$kind]+="$(tool_ns "${tool_args[$kind]}" find xml/feature_1000.xml) "
    [ -z "$before" ] || earlier[$kind]+="$(TOOL=$before tool_ns "${tool_args[$kind]}" find xml/feature_1000.xml) "
    floor[$kind]+="$(floor_ns "${floor_command[$kind]}") "
    # Asked again, the cache as the first question left it; then cat,
    # whose file's bytes the memo holds once a cat has read them.
    again[$kind]+="$(KEEP=1 tool_ns "${tool_args[$kind]}" find xml/feature_1000.xml) "
    KEEP=1 tool_ns "${tool_args[$kind]}" cat xml/feature_1000.xml >/dev/null
    again_cat[$kind]+="$(KEEP=1 tool_ns "${tool_args[$kind]}" cat xml/feature_1000.xml) "
  done
  folder+="$(tool_ns "--map=/vendor=$vendor" find xml/feature_1000.xml) "
  folder_cat+="$(tool_ns "--map=/vendor=$vendor" cat xml/feature_1000.xml) "
done

median_ms() { tr ' ' '\n' | grep . | sort -n | awk '{a[NR]=$1} END {printf "%.1f", a[int((NR+1)/2)] / 1e6}'; }
folder_ms=$(echo "$folder" | median_ms)
folder_cat_ms=$(echo "$folder_cat" | median_ms)
echo "vendor: $(find "$vendor" -type f | wc -l) files, $(du -sh --apparent-size "$vendor" | cut -f1); medians of $rounds interleaved rounds, pinned to cores ${BENCH_CORES:-0-2}"
printf '| first find of one path |%s tool, ms | floor, ms | ratio | asked again, ms | again / folder (%s ms) | cat again, ms | cat again / folder (%s ms) |\n' \
  "${before:+ before, ms |}" "$folder_ms" "$folder_cat_ms"
printf '|---|%s---|---|---|---|---|---|---|\n' "${before:+---|}"
for kind in "${kinds[@]}"; do
  tool_ms=$(echo "${first[$kind]}" | median_ms)
  floor_ms=$(echo "${floor[$kind]}" | median_ms)
  again_ms=$(echo "${again[$kind]}" | median_ms)
  cat_ms=$(echo "${again_cat[$kind]}" | median_ms)
  earlier_ms=${before:+ $(echo "${earlier[$kind]}" | median_ms) |}
  awk -v k="$kind" -v b="$earlier_ms" -v t="$tool_ms" -v f="$floor_ms" -v a="$again_ms" -v d="$folder_ms" -v c="$cat_ms" \
    -v e="$folder_cat_ms" \
    'BEGIN { printf "| %s |%s %.1f | %.1f | %.2f | %.1f | %.2f | %.1f | %.2f |\n", k, b, t, f, t / f, a, a / d, c, c / e }'
done
