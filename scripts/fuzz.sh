#!/usr/bin/env bash
# Builds every fuzz target under fuzz/ and runs each for a bounded time (default 60 s each).
# Usage: scripts/fuzz.sh [seconds-per-target]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
scripts/install-deps.sh
cmake -S fuzz -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 >/dev/null
cmake --build build/fuzz
mkdir -p build/fuzz/corpus
status=0
for target in $(find build/fuzz -maxdepth 1 -type f -name 'fuzz_*' -perm -u+x | sort); do
  name=$(basename "$target")
  corpus=build/fuzz/corpus/$name
  mkdir -p "$corpus"
  seeds=fuzz/seeds/${name#fuzz_}
  echo "== $name for ${seconds}s"
  args=(-max_total_time="$seconds" -rss_limit_mb=2048 -print_final_stats=1 "$corpus")
  [ -d "$seeds" ] && args+=("$seeds")
  if ! "$target" "${args[@]}" > "build/fuzz/$name.log" 2>&1; then
    echo "!! $name failed; see build/fuzz/$name.log"; tail -n 40 "build/fuzz/$name.log"; status=1
  else
    grep -aE 'stat::number_of_executed_units|Done ' "build/fuzz/$name.log" | tail -n 1
  fi
done
exit $status
