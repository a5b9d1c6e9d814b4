# What the programs' packages carry beside the programs: the man page of
# wirebench-cli (compressed, as Debian keeps them) and the window's desktop
# entry. The page is made from its template and the option tables of the
# program just built; the uncompressed page stays beside it for the tests.
find_program(GZIP_PROGRAM gzip REQUIRED)
set(wirebench_man_page ${PROJECT_BINARY_DIR}/wirebench-cli.1.gz)
set(wirebench_man_template ${PROJECT_SOURCE_DIR}/docs/wirebench-cli.1.in)
add_custom_command(OUTPUT ${wirebench_man_page} ${PROJECT_BINARY_DIR}/wirebench-cli.1
  COMMAND ${CMAKE_COMMAND} -DCLI=$<TARGET_FILE:wirebench-cli> -DVERSION=${PROJECT_VERSION}
    -DTEMPLATE=${wirebench_man_template}
    -DOUTPUT=${PROJECT_BINARY_DIR}/wirebench-cli.1 -P ${CMAKE_CURRENT_LIST_DIR}/ManPage.cmake
  COMMAND ${GZIP_PROGRAM} -9nkf ${PROJECT_BINARY_DIR}/wirebench-cli.1
  DEPENDS wirebench-cli ${wirebench_man_template} ${CMAKE_CURRENT_LIST_DIR}/ManPage.cmake
  VERBATIM)
add_custom_target(wirebench_man_page ALL DEPENDS ${wirebench_man_page})
install(FILES ${wirebench_man_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT cli)

if(WIREBENCH_GUI)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/wirebench.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT gui)
endif()
