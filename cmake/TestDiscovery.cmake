# Registering the GoogleTest programs with CTest.
#
# Linux: gtest_discover_tests as GoogleTest.cmake has it (one CTest test per test case), but with
# room for listing: the build asks each program for its tests, and a sanitizer program on a loaded
# machine takes far longer than the module's default of 5 seconds to start. A call's own
# DISCOVERY_TIMEOUT still wins.
# Windows: every program start under Wine costs a Wine process start, so a program is not asked
# for its list at build time nor started once per test case; it is registered as a few shards
# (GoogleTest's own GTEST_TOTAL_SHARDS/GTEST_SHARD_INDEX), which CTest runs side by side.
if(NOT WIN32)
  function(gtest_discover_tests target)
    _gtest_discover_tests(${target} DISCOVERY_TIMEOUT 600 ${ARGN})
  endfunction()
  return()
endif()

set(TALVEN_TEST_SHARDS 4 CACHE STRING "CTest tests per GoogleTest program in the Windows build")

function(gtest_discover_tests target)
  cmake_parse_arguments(arg "" "TEST_FILTER;DISCOVERY_TIMEOUT;DISCOVERY_MODE;TEST_PREFIX;TEST_SUFFIX"
                        "PROPERTIES;EXTRA_ARGS;TEST_LIST" ${ARGN})
  set(args ${arg_EXTRA_ARGS})
  if(arg_TEST_FILTER)
    list(APPEND args "--gtest_filter=${arg_TEST_FILTER}")
  endif()
  # The shard is forgotten once chosen, so that children of the program run whole.
  target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/shard_environment.cpp)
  math(EXPR last "${TALVEN_TEST_SHARDS} - 1")
  foreach(shard RANGE 0 ${last})
    set(name ${target}/${shard})
    add_test(NAME ${name} COMMAND ${target} ${args})
    if(arg_PROPERTIES)
      set_tests_properties(${name} PROPERTIES ${arg_PROPERTIES})
    endif()
    set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT
                 GTEST_TOTAL_SHARDS=${TALVEN_TEST_SHARDS} GTEST_SHARD_INDEX=${shard})
    # A shard that hangs fails after a bound instead of holding up the test command.
    get_test_property(${name} TIMEOUT timeout)
    if(NOT timeout)
      set_tests_properties(${name} PROPERTIES TIMEOUT 900)
    endif()
  endforeach()
endfunction()
