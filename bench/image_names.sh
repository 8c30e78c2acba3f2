#!/usr/bin/env bash
# What reading the names of every folder of an image costs before anything
# is written from it: the first question about one path of an ext4 image of
# 250,000 files (500 folders of 500) made with mke2fs -d, read in part (the
# names walk, then the entries the question needs), and the first
# whole-device question (delta) of that image and of the same tree as
# EROFS, each from an empty cache. (docs/benchmarks.md gives the same
# question of a build without the walk beside it.)
#
#   bench/image_names.sh [BUILD_DIR]    (default build/default; the tool must be built)
set -euo pipefail
cd "$(dirname "$0")/.."
tool=$(realpath "${1:-build/default}")/tools/veltocust
[ -x "$tool" ] || { echo "image_names: build the tool first ($tool)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
vendor=$work/vendor
mkdir -p "$vendor/etc/xml"
printf '<feature/>\n' >"$vendor/etc/xml/a.xml"
for folder in $(seq -w 500); do
  mkdir "$vendor/etc/d$folder"
  (cd "$vendor/etc/d$folder" && touch $(seq -f 'f%03g.xml' 500))
done
mke2fs -q -t ext4 -N 300000 -d "$vendor" "$work/vendor.img" 1200M >/dev/null
mkfs.erofs --quiet "$work/vendor.erofs" "$vendor" >/dev/null
export VELTOCUST_IMAGE_MAX_FILES=${VELTOCUST_IMAGE_MAX_FILES:-300000}

seconds() {  # prints the seconds one run of the tool takes, from an empty cache
  local start end
  rm -rf "$work/cache"
  start=$(date +%s%N)
  XDG_CACHE_HOME=$work/cache "$tool" "$@" >/dev/null 2>&1 || [ $? = 1 ] || [ $? = 2 ]
  end=$(date +%s%N)
  awk -v ns=$((end - start)) 'BEGIN { printf "%.4f\n", ns / 1e9 }'
}
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
times() {  # runs count -- args...
  local runs=$1
  shift
  for ((i = 0; i < runs; i++)); do seconds "$@"; done | median
}

find_part=$(times 7 --image "/vendor=$work/vendor.img" find xml/a.xml)
delta_ext4=$(times 3 --image "/vendor=$work/vendor.img" delta)
delta_erofs=$(times 3 --image "/vendor=$work/vendor.erofs" delta)

echo "images: $(find "$vendor" | wc -l) entries; ext4 $(du -h --apparent-size "$work/vendor.img" | cut -f1), EROFS $(du -h --apparent-size "$work/vendor.erofs" | cut -f1)"
printf '| first question | seconds |\n|---|---|\n'
printf '| find, ext4 read in part: every name walked, then the path (median of 7) | %.3f |\n' "$find_part"
printf '| delta, ext4 extracted, every name walked first (median of 3) | %.3f |\n' "$delta_ext4"
printf '| delta, EROFS extracted, every name walked first (median of 3) | %.3f |\n' "$delta_erofs"
