# Network layer: the URL parser (with ICU's C interface for international domain names).
find_library(TALVEN_ICUUC icuuc REQUIRED)
find_library(TALVEN_ICUDATA icudata REQUIRED)
talven_fuzz_target(fuzz_url
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_url.cpp
          ${TALVEN_SRC}/net/url.cpp
          ${TALVEN_SRC}/net/url_host.cpp
          ${TALVEN_SRC}/text/utf.cpp
  LIBS ${TALVEN_ICUUC} ${TALVEN_ICUDATA})
