#!/usr/bin/env bash
# The arm64 build and the whole suite under qemu-aarch64, each test process
# in the same fake device root as on the host: installs what is missing,
# then the README's test command with the aarch64 preset.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
scripts/install-arm64-deps.sh
VELTOCUST_PRESET=aarch64 scripts/test.sh
