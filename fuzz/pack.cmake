# Pack layer: read_toml for all three documents, and the nesting bound that guards toml++.
talven_fuzz_target(fuzz_read_toml
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_read_toml.cpp
          ${TALVEN_SRC}/pack/read_toml.cpp
          ${TALVEN_SRC}/pack/toml_text.cpp
          ${TALVEN_SRC}/text/utf.cpp)
