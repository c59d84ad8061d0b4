# What `cmake --install` puts under the prefix; debian/ splits it into the
# packages rscan, librscan1, librscan-dev and python3-rscan. Tests and
# benchmarks are never installed.
#   bin/rscan                                   the filter
#   share/man/man1/rscan.1                      its manual page
#   bin/rscan-tree                              the command for files and trees
#   share/man/man1/rscan-tree.1                 its manual page
#   LIBDIR/librscan.so.MAJOR (+ .so link)       the C library
#   include/rscan/rscan.h, version.h            its header
#   LIBDIR/cmake/rscan/                         find_package(rscan) -> rscan::rscan
#   LIBDIR/pkgconfig/rscan.pc                   pkg-config module rscan
#   include/rscan/rscan.hpp                     its C++ wrapper (header-only)
#   RSCAN_PYTHON_INSTALL_DIR/rscan.*.so, .pyi   the Python module (C extension)
include(CMakePackageConfigHelpers)

set(RSCAN_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/rscan)

configure_file(${CMAKE_SOURCE_DIR}/man/rscan.1.in ${CMAKE_BINARY_DIR}/man/rscan.1 @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/man/rscan-tree.1.in ${CMAKE_BINARY_DIR}/man/rscan-tree.1 @ONLY)

# Installed rscan-tree finds librscan.so.MAJOR relative to its own place
# ($ORIGIN/../lib...), so that an install under any prefix starts without
# ldconfig or LD_LIBRARY_PATH, and the installed tree may be moved. Where the
# library directory is one the dynamic linker searches by itself (/usr/lib
# and its multiarch directory: a distribution's install), no run path is
# written; Debian's build also sets CMAKE_SKIP_INSTALL_RPATH, so its
# packages carry none whatever the prefix. The filter links no shared
# library of the project and has no run path.
file(RELATIVE_PATH rscan_bin_to_lib /${CMAKE_INSTALL_BINDIR} /${CMAKE_INSTALL_LIBDIR})
set(rscan_system_libdirs ${CMAKE_C_IMPLICIT_LINK_DIRECTORIES} ${CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES}
  ${CMAKE_PLATFORM_IMPLICIT_LINK_DIRECTORIES})
if(NOT CMAKE_INSTALL_FULL_LIBDIR IN_LIST rscan_system_libdirs)
  set_target_properties(rscan-tree PROPERTIES INSTALL_RPATH "\$ORIGIN/${rscan_bin_to_lib}")
endif()
install(TARGETS rscan rscan-tree RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_BINARY_DIR}/man/rscan.1 ${CMAKE_BINARY_DIR}/man/rscan-tree.1
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(TARGETS rscan_capi EXPORT rscanTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_COMPONENT Unspecified)
install(FILES ${CMAKE_SOURCE_DIR}/include/rscan/rscan.h ${CMAKE_SOURCE_DIR}/include/rscan/rscan.hpp
  ${CMAKE_BINARY_DIR}/include/rscan/version.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/rscan)

# The Python module goes where the Python of the prefix finds it
# (cmake/python_dir.py): under /usr on Debian, lib/python3/dist-packages.
# The interpreter asked is Python3_EXECUTABLE when set, else the prefix's
# own bin/python3 when there is one, else the first python3 on the path.
# RSCAN_PYTHON_INSTALL_DIR may also be set by hand; otherwise it is worked
# out again when the prefix changes.
if(Python3_EXECUTABLE)
  set(rscan_python ${Python3_EXECUTABLE})
elseif(EXISTS ${CMAKE_INSTALL_PREFIX}/bin/python3)
  set(rscan_python ${CMAKE_INSTALL_PREFIX}/bin/python3)
else()
  find_program(RSCAN_PATH_PYTHON3 python3)
  set(rscan_python ${RSCAN_PATH_PYTHON3})
endif()
set(rscan_python_dir_default lib/python3/dist-packages)
if(rscan_python)
  execute_process(COMMAND ${rscan_python} ${CMAKE_SOURCE_DIR}/cmake/python_dir.py ${CMAKE_INSTALL_PREFIX}
    OUTPUT_VARIABLE rscan_python_dir OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rscan_python_status)
  if(rscan_python_status EQUAL 0 AND rscan_python_dir)
    set(rscan_python_dir_default ${rscan_python_dir})
  endif()
endif()
if(DEFINED RSCAN_PYTHON_INSTALL_DIR AND NOT RSCAN_PYTHON_INSTALL_DIR STREQUAL RSCAN_PYTHON_INSTALL_DIR_COMPUTED)
  # Set by hand: kept.
elseif(NOT RSCAN_PYTHON_INSTALL_DIR STREQUAL rscan_python_dir_default)
  set(RSCAN_PYTHON_INSTALL_DIR ${rscan_python_dir_default} CACHE STRING
    "Where the Python module is installed, relative to the prefix" FORCE)
endif()
set(RSCAN_PYTHON_INSTALL_DIR_COMPUTED ${rscan_python_dir_default} CACHE INTERNAL "")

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
