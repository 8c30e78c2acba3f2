#!/usr/bin/env bash
# Makes the seeds of the debugfs_protocol fuzz target (fuzz/corpus/
# debugfs_protocol/) from real runs of debugfs over a small ext4 image made
# with mke2fs -d: each seed is a request file as the tool writes it (the
# inodes sorted, then the copies), debugfs's stdout, its stderr and the
# paths failed before, apart by NUL bytes. debugfs runs as the tool runs it:
# under bwrap as an ordinary user, the image at /image, the requests at
# /requests, an empty folder to write at /out. Then a few seeds of the
# target's model kind ('M' first), written out byte by byte.
#
#   fuzz/make-debugfs-seeds.sh    (needs e2fsprogs and bubblewrap)
set -euo pipefail
cd "$(dirname "$0")/.."
corpus=fuzz/corpus/debugfs_protocol
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$corpus" "$work/tree/etc/xml" "$work/tree/lib64"
printf 'vendor a\n' >"$work/tree/etc/xml/a.xml"
printf 'sibling\n' >"$work/tree/etc/xml/sibling-zq.xml"
chmod 4755 "$work/tree/etc/xml/a.xml"
ln -s ../etc/xml/a.xml "$work/tree/lib64/link.xml"
ln -s /etc/xml "$work/tree/xml"
mkfifo "$work/tree/etc/fifo"
mke2fs -q -F -t ext4 -O metadata_csum -d "$work/tree" "$work/vendor.img" 1M >/dev/null 2>&1
# The same image with a name in a folder block changed, its checksum left
# as it was: every lookup in that folder fails.
cp "$work/vendor.img" "$work/corrupt.img"
offset=$(grep -obUa 'sibling-zq' "$work/corrupt.img" | head -n 1 | cut -d: -f1)
printf 'r' | dd of="$work/corrupt.img" bs=1 seek=$((offset + 9)) conv=notrunc status=none

# seed NAME IMAGE FAILED-BEFORE REQUEST...: one run of debugfs.
seed() {
  local name=$1 image=$2 failed=$3
  shift 3
  rm -rf "$work/out" && mkdir "$work/out" && chmod 0777 "$work/out"
  printf '%s\n' "$@" >"$work/requests"
  # Each copy's slot folder, made first as the tool makes it.
  local request
  for request in "$@"; do
    case $request in rdump\ *) mkdir -m 0777 "$work/out/${request##*/out/}" ;; esac
  done
  bwrap --ro-bind /usr /usr --symlink usr/lib /lib --symlink usr/lib64 /lib64 --symlink usr/bin /bin \
    --symlink usr/sbin /sbin --proc /proc --dev /dev --unshare-all --uid 1000 --gid 1000 \
    --ro-bind "$image" /image --ro-bind "$work/requests" /requests --bind "$work/out" /out \
    /usr/sbin/debugfs -f /requests /image >"$work/stdout" 2>"$work/stderr" || true
  { cat "$work/requests"; printf '\0'; cat "$work/stdout"; printf '\0'; cat "$work/stderr"; printf '\0%s' "$failed"; } \
    >"$corpus/$name"
}

seed root-folders-on-the-way "$work/vendor.img" "" \
  "inode_dump /" "inode_dump /etc" "inode_dump /etc/xml" "inode_dump /etc/xml/a.xml"
seed files-links-and-what-is-left-out "$work/vendor.img" "" \
  "inode_dump /etc/fifo" "inode_dump /etc/xml/a.xml" "inode_dump /lib64/link.xml" "inode_dump /xml"
seed not-found-and-below-a-file "$work/vendor.img" "" \
  "inode_dump /etc/nope.xml" "inode_dump /etc/xml/a.xml/x" "inode_dump /etc/xml/a.xml/x/y" "inode_dump /vendor"
seed copies-of-a-file-and-a-link "$work/vendor.img" "" \
  "inode_dump /etc/xml/sibling-zq.xml" "rdump /etc/xml/a.xml /out/0" "rdump /lib64/link.xml /out/1"
seed failed-in-an-earlier-run "$work/vendor.img" "/etc/xml/a.xml/x" \
  "inode_dump /etc/xml/a.xml/x" "inode_dump /lib64"
seed a-folder-block-with-a-wrong-checksum "$work/corrupt.img" "" \
  "inode_dump /etc/xml" "inode_dump /etc/xml/a.xml" "inode_dump /etc/xml/sibling-zq.xml"

# The model's kind: 'M', then the inodes asked (a count, then a depth and
# names each), the copies (the same), the fault, each inode's fate (and a
# dumped one's mode, size and owner, a failed one's error), whether each
# copy's owner could not be kept, and which echo a fault is at. One sound
# answer with every fate, then one answer for each fault, all in octal.
model() {
  printf "$2" >"$corpus/$1"
}
model model-every-fate '\115\006\000\001\000\002\000\001\001\004\001\003\001\005\002\003\000\001\002\002\004\007\000\000\355\101\000\020\000\000\350\003\001\002\001\003\004\377\241\020\000\000\000\350\003\001\005\001\000\000'
model model-a-dropped-echo '\115\002\001\000\001\003\001\003\000\001\002\001\000\244\201\357\276\255\336\350\003\001\000\001'
model model-the-last-echo-dropped '\115\002\001\000\001\003\001\003\000\001\002\001\000\244\201\357\276\255\336\350\003\001\000\002'
model model-a-repeated-echo '\115\002\001\000\001\003\001\003\000\001\002\002\000\244\201\357\276\255\336\350\003\001\000\001'
model model-a-stray-line-first '\115\002\001\000\001\003\001\003\000\001\002\003\000\244\201\357\276\255\336\350\003\001\000\001'
model model-a-stray-error '\115\002\001\000\001\003\001\003\000\001\002\004\000\244\201\357\276\255\336\350\003\001\000\001'
model model-a-broken-hex-line '\115\002\001\000\001\003\001\003\000\001\002\005\000\244\201\357\276\255\336\350\003\001\000\001'
model model-a-not-found-dropped '\115\002\001\000\001\003\001\003\000\001\002\006\000\244\201\357\276\255\336\350\003\001\000\001'
model model-a-line-after-a-copy '\115\002\001\000\001\003\001\003\000\001\002\007\000\244\201\357\276\255\336\350\003\001\000\001'
ls "$corpus"
