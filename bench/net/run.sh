#!/usr/bin/env bash
# Called by scripts/bench.sh with the release build folder.
set -euo pipefail
echo "fetch_bytes of a 256 MiB body from the loopback server, beside curl (ratios above 1: fetch_bytes is faster)"
"$1/bench/net/fetch_bench" 256
