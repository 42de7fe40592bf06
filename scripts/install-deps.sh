#!/usr/bin/env bash
# Installs what building, running and testing the launcher needs: Debian packages with apt-get,
# the page's npm packages with npm ci. Installs only what is missing, so a second run does nothing.
#   install-deps.sh           everything, the tests' npm packages too
#   install-deps.sh --run     of the npm packages only those that build the page (scripts/run.sh)
#   install-deps.sh --demo    those and the demo world's game server (scripts/run.sh --demo)
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-all}
case "$mode" in
  all | --run | --demo) ;;
  *) echo "usage: scripts/install-deps.sh [--run | --demo]" >&2; exit 2 ;;
esac

packages=(
  build-essential cmake ninja-build pkg-config git
  libboost1.81-dev libssl-dev openssl libcurl4-openssl-dev curl
  nlohmann-json3-dev libtomlplusplus-dev libicu-dev libarchive-dev libbrotli-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev xvfb xauth x11-utils imagemagick openbox
  clang-16 libclang-rt-16-dev libc++-16-dev libc++abi-16-dev
  nodejs npm chromium default-jre-headless default-jdk-headless coreutils procps nginx-light unzip ccache
  # The Windows build: MinGW-w64 (posix threads), Wine for its tests, Debian's zlib for MinGW, and
  # what scripts/windows-deps.sh needs to fetch and cross-build Debian's source packages.
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine wine64
  libz-mingw-w64-dev dpkg-dev icu-devtools debian-archive-keyring util-linux
  # The Windows installer: NSIS's makensis.
  nsis
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
  [ "$status" = installed ] || missing+=("$p")
done
# Node.js may come from outside Debian's packages on some machines; only install it when absent.
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for p in "${missing[@]}"; do [[ $p == nodejs || $p == npm ]] || filtered+=("$p"); done
  missing=("${filtered[@]}")
fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing Debian packages: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The page's packages: reinstalled only when the lock file changed since the last install. The
# stamp holds the lock's digest, followed by " build" when only the packages that build the page
# are installed (the tests' playwright-core is a development dependency); web/run-tests.sh and
# a full run here then install the rest.
if [ -f web/package-lock.json ]; then
  stamp=web/node_modules/.talven-lock.sha256
  want=$(sha256sum web/package-lock.json | cut -d' ' -f1)
  have=$(cat "$stamp" 2>/dev/null || true)
  if [ "$mode" = all ] && [ "$have" != "$want" ]; then
    echo "Installing the page's npm packages"
    (cd web && npm ci --no-audit --no-fund)
    echo "$want" > "$stamp"
  elif [ "$mode" != all ] && [ "$have" != "$want" ] && [ "$have" != "$want build" ]; then
    echo "Installing the npm packages that build the page"
    (cd web && npm ci --omit=dev --no-audit --no-fund)
    echo "$want build" > "$stamp"
  fi
fi

# The real game-protocol server that the status ping test runs against, and the demo world's game
# server; same stamp rule as web/.
if [ "$mode" != --run ] && [ -f tests/status/peer/package-lock.json ]; then
  stamp=tests/status/peer/node_modules/.talven-lock.sha256
  want=$(sha256sum tests/status/peer/package-lock.json | cut -d' ' -f1)
  if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$want" ]; then
    echo "Installing the status test's npm packages"
    (cd tests/status/peer && npm ci --no-audit --no-fund)
    echo "$want" > "$stamp"
  fi
fi
