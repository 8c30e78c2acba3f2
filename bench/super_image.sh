#!/usr/bin/env bash
# The cost of --image FILE for a super image: a 4 GiB sparse super image
# (A/B) whose three ext4 partitions of slot a hold about 20,000 files,
# sized so that everything the tool writes of it fits in the write budget
# every image has (four times the image file and 1 GiB more: the
# partitions split out, then their files extracted). Timed, round by
# round, interleaved and pinned to cores:
#   - the first question about one path, from an empty cache (the sparse
#     chunks and the metadata read, the partitions of the slot split once
#     into the cache, then read in part);
#   - that question again (the split kept; read in part again);
#   - the first whole-device question (delta), from an empty cache (split,
#     then each partition extracted);
#   - the one-path question after it (from the cache);
# beside the same done by hand: `7zz x` of the sparse super image, then
# each partition extracted with debugfs's rdump, and for one path `7zz x`
# of the vendor partition alone, then `debugfs stat`.
# Every run of the tool must answer: a refusal is never timed.
#
#   bench/super_image.sh [BUILD_DIR] [ROUNDS]
#     (default build/default and 5; the tool and the tests must be built;
#      BENCH_CORES picks the cores, default 0-2)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build/default}")
rounds=${2:-5}
tool=$build/tools/veltocust
make_super=$build/tests/tool/veltocust_make_super
for program in "$tool" "$make_super"; do
  [ -x "$program" ] || { echo "super_image: build the tool and the tests first ($program)" >&2; exit 1; }
done
for program in 7zz debugfs mke2fs img2simg taskset; do
  command -v "$program" >/dev/null || { echo "super_image: needs $program (scripts/install-deps.sh)" >&2; exit 1; }
done
pin=(taskset -c "${BENCH_CORES:-0-2}")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# system-as-root: the system partition holds /system; vendor and product
# their own trees. Small XML files, and some large blobs so the images
# carry real data.
mkdir -p "$work/system/system/etc/permissions" "$work/system/system/global/xml" "$work/system/vendor" \
  "$work/system/product" "$work/vendor/etc/xml" "$work/vendor/firmware" "$work/product/etc/xml"
for i in $(seq 6000); do printf '<permission id="%d"/>\n' "$i" >"$work/system/system/etc/permissions/p_$i.xml"; done
for i in $(seq 4000); do printf '<feature id="%d"/>\n' "$i" >"$work/system/system/global/xml/feature_$i.xml"; done
for i in $(seq 7000); do printf '<feature id="%d"/>\n' "$i" >"$work/vendor/etc/xml/feature_$i.xml"; done
for i in $(seq 3000); do printf '<app id="%d"/>\n' "$i" >"$work/product/etc/xml/app_$i.xml"; done
for i in $(seq 12); do head -c 16M /dev/urandom >"$work/vendor/firmware/blob_$i.bin"; done
# 1.3 GiB of partitions: with their files extracted, within the budget of
# the 4 GiB super image's sparse file.
mke2fs -q -t ext4 -N 16384 -d "$work/system" "$work/system.img" 600M
mke2fs -q -t ext4 -N 16384 -d "$work/vendor" "$work/vendor.img" 500M
mke2fs -q -t ext4 -N 8192 -d "$work/product" "$work/product.img" 200M
"$make_super" "$work/super.raw" 2 $((4 << 30)) system_a="$work/system.img" system_b= \
  vendor_a="$work/vendor.img" vendor_b= product_a="$work/product.img" product_b=
img2simg "$work/super.raw" "$work/super.img"
rm -f "$work/super.raw" "$work/system.img" "$work/vendor.img" "$work/product.img"
files=$(find "$work/system" "$work/vendor" "$work/product" -type f | wc -l)
rm -rf "$work/system" "$work/vendor" "$work/product"
cache=$work/cache
path=/etc/xml/feature_1000.xml

now() { date +%s%N; }
# Runs the tool once (the cache emptied first when FRESH is set), wants
# its answer (find names the file; delta succeeds); prints nanoseconds.
tool_ns() {
  [ -z "${FRESH:-}" ] || rm -rf "$cache"
  local start status=0
  start=$(now)
  XDG_CACHE_HOME=$cache "${pin[@]}" "$tool" --image "$work/super.img" "$@" >"$work/said" 2>"$work/err" || status=$?
  local end
  end=$(now)
  if [ "$1" = find ]; then
    grep -q feature_1000.xml "$work/said" || { echo "super_image: no answer from $*: $(cat "$work/err")" >&2; exit 1; }
  elif [ "$status" != 0 ]; then
    echo "super_image: $* failed ($status): $(cat "$work/err")" >&2
    exit 1
  fi
  echo $((end - start))
}
# Runs a shell function pinned; prints nanoseconds.
hand_ns() {
  rm -rf "$work/hand" && mkdir -p "$work/hand/out"
  local start
  start=$(now)
  "${pin[@]}" bash -c "$1" >/dev/null 2>&1 || { echo "super_image: $1 failed" >&2; exit 1; }
  echo $(($(now) - start))
}
unpack_only="7zz x -o'$work/hand' '$work/super.img'"
by_hand="$unpack_only && for part in system_a vendor_a product_a; do
  mkdir '$work/hand/out/'\$part && debugfs -R \"rdump / $work/hand/out/\$part\" '$work/hand/'\$part.* || exit 1; done"
one_path="7zz x -o'$work/hand' '$work/super.img' 'vendor_a*' && debugfs -R 'stat $path' '$work/hand/'vendor_a.* | grep -q '^Inode:'"
sync

declare -A times
rows=(first again delta cached unpack hand one)
for ((round = 0; round < rounds; round++)); do
  times[first]+="$(FRESH=1 tool_ns find xml/feature_1000.xml) "
  times[again]+="$(tool_ns find xml/feature_1000.xml) "
  times[delta]+="$(FRESH=1 tool_ns delta) "
  times[cached]+="$(tool_ns find xml/feature_1000.xml) "
  times[unpack]+="$(hand_ns "$unpack_only") "
  times[hand]+="$(hand_ns "$by_hand") "
  times[one]+="$(hand_ns "$one_path") "
done

# The median, and the least and most, in seconds.
spread() {
  tr ' ' '\n' | grep . | sort -n |
    awk '{a[NR]=$1} END {printf "%.3f (%.3f to %.3f)", a[int((NR+1)/2)] / 1e9, a[1] / 1e9, a[NR] / 1e9}'
}
declare -A words=(
  [first]="first find of one path, --image super.img (metadata read, the slot's partitions split once into the cache, read in part)"
  [again]="the same find again (read in part from the split)"
  [delta]="first delta, --image super.img (split, each partition extracted into the cache)"
  [cached]="find after the delta (from the cache)"
  [unpack]="by hand: 7zz x super.img alone"
  [hand]="by hand: 7zz x super.img, then debugfs rdump of each partition"
  [one]="by hand, one path: 7zz x of vendor_a alone, then debugfs stat"
)
echo "image: $(du -h --apparent-size "$work/super.img" | cut -f1) sparse super image ($(du -h "$work/super.img" | cut -f1) on disk), 4 GiB raw, $files files in 3 ext4 partitions of 1.3 GiB; medians of $rounds interleaved rounds, pinned to cores ${BENCH_CORES:-0-2}"
printf '| question | seconds, median (least to most) |\n|---|---|\n'
for row in "${rows[@]}"; do
  printf '| %s | %s |\n' "${words[$row]}" "$(echo "${times[$row]}" | spread)"
done
