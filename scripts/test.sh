#!/usr/bin/env bash
# Installs what is needed, then builds and runs every test: the C++ tests under AddressSanitizer
# and UndefinedBehaviorSanitizer, the concurrent parts (run time, network, status) under
# ThreadSanitizer, then everything in the normal build, the page and the window included.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

jobs=$(nproc)
cmake --preset sanitizers >/dev/null
cmake --build --preset sanitizers -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --preset sanitizers -LE 'browser|window' -j "$jobs"

concurrent_tests=(talven_runtime_tests talven_net_tests talven_status_tests talven_game_java_tests
                  talven_pack_entry_tests talven_sync_tests talven_prepare_tests)
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs" --target "${concurrent_tests[@]}"
TSAN_OPTIONS=halt_on_error=1 ctest --preset tsan -L concurrent -j "$jobs"

cmake --preset normal >/dev/null
cmake --build --preset normal -j "$jobs"
ctest --preset normal -j "$jobs"
