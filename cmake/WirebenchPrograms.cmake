# What the programs' packages carry beside the programs: the man page of
# wirebench-cli (compressed, as Debian keeps them) and the window's desktop
# entry.
find_program(GZIP_PROGRAM gzip REQUIRED)
set(wirebench_man_page ${PROJECT_BINARY_DIR}/wirebench-cli.1.gz)
add_custom_command(OUTPUT ${wirebench_man_page}
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/docs/wirebench-cli.1 ${PROJECT_BINARY_DIR}
  COMMAND ${GZIP_PROGRAM} -9nf ${PROJECT_BINARY_DIR}/wirebench-cli.1
  DEPENDS ${PROJECT_SOURCE_DIR}/docs/wirebench-cli.1 VERBATIM)
add_custom_target(wirebench_man_page ALL DEPENDS ${wirebench_man_page})
install(FILES ${wirebench_man_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT cli)

if(WIREBENCH_GUI)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/wirebench.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT gui)
endif()
