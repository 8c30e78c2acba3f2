#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the tool need, when
# they are missing. Needs root or sudo for that; says what is missing if not.
set -euo pipefail

packages=(
  cmake g++ clang make pkg-config
  googletest libgtest-dev
  android-liblog-dev
  bubblewrap
  libcli11-dev nlohmann-json3-dev
  abigail-tools
  strace libbenchmark-dev
  valgrind libclang-rt-14-dev
)
packages+=("$@")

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
  echo "install-deps: missing Debian packages: ${missing[*]}" >&2
  echo "install-deps: run this as root or with sudo to install them" >&2
  exit 1
fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
