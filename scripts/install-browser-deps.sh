#!/usr/bin/env bash
# Installs the browser tests' npm packages, at the versions
# tests/browser/package-lock.json pins, into tests/browser/node_modules
# (never globally); nothing happens when they are there already. Chromium
# itself is Debian's package (scripts/install-deps.sh).
set -euo pipefail
cd "$(dirname "$0")/../tests/browser"

if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  echo "install-browser-deps: node and npm are needed (Debian's nodejs and npm)" >&2
  exit 1
fi
# The pinned version is installed when its package.json names it.
want=$(node -p "require('./package-lock.json').packages['node_modules/puppeteer-core'].version")
have=$(node -p "try { require('./node_modules/puppeteer-core/package.json').version } catch (e) { '' }")
[ "$have" = "$want" ] && exit 0
echo "install-browser-deps: installing puppeteer-core $want into tests/browser/node_modules"
npm ci --no-audit --no-fund --ignore-scripts --loglevel=error
