# OpenSSL in the Windows build: cmake/Windows.cmake defines its targets from the cross-built prefix.
if(NOT TARGET OpenSSL::Crypto)
  message(FATAL_ERROR "cmake/Windows.cmake defines OpenSSL::Crypto")
endif()
set(OpenSSL_FOUND TRUE)
set(OpenSSL_VERSION 3.0)
