# Install rules of the library, in two components: `lib` (the shared
# library's run-time files) and `dev` (headers, the static library and the
# link name, the CMake package and wirebench.pc).
include(CMakePackageConfigHelpers)

set(wirebench_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/wirebench)
set(wirebench_pkgconfig_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(TARGETS ${wirebench_installed} EXPORT wirebenchTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT lib NAMELINK_COMPONENT dev
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
foreach(layer platform core net http)
  install(DIRECTORY src/${layer}/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/wirebench/${layer}
    COMPONENT dev FILES_MATCHING PATTERN "*.h")
endforeach()

install(EXPORT wirebenchTargets NAMESPACE wirebench:: DESTINATION ${wirebench_cmake_dir}
  COMPONENT dev)
file(WRITE ${PROJECT_BINARY_DIR}/wirebenchConfig.cmake
  "include(CMakeFindDependencyMacro)\nfind_dependency(Threads)\nfind_dependency(OpenSSL 3)\ninclude(\${CMAKE_CURRENT_LIST_DIR}/wirebenchTargets.cmake)\n")
write_basic_package_version_file(${PROJECT_BINARY_DIR}/wirebenchConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/wirebenchConfig.cmake
  ${PROJECT_BINARY_DIR}/wirebenchConfigVersion.cmake
  DESTINATION ${wirebench_cmake_dir} COMPONENT dev)

# wirebench.pc. The prefix is found from the file's own place, so that an
# unpacked or moved tree works as well as the installed one. OpenSSL is a
# public requirement (IdTLSContext.h includes its headers); the decoders'
# libraries (and libpsl when the cookie code is built with it) are needed
# only when linking the static library (`pkg-config --static`).
file(RELATIVE_PATH wirebench_pc_to_prefix
  ${CMAKE_INSTALL_PREFIX}/${wirebench_pkgconfig_dir} ${CMAKE_INSTALL_PREFIX})
set(wirebench_pc_requires_private "zlib, libbrotlidec, libzstd")
# The cookie code's CMake file decides about libpsl, in its own scope.
get_directory_property(wirebench_have_psl DIRECTORY src/http DEFINITION WIREBENCH_HAVE_PSL)
if(wirebench_have_psl OR WIREBENCH_HAVE_PSL)
  string(APPEND wirebench_pc_requires_private ", libpsl")
endif()
# A build that installs only the static library lists them as plain
# requirements, so that `pkg-config --libs wirebench` links it as well.
set(wirebench_pc_requires "openssl >= 3")
if(NOT BUILD_SHARED_LIBS)
  string(APPEND wirebench_pc_requires ", ${wirebench_pc_requires_private}")
  set(wirebench_pc_requires_private "")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/wirebench.pc.in ${PROJECT_BINARY_DIR}/wirebench.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/wirebench.pc DESTINATION ${wirebench_pkgconfig_dir}
  COMPONENT dev)
