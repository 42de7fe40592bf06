#!/usr/bin/env bash
# Installs what is needed, builds the launcher in release mode and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
launcher=build/release/src/app/talven-launcher
if [ -x "$launcher" ]; then
  exec "$launcher"
fi
echo "Built every library; the launcher's window is not part of this build yet."
