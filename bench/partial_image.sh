#!/usr/bin/env bash
# The first question about one path of a 1 GiB ext4 image made with
# mke2fs -d, read in part (only the entries the question needs, with
# debugfs in its sandbox), alone and with --root of an empty folder,
# against the first whole-device question (delta), which extracts the whole
# image first, and a question answered from the cache. Each first question
# starts from an empty cache.
#
#   bench/partial_image.sh [BUILD_DIR]    (default build/default; the tool must be built)
set -euo pipefail
cd "$(dirname "$0")/.."
tool=$(realpath "${1:-build/default}")/tools/veltocust
[ -x "$tool" ] || { echo "partial_image: build the tool first ($tool)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
vendor=$work/vendor
mkdir -p "$vendor/etc/xml" "$vendor/etc/apn" "$vendor/firmware" "$work/empty"
for i in $(seq 5000); do printf '<feature id="%d"/>\n' "$i" >"$vendor/etc/xml/feature_$i.xml"; done
printf '<apns/>\n' >"$vendor/etc/apn/apns-conf.xml"
printf 'version=1.0.0\n' >"$vendor/etc/apn/version.txt"
for i in $(seq 9); do head -c 100M /dev/urandom >"$vendor/firmware/blob_$i.bin"; done
mke2fs -q -t ext4 -d "$vendor" "$work/vendor.img" 1G >/dev/null
image="--image=/vendor=$work/vendor.img"

seconds() {  # prints the seconds one run of the tool takes, from an empty cache unless KEEP is set
  local start end
  [ -n "${KEEP:-}" ] || rm -rf "$work/cache"
  start=$(date +%s%N)
  XDG_CACHE_HOME=$work/cache "$tool" "$@" >/dev/null || [ $? = 1 ]
  end=$(date +%s%N)
  awk -v ns=$((end - start)) 'BEGIN { printf "%.4f\n", ns / 1e9 }'
}
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
times() {  # runs count -- args...
  local runs=$1
  shift
  for ((i = 0; i < runs; i++)); do seconds "$@"; done | median
}

find_part=$(times 7 "$image" find xml/feature_1000.xml)
explain_part=$(times 7 "$image" explain xml/feature_1000.xml)
download_part=$(times 7 "$image" download apn apn/apns-conf.xml)
find_root=$(times 7 --root "$work/empty" "$image" find xml/feature_1000.xml)
delta_full=$(times 3 "$image" delta)
seconds "$image" delta >/dev/null  # fills the cache
find_cached=$(KEEP=1 times 7 "$image" find xml/feature_1000.xml)

echo "image: $(du -h --apparent-size "$work/vendor.img" | cut -f1) ext4, $(find "$vendor" -type f | wc -l) files"
printf '| first question | seconds |\n|---|---|\n'
printf '| find, --image read in part (median of 7) | %.3f |\n' "$find_part"
printf '| explain, --image read in part (median of 7) | %.3f |\n' "$explain_part"
printf '| download, --image read in part (median of 7) | %.3f |\n' "$download_part"
printf '| find, --root of an empty folder and --image read in part (median of 7) | %.3f |\n' "$find_root"
printf '| delta, the whole image extracted first (median of 3) | %.3f |\n' "$delta_full"
printf '| find, from the cache (median of 7) | %.3f |\n' "$find_cached"
