#!/usr/bin/env bash
# Called by scripts/bench.sh with the release build folder.
set -euo pipefail
echo "read_toml of a generated index.toml with 5,000 entries, beside toml++ parsing the same bytes"
"$1/bench/pack/read_toml_bench"
