#!/usr/bin/env bash
# Builds the launcher for a demo world: every service address on the world's loopback host, the
# world's TLS authority as the only one it trusts, and the world's update key as its verifying key.
#   build-launcher.sh <build dir> <world dir> <host> [more -D settings for CMake]
# The world's certificates and keys are made first when missing (world.js prepare). Only the
# launcher's executable is built; the configuration is redone only when its settings changed.
set -euo pipefail
[ $# -ge 3 ] || { echo "usage: $0 <build dir> <world dir> <host> [-DNAME=value ...]" >&2; exit 2; }
build=$(realpath -m "$1") world=$(realpath -m "$2") host=$3
shift 3
source "$(dirname "$0")/../lib.sh"
repo=$PWD

made=$(node "$repo/scripts/demo/world.js" prepare "$world" --host "$host")
{ read -r ca && read -r pubkey; } < <(node -e 'const m = JSON.parse(process.argv[1])
process.stdout.write(m.ca + "\n" + m.pubkey + "\n")' "$made")

settings=(
  -G Ninja
  -DTALVEN_PACK_URL_DEFAULT="https://$host:8443/pack.toml"
  -DTALVEN_SERVER_HOST="$host"
  -DTALVEN_MOJANG_META_URL="https://$host:9443"
  -DTALVEN_ADOPTIUM_API_URL="https://$host:9443"
  -DTALVEN_NEOFORGE_MAVEN_URL="https://$host:9443"
  -DTALVEN_UPDATE_PUBKEY="$pubkey"
  -DTALVEN_CA_FILE="$ca"
  -DTALVEN_BUILD_BENCH=OFF
  "${cache[@]}"
  "$@"
)

stamp="$build/talven-world-settings"
if [ ! -f "$build/CMakeCache.txt" ] || [ "$(cat "$stamp" 2>/dev/null)" != "${settings[*]}" ]; then
  cmake -S "$repo" -B "$build" "${settings[@]}" >/dev/null
  printf '%s' "${settings[*]}" >"$stamp"
fi
cmake --build "$build" --target talven-launcher
