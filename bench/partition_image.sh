#!/usr/bin/env bash
# The cost of --image: the first question about a 200 MiB ext4 partition
# image, about one path (read in part) and about the whole device
# (identified and extracted into the cache in sandboxes of their own), and
# a repeated one (found in the cache), against the same question with
# --map of the folder the image was made from.
#
#   bench/partition_image.sh [BUILD_DIR]    (default build/default; the tool must be built)
set -euo pipefail
cd "$(dirname "$0")/.."
tool=$(realpath "${1:-build/default}")/tools/veltocust
[ -x "$tool" ] || { echo "partition_image: build the tool first ($tool)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
device=$work/device
vendor=$work/vendor
mkdir -p "$device/data/cota/cota_cfg" "$vendor/etc/xml" "$vendor/firmware"
printf '/system/etc:/vendor/etc:/data/cota' >"$device/data/cota/cota_cfg/cust_policy_dirs.cfg"
for i in $(seq 2000); do printf '<feature id="%d"/>\n' "$i" >"$vendor/etc/xml/feature_$i.xml"; done
for i in $(seq 15); do head -c 10M /dev/urandom >"$vendor/firmware/blob_$i.bin"; done
mke2fs -q -t ext4 -d "$vendor" "$work/vendor.img" 200M >/dev/null
export XDG_CACHE_HOME=$work/cache

ask() {  # prints the seconds one question takes: find, or the command given after --
  local start end command=(find xml/feature_1000.xml)
  [ "${2:-}" = -- ] && command=("${@:3}")
  start=$(date +%s%N)
  "$tool" --root "$device" "$1" "${command[@]}" >/dev/null || [ $? = 1 ]
  end=$(date +%s%N)
  awk -v ns=$((end - start)) 'BEGIN { printf "%.4f\n", ns / 1e9 }'
}
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

# A first question about one path reads the image in part, and keeps nothing.
part=$(for i in 1 2 3 4 5 6 7; do ask "--image=/vendor=$work/vendor.img"; done | median)
first=$(ask "--image=/vendor=$work/vendor.img" -- delta)
repeated=$(for i in 1 2 3 4 5 6 7; do ask "--image=/vendor=$work/vendor.img"; done | median)
mapped=$(for i in 1 2 3 4 5 6 7; do ask "--map=/vendor=$vendor"; done | median)
echo "image: $(du -h --apparent-size "$work/vendor.img" | cut -f1) ext4, $(find "$vendor" -type f | wc -l) files"
printf '| question | seconds |\n|---|---|\n'
printf '| first, --image, one path (read in part; median of 7) | %.3f |\n' "$part"
printf '| first, --image, delta (identify, extract into the cache) | %.3f |\n' "$first"
printf '| repeated, --image (from the cache; median of 7) | %.3f |\n' "$repeated"
printf '| the same with --map of the folder (median of 7) | %.3f |\n' "$mapped"
