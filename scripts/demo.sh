#!/usr/bin/env bash
# The main job in one command: installs what is missing, builds the
# veltocust tool, and asks it about the sample device in examples/device:
# which copy of a file that four layers carry takes effect, and which copy
# of a downloadable file is chosen by its version.
# VELTOCUST_BUILD_DIR picks the build folder (default build/demo).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
build=${VELTOCUST_BUILD_DIR:-build/demo}
cmake -S . -B "$build" -DVELTOCUST_BUILD_TESTS=OFF --log-level=WARNING
cmake --build "$build" --target veltocust_tool -j "$(nproc)"

ask() {
  echo
  echo "\$ veltocust --root examples/device $*"
  # Status 1 means "not found", which is an answer too.
  "$build/tools/veltocust" --root examples/device "$@" || [ $? -eq 1 ]
}
ask explain xml/demo_features.xml
ask download apn apn/apns-conf.xml
