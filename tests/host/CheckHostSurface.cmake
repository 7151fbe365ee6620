# Compiles HostSurface.cpp the way a host does, with only the public include tree on the include
# path, and checks the outcome: the plain program compiles; a case that reaches a library-internal
# member fails, and fails because the member is private (not for some other reason).
#   cmake -DCOMPILER=... -DSOURCE=... -DINCLUDE=... -DCASE=<public|name> -P CheckHostSurface.cmake
set(flags -std=c++20 -fsyntax-only -Wall -Wextra -Werror "-I${INCLUDE}")
if(NOT CASE STREQUAL "public")
  list(APPEND flags "-DKIV_HOST_CASE_${CASE}")
endif()
execute_process(COMMAND ${COMPILER} ${flags} ${SOURCE} RESULT_VARIABLE result OUTPUT_VARIABLE output
                ERROR_VARIABLE output)
if(CASE STREQUAL "public")
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "a host program using the public API does not compile:\n${output}")
  endif()
elseif(result EQUAL 0)
  message(FATAL_ERROR "case ${CASE}: a host program reached a library-internal member")
elseif(NOT output MATCHES "private")
  message(FATAL_ERROR "case ${CASE}: the host program failed for another reason than access:\n${output}")
endif()
