#!/usr/bin/env bash
# Installs what is needed, builds the launcher in release mode and starts it.
#   scripts/run.sh          the launcher as it ships, against the maker's pack host
#   scripts/run.sh --demo   the launcher in the demo world on this machine (scripts/demo/run-demo.sh;
#                           add --with-update to have an update announced, --fresh to start again
#                           from a new player's home)
# Only the launcher is built (no tests, no benchmarks), and only what changed since the last run.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
if [ "${1:-}" = --demo ]; then
  shift
  scripts/install-deps.sh --demo
  exec scripts/demo/run-demo.sh "$@"
fi
[ $# -eq 0 ] || { echo "usage: scripts/run.sh [--demo [--with-update] [--fresh]]" >&2; exit 2; }
scripts/install-deps.sh --run
if [ ! -f build/release/build.ninja ]; then
  cmake --preset release -DTALVEN_BUILD_BENCH=OFF "${cache[@]}" >/dev/null
fi
cmake --build --preset release -j "$(nproc)" --target talven-launcher
exec build/release/src/app/talven-launcher
