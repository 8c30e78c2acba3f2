#!/usr/bin/env bash
# The main job in one command: installs what is missing, builds the
# veltocust tool, and asks it about the sample device in examples/device:
# which copy of a file that four layers carry takes effect, which copy
# of a downloadable file is chosen by its version and why, and which files
# a higher layer overrides, and the grid of its layers; then lints the
# broken sample device in examples/broken-device and writes the page of its
# layers (report); says where the man page is and how to install.
# VELTOCUST_BUILD_DIR picks the build folder (default build/demo).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
build=${VELTOCUST_BUILD_DIR:-build/demo}
cmake -S . -B "$build" -DVELTOCUST_BUILD_TESTS=OFF --log-level=WARNING
# Everything `cmake --install "$build"` installs: the library, the tool,
# and the man page that scdoc renders.
cmake --build "$build" -j "$(nproc)"

ask() {  # device args...
  local device=$1
  shift
  echo
  echo "\$ veltocust --root $device $*"
  # Status 1 means "not found" (for lint: findings at the fail level), which is an answer too.
  "$build/tools/veltocust" --root "$device" "$@" || [ $? -eq 1 ]
}
ask examples/device explain xml/demo_features.xml
ask examples/device download apn apn/apns-conf.xml
ask examples/device download --explain apn apn/apns-conf.xml
ask examples/device delta xml
ask examples/device matrix xml
ask examples/broken-device lint
ask examples/broken-device report -o "$build/broken-device.html"
echo "The page of the broken device's layers, for any browser: $build/broken-device.html"

echo
echo "The man page: man -l $build/docs/veltocust.1"
echo "To install the tool, the library, the man page and the completions: cmake --install $build --prefix DIR"
test -f "$build/docs/veltocust.1"
