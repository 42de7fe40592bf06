# Boost in the Windows build: the headers only, as cmake/Windows.cmake staged them.
if(NOT TARGET Boost::headers)
  message(FATAL_ERROR "cmake/Windows.cmake defines Boost::headers")
endif()
set(Boost_FOUND TRUE)
