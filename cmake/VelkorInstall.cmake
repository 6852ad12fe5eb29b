# SPDX-License-Identifier: MIT
# Install rules: the public headers, the shared library with its SONAME
# links, the CMake package (Velkor::velkor), velkor.pc and the Python
# module; then packaging.
#
# Install components (named for velkor, so that they do not mix with an
# embedding project's own):
#   Velkor_Runtime      the shared library (libvelkor.so.3.0.1 and libvelkor.so.3,
#                or velkor.dll with the MinGW runtime DLLs beside it)
#   Velkor_Development  headers, the libvelkor.so link (or the import libraries
#                with velkor.def, LICENSE and README.txt on Windows), the
#                CMake package, the pkg-config file and velkor-dump, the
#                reader of dump files (bin/, with its manual page outside
#                Windows)
#   Velkor_Python       the Python package velkor (velkor/__init__.py, py.typed),
#                which loads the library installed beside it (Linux;
#                VelkorInstallPython.cmake)
# Nothing else of the tree (tests, demo, proxies) is installed. Included
# from the top-level CMakeLists.txt when VELKOR_INSTALL is on.

include(CMakePackageConfigHelpers)

set(VELKOR_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/Velkor"
  CACHE STRING "Folder of the CMake package files, relative to the prefix")

set_target_properties(velkor PROPERTIES EXPORT_NAME velkor)
install(TARGETS velkor EXPORT VelkorTargets
  RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT Velkor_Runtime
  LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT Velkor_Runtime
    NAMELINK_COMPONENT Velkor_Development
  ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT Velkor_Development)

# The reader of dump files, a program of its own that needs no velkor (built
# when velkor is the top-level project).
# Outside Windows its manual page goes beside it, gzipped as man expects
# (gzip -9n: no name or time in the file, as Debian's tools write it).
if(TARGET velkor-dump)
  install(TARGETS velkor-dump RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT Velkor_Development)
  if(NOT WIN32)
    configure_file("${PROJECT_SOURCE_DIR}/docs/velkor-dump.1" "${PROJECT_BINARY_DIR}/man/velkor-dump.1" COPYONLY)
    execute_process(COMMAND gzip -9nc "${PROJECT_BINARY_DIR}/man/velkor-dump.1"
      OUTPUT_FILE "${PROJECT_BINARY_DIR}/man/velkor-dump.1.gz" COMMAND_ERROR_IS_FATAL ANY)
    install(FILES "${PROJECT_BINARY_DIR}/man/velkor-dump.1.gz"
      DESTINATION "${CMAKE_INSTALL_MANDIR}/man1" COMPONENT Velkor_Development)
  endif()
endif()

install(FILES
    "${PROJECT_SOURCE_DIR}/include/velkor.h"
    "${PROJECT_SOURCE_DIR}/include/velkor_proxy.h"
    "${PROJECT_SOURCE_DIR}/include/velkor_dump.h"
    "${PROJECT_SOURCE_DIR}/include/velkor_export.h"
    "${PROJECT_BINARY_DIR}/include/velkor_version.h"
  DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}"
  COMPONENT Velkor_Development)

# The CMake package. POCO is linked privately into the shared library, so
# the package neither looks for POCO nor hands its headers to a client.
install(EXPORT VelkorTargets
  NAMESPACE Velkor::
  DESTINATION "${VELKOR_INSTALL_CMAKEDIR}"
  COMPONENT Velkor_Development)
configure_package_config_file(
  "${CMAKE_CURRENT_LIST_DIR}/VelkorConfig.cmake.in"
  "${PROJECT_BINARY_DIR}/VelkorConfig.cmake"
  INSTALL_DESTINATION "${VELKOR_INSTALL_CMAKEDIR}")
write_basic_package_version_file(
  "${PROJECT_BINARY_DIR}/VelkorConfigVersion.cmake"
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
    "${PROJECT_BINARY_DIR}/VelkorConfig.cmake"
    "${PROJECT_BINARY_DIR}/VelkorConfigVersion.cmake"
  DESTINATION "${VELKOR_INSTALL_CMAKEDIR}"
  COMPONENT Velkor_Development)

# velkor.pc names the prefix it lands in. That prefix is only known when
# installing (cmake --install --prefix, or /usr inside the Debian package),
# so the file is written then, into a staging folder of its own per prefix.
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(velkor_pc_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(velkor_pc_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
# On Windows the install is an SDK folder that moves (the ZIP): there
# velkor.pc finds its prefix from where it lies.
if(WIN32)
  set(velkor_pc_prefix_line "set(VELKOR_PC_PREFIX [==[\${pcfiledir}/../..]==])")
else()
  set(velkor_pc_prefix_line "set(VELKOR_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")")
endif()
install(CODE "
  set(VELKOR_PC_LIBDIR [==[${velkor_pc_LIBDIR}]==])
  set(VELKOR_PC_INCLUDEDIR [==[${velkor_pc_INCLUDEDIR}]==])
  set(VELKOR_PC_VERSION [==[${PROJECT_VERSION}]==])
  set(VELKOR_PC_DESCRIPTION [==[${PROJECT_DESCRIPTION}]==])
  string(MD5 velkor_pc_key \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  set(velkor_pc_file \"${PROJECT_BINARY_DIR}/pkgconfig/\${velkor_pc_key}/velkor.pc\")
  ${velkor_pc_prefix_line}
  configure_file([==[${CMAKE_CURRENT_LIST_DIR}/velkor.pc.in]==] \"\${velkor_pc_file}\" @ONLY)
  set(prefix \"\${CMAKE_INSTALL_PREFIX}\")
  file(INSTALL DESTINATION \"${velkor_pc_LIBDIR}/pkgconfig\"
    TYPE FILE FILES \"\${velkor_pc_file}\")
" COMPONENT Velkor_Development)

if(NOT WIN32)
  include("${CMAKE_CURRENT_LIST_DIR}/VelkorInstallPython.cmake")
else()
  include("${CMAKE_CURRENT_LIST_DIR}/VelkorInstallWindows.cmake")
endif()

include("${CMAKE_CURRENT_LIST_DIR}/VelkorPackaging.cmake")
