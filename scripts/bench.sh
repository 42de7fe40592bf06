#!/usr/bin/env bash
# Builds the release benchmarks and runs each, printing figures against references measured in
# the same run. Usage: scripts/bench.sh [name...]   (names: hash, and those under bench/)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTALVEN_BUILD_TESTS=OFF >/dev/null
cmake --build build/bench -j "$(nproc)"

wanted=("$@")
want() { [ ${#wanted[@]} -eq 0 ] || [[ " ${wanted[*]} " == *" $1 "* ]]; }

# What every benchmark's figures depend on, printed with them: the machine, the build and how
# busy the machine was before and after (other load makes the times, not the ratios, move most).
load_average() { cut -d' ' -f1-3 /proc/loadavg; }
conditions() {  # name of the benchmark
  local cpu build_type compiler
  cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n1)
  build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' build/bench/CMakeCache.txt)
  compiler=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' build/bench/CMakeCache.txt)
  echo "== $1"
  echo "conditions: $(nproc) cores available ($(getconf _NPROCESSORS_ONLN) online, ${cpu:-unknown}), build $build_type ($("$compiler" --version | head -n1)), $(uname -sr); load average (1, 5, 15 min) before: $(load_average)"
}
finished() { echo "load average after: $(load_average)"; }

if want hash; then
  data=build/bench/hash-1GiB.bin
  [ -f "$data" ] || head -c 1073741824 /dev/urandom > "$data"
  conditions "hash"
  echo "Hasher over 1 GiB (ratios above 1: Hasher is faster)"
  build/bench/bench/core/hash_bench "$data"
  finished
fi

# Other benchmarks register themselves as bench/<name>/run.sh, called with the build folder.
for runner in bench/*/run.sh; do
  [ -f "$runner" ] || continue
  name=$(basename "$(dirname "$runner")")
  want "$name" || continue
  conditions "$name"
  bash "$runner" "$PWD/build/bench"
  finished
done
