#!/usr/bin/env bash
# Installs what building, running and testing the launcher needs: Debian packages with apt-get,
# the page's npm packages with npm ci. Installs only what is missing, so a second run does nothing.
#   install-deps.sh           everything, the tests' npm packages too
#   install-deps.sh --run     of the npm packages only those that build the page (scripts/run.sh)
#   install-deps.sh --demo    those and the demo world's game server (scripts/run.sh --demo)
# A run that found nothing missing leaves a stamp (build/install-deps.<mode>.stamp) of what it
# checked: this script, the npm lock files and install stamps, the system's package database. While
# none of these changed, the next run checks nothing and ends at once.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
mode=${1:-all}
case "$mode" in
  all | --run | --demo) ;;
  *) echo "usage: scripts/install-deps.sh [--run | --demo]" >&2; exit 2 ;;
esac

stamp=build/install-deps.${mode#--}.stamp
checked() {
  local file files=()
  # The package database changes with every package installed or removed.
  echo "$mode" $(command -v node npm || true) $(stat -c '%Y %s' /var/lib/dpkg/status || true)
  for file in scripts/install-deps.sh scripts/lib.sh web/package-lock.json \
              tests/status/peer/package-lock.json web/node_modules/.talven-lock.sha256 \
              tests/status/peer/node_modules/.talven-lock.sha256; do
    [ -f "$file" ] && files+=("$file") || echo "no $file"
  done
  sha256sum "${files[@]}"
}
if [ -f "$stamp" ] && [ "$(checked)" = "$(cat "$stamp")" ]; then
  exit 0
fi
echo "Checking what is installed (scripts/install-deps.sh $mode)"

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

# One query for all: a package the database does not know is missing too.
declare -A installed
while read -r name status; do
  [ "$status" != installed ] || installed[$name]=1
done < <(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for p in "${packages[@]}"; do
  [ -n "${installed[$p]:-}" ] || missing+=("$p")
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

# The page's packages: those that build it, or all of them with the tests' playwright-core (a
# development dependency); web/run-tests.sh installs the rest when it needs them.
if [ "$mode" = all ]; then
  npm_ci web "the page's npm packages"
else
  npm_ci web "the npm packages that build the page" build
fi
# The real game-protocol server that the status ping test runs against, and the demo world's game
# server.
[ "$mode" = --run ] || npm_ci tests/status/peer "the status test's and the demo world's npm packages"

mkdir -p build
checked >"$stamp"
