#!/usr/bin/env bash
# Installs what is needed, then builds and runs every test: the C++ tests under AddressSanitizer
# and UndefinedBehaviorSanitizer, the concurrent parts (run time, network, status, Java, pack
# reading, sync, prepare) also under ThreadSanitizer, then in the normal build the page in
# Chromium, the real window under Xvfb and the end-to-end road in the demo world, and last the
# Windows build's tests under Wine (the window on its stand-in view, the installer, the update
# road); every run also builds the Windows release program and its installer.
#
#   scripts/test.sh                  every stage; each test run overlaps the next stage's build
#   scripts/test.sh --stage NAME     one stage alone: its build, then its tests
#
# The stages, in the order of a full run:
#   windows-deps   the Windows build's libraries, cross-built once per machine (scripts/windows-deps.sh)
#   sanitizers     every C++ test under AddressSanitizer + UndefinedBehaviorSanitizer
#   tsan           the concurrent parts under ThreadSanitizer
#   window         normal build: the page, the window and the end-to-end road
#   windows        the Windows build (and its release installer), its tests under Wine
# The C++ tests run once, under the sanitizers; the normal build makes only what the window, the
# page and the end-to-end test need. In a full run a build beside a test run runs at a lower
# priority, so that timing in the tests is not starved. Each stage prints when it starts.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
stages=(windows-deps sanitizers tsan window windows)

only=
case "${1:-}" in
  "") ;;
  --stage)
    only=${2:-}
    names="${stages[*]}"
    [[ " $names " == *" $only "* ]] || {
      echo "usage: scripts/test.sh [--stage ${names// / | }]" >&2
      exit 2
    }
    ;;
  *) echo "usage: scripts/test.sh [--stage NAME]" >&2; exit 2 ;;
esac

scripts/install-deps.sh
jobs=$(nproc)
started=$SECONDS
say() { printf '\n== %s (at %d s)\n' "$1" $((SECONDS - started)); }
mkdir -p build

# A build beside a test run: at a lower priority in a full run.
low=()
[ -n "$only" ] || low=(nice -n 10)

# --- The stages' builds and test runs -----------------------------------------------------------
build_windows_deps() { "${low[@]}" scripts/windows-deps.sh; }

build_sanitizers() {
  cmake --preset sanitizers "${cache[@]}" >/dev/null
  cmake --build --preset sanitizers -j "$jobs"
}
test_sanitizers() {
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --preset sanitizers -LE 'browser|window' -j "$jobs"
}

concurrent_tests=(talven_runtime_tests talven_net_tests talven_status_tests talven_game_java_tests
                  talven_pack_entry_tests talven_sync_tests talven_prepare_tests)
build_tsan() {
  cmake --preset tsan "${cache[@]}" >/dev/null
  "${low[@]}" cmake --build --preset tsan -j "$jobs" --target "${concurrent_tests[@]}"
}
test_tsan() { TSAN_OPTIONS=halt_on_error=1 ctest --preset tsan -L concurrent -j "$jobs"; }

build_window() {
  cmake --preset normal "${cache[@]}" >/dev/null
  "${low[@]}" cmake --build --preset normal -j "$jobs" --target talven_window_tests talven_e2e_tests
}
test_window() { ctest --preset normal -L 'browser|window|e2e' -j "$jobs"; }

# The test build (with the update road's two launchers), then the release program and its
# installer as a player gets them.
build_windows() {
  cmake --preset windows "${cache[@]}" >/dev/null
  cmake --preset windows-release "${cache[@]}" >/dev/null
  "${low[@]}" cmake --build --preset windows -j "$jobs"
  "${low[@]}" cmake --build --preset windows-release -j "$jobs" --target talven-installer
}
test_windows() { ctest --preset windows -j "$jobs"; }

# --- Running them ------------------------------------------------------------------------------
# One step in the background, its output kept in a file; finish shows the file when it ends.
background() { # background <log> <command...>: the step's id in $!
  local log=$1
  shift
  ("$@" >"$log" 2>&1) &
}
finish() { # finish <id> <log>
  local status=0
  wait "$1" || status=$?
  cat "$2"
  return "$status"
}

if [ -n "$only" ]; then
  name=${only//-/_}
  [ "$only" != windows ] || { say "build: windows-deps"; build_windows_deps; }
  say "build: $only"
  "build_$name"
  if declare -F "test_$name" >/dev/null; then
    say "test: $only"
    "test_$name"
  fi
  say "done"
  exit 0
fi

say "Windows libraries (scripts/windows-deps.sh), beside the sanitizer build"
background build/windows-deps.log build_windows_deps
windows_deps=$!

say "build: AddressSanitizer + UndefinedBehaviorSanitizer"
build_sanitizers

say "test: AddressSanitizer + UndefinedBehaviorSanitizer, beside the ThreadSanitizer build"
background build/sanitizers/ctest.log test_sanitizers
asan_tests=$!
build_tsan
finish "$asan_tests" build/sanitizers/ctest.log

say "test: ThreadSanitizer, beside the normal build"
background build/tsan/ctest.log test_tsan
tsan_tests=$!
build_window
finish "$tsan_tests" build/tsan/ctest.log

say "test: the page, the window and the end-to-end road, beside the Windows build"
finish "$windows_deps" build/windows-deps.log >/dev/null || {
  cat build/windows-deps.log
  exit 1
}
background build/windows-build.log build_windows
windows_build=$!
test_window
windows_status=0
wait "$windows_build" || windows_status=$?
tail -n 20 build/windows-build.log
[ "$windows_status" -eq 0 ] || exit "$windows_status"

say "test: the Windows build under Wine"
test_windows

say "done"
