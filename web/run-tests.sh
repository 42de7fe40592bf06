#!/usr/bin/env bash
# Builds the page and runs its tests in Debian's chromium. Installs the npm
# packages only when package-lock.json changed since the last install (the
# same stamp scripts/install-deps.sh keeps).
set -euo pipefail
cd "$(dirname "$0")"

# One run at a time: a second build would empty dist/ under the first's tests.
exec 9<run-tests.sh
flock 9

if [ ! -x "${CHROMIUM:-/usr/bin/chromium}" ]; then
  echo "chromium not found at ${CHROMIUM:-/usr/bin/chromium}: run scripts/install-deps.sh" >&2
  exit 1
fi

stamp=node_modules/.talven-lock.sha256
want=$(sha256sum package-lock.json | cut -d' ' -f1)
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$want" ]; then
  npm ci --no-audit --no-fund
  echo "$want" > "$stamp"
fi

npm run build
exec node --test --test-concurrency=1 --test-reporter=spec tests/
