# Debian packages through CPack, one per install component (see
# tools/package.sh, which builds them from a shared build):
#   libwirebench0     lib  the shared library
#   libwirebench-dev  dev  headers, static library, CMake and pkg-config files
#   wirebench-cli     cli  the command and its man page
#   wirebench         gui  the Qt window and its desktop entry
# Dependencies on system libraries come from dpkg-shlibdeps; no package has
# maintainer scripts (see tools/package.sh).
if(NOT BUILD_SHARED_LIBS)
  return()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME wirebench)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Wirebench developers <wirebench@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "HTTP/1.0 and HTTP/1.1 client library and test bench")
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL lib dev cli)
if(WIREBENCH_GUI)
  list(APPEND CPACK_COMPONENTS_ALL gui)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The programs link the library of this build, not one of the system's.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR})
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
# A shlibs file for libwirebench0, so that programs built against it get
# "libwirebench0 (>= VERSION)" from dpkg-shlibdeps. (CPack also adds
# postinst and postrm scripts that run ldconfig; tools/package.sh
# replaces them with the ldconfig trigger.)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(wirebench_deb_version "${PROJECT_VERSION}-1")

set(CPACK_DEBIAN_LIB_PACKAGE_NAME libwirebench0)
set(CPACK_DEBIAN_LIB_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LIB_DESCRIPTION "HTTP/1.0 and HTTP/1.1 client library
 Wirebench is a C++20 HTTP client library: GET, POST and the other methods,
 redirects, cookies, Basic authentication, proxies, https over OpenSSL and
 compressed bodies (gzip, deflate, brotli, zstd).
 .
 This package holds the shared library.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libwirebench-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_DESCRIPTION "HTTP/1.0 and HTTP/1.1 client library (development files)
 Wirebench is a C++20 HTTP client library.
 .
 This package holds the headers, the static library, the CMake package
 (find_package(wirebench)) and the pkg-config file (wirebench.pc).")
# What the CMake package and wirebench.pc ask for when linking.
set(wirebench_dev_depends "libwirebench0 (= ${wirebench_deb_version}), libssl-dev (>= 3), zlib1g-dev, libbrotli-dev, libzstd-dev")
if(wirebench_have_psl OR WIREBENCH_HAVE_PSL)
  string(APPEND wirebench_dev_depends ", libpsl-dev")
endif()
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS ${wirebench_dev_depends})
set(CPACK_DEBIAN_DEV_PACKAGE_SHLIBDEPS OFF)

set(CPACK_DEBIAN_CLI_PACKAGE_NAME wirebench-cli)
set(CPACK_DEBIAN_CLI_DESCRIPTION "HTTP client and test bench for the terminal
 wirebench-cli fetches URLs with the Wirebench HTTP client (a small curl),
 runs the test bench's commands without a window, and serves the demo
 sites on the loopback interface.")
set(CPACK_DEBIAN_CLI_PACKAGE_DEPENDS "libwirebench0 (= ${wirebench_deb_version})")

set(CPACK_DEBIAN_GUI_PACKAGE_NAME wirebench)
set(CPACK_DEBIAN_GUI_DESCRIPTION "HTTP test bench window
 The Wirebench window fetches web pages with the Wirebench HTTP client and
 shows how their text decodes: as UTF-8, as a zero-terminated string, by
 byte-order mark and by the declared charset. It brings its own demo sites.")
set(CPACK_DEBIAN_GUI_PACKAGE_DEPENDS "libwirebench0 (= ${wirebench_deb_version})")

include(CPack)
