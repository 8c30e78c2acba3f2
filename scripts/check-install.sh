#!/usr/bin/env bash
# Installs a built tree into a scratch prefix and builds a small consumer
# against it twice, with find_package(veltocust) and with pkg-config, in C
# and in C++ (veltocust.hpp, without exceptions and RTTI), then runs them
# inside a fresh fake device root that holds only the prefix and
# the consumers: the installed library must find liblog through its run path
# and libhostprops through $ORIGIN, with no build tree in sight.
#
#   scripts/check-install.sh [BUILD_DIR] [WORK_DIR]
#
# BUILD_DIR defaults to build/ci, WORK_DIR to BUILD_DIR/install-check.
set -euo pipefail
cd "$(dirname "$0")/.."

build=$(realpath "${1:-build/ci}")
work=${2:-$build/install-check}
mkdir -p "$work"
work=$(realpath "$work")
prefix=$work/prefix
rm -rf "$prefix" "$work/cmake-consumer" "$work/pkg-config-consumer"

echo "check-install: installing $build into $prefix"
cmake --install "$build" --prefix "$prefix" >"$work/install.log"

fail() { echo "check-install: $*" >&2; exit 1; }
libdir=$(cd "$prefix" && find . -name libveltocust.so -printf '%h\n' | sed 's|^\./||')
[ -n "$libdir" ] || fail "libveltocust.so was not installed"
for file in include/veltocust.h include/veltocust.hpp include/hostprops/cutils/properties.h "$libdir/libhostprops.so" \
            "$libdir/cmake/veltocust/veltocustConfig.cmake" "$libdir/pkgconfig/veltocust.pc"; do
  [ -e "$prefix/$file" ] || fail "$file was not installed"
done
[ ! -e "$prefix/include/cutils" ] || fail "the stand-in's cutils/ header must stay under include/hostprops"
if [ -x "$build/tools/veltocust" ]; then
  [ -x "$prefix/bin/veltocust" ] || fail "the tool was built but not installed as bin/veltocust"
  for file in share/bash-completion/completions/veltocust share/zsh/site-functions/_veltocust; do
    [ -f "$prefix/$file" ] || fail "$file was not installed with the tool"
  done
  if [ -f "$build/docs/veltocust.1" ]; then
    [ -f "$prefix/share/man/man1/veltocust.1" ] || fail "the man page was built but not installed as share/man/man1/veltocust.1"
    MANWIDTH=80 man -l "$prefix/share/man/man1/veltocust.1" 2>&1 >/dev/null | grep . && fail "the installed man page renders with warnings"
  fi
fi

echo "check-install: every run path entry of the installed tree is absolute or \$ORIGIN"
cmake -DROOT="$prefix" -P tests/platform/check_run_paths.cmake

in_device_root() {
  tests/harness/device-root.sh --ro-bind "$prefix" --ro-bind "$work" -- "$@"
}

echo "check-install: consumer through find_package(veltocust)"
cmake -S tests/consumer -B "$work/cmake-consumer" -DCMAKE_PREFIX_PATH="$prefix" >"$work/cmake-consumer.log"
cmake --build "$work/cmake-consumer" >>"$work/cmake-consumer.log"
in_device_root "$work/cmake-consumer/consumer" 2>/dev/null
in_device_root "$work/cmake-consumer/cxx_consumer" 2>/dev/null

echo "check-install: consumer through pkg-config"
mkdir -p "$work/pkg-config-consumer"
export PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig"
pc_libdir=$(pkg-config --variable=libdir veltocust)
# shellcheck disable=SC2046  # pkg-config's flags are meant to split
cc -std=c99 -Wall -Wextra -Werror tests/consumer/consumer.c $(pkg-config --cflags --libs veltocust) \
  -Wl,-rpath,"$(realpath "$pc_libdir")" -o "$work/pkg-config-consumer/consumer"
in_device_root "$work/pkg-config-consumer/consumer" 2>/dev/null
# shellcheck disable=SC2046
c++ -std=c++17 -fno-exceptions -fno-rtti -Wall -Wextra -Werror tests/consumer/cxx_consumer.cpp \
  $(pkg-config --cflags --libs veltocust) -Wl,-rpath,"$(realpath "$pc_libdir")" \
  -o "$work/pkg-config-consumer/cxx_consumer"
in_device_root "$work/pkg-config-consumer/cxx_consumer" 2>/dev/null

if [ -x "$prefix/bin/veltocust" ]; then
  echo "check-install: the installed tool lists the built-in policy"
  listing=$(in_device_root "$prefix/bin/veltocust" dirs)
  grep -q ' 9  /data/cota$' <<<"$listing" || fail "the installed tool listed: $listing"
  in_device_root "$prefix/bin/veltocust" --version
fi
echo "check-install: ok"
