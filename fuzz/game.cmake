# The NBT reader and writer of the game's server list.
talven_fuzz_target(fuzz_nbt SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_nbt.cpp ${TALVEN_SRC}/game/nbt.cpp)
