#!/usr/bin/env bash
# Called by scripts/bench.sh with the release build folder.
set -euo pipefail
"$1/bench/window/window_bench" "${WINDOW_BENCH_RUNS:-5}"
