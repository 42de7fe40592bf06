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

if want hash; then
  data=build/bench/hash-1GiB.bin
  [ -f "$data" ] || head -c 1073741824 /dev/urandom > "$data"
  echo "== Hasher over 1 GiB (ratios above 1: Hasher is faster)"
  build/bench/bench/core/hash_bench "$data"
fi

# Other benchmarks register themselves as bench/<name>/run.sh, called with the build folder.
for runner in bench/*/run.sh; do
  [ -f "$runner" ] || continue
  name=$(basename "$(dirname "$runner")")
  want "$name" || continue
  echo "== $name"
  bash "$runner" "$PWD/build/bench"
done
