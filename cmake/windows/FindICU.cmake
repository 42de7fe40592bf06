# ICU in the Windows build: cmake/Windows.cmake defines its targets from the cross-built prefix.
if(NOT TARGET ICU::uc)
  message(FATAL_ERROR "cmake/Windows.cmake defines ICU::uc")
endif()
set(ICU_FOUND TRUE)
set(ICU_VERSION 72.1)
