#!/usr/bin/env bash
# ctest's entry to the browser test: skipped (status 77) with the reason
# when node or chromium is not installed; otherwise the npm packages are
# made sure of and the test runs.
#   run.sh TOOL SAMPLE_DEVICE BROKEN_DEVICE OUT_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if ! command -v node >/dev/null 2>&1; then
  echo "SKIP: node is not installed (Debian's nodejs package)"
  exit 77
fi
if [ ! -x "${CHROMIUM:-/usr/bin/chromium}" ]; then
  echo "SKIP: ${CHROMIUM:-/usr/bin/chromium} is not installed (Debian's chromium package; scripts/install-deps.sh installs it)"
  exit 77
fi
"$here/../../scripts/install-browser-deps.sh"
exec node "$here/report_test.mjs" "$@"
