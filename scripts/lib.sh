# Sourced by the scripts under scripts/: what more than one of them does, written once.
# Sourcing it moves to the repository's top folder.
cd "$(dirname "${BASH_SOURCE[0]}")/.."

# The compiler cache, when installed: `cache` holds the CMake settings that use it. Paths below
# the repository are hashed relative to it, so another clone or build folder hits the same cache.
cache=()
if command -v ccache >/dev/null; then
  cache=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
fi

# npm_ci <folder> <what> [build]: `npm ci` in the folder when its lock file changed since the
# last install there. The stamp in node_modules holds the lock's digest, followed by " build"
# when only the packages that build (no development ones) were installed; asked for "build",
# either stamp will do.
npm_ci() {
  local dir=$1 what=$2 part=${3:-} stamp want have
  [ -f "$dir/package-lock.json" ] || return 0
  stamp=$dir/node_modules/.talven-lock.sha256
  want=$(sha256sum "$dir/package-lock.json" | cut -d' ' -f1)
  have=$(cat "$stamp" 2>/dev/null || true)
  [ "$have" != "$want" ] || return 0
  if [ "$part" = build ]; then
    [ "$have" != "$want build" ] || return 0
    echo "Installing $what"
    (cd "$dir" && npm ci --omit=dev --no-audit --no-fund)
    echo "$want build" >"$stamp"
  else
    echo "Installing $what"
    (cd "$dir" && npm ci --no-audit --no-fund)
    echo "$want" >"$stamp"
  fi
}
