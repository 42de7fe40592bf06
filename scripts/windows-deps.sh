#!/usr/bin/env bash
# Cross-builds the libraries the Windows build links, from Debian 12's source packages, with
# MinGW-w64 (x86_64, posix threads), into a cache outside the clone:
#
#   ${XDG_CACHE_HOME:-$HOME/.cache}/talven/windows-deps/<key>      (prefix: include/, lib/)
#   ${XDG_CACHE_HOME:-$HOME/.cache}/talven/windows-deps/current    (link to the newest prefix)
#
# The key covers the source versions, the compiler, the flags and this script, so a second run
# with nothing changed builds nothing. Sources come through apt-get source with a source list of
# our own (verified against Debian's archive key), never the system's lists.
#
# Only what the launcher and its tests use is built: OpenSSL's libcrypto and libssl (digests,
# update signatures; the tests' HTTPS server), curl with HTTP(S) on Schannel, ICU's common library
# with a data package holding only the UTS #46 table, libarchive (the ZIP and tar.gz readers),
# Brotli, GoogleTest. zlib is Debian's libz-mingw-w64-dev.
#
# Usage: scripts/windows-deps.sh [--print-prefix]
set -euo pipefail

script=$(readlink -f "$0")
cache_root=${XDG_CACHE_HOME:-$HOME/.cache}/talven/windows-deps
jobs=${TALVEN_DEPS_JOBS:-$(nproc)}
triple=x86_64-w64-mingw32
cc=$triple-gcc-posix
cxx=$triple-g++-posix
mingw_root=/usr/$triple
packages=(openssl curl icu libarchive brotli googletest)

for tool in $cc $cxx $triple-ar $triple-ranlib cmake ninja apt-get dpkg-source icupkg genccode perl; do
  command -v "$tool" >/dev/null || { echo "windows-deps: $tool is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }
done
[ -f $mingw_root/lib/libz.a ] || { echo "windows-deps: libz-mingw-w64-dev is missing" >&2; exit 1; }

log() { printf '[windows-deps %s] %s\n' "$(date +%T)" "$*" >&2; }

# One run at a time per cache (two clones' test runs may start together); a run that waited finds
# the libraries built.
mkdir -p "$cache_root"
exec 8>"$cache_root/.lock"
flock 8

# --- Debian's source lists, in a state folder of our own -----------------------------------------
apt_dir=$cache_root/apt
mkdir -p "$apt_dir/lists/partial" "$apt_dir/parts" "$apt_dir/archives/partial"
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
cat > "$apt_dir/sources.list.new" <<EOF
deb-src [signed-by=$keyring] http://deb.debian.org/debian bookworm main
deb-src [signed-by=$keyring] http://deb.debian.org/debian bookworm-updates main
deb-src [signed-by=$keyring] http://deb.debian.org/debian-security bookworm-security main
EOF
if ! cmp -s "$apt_dir/sources.list.new" "$apt_dir/sources.list" 2>/dev/null; then
  mv "$apt_dir/sources.list.new" "$apt_dir/sources.list"
  rm -f "$apt_dir/updated"
else
  rm -f "$apt_dir/sources.list.new"
fi
apt_opts=(
  -o "Dir::Etc::SourceList=$apt_dir/sources.list" -o "Dir::Etc::SourceParts=$apt_dir/parts"
  -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache::Archives=$apt_dir/archives"
  -o "Dir::Cache::pkgcache=" -o "Dir::Cache::srcpkgcache="
  -o "APT::Sandbox::User=root" -o "Debug::NoLocking=1"
)
# The lists are refreshed once a day; a refresh that fails (offline) keeps the old lists.
if [ -z "$(find "$apt_dir/updated" -mmin -1440 2>/dev/null)" ]; then
  log "refreshing Debian's source lists"
  if apt-get "${apt_opts[@]}" -qq update >&2; then
    touch "$apt_dir/updated"
  elif ! ls "$apt_dir/lists/"*Sources* >/dev/null 2>&1; then
    echo "windows-deps: cannot read Debian's source lists" >&2
    exit 1
  fi
fi

# Versions the lists offer, newest first (a mirror may lag behind its index, so older ones are
# tried when the newest cannot be fetched).
versions_of() {
  apt-cache "${apt_opts[@]}" showsrc --only-source "$1" | sed -n 's/^Version: //p' |
    sort -u | sort -r -V
}

# --- The cache key -----------------------------------------------------------------------------
declare -A want
key_text="script $(sha256sum "$script" | cut -d' ' -f1)
cc $($cc --version | head -1) $(dpkg-query -W -f='${Version}' gcc-mingw-w64-x86-64-posix 2>/dev/null || true)
zlib $(dpkg-query -W -f='${Version}' libz-mingw-w64-dev)
icupkg $(dpkg-query -W -f='${Version}' icu-devtools)
"
for p in "${packages[@]}"; do
  v=$(versions_of "$p" | head -1)
  [ -n "$v" ] || { echo "windows-deps: no source package $p" >&2; exit 1; }
  want[$p]=$v
  key_text+="$p $v
"
done
# A prefix already built from an older source version (the newest not fetchable) stays valid:
# its key records what was asked for, and the versions actually built are listed in it.
key=$(printf '%s' "$key_text" | sha256sum | cut -c1-16)
prefix=$cache_root/$key

if [ "${1:-}" = --print-prefix ]; then
  echo "$prefix"
  exit 0
fi

if [ -f "$prefix/.complete" ]; then
  ln -sfn "$key" "$cache_root/current"
  log "up to date: $prefix"
  exit 0
fi

work=$cache_root/work-$key
rm -rf "$work" "$prefix"
mkdir -p "$work/src" "$prefix/include" "$prefix/lib/pkgconfig"
printf '%s' "$key_text" > "$prefix/key.txt"
start=$(date +%s)

fetch() { # fetch <package>: unpacks the newest fetchable version below $work/src, prints its folder
  local p=$1 v
  for v in $(versions_of "$p"); do
    rm -rf "$work/fetch-$p" && mkdir -p "$work/fetch-$p"
    if (cd "$work/fetch-$p" && apt-get "${apt_opts[@]}" -qq source "$p=$v" >/dev/null 2>&1); then
      echo "$p $v" >> "$prefix/built-versions.txt"
      find "$work/fetch-$p" -mindepth 1 -maxdepth 1 -type d
      return 0
    fi
    log "$p $v could not be fetched, trying an older version"
  done
  echo "windows-deps: could not fetch $p" >&2
  return 1
}

common_flags="-O2 -g0 -ffunction-sections -fdata-sections"
cmake_cross=(
  -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_SYSTEM_PROCESSOR=x86_64
  -DCMAKE_C_COMPILER=$cc -DCMAKE_CXX_COMPILER=$cxx -DCMAKE_RC_COMPILER=$triple-windres
  -DCMAKE_AR=/usr/bin/$triple-ar -DCMAKE_RANLIB=/usr/bin/$triple-ranlib
  "-DCMAKE_C_FLAGS_RELEASE=$common_flags -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELEASE=$common_flags -DNDEBUG"
  -DCMAKE_FIND_ROOT_PATH="$prefix;$mingw_root" -DCMAKE_FIND_ROOT_PATH_MODE_PROGRAM=NEVER
  -DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY
  -DCMAKE_FIND_ROOT_PATH_MODE_PACKAGE=ONLY
  -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF
  -DCMAKE_POLICY_DEFAULT_CMP0074=NEW -DCMAKE_POLICY_DEFAULT_CMP0091=NEW
)

# cmake_build <name> <source> <build> [targets...] -- [settings...]: configures a CMake project
# for the cross build with the given settings and builds the targets (all when none), the output
# of each step in $work/<name>-configure.log and <name>-build.log.
cmake_build() {
  local name=$1 src=$2 dir=$3 targets=()
  shift 3
  while [ "$1" != -- ]; do targets+=("$1"); shift; done
  shift
  cmake -S "$src" -B "$dir" "${cmake_cross[@]}" "$@" >"$work/$name-configure.log" 2>&1
  ninja -C "$dir" -j"$jobs" "${targets[@]}" >"$work/$name-build.log" 2>&1
}

# --- Each library ------------------------------------------------------------------------------
build_openssl() {
  local src
  src=$(fetch openssl)
  log "OpenSSL: $(basename "$src")"
  cd "$src"
  # Only the two libraries; algorithms nothing of ours reaches are left out to save build time.
  ./Configure mingw64 --cross-compile-prefix=$triple- --prefix="$prefix" --libdir=lib \
    no-shared no-module no-dso no-engine no-legacy no-tests no-ui-console \
    no-idea no-seed no-sm2 no-sm3 no-sm4 no-whirlpool no-mdc2 no-rc2 no-rc4 no-rc5 no-md4 \
    no-camellia no-aria no-cast no-bf no-srp no-ct no-cms no-ts no-ocsp no-comp \
    CC=gcc-posix CXX=g++-posix $common_flags >"$work/openssl-configure.log" 2>&1
  make -j"$jobs" build_libs >"$work/openssl-build.log" 2>&1
  make install_dev >"$work/openssl-install.log" 2>&1
  rm -f "$prefix"/lib/*.dll.a "$prefix"/lib/pkgconfig/{libcrypto,libssl,openssl}.pc
  log "OpenSSL done"
}

build_icu() {
  local src
  src=$(fetch icu)
  log "ICU: $(basename "$src")"
  local icu=$src/source
  local major
  major=$(sed -n 's/^#define U_ICU_VERSION_MAJOR_NUM \([0-9]*\).*/\1/p' "$icu/common/unicode/uvernum.h")
  # The common library alone, compiled straight from its sources: ICU's own build would first
  # build its host tools and the whole data set, which takes many times longer.
  mkdir -p "$work/icu-build"
  cat > "$work/icu-build/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.25)
project(icu_common CXX C)
file(GLOB sources $icu/common/*.cpp)
add_library(icuuc STATIC \${sources})
target_include_directories(icuuc PRIVATE $icu/common)
target_compile_definitions(icuuc PRIVATE U_COMMON_IMPLEMENTATION U_STATIC_IMPLEMENTATION
  U_ATTRIBUTE_DEPRECATED= UCONFIG_ONLY_HTML_CONVERSION=1 U_CHARSET_IS_UTF8=1)
set_target_properties(icuuc PROPERTIES CXX_STANDARD 17)
add_library(icudt STATIC $work/icu-build/icudt${major}l_dat.c)
target_include_directories(icudt PRIVATE $icu/common)
EOF
  # The data: only the UTS #46 mapping table that uidna needs, cut out of the prebuilt data that
  # the source carries, packed into a package of the same name and linked in as the entry point
  # that the common library looks for.
  local data
  data=$(ls "$icu"/data/in/icudt${major}l.dat)
  mkdir -p "$work/icu-data/icudt${major}l"
  (cd "$work/icu-data" &&
    icupkg -d "$work/icu-data/icudt${major}l" -x uts46.nrm "$data" &&
    echo uts46.nrm > list.txt &&
    icupkg -tl -s "$work/icu-data/icudt${major}l" -a list.txt new "icudt${major}l.dat" &&
    genccode -d "$work/icu-build" "icudt${major}l.dat") >"$work/icu-data.log" 2>&1
  [ -f "$work/icu-build/icudt${major}l_dat.c" ] || { cat "$work/icu-data.log" >&2; return 1; }
  # genccode names the array after the file; the common library looks for icudt<major>_dat.
  sed -i "s/\bicudt${major}l_dat\b/icudt${major}_dat/g" "$work/icu-build/icudt${major}l_dat.c"
  cmake_build icu "$work/icu-build" "$work/icu-build/out" --
  cp "$work/icu-build/out/libicuuc.a" "$work/icu-build/out/libicudt.a" "$prefix/lib/"
  mkdir -p "$prefix/include/unicode"
  cp "$icu"/common/unicode/*.h "$prefix/include/unicode/"
  log "ICU done"
}

build_curl() {
  local src
  src=$(fetch curl)
  log "curl: $(basename "$src")"
  cmake_build curl "$src" "$work/curl-build" install -- \
    -DBUILD_CURL_EXE=OFF -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_WINDOWS_SSPI=ON \
    -DHTTP_ONLY=ON -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON -DCURL_ZLIB=OFF \
    -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF \
    -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF -DCURL_USE_GSSAPI=OFF -DENABLE_MANUAL=OFF \
    -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none -DENABLE_UNICODE=ON -DCURL_LTO=OFF
  log "curl done"
}

build_libarchive() {
  local src
  src=$(fetch libarchive)
  log "libarchive: $(basename "$src")"
  local off=()
  for o in OPENSSL MBEDTLS NETTLE LIBB2 LZ4 LZO LZMA ZSTD BZip2 LIBXML2 EXPAT PCREPOSIX PCRE2POSIX \
           LibGCC CNG TAR CPIO CAT XATTR ACL ICONV TEST COVERAGE WERROR; do
    off+=(-DENABLE_$o=OFF)
  done
  # The static library only: the shared one would compile every source a second time.
  cmake_build libarchive "$src" "$work/libarchive-build" archive_static -- "${off[@]}" -DENABLE_ZLIB=ON \
    -DZLIB_LIBRARY=$mingw_root/lib/libz.a -DZLIB_INCLUDE_DIR=$mingw_root/include \
    `# CMake 3.25 crashes on the try_run of this check when cross-compiling; the answer is known:` \
    `# Debian's zlib is built without ZLIB_WINAPI.` \
    -DZLIB_WINAPI_EXITCODE=1 -DZLIB_WINAPI_EXITCODE__TRYRUN_OUTPUT=
  cp "$work/libarchive-build/libarchive/libarchive_static.a" "$prefix/lib/libarchive.a"
  cp "$src/libarchive/archive.h" "$src/libarchive/archive_entry.h" "$prefix/include/"
  cat > "$prefix/lib/pkgconfig/libarchive.pc" <<EOF
prefix=$prefix
Name: libarchive
Description: libarchive (static, MinGW-w64)
Version: $(basename "$src" | sed 's/^libarchive-//')
Cflags: -I\${prefix}/include -DLIBARCHIVE_STATIC
Libs: -L\${prefix}/lib -larchive -lz -lbcrypt -ladvapi32
EOF
  log "libarchive done"
}

build_brotli() {
  local src
  src=$(fetch brotli)
  log "Brotli: $(basename "$src")"
  # Bundled mode: the static libraries only, no tools and no shared libraries.
  cmake_build brotli "$src" "$work/brotli-build" brotlicommon-static brotlidec-static \
    brotlienc-static -- -DBROTLI_BUNDLED_MODE=ON -DBROTLI_DISABLE_TESTS=ON
  local part
  for part in common dec enc; do
    cp "$work/brotli-build/libbrotli$part-static.a" "$prefix/lib/libbrotli$part.a"
  done
  mkdir -p "$prefix/include/brotli"
  cp "$src"/c/include/brotli/*.h "$prefix/include/brotli/"
  local version
  version=$(basename "$src" | sed 's/^brotli-//')
  for part in dec enc; do
    cat > "$prefix/lib/pkgconfig/libbrotli$part.pc" <<EOF
prefix=$prefix
Name: libbrotli$part
Description: Brotli (static, MinGW-w64)
Version: $version
Cflags: -I\${prefix}/include
Libs: -L\${prefix}/lib -lbrotli$part -lbrotlicommon
EOF
  done
  log "Brotli done"
}

build_googletest() {
  local src
  src=$(fetch googletest)
  log "GoogleTest: $(basename "$src")"
  cmake_build googletest "$src" "$work/googletest-build" install -- -DBUILD_GMOCK=ON \
    -DINSTALL_GTEST=ON
  log "GoogleTest done"
}

# All at once: the configure steps run one check after another on one core, and OpenSSL's and
# ICU's compiles fill the cores that they leave idle.
run() { # run <name>: the step in a subshell of its own (so that set -e holds in it), output kept
  ( "build_$1" ) >"$work/$1.out" 2>&1 &
  wait $! || echo "$1" >> "$work/failed"
}
for p in "${packages[@]}"; do run "$p" & done
wait
if [ -f "$work/failed" ]; then
  for p in $(cat "$work/failed"); do
    echo "windows-deps: building $p failed; logs in $work" >&2
    tail -20 "$work/$p.out" >&2
    for f in "$work/$p"-*.log; do [ -f "$f" ] && { echo "--- $f" >&2; tail -20 "$f" >&2; }; done
  done
  exit 1
fi
cat "$work"/*.out >&2 || true

# Debian's zlib sits beside the compiler; the prefix names it so that one folder holds all.
cp $mingw_root/include/zlib.h $mingw_root/include/zconf.h "$prefix/include/"
cp $mingw_root/lib/libz.a "$prefix/lib/"
touch "$prefix/.complete"
ln -sfn "$key" "$cache_root/current"
rm -rf "$work"
log "built in $(( $(date +%s) - start )) s: $prefix"
