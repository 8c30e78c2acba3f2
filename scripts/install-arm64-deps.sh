#!/usr/bin/env bash
# Installs what the arm64 build and its tests need, beside the host's own
# packages: Debian's cross compiler, user-mode emulation, and the arm64
# (multiarch) packages of the C library, GoogleTest and the Android log
# library. Adds the arm64 architecture to dpkg first. Needs root or sudo.
set -euo pipefail

packages=(
  g++-aarch64-linux-gnu
  qemu-user
  libc6:arm64 libstdc++6:arm64
  libgtest-dev:arm64
  android-liblog-dev:arm64
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo)
else
  echo "install-arm64-deps: missing Debian packages: ${missing[*]}" >&2
  echo "install-arm64-deps: run this as root or with sudo to install them" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
if ! dpkg --print-foreign-architectures | grep -qx arm64; then
  echo "install-arm64-deps: adding the arm64 architecture to dpkg"
  "${as_root[@]}" dpkg --add-architecture arm64
fi
echo "install-arm64-deps: installing ${missing[*]}"
"${as_root[@]}" apt-get update -qq
# libc6:arm64 must be the very version of the host's libc6, so the host's
# is brought to the same (newest) version in the same step.
"${as_root[@]}" apt-get install -y -qq --no-install-recommends libc6 "${missing[@]}"
