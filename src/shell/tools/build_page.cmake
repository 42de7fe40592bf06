# Builds the page (when NPM is given) and writes the asset table, holding a lock so that several
# build folders never build web/dist and read it at the same time.
#   cmake -DEMBED=<tool> -DOUT=<cpp> -DDEPFILE=<d> -DDIST=<dir> -DSTANDIN=<dir> -DPAGE_DIR=<web>
#         [-DNPM=<npm>] -P build_page.cmake
if(EXISTS ${PAGE_DIR}/node_modules)
  file(LOCK ${PAGE_DIR}/node_modules/.talven-page.lock GUARD PROCESS TIMEOUT 900)
endif()
if(NPM)
  execute_process(COMMAND ${NPM} run build WORKING_DIRECTORY ${PAGE_DIR} RESULT_VARIABLE built)
  if(NOT built EQUAL 0)
    message(FATAL_ERROR "The page's build (npm run build in ${PAGE_DIR}) failed; configure with "
                        "-DTALVEN_PAGE=standin to build the launcher with the stand-in page.")
  endif()
endif()
execute_process(COMMAND ${EMBED} page ${OUT} ${DEPFILE} ${DIST} ${STANDIN} RESULT_VARIABLE embedded)
if(NOT embedded EQUAL 0)
  message(FATAL_ERROR "embedding the page failed")
endif()
