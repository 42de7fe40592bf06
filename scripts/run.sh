#!/usr/bin/env bash
# Installs what is needed, builds the launcher in release mode and starts it.
#   scripts/run.sh          the launcher as it ships, against the maker's pack host
#   scripts/run.sh --demo   the launcher in the demo world on this machine (scripts/demo/run-demo.sh;
#                           add --with-update to have an update announced)
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" = --demo ]; then
  shift
  scripts/install-deps.sh
  exec scripts/demo/run-demo.sh "$@"
fi
[ $# -eq 0 ] || { echo "usage: scripts/run.sh [--demo [--with-update]]" >&2; exit 2; }
scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
launcher=build/release/src/app/talven-launcher
if [ -x "$launcher" ]; then
  exec "$launcher"
fi
echo "Built every library; the launcher's window is not part of this build yet."
