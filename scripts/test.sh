#!/usr/bin/env bash
# Installs what is needed, then builds and runs every test: once under AddressSanitizer and
# UndefinedBehaviorSanitizer (C++ tests), once in the normal build (all tests, page and window too).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

jobs=$(nproc)
cmake --preset sanitizers >/dev/null
cmake --build --preset sanitizers -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --preset sanitizers -LE 'browser|window' -j "$jobs"

cmake --preset normal >/dev/null
cmake --build --preset normal -j "$jobs"
ctest --preset normal -j "$jobs"
