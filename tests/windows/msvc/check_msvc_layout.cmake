# SPDX-License-Identifier: MIT
# The layout check of the C face in MSVC mode: reads the values that
# MinGW-w64 gave layout_probe.c (its object file), writes them into
# mingw_layout.h, and compiles layout_check.c with clang for the MSVC target
# of the same architecture, whose static assertions compare them with its
# own. Fails when any size, alignment or offset differs.
#   cmake -D PROBE=<layout_probe object> -D CLANG=<clang> -D TARGET=<arch>-pc-windows-msvc
#         -D OUT=<folder> -D INCLUDES=<velkor.h's folder;velkor_version.h's folder>
#         -P check_msvc_layout.cmake
# Other bytes of the object may run into an entry's text: it is looked for
# anywhere in a string.
file(STRINGS "${PROBE}" entries REGEX "velkor-layout [a-z_]+=[0-9]+$")
if(NOT entries)
  message(FATAL_ERROR "no layout entries in ${PROBE}")
endif()
set(header "// The layout of the C face's structures under MinGW-w64 (from ${PROBE}).\n")
foreach(entry IN LISTS entries)
  string(REGEX MATCH "velkor-layout ([a-z_]+)=0*([0-9]+)$" matched "${entry}")
  string(APPEND header "#define VELKOR_MINGW_LAYOUT_${CMAKE_MATCH_1} ${CMAKE_MATCH_2}\n")
  list(APPEND shown "${CMAKE_MATCH_1}=${CMAKE_MATCH_2}")
endforeach()
file(MAKE_DIRECTORY "${OUT}")
file(WRITE "${OUT}/mingw_layout.h" "${header}")
list(JOIN shown ", " shown)
message(STATUS "MinGW-w64 layout: ${shown}")

set(include_flags -I "${OUT}")
foreach(dir IN LISTS INCLUDES)
  list(APPEND include_flags -I "${dir}")
endforeach()
execute_process(
  COMMAND "${CLANG}" --target=${TARGET} -std=c11 -ffreestanding -fsyntax-only -Wall -Wextra -Werror
          ${include_flags} "${CMAKE_CURRENT_LIST_DIR}/layout_check.c"
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the layout under ${TARGET} differs from MinGW-w64's (see above)")
endif()
list(LENGTH entries count)
message(STATUS "${TARGET}: the same ${count} sizes, alignments and offsets")
