# Makes the man page of wirebench-cli from its template: every line "@NAME@"
# becomes the output of `wirebench-cli --man-section NAME`, so that the
# option items come from the same table as the program's parsing and --help,
# and "@VERSION@" becomes VERSION.
#   cmake -DCLI=wirebench-cli -DVERSION=0.1.0 -DTEMPLATE=wirebench-cli.1.in
#         -DOUTPUT=wirebench-cli.1 -P ManPage.cmake
cmake_minimum_required(VERSION 3.25)
file(READ ${TEMPLATE} page)
string(REGEX MATCHALL "(^|\n)@[a-z-]+@\n" markers "${page}")
if(NOT markers)
  message(FATAL_ERROR "${TEMPLATE} has no @NAME@ line")
endif()
foreach(marker IN LISTS markers)
  string(STRIP "${marker}" marker)
  string(REPLACE "@" "" name "${marker}")
  execute_process(COMMAND ${CLI} --man-section ${name}
    OUTPUT_VARIABLE section RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR section STREQUAL "")
    message(FATAL_ERROR "wirebench-cli --man-section ${name} failed (${status})")
  endif()
  string(REPLACE "${marker}\n" "${section}" page "${page}")
endforeach()
string(REPLACE "@VERSION@" "${VERSION}" page "${page}")
file(WRITE ${OUTPUT} "${page}")
