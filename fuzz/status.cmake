# The status reply reader: bytes as a server would send them, after our request.
talven_fuzz_target(fuzz_status_reply
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_status_reply.cpp ${TALVEN_SRC}/status/wire.cpp
          ${TALVEN_SRC}/text/utf.cpp)
