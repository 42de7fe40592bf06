#!/usr/bin/env bash
# Installs what is needed, then builds and runs every test: the C++ tests under AddressSanitizer
# and UndefinedBehaviorSanitizer, the concurrent parts (run time, network, status, Java, pack
# reading, sync, prepare) also under ThreadSanitizer, then in the normal build the page in
# Chromium, the real window under Xvfb and the end-to-end road in the demo world, and last the
# Windows build's tests under Wine (the window on its stand-in view, the installer, the update
# road); every run also builds the Windows release program and its installer.
# The C++ tests run once, under the sanitizers; the normal build makes only what the window, the
# page and the end-to-end test need. Test runs overlap the next build, which runs at a lower
# priority so that timing in the tests is not starved. Each stage prints when it starts.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

jobs=$(nproc)
started=$SECONDS
stage() { printf '\n== %s (at %d s)\n' "$1" $((SECONDS - started)); }

# A compiler cache, when installed, makes a repeated run rebuild only what changed; paths below
# the repository are hashed relative to it, so another clone or build folder hits the same cache.
cache=()
if command -v ccache >/dev/null; then
  cache=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
fi

# Runs a ctest preset in the background, its output kept in a file shown when it ends.
background_tests() {
  local log=$1
  shift
  ("$@" >"$log" 2>&1) &
}
finish_tests() {
  local pid=$1 log=$2 status=0
  wait "$pid" || status=$?
  cat "$log"
  return "$status"
}

# The Windows build's libraries, cross-built once per machine (a no-op when cached), beside the
# first build.
stage "Windows libraries (scripts/windows-deps.sh), beside the sanitizer build"
mkdir -p build
(nice -n 10 scripts/windows-deps.sh >build/windows-deps.log 2>&1) &
windows_deps=$!

stage "build: AddressSanitizer + UndefinedBehaviorSanitizer"
cmake --preset sanitizers "${cache[@]}" >/dev/null
cmake --build --preset sanitizers -j "$jobs"

stage "test: AddressSanitizer + UndefinedBehaviorSanitizer, beside the ThreadSanitizer build"
background_tests build/sanitizers/ctest.log \
  env ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --preset sanitizers -LE 'browser|window' -j "$jobs"
asan_tests=$!

concurrent_tests=(talven_runtime_tests talven_net_tests talven_status_tests talven_game_java_tests
                  talven_pack_entry_tests talven_sync_tests talven_prepare_tests)
cmake --preset tsan "${cache[@]}" >/dev/null
nice -n 10 cmake --build --preset tsan -j "$jobs" --target "${concurrent_tests[@]}"
finish_tests "$asan_tests" build/sanitizers/ctest.log

stage "test: ThreadSanitizer, beside the normal build"
background_tests build/tsan/ctest.log \
  env TSAN_OPTIONS=halt_on_error=1 ctest --preset tsan -L concurrent -j "$jobs"
tsan_tests=$!

cmake --preset normal "${cache[@]}" >/dev/null
nice -n 10 cmake --build --preset normal -j "$jobs" --target talven_window_tests talven_e2e_tests
finish_tests "$tsan_tests" build/tsan/ctest.log

stage "test: the page, the window and the end-to-end road, beside the Windows build"
finish_tests "$windows_deps" build/windows-deps.log >/dev/null || {
  cat build/windows-deps.log
  exit 1
}
cmake --preset windows "${cache[@]}" >/dev/null
cmake --preset windows-release "${cache[@]}" >/dev/null
# The test build (with the update road's two launchers), then the release program and its
# installer as a player gets them.
(nice -n 10 cmake --build --preset windows -j "$jobs" >build/windows-build.log 2>&1 &&
  nice -n 10 cmake --build --preset windows-release -j "$jobs" --target talven-installer \
    >>build/windows-build.log 2>&1) &
windows_build=$!
ctest --preset normal -L 'browser|window|e2e' -j "$jobs"
windows_status=0
wait "$windows_build" || windows_status=$?
tail -n 20 build/windows-build.log
[ "$windows_status" -eq 0 ] || exit "$windows_status"

stage "test: the Windows build under Wine"
ctest --preset windows -j "$jobs"

stage "done"
