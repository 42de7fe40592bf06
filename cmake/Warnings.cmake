# Every target of ours gets the same warnings and, when asked for, sanitizers.
add_compile_options(-Wall -Wextra)

if(TALVEN_SANITIZE)
  add_compile_options(-fsanitize=${TALVEN_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${TALVEN_SANITIZE})
  if(TALVEN_SANITIZE MATCHES "thread")
    # g++ 12 warns about atomic_thread_fence inside Asio's headers; TSan models it well enough.
    add_compile_options(-Wno-tsan)
  endif()
endif()
