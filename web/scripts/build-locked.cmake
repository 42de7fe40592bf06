# Builds the page and copies dist/ to SNAPSHOT while holding the lock that the
# launcher's build takes around its own `npm run build`, so that neither reads
# a dist/ the other is half-way through writing. (CMake's lock is the one both
# sides can take.)
#   cmake -DPAGE_DIR=<web> -DSNAPSHOT=<dir> -P build-locked.cmake
file(LOCK ${PAGE_DIR}/node_modules/.talven-page.lock GUARD PROCESS TIMEOUT 900)
find_program(NPM npm REQUIRED)
execute_process(COMMAND ${NPM} run build WORKING_DIRECTORY ${PAGE_DIR} RESULT_VARIABLE built)
if(NOT built EQUAL 0)
  message(FATAL_ERROR "npm run build failed")
endif()
file(REMOVE_RECURSE ${SNAPSHOT})
file(COPY ${PAGE_DIR}/dist/ DESTINATION ${SNAPSHOT})
