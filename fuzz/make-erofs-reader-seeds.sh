#!/usr/bin/env bash
# Makes the seeds of the erofs_reader fuzz target (fuzz/corpus/erofs_reader/):
# a small folder (files of a few bytes and of two blocks, compressible or
# not, a link, nested folders) made into an image by mkfs.erofs in each
# layout it writes, the trailing zeros cut (the target pads its input to
# whole blocks again). Each seed is named by its SHA-1, as libFuzzer names
# what it adds.
#
#   fuzz/make-erofs-reader-seeds.sh    (needs erofs-utils)
set -euo pipefail
cd "$(dirname "$0")/.."
corpus=fuzz/corpus/erofs_reader
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$corpus" "$work/tree/etc/xml" "$work/tree/lib"
printf 'vendor\n' >"$work/tree/etc/xml/a.xml"
for i in $(seq 1 200); do printf '<item name="x%d" value="y"/>\n' "$i"; done >"$work/tree/etc/xml/items.xml"
head -c 700 /dev/urandom >"$work/tree/lib/noise.so"
chmod 0750 "$work/tree/lib"
ln -s ../etc/xml/a.xml "$work/tree/lib/link.xml"

for options in "" "-Enoinline_data" "-Eforce-inode-extended" "-zlz4" "-zlz4hc" \
    "-zlz4 -Elegacy-compress" "-zlz4hc -C16384" "-zlz4 -Eztailpacking"; do
  # shellcheck disable=SC2086  # the options are words
  mkfs.erofs --quiet -T0 -U 00000000-0000-0000-0000-000000000001 $options "$work/image" "$work/tree"
  python3 -c 'import sys; data = open(sys.argv[1], "rb").read().rstrip(b"\0"); open(sys.argv[2], "wb").write(data)' \
    "$work/image" "$work/seed"
  name=$(sha1sum "$work/seed" | cut -d' ' -f1)
  mv "$work/seed" "$corpus/$name"
done
ls -l "$corpus"
