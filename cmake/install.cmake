# What `cmake --install` puts under the prefix, and the Debian package made
# of it by `cpack -G DEB`. Tests and benchmarks are never installed.
#   bin/rscan                                   the filter
#   share/man/man1/rscan.1                      its manual page
#   LIBDIR/librscan.so.MAJOR (+ .so link)       the C library
#   include/rscan/rscan.h, version.h            its header
#   LIBDIR/cmake/rscan/                         find_package(rscan) -> rscan::rscan
#   LIBDIR/pkgconfig/rscan.pc                   pkg-config module rscan
#   include/rscan/rscan.hpp                     its C++ wrapper (header-only)
#   RSCAN_PYTHON_INSTALL_DIR/rscan.*.so, .pyi   the Python module (C extension)
include(CMakePackageConfigHelpers)

set(RSCAN_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/rscan)
# Where the Python module goes, relative to the prefix.
if(NOT DEFINED RSCAN_PYTHON_INSTALL_DIR)
  set(RSCAN_PYTHON_INSTALL_DIR ${CMAKE_INSTALL_DATADIR}/rscan/python)
endif()

configure_file(${CMAKE_SOURCE_DIR}/man/rscan.1.in ${CMAKE_BINARY_DIR}/man/rscan.1 @ONLY)

install(TARGETS rscan RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_BINARY_DIR}/man/rscan.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(TARGETS rscan_capi EXPORT rscanTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_COMPONENT Unspecified)
install(FILES ${CMAKE_SOURCE_DIR}/include/rscan/rscan.h ${CMAKE_SOURCE_DIR}/include/rscan/rscan.hpp
  ${CMAKE_BINARY_DIR}/include/rscan/version.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/rscan)

# The CMake package. The target file finds the prefix from its own place, so
# the installed tree may be moved.
install(EXPORT rscanTargets NAMESPACE rscan:: DESTINATION ${RSCAN_CMAKE_DIR})
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/rscanConfig.cmake.in
  ${CMAKE_BINARY_DIR}/cmake/rscanConfig.cmake INSTALL_DESTINATION ${RSCAN_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/cmake/rscanConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/cmake/rscanConfig.cmake ${CMAKE_BINARY_DIR}/cmake/rscanConfigVersion.cmake
  DESTINATION ${RSCAN_CMAKE_DIR})

# The pkg-config file names the prefix of the installation, which is only
# known when installing (`cmake --install --prefix P`, or /usr for the
# package), so it is written then.
install(CODE "
  set(RSCAN_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  set(RSCAN_PC_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
  set(RSCAN_PC_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
  set(RSCAN_PC_VERSION \"${PROJECT_VERSION}\")
  set(RSCAN_PC_DESCRIPTION \"${PROJECT_DESCRIPTION}\")
  configure_file(\"${CMAKE_SOURCE_DIR}/cmake/rscan.pc.in\" \"${CMAKE_BINARY_DIR}/pkgconfig/rscan.pc\" @ONLY)
")
install(FILES ${CMAKE_BINARY_DIR}/pkgconfig/rscan.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The Debian package: rscan_VERSION_ARCH.deb, installed under /usr, its
# dependencies found by dpkg-shlibdeps and a shlibs file made for the
# library, so that programs linking it get the right dependency in turn.
set(CPACK_PACKAGE_NAME rscan)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Rust source scanner: definitions, imports and paths")
set(CPACK_PACKAGE_CONTACT "rscan developers <rscan@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# CPack puts the summary first and indents each line for the control file.
set(CPACK_PACKAGE_DESCRIPTION "rscan answers questions about Rust source files for another program, such as
a build tool. It reads one JSON request per line, each carrying a whole Rust
source file and line ranges to leave out, and writes one JSON reply per line
listing the names the file's items define, the names its use declarations
import and the paths it mentions with their lines.

The package holds the rscan filter and its manual page, the shared library
librscan with its C header, CMake package and pkg-config file, and a Python
module over the library.")
include(CPack)
