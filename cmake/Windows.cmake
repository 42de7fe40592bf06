# The Windows build (cross-compiled with cmake/toolchains/x86_64-w64-mingw32.cmake): compiler
# settings, the cross-built libraries as the same targets the Linux build finds, and Wine as the
# runner of the tests.
set(deps "${TALVEN_WINDOWS_DEPS}")
if(NOT EXISTS "${deps}/.complete")
  message(FATAL_ERROR "No cross-built libraries in ${deps}: run scripts/windows-deps.sh first")
endif()
file(REAL_PATH "${deps}" deps)
# A new build of the libraries lands under a new key: pkg-config's answers from the old one go.
if(NOT "${deps}" STREQUAL "${TALVEN_WINDOWS_DEPS_USED}")
  get_cmake_property(cached CACHE_VARIABLES)
  foreach(var ${cached})
    if(var MATCHES "^__pkg_config_checked_")
      unset(${var} CACHE)
    endif()
  endforeach()
  set(TALVEN_WINDOWS_DEPS_USED "${deps}" CACHE INTERNAL "The libraries' prefix last configured with")
endif()
# The find modules below answer for the cross-built libraries; CMake's own would search the host.
list(PREPEND CMAKE_MODULE_PATH ${CMAKE_CURRENT_LIST_DIR}/windows)

# Windows 10 and later; the wide-character API; no min/max macros.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN)
# g++ 12 defines type_info::operator== inline in C++23 and libstdc++ exports it too.
add_link_options(-Wl,--allow-multiple-definition)
# One program file each: no MinGW runtime DLLs to ship or to find under Wine.
add_link_options(-static)
# Each test program is large; big object files need the extended section table.
add_compile_options(-Wa,-mbig-obj)

# Header-only libraries from Debian's packages: only their folders, never all of /usr/include.
set(staged ${CMAKE_BINARY_DIR}/windows-include)
file(MAKE_DIRECTORY ${staged})
foreach(dir boost nlohmann toml++)
  if(NOT EXISTS /usr/include/${dir})
    message(FATAL_ERROR "/usr/include/${dir} is missing (scripts/install-deps.sh installs it)")
  endif()
  file(CREATE_LINK /usr/include/${dir} ${staged}/${dir} SYMBOLIC)
endforeach()
include_directories(SYSTEM ${staged})

function(talven_imported name kind)
  cmake_parse_arguments(arg "" "" "LIBS;DEFS;INCLUDES" ${ARGN})
  if(kind STREQUAL "INTERFACE")
    add_library(${name} INTERFACE IMPORTED GLOBAL)
  else()
    add_library(${name} STATIC IMPORTED GLOBAL)
    set_target_properties(${name} PROPERTIES IMPORTED_LOCATION ${kind})
  endif()
  if(NOT arg_INCLUDES)
    set(arg_INCLUDES ${deps}/include)
  endif()
  set_target_properties(${name} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${arg_INCLUDES}"
                                           INTERFACE_LINK_LIBRARIES "${arg_LIBS}"
                                           INTERFACE_COMPILE_DEFINITIONS "${arg_DEFS}")
endfunction()

talven_imported(Boost::headers INTERFACE INCLUDES ${staged} LIBS ws2_32 mswsock)
talven_imported(nlohmann_json::nlohmann_json INTERFACE INCLUDES ${staged})
talven_imported(OpenSSL::Crypto ${deps}/lib/libcrypto.a LIBS ws2_32 crypt32 advapi32 user32 bcrypt)
talven_imported(OpenSSL::SSL ${deps}/lib/libssl.a LIBS OpenSSL::Crypto)
talven_imported(ICU::data ${deps}/lib/libicudt.a)
talven_imported(ICU::uc ${deps}/lib/libicuuc.a DEFS U_STATIC_IMPLEMENTATION LIBS ICU::data advapi32)
talven_imported(CURL::libcurl ${deps}/lib/libcurl.a DEFS CURL_STATICLIB
                LIBS ws2_32 crypt32 secur32 bcrypt advapi32 iphlpapi)
talven_imported(GTest::gtest ${deps}/lib/libgtest.a)
talven_imported(GTest::gtest_main ${deps}/lib/libgtest_main.a LIBS GTest::gtest)
talven_imported(GTest::gmock ${deps}/lib/libgmock.a LIBS GTest::gtest)
talven_imported(GTest::gmock_main ${deps}/lib/libgmock_main.a LIBS GTest::gmock)
set(Boost_DIR ${CMAKE_CURRENT_LIST_DIR}/windows CACHE PATH "" FORCE)
set(nlohmann_json_DIR ${CMAKE_CURRENT_LIST_DIR}/windows CACHE PATH "" FORCE)

# The tests run under wine64, in a Wine prefix of this build tree's own, made on first use.
find_program(TALVEN_WINE64 wine64 PATHS /usr/lib/wine REQUIRED)  # Debian keeps it out of PATH
set(TALVEN_WINEPREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
configure_file(${CMAKE_CURRENT_LIST_DIR}/windows/wine-run.sh.in ${CMAKE_BINARY_DIR}/wine-run.sh
               @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                      WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run.sh)
