#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the tool need, when
# they are missing, and any further packages named as arguments (NAME:arm64
# for another architecture, which is then added to dpkg). Needs root or sudo
# for that; says what is missing if not.
set -euo pipefail

packages=(
  cmake g++ clang make pkg-config
  googletest libgtest-dev
  android-liblog-dev
  bubblewrap
  libcli11-dev nlohmann-json3-dev libdtl-dev nettle-dev libtoml11-dev python3-jsonschema
  abigail-tools
  strace libbenchmark-dev libcap2-bin
  valgrind libclang-rt-14-dev
  e2fsprogs libext2fs-dev liblz4-dev zlib1g-dev erofs-utils android-sdk-libsparse-utils 7zip
  scdoc groff-base man-db bash-completion zsh
  chromium nodejs
)
# npm comes with some builds of node (NodeSource's); Debian's is its own package.
command -v npm >/dev/null 2>&1 || packages+=(npm)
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

export DEBIAN_FRONTEND=noninteractive
install=("${missing[@]}")
for package in "${missing[@]}"; do
  case "$package" in
    *:arm64)
      if ! dpkg --print-foreign-architectures | grep -qx arm64; then
        echo "install-deps: adding the arm64 architecture to dpkg"
        "${as_root[@]}" dpkg --add-architecture arm64
      fi
      # libc6:arm64 must be the very version of the host's libc6, so the
      # host's is brought to the same (newest) version in the same step.
      install=(libc6 "${missing[@]}")
      ;;
  esac
done
echo "install-deps: installing ${missing[*]}"
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${install[@]}"
