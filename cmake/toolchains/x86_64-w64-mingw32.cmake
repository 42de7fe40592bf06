# Cross-compiling for Windows x86-64 with Debian's MinGW-w64 (g++ 12, posix threads).
# The libraries come from scripts/windows-deps.sh (TALVEN_WINDOWS_DEPS: its prefix; by default
# the newest one it built); the tests run under wine64 through cmake/windows/wine-run.sh.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_SYSTEM_VERSION 10.0)

set(triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)
set(CMAKE_AR /usr/bin/${triple}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB /usr/bin/${triple}-ranlib CACHE FILEPATH "")

if(NOT TALVEN_WINDOWS_DEPS)
  if(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
    set(cache_home "$ENV{XDG_CACHE_HOME}")
  else()
    set(cache_home "$ENV{HOME}/.cache")
  endif()
  set(TALVEN_WINDOWS_DEPS "${cache_home}/talven/windows-deps/current")
endif()
set(TALVEN_WINDOWS_DEPS "${TALVEN_WINDOWS_DEPS}" CACHE PATH "Prefix of the cross-built libraries")
# The try_compile projects of CMake's checks see the same settings.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TALVEN_WINDOWS_DEPS)

set(CMAKE_FIND_ROOT_PATH "${TALVEN_WINDOWS_DEPS}" /usr/${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config sees only the cross-built libraries' files, never the host's.
set(ENV{PKG_CONFIG_LIBDIR} "${TALVEN_WINDOWS_DEPS}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
