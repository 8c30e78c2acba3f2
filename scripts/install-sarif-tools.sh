#!/usr/bin/env bash
# Installs the test-only SARIF multitool, pinned in tests/tool/sarif/
# package-lock.json, into tests/tool/sarif/node_modules, when it is not
# there yet. The lint tests validate lint --format sarif with it, and skip
# that check, saying why, where it cannot be had. With CI=true a failed
# install fails: CI must run the check.
set -euo pipefail
cd "$(dirname "$0")/.."

folder=tests/tool/sarif
tool=$folder/node_modules/@microsoft/sarif-multitool-linux/Sarif.Multitool
[ -x "$tool" ] && { chmod a+rx "$tool"; exit 0; }

fail() {
  echo "install-sarif-tools: $1" >&2
  [ "${CI:-}" = "true" ] && exit 1
  echo "install-sarif-tools: the SARIF validation test will be skipped" >&2
  exit 0
}

command -v npm >/dev/null 2>&1 || fail "npm is not installed (Debian's package npm)"
# --ignore-scripts: the package's only script makes its program executable, done here.
npm ci --prefix "$folder" --no-audit --no-fund --ignore-scripts >/dev/null || fail "npm ci in $folder failed"
chmod a+rx "$tool"
