# The hand-over to the official launcher and the NBT codec. The profile picture is the
# application icon's 128 x 128 image, compiled in.
set(profile_picture_png ${PROJECT_SOURCE_DIR}/icons/128x128.png)
set(profile_picture_cpp ${CMAKE_CURRENT_BINARY_DIR}/generated/profile_picture.cpp)
add_custom_command(OUTPUT ${profile_picture_cpp}
  COMMAND ${CMAKE_COMMAND} -DIN=${profile_picture_png} -DOUT=${profile_picture_cpp}
          -DNAME=profile_picture_png -DNAMESPACE=talven::game::detail
          -P ${CMAKE_CURRENT_SOURCE_DIR}/embed_file.cmake
  DEPENDS ${profile_picture_png} ${CMAKE_CURRENT_SOURCE_DIR}/embed_file.cmake
  COMMENT "Embedding the profile picture"
  VERBATIM)
target_sources(talven_game PRIVATE json_document.cpp nbt.cpp play.cpp ${profile_picture_cpp})
target_link_libraries(talven_game PUBLIC nlohmann_json::nlohmann_json)
