# CURL in the Windows build: cmake/Windows.cmake defines its targets from the cross-built prefix.
if(NOT TARGET CURL::libcurl)
  message(FATAL_ERROR "cmake/Windows.cmake defines CURL::libcurl")
endif()
set(CURL_FOUND TRUE)
set(CURL_VERSION 7.88.1)
