#!/usr/bin/env bash
# ctest's entry to the page's linters: ESLint over tools/report/page.js and
# change.js (KIND script), Stylelint over tools/report/page.css and
# change.css (KIND style), with the configurations beside this script. Skipped (status 77), naming why, when
# node or the pinned linters are not installed
# (scripts/install-page-linters.sh installs them).
#
#   run.sh KIND                   lint both files; the linter's status
#   run.sh KIND LINE MESSAGE      lint page.js or page.css with LINE added at its end,
#                                 which must fail with MESSAGE: the check
#                                 is seen to catch a fault
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

case "${1:-}" in
  script) file=tools/report/page.js also=tools/report/change.js
          linter=(node "$here/node_modules/eslint/bin/eslint.js" --config "$here/eslint.config.mjs" --max-warnings 0)
          from_stdin=(--stdin --stdin-filename "$file") ;;
  style)  file=tools/report/page.css also=tools/report/change.css
          linter=(node "$here/node_modules/stylelint/bin/stylelint.mjs" --config "$here/stylelint.config.mjs" --max-warnings 0)
          from_stdin=(--stdin-filename "$file") ;;
  *) echo "usage: run.sh script|style [LINE MESSAGE]" >&2; exit 2 ;;
esac
if ! command -v node >/dev/null 2>&1; then
  echo "SKIP: node is not installed (Debian's nodejs package)"
  exit 77
fi
if [ ! -f "${linter[1]}" ]; then
  echo "SKIP: ${linter[1]#"$root/"} is not installed (scripts/install-page-linters.sh installs it)"
  exit 77
fi

# From the top of the tree: ESLint matches its configuration's files there.
cd "$root"
if [ $# -eq 1 ]; then
  exec "${linter[@]}" "$file" "$also"
fi
line=$2 message=$3
# The planted copy goes in on stdin, under the file's own name.
status=0
output=$({ cat "$file"; printf '%s\n' "$line"; } | "${linter[@]}" "${from_stdin[@]}" 2>&1) || status=$?
printf '%s\n' "$output"
if [ "$status" -eq 0 ]; then
  echo "FAIL: the linter passed $file with the line '$line' added" >&2
  exit 1
fi
if [[ $output != *"$message"* ]]; then
  echo "FAIL: the linter failed without saying '$message'" >&2
  exit 1
fi
echo "the linter fails $file with '$line' added, as it should"
