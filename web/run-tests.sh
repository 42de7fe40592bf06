#!/usr/bin/env bash
# Builds the page and runs its tests in Debian's chromium (all of them, or the
# test files given as arguments). Installs the npm
# packages only when package-lock.json changed since the last install (the
# same stamp scripts/install-deps.sh keeps). The tests serve a private copy
# of dist/, taken under the build lock, so a launcher build that rebuilds the
# page meanwhile cannot pull files from under them.
set -euo pipefail
cd "$(dirname "$0")"

if [ ! -x "${CHROMIUM:-/usr/bin/chromium}" ]; then
  echo "chromium not found at ${CHROMIUM:-/usr/bin/chromium}: run scripts/install-deps.sh" >&2
  exit 1
fi

# One install at a time.
exec 9<run-tests.sh
flock 9
stamp=node_modules/.talven-lock.sha256
want=$(sha256sum package-lock.json | cut -d' ' -f1)
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$want" ]; then
  npm ci --no-audit --no-fund
  echo "$want" > "$stamp"
fi
flock -u 9

snapshot=$(mktemp -d "${TMPDIR:-/tmp}/talven-dist.XXXXXX")
trap 'rm -rf "$snapshot"' EXIT
cmake -DPAGE_DIR="$PWD" -DSNAPSHOT="$snapshot/dist" -P scripts/build-locked.cmake

# The test files run side by side, each with a chromium of its own; ctest
# reserves PAGE_TEST_JOBS processors for them. Test files given as arguments
# run in place of the whole suite: ./run-tests.sh tests/page-rift.test.mjs
cores=$(nproc)
jobs=${PAGE_TEST_JOBS:-$((cores < 4 ? cores : 4))}
TALVEN_PAGE_DIST="$snapshot/dist" node --test --test-concurrency="$jobs" --test-reporter=spec "${@:-tests/}"
