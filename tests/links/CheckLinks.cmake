# Fails when the program PROGRAM loads a shared library whose name matches FORBIDDEN, or when
# ldd cannot read it (REQUIRED, when given: patterns separated by commas, each must match).
#   cmake -DPROGRAM=<file> -DFORBIDDEN=<regex> [-DREQUIRED=<regex>[,<regex>...]] -P CheckLinks.cmake
execute_process(COMMAND ldd "${PROGRAM}" OUTPUT_VARIABLE libraries RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "ldd ${PROGRAM} failed (${status})")
endif()
if(libraries MATCHES "${FORBIDDEN}")
  message(FATAL_ERROR "${PROGRAM} loads ${CMAKE_MATCH_0}:\n${libraries}")
endif()
if(DEFINED REQUIRED)
  string(REPLACE "," ";" required "${REQUIRED}")
  foreach(pattern IN LISTS required)
    if(NOT libraries MATCHES "${pattern}")
      message(FATAL_ERROR "${PROGRAM} does not load ${pattern}:\n${libraries}")
    endif()
  endforeach()
endif()
