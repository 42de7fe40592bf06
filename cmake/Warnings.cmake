# Every target of ours gets the same warnings and, when asked for, sanitizers.
add_compile_options(-Wall -Wextra)

if(TALVEN_SANITIZE)
  add_compile_options(-fsanitize=${TALVEN_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${TALVEN_SANITIZE})
endif()
