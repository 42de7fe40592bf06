# The NBT codec and the hand-over to the official launcher, on real files below a temporary HOME
# with a stand-in for the official launcher on PATH; the Windows editions' rules on every system.
add_executable(talven_game_play_tests json_document_test.cpp nbt_test.cpp play_rules_test.cpp)
# The hand-over: on Linux the official launcher on PATH below HOME; on Windows its two editions,
# the desktop one below "ProgramFiles(x86)" played by this test program itself.
if(WIN32)
  target_sources(talven_game_play_tests PRIVATE play_windows_test.cpp)
  target_link_libraries(talven_game_play_tests PRIVATE shell32)
  # The Store edition starts through explorer.exe: the recorder (tests/support/recorder.cpp) in
  # its place beside the test program, where the system's program search looks first.
  add_custom_command(TARGET talven_game_play_tests POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:talven_test_recorder>
            $<TARGET_FILE_DIR:talven_game_play_tests>/explorer.exe
    VERBATIM)
  add_dependencies(talven_game_play_tests talven_test_recorder)
else()
  target_sources(talven_game_play_tests PRIVATE play_test.cpp)
endif()
target_link_libraries(talven_game_play_tests PRIVATE talven_game talven_test_tmp GTest::gtest_main)
target_compile_definitions(talven_game_play_tests
  PRIVATE TALVEN_PROFILE_PICTURE="${PROJECT_SOURCE_DIR}/icons/128x128.png")
gtest_discover_tests(talven_game_play_tests)
