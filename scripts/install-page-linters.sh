#!/usr/bin/env bash
# Installs the report page's linters, ESLint and Stylelint with their
# configurations' packages, at the versions tests/page-lint/package-lock.json
# pins, into tests/page-lint/node_modules (never globally), when they are
# not there at those versions yet. build.page_script_lints and
# build.page_style_lints run them, and skip, saying why, where they cannot
# be had. With CI=true a failed install fails: CI must run them.
set -euo pipefail
cd "$(dirname "$0")/../tests/page-lint"

fail() {
  echo "install-page-linters: $1" >&2
  [ "${CI:-}" = "true" ] && exit 1
  echo "install-page-linters: the page's lint tests will be skipped" >&2
  exit 0
}

command -v node >/dev/null 2>&1 || fail "node is not installed (Debian's package nodejs)"
command -v npm >/dev/null 2>&1 || fail "npm is not installed (Debian's package npm)"
# Every package the lock pins at the top, at its version: else a fresh install.
installed=$(node -e '
  const lock = require("./package-lock.json");
  const wanted = Object.keys(lock.packages[""].devDependencies);
  const have = (name) => { try { return require("./node_modules/" + name + "/package.json").version; } catch (e) { return ""; } };
  console.log(wanted.every((name) => have(name) === lock.packages["node_modules/" + name].version) ? "yes" : "no");')
[ "$installed" = "yes" ] && exit 0
echo "install-page-linters: installing ESLint and Stylelint into tests/page-lint/node_modules"
# --ignore-scripts: none of these needs an install script to run.
npm ci --no-audit --no-fund --ignore-scripts --loglevel=error >/dev/null || fail "npm ci in tests/page-lint failed"
