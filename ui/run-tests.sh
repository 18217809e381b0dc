#!/bin/sh
# Tests of the two web pages: the pure scripts (text lookup, view derivations, device pictures),
# the checks of the page sources, and the pages' behaviour in Debian's Chromium, headless.
# Installs the node packages from the lockfile when they are missing or out of date; never
# downloads a browser. Run from anywhere: sh ui/run-tests.sh
set -eu
cd "$(dirname "$0")"

export PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1
stamp=node_modules/.orvanel-lock
if [ ! -f "$stamp" ] || ! cmp -s package-lock.json "$stamp"; then
  npm ci --no-audit --no-fund --loglevel=error
  cp package-lock.json "$stamp"
fi

chromium=${ORVANEL_CHROMIUM:-/usr/bin/chromium}
if [ ! -x "$chromium" ]; then
  echo "run-tests.sh: $chromium is missing (Debian package chromium; scripts/install-deps.sh installs it)" >&2
  exit 1
fi

# Fixed time zone and locale: dates and sorting read the same on every machine.
export TZ=UTC LC_ALL=C.UTF-8 LANG=C.UTF-8

echo "== page scripts and sources"
node --test tests/strings.test.mjs tests/model.test.mjs tests/devices.test.mjs tests/sources.test.mjs

echo "== pages in Chromium"
node --test --test-concurrency=1 tests/frame.test.mjs tests/flyout.test.mjs tests/phones.test.mjs tests/sections.test.mjs \
  tests/help.test.mjs tests/presets.test.mjs

echo "== keyboard, right-to-left and accessibility (axe-core) in Chromium"
node --test --test-concurrency=1 tests/keyboard.test.mjs tests/accessibility.test.mjs
