#!/usr/bin/env bash
# The test command: installs what is missing, configures, builds and runs
# every test. With CI=true (or VELTOCUST_PRESET=ci) warnings are errors.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
scripts/install-sarif-tools.sh
scripts/install-page-linters.sh
if [ -n "${VELTOCUST_PRESET:-}" ]; then
  preset=$VELTOCUST_PRESET
elif [ "${CI:-}" = "true" ]; then
  preset=ci
else
  preset=default
fi

cmake --preset "$preset"
cmake --build --preset "$preset" -j "$(nproc)"
ctest --preset "$preset"
