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

# The WebView2 SDK (NuGet's Microsoft.Web.WebView2), restored into a cache outside the clone;
# restoring is quick and does nothing once cached. Its header names <EventToken.h>, which MinGW
# ships in lower case: a one-line header of the build's own bridges that.
execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/webview2-sdk.sh RESULT_VARIABLE webview2_status)
execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/webview2-sdk.sh --print-prefix
                OUTPUT_VARIABLE TALVEN_WEBVIEW2_SDK OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT webview2_status EQUAL 0 OR NOT EXISTS "${TALVEN_WEBVIEW2_SDK}/.complete")
  message(FATAL_ERROR "The WebView2 SDK could not be restored (scripts/webview2-sdk.sh)")
endif()
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/webview2-shim/EventToken.h CONTENT "#include <eventtoken.h>\n")
add_library(talven_webview2 INTERFACE)
target_include_directories(talven_webview2 SYSTEM INTERFACE ${TALVEN_WEBVIEW2_SDK}/include
                                                            ${CMAKE_BINARY_DIR}/webview2-shim)
# The loader is loaded at run time (LoadLibrary), never linked: a program without it fails as any
# start does.
target_link_libraries(talven_webview2 INTERFACE ole32 shlwapi)
set(TALVEN_WEBVIEW2_LOADER ${TALVEN_WEBVIEW2_SDK}/x64/WebView2Loader.dll)

set(TALVEN_WINDOWS_VIEW "webview2" CACHE STRING "The launcher's web view: webview2 or standin (records, renders nothing)")
set_property(CACHE TALVEN_WINDOWS_VIEW PROPERTY STRINGS webview2 standin)

# Makes `target` a launcher program: its web view (`view`: webview2 or standin, see
# src/shell/win32/view_choice.cpp), its resources (version, icon group 32512, manifest), no
# console, and the WebView2 loader beside it.
string(REPLACE "." ";" maker_labels "${TALVEN_MAKER_ID}")
list(GET maker_labels 1 TALVEN_COMPANY)  # the maker's name, the identifier's middle label
string(REPLACE "." "," TALVEN_VERSION_COMMAS "${TALVEN_VERSION}.0")
set(TALVEN_ICON_FILE ${PROJECT_SOURCE_DIR}/icons/icon.ico)
set(TALVEN_MANIFEST_FILE ${CMAKE_BINARY_DIR}/generated/win32/talven.manifest)
configure_file(${PROJECT_SOURCE_DIR}/src/shell/win32/talven.manifest.in ${TALVEN_MANIFEST_FILE} @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/src/shell/win32/talven.rc.in ${CMAKE_BINARY_DIR}/generated/win32/talven.rc
               @ONLY)
function(talven_windows_program target view)
  set(rc ${CMAKE_BINARY_DIR}/generated/win32/talven.rc)
  set_source_files_properties(${rc} TARGET_DIRECTORY ${target} PROPERTIES
                              OBJECT_DEPENDS "${TALVEN_ICON_FILE};${TALVEN_MANIFEST_FILE}")
  target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src/shell/win32/view_choice.cpp ${rc})
  if(view STREQUAL "standin")
    target_compile_definitions(${target} PRIVATE TALVEN_VIEW_STANDIN=1)
  elseif(NOT view STREQUAL "webview2")
    message(FATAL_ERROR "The launcher's web view is webview2 or standin, not ${view}")
  endif()
  target_link_libraries(${target} PRIVATE talven_shell)
  set_target_properties(${target} PROPERTIES WIN32_EXECUTABLE ON)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${TALVEN_WEBVIEW2_LOADER} $<TARGET_FILE_DIR:${target}>
    VERBATIM)
endfunction()
