#!/usr/bin/env bash
# The cost of --image FILE for a super image: a 4 GiB sparse super image of
# three ext4 partitions holding about 20,000 files. The first question
# (read the sparse chunks and the metadata, copy each partition out,
# extract each, all in sandboxes) and a repeated one (found in the cache),
# beside the same
# done by hand: `7zz x` of the sparse super image, then each partition
# extracted with debugfs's rdump.
#
#   bench/super_image.sh [BUILD_DIR]    (default build/default; the tool and the tests must be built)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build/default}")
tool=$build/tools/veltocust
make_super=$build/tests/tool/veltocust_make_super
for program in "$tool" "$make_super"; do
  [ -x "$program" ] || { echo "super_image: build the tool and the tests first ($program)" >&2; exit 1; }
done
command -v 7zz >/dev/null || { echo "super_image: needs 7zz (scripts/install-deps.sh)" >&2; exit 1; }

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
mke2fs -q -t ext4 -N 16384 -d "$work/system" "$work/system.img" 1200M
mke2fs -q -t ext4 -N 16384 -d "$work/vendor" "$work/vendor.img" 900M
mke2fs -q -t ext4 -N 8192 -d "$work/product" "$work/product.img" 400M
"$make_super" "$work/super.raw" 2 $((4 << 30)) system_a="$work/system.img" system_b= \
  vendor_a="$work/vendor.img" vendor_b= product_a="$work/product.img" product_b=
img2simg "$work/super.raw" "$work/super.img"
rm -f "$work/super.raw" "$work/system.img" "$work/vendor.img" "$work/product.img"
files=$(find "$work/system" "$work/vendor" "$work/product" -type f | wc -l)
rm -rf "$work/system" "$work/vendor" "$work/product"
export XDG_CACHE_HOME=$work/cache

seconds() {  # runs the command, prints the seconds it took
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s%N)
  awk -v ns=$((end - start)) 'BEGIN { printf "%.3f\n", ns / 1e9 }'
}
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
by_hand() {
  rm -rf "$work/hand" && mkdir -p "$work/hand/out"
  7zz x -o"$work/hand" "$work/super.img" >/dev/null
  for part in system_a vendor_a product_a; do
    mkdir "$work/hand/out/$part"
    image=$(ls "$work/hand/$part".*)
    debugfs -R "rdump / $work/hand/out/$part" "$image" >/dev/null 2>&1
  done
}
unpack_only() { rm -rf "$work/hand" && 7zz x -o"$work/hand" "$work/super.img" >/dev/null; }
sync

first=$(seconds "$tool" --image "$work/super.img" find xml/feature_1000.xml)
repeated=$(for i in 1 2 3 4 5; do seconds "$tool" --image "$work/super.img" find xml/feature_1000.xml; done | median)
unpack=$(for i in 1 2 3; do seconds unpack_only; done | median)
hand=$(for i in 1 2 3; do seconds by_hand; done | median)
echo "image: $(du -h --apparent-size "$work/super.img" | cut -f1) sparse super image ($(du -h "$work/super.img" | cut -f1) on disk), 4 GiB raw, $files files in 3 ext4 partitions"
printf '| question | seconds |\n|---|---|\n'
printf '| first, --image FILE (read the sparse chunks and the metadata, copy out, extract each, in sandboxes) | %.3f |\n' "$first"
printf '| repeated, --image FILE (from the cache; median of 5) | %.3f |\n' "$repeated"
printf '| by hand: 7zz x of the sparse super image (median of 3) | %.3f |\n' "$unpack"
printf '| by hand: 7zz x, then debugfs rdump of each partition (median of 3) | %.3f |\n' "$hand"
