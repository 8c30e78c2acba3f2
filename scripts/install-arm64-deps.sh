#!/usr/bin/env bash
# Installs what the arm64 build and its tests need, beside the host's own
# packages: Debian's cross compiler, user-mode emulation, and the arm64
# (multiarch) packages of the C library, GoogleTest and the Android log
# library, nettle, liblz4, and libext2fs's run-time library (its -dev package
# cannot be installed beside the host's; the headers are shared: see
# cmake/Ext2fs.cmake). Needs root or sudo.
set -euo pipefail
cd "$(dirname "$0")/.."

exec scripts/install-deps.sh \
  g++-aarch64-linux-gnu \
  qemu-user \
  libc6:arm64 libstdc++6:arm64 \
  libgtest-dev:arm64 \
  android-liblog-dev:arm64 \
  nettle-dev:arm64 \
  libext2fs2:arm64 comerr-dev:arm64 \
  liblz4-dev:arm64 zlib1g-dev:arm64
