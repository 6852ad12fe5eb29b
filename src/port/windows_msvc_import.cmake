# SPDX-License-Identifier: MIT
# The C face for any Windows toolchain (included by windows_dll.cmake):
# velkor.def, listing the C functions of velkor.dll, and velkor.lib, the
# import library made from it in the format of MSVC's link.exe (and
# lld-link, clang-cl). Both beside libvelkor.dll.a, installed into lib/.
#
# The names are those of port/exports.txt without the C++ functions (their
# decorated names are MinGW's, of no use to another toolchain), so a
# function added there reaches the .def and the .lib with no other edit.
set(velkor_exports_file "${CMAKE_CURRENT_SOURCE_DIR}/port/exports.txt")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${velkor_exports_file}")
file(STRINGS "${velkor_exports_file}" velkor_exports)
list(FILTER velkor_exports EXCLUDE REGEX "^(_Z|#)|\\[posix\\]$")
list(TRANSFORM velkor_exports REPLACE " *\\[windows\\]$" "")
list(JOIN velkor_exports "\n  " velkor_def_names)
set(VELKOR_DEF "${CMAKE_CURRENT_BINARY_DIR}/velkor.def")
file(CONFIGURE OUTPUT "${VELKOR_DEF}" CONTENT "LIBRARY velkor.dll\nEXPORTS\n  ${velkor_def_names}\n")

# llvm-dlltool names the machine as GNU dlltool does.
find_program(VELKOR_LLVM_DLLTOOL NAMES llvm-dlltool REQUIRED
  DOC "llvm-dlltool, which writes MSVC-format import libraries (scripts/install-windows-deps)")
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(VELKOR_DLLTOOL_MACHINE i386:x86-64)
else()
  set(VELKOR_DLLTOOL_MACHINE i386)
endif()
# The tests of the C face from the MSVC target link it (tests/windows/msvc).
set(VELKOR_MSVC_IMPORT_LIBRARY "${CMAKE_CURRENT_BINARY_DIR}/velkor.lib" CACHE INTERNAL "velkor.lib")
add_custom_command(OUTPUT "${VELKOR_MSVC_IMPORT_LIBRARY}"
  COMMAND "${VELKOR_LLVM_DLLTOOL}" -m ${VELKOR_DLLTOOL_MACHINE} -d "${VELKOR_DEF}" -l "${VELKOR_MSVC_IMPORT_LIBRARY}"
  DEPENDS "${VELKOR_DEF}"
  COMMENT "Writing velkor.lib, the MSVC-format import library of the C functions"
  VERBATIM)
add_custom_target(velkor_msvc_import_library ALL DEPENDS "${VELKOR_MSVC_IMPORT_LIBRARY}")

if(VELKOR_INSTALL)
  install(FILES "${VELKOR_DEF}" "${VELKOR_MSVC_IMPORT_LIBRARY}"
    DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT Velkor_Development)
endif()
