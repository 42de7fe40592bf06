# The NBT codec and the hand-over to the official launcher, on real files below a temporary HOME
# with a stand-in for the official launcher on PATH; the Windows editions' rules on every system.
add_executable(talven_game_play_tests json_document_test.cpp nbt_test.cpp play_rules_test.cpp)
# The hand-over: on Linux the official launcher on PATH below HOME; on Windows its two editions,
# the desktop one below "ProgramFiles(x86)" played by this test program itself.
if(WIN32)
  target_sources(talven_game_play_tests PRIVATE play_windows_test.cpp)
  target_link_libraries(talven_game_play_tests PRIVATE shell32)
else()
  target_sources(talven_game_play_tests PRIVATE play_test.cpp)
endif()
target_link_libraries(talven_game_play_tests PRIVATE talven_game talven_test_tmp GTest::gtest_main)
target_compile_definitions(talven_game_play_tests
  PRIVATE TALVEN_PROFILE_PICTURE="${PROJECT_SOURCE_DIR}/icons/128x128.png")
gtest_discover_tests(talven_game_play_tests)
