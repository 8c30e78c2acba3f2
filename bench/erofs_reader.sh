#!/usr/bin/env bash
# One path of a 1 GiB EROFS image read by the tool's own reader
# (veltocust_erofs_read, a process a question, as the tool's questions are),
# against `dump.erofs --path` on the same image, the least command that
# answers a path's kind and size; on an image as mkfs.erofs makes it by
# default and on one compressed with LZ4. The vendor tree is the one of the
# benchmark that asked for this: six 128 MiB blobs, 3,000 libraries and
# 17,000 XML files. Runs are interleaved, pinned to one core (BENCH_CORE,
# default 13), medians of 21; and once, fsck.erofs extracting the whole
# image, what a first question cost before.
#
#   bench/erofs_reader.sh [BUILD_DIR]   (configured with -DVELTOCUST_BUILD_BENCH=ON,
#                                       veltocust_erofs_read built; needs erofs-utils)
set -euo pipefail
cd "$(dirname "$0")/.."
reader=$(realpath "${1:-build/bench}")/bench/veltocust_erofs_read
[ -x "$reader" ] || { echo "erofs_reader: build veltocust_erofs_read first ($reader)" >&2; exit 1; }
core=${BENCH_CORE:-13}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 - "$work/vendor" <<'PY'
import os, random, sys
root = sys.argv[1]
rng = random.Random(33)
for folder in ("etc/xml", "lib64", "firmware"):
    os.makedirs(os.path.join(root, folder))
for i in range(6):
    with open(os.path.join(root, "firmware", f"blob_{i}.bin"), "wb") as out:
        for _ in range(128):
            out.write(os.urandom(1 << 20))
# Libraries of 16 to 112 KiB, half noise and half repeated text, so that
# LZ4 halves them as it does real ones.
for i in range(3000):
    with open(os.path.join(root, "lib64", f"lib{i}.so"), "wb") as out:
        half = rng.randrange(8 << 10, 56 << 10)
        out.write(os.urandom(half))
        out.write((b"_ZN7android8hardware%dEv\0" % i) * (half // 24))
for i in range(17000):
    with open(os.path.join(root, "etc/xml", f"feature_{i}.xml"), "w") as out:
        out.write("".join(f'<feature name="android.hardware.{i}.{j}" version="{j}"/>\n' for j in range(rng.randrange(4, 40))))
PY
mkfs.erofs --quiet "$work/plain.erofs" "$work/vendor"
mkfs.erofs --quiet -zlz4 "$work/lz4.erofs" "$work/vendor"
lib=lib64/lib2000.so

path=etc/xml/feature_1000.xml
ms() {  # the milliseconds one command takes
  local start end
  start=$(date +%s%N)
  taskset -c "$core" "$@" >/dev/null
  end=$(date +%s%N)
  awk -v ns=$((end - start)) 'BEGIN { printf "%.3f\n", ns / 1e6 }'
}
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
declare -A runs
for ((round = 0; round < 21; round++)); do
  for image in plain lz4; do
    runs[$image-dump]+="$(ms dump.erofs --path=/$path "$work/$image.erofs") "
    runs[$image-find]+="$(ms "$reader" "$work/$image.erofs" "$path") "
    runs[$image-cat]+="$(ms "$reader" "$work/$image.erofs" "$path" --bytes) "
    runs[$image-blob]+="$(ms "$reader" "$work/$image.erofs" "$lib" --bytes) "
  done
done
of() { tr ' ' '\n' <<<"${runs[$1]}" | grep . | median; }
inside() { taskset -c "$core" "$reader" "$@" --repeat 201; }
start=$(date +%s%N)
taskset -c "$core" fsck.erofs --extract="$work/out" "$work/plain.erofs" >/dev/null
extract=$(awk -v ns=$(($(date +%s%N) - start)) 'BEGIN { printf "%.0f\n", ns / 1e6 }')

echo "images: $(find "$work/vendor" -type f | wc -l) files; $(du -m --apparent-size "$work/plain.erofs" | cut -f1) MiB as made by default, $(du -m --apparent-size "$work/lz4.erofs" | cut -f1) MiB with -zlz4; one core ($core), machine shared"
printf '| %s (median of 21, interleaved) | plain | lz4 |\n|---|---|---|\n' "one path, ms"
printf '| dump.erofs --path (kind and size) | %s | %s |\n' "$(of plain-dump)" "$(of lz4-dump)"
printf '| the reader: kind and size | %s | %s |\n' "$(of plain-find)" "$(of lz4-find)"
printf '| the reader: kind, size and the bytes of the XML file | %s | %s |\n' "$(of plain-cat)" "$(of lz4-cat)"
printf '| the reader: the bytes of a library (16 to 112 KiB) | %s | %s |\n' "$(of plain-blob)" "$(of lz4-blob)"
printf '| in one process (median of 201, microseconds): kind and size | %s | %s |\n' \
  "$(inside "$work/plain.erofs" "$path")" "$(inside "$work/lz4.erofs" "$path")"
printf '| in one process (median of 201, microseconds): the XML file'"'"'s bytes | %s | %s |\n' \
  "$(inside "$work/plain.erofs" "$path" --bytes)" "$(inside "$work/lz4.erofs" "$path" --bytes)"
printf '| in one process (median of 201, microseconds): the library'"'"'s bytes | %s | %s |\n' \
  "$(inside "$work/plain.erofs" "$lib" --bytes)" "$(inside "$work/lz4.erofs" "$lib" --bytes)"
echo "the library: $("$reader" "$work/plain.erofs" "$lib" --bytes | cut -d' ' -f2) bytes; on the LZ4 image: $(dump.erofs --path=/$lib "$work/lz4.erofs" | grep -o 'Layout: [0-9]*.*ratio: [0-9.%]*')"
echo "fsck.erofs --extract of the whole default image, once: $extract ms"
