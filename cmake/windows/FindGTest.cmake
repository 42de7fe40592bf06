# GTest in the Windows build: cmake/Windows.cmake defines its targets from the cross-built prefix.
if(NOT TARGET GTest::gtest)
  message(FATAL_ERROR "cmake/Windows.cmake defines GTest::gtest")
endif()
set(GTest_FOUND TRUE)
set(GTest_VERSION 1.12.1)
