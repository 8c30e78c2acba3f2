#!/usr/bin/env bash
# The library's ABI against the committed baseline, abi/libveltocust.abi.
#
#   scripts/abi.sh [LIBRARY]            compare; fails on any change
#   scripts/abi.sh --update [LIBRARY]   rewrite the baseline, on purpose
#
# LIBRARY defaults to build/ci/libveltocust.so. It must carry debug info
# (the presets build RelWithDebInfo): libabigail reads the exported
# functions' and variables' types, and the records' layouts, from it.
#
# Any change fails: a removed, added or changed function or variable, a
# changed record layout, a changed symbol binding. Only what the library
# exports counts; its internals may change freely. The comparison ignores
# the machine type, so the arm64 build is held to the same baseline.
set -euo pipefail
cd "$(dirname "$0")/.."

baseline=abi/libveltocust.abi
update=false
if [ "${1:-}" = "--update" ]; then
  update=true
  shift
fi
library=${1:-build/ci/libveltocust.so}

for tool in abidw abidiff readelf; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "abi: $tool is missing; install Debian's abigail-tools and binutils (scripts/install-deps.sh does)" >&2
    exit 1
  fi
done
[ -f "$library" ] || { echo "abi: no library at $library; build it first" >&2; exit 1; }
sections=$(readelf -S "$library")
if ! grep -q '\.debug_info' <<<"$sections"; then
  echo "abi: $library has no debug info; build it with -g (RelWithDebInfo)" >&2
  exit 1
fi

if $update; then
  mkdir -p "$(dirname "$baseline")"
  # No paths or source locations: the baseline must not change with the
  # checkout folder or a moved line.
  abidw --exported-interfaces-only --no-corpus-path --no-comp-dir-path --no-show-locs \
    --out-file "$baseline" "$library"
  echo "abi: wrote $baseline from $library; review it with git diff and commit it"
  exit 0
fi

[ -f "$baseline" ] || { echo "abi: no baseline at $baseline; make one with scripts/abi.sh --update" >&2; exit 1; }
set +e
report=$(abidiff --no-architecture "$baseline" "$library" 2>&1)
status=$?
set -e
if [ "$status" -ne 0 ]; then
  echo "$report"
  echo "abi: $library differs from $baseline (abidiff status $status)." >&2
  echo "abi: if the change is meant, run scripts/abi.sh --update $library and commit the new baseline." >&2
  exit 1
fi
echo "abi: $library matches $baseline"
