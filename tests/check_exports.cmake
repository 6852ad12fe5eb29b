# SPDX-License-Identifier: MIT
# Compares the defined dynamic symbols of LIBRARY (read with NM) with the
# list in EXPECTED, one name a line (lines starting with # are comments; a
# name tagged [windows] is not for this library, the tag [posix] is dropped).
# Run with cmake -P.
execute_process(COMMAND "${NM}" -D --defined-only "${LIBRARY}"
  OUTPUT_VARIABLE table RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${table}")
set(found)
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^.* " "" name "${line}")
  list(APPEND found "${name}")
endforeach()
file(STRINGS "${EXPECTED}" expected)
list(FILTER expected EXCLUDE REGEX "^#|\\[windows\\]$")
list(TRANSFORM expected REPLACE " *\\[posix\\]$" "")
list(SORT found)
list(SORT expected)
if(NOT found STREQUAL expected)
  set(extra ${found})
  list(REMOVE_ITEM extra ${expected})
  set(missing ${expected})
  list(REMOVE_ITEM missing ${found})
  message(FATAL_ERROR "exports differ from ${EXPECTED}\n  not documented: ${extra}\n  missing: ${missing}")
endif()
list(LENGTH found count)
message(STATUS "${count} exported names, as documented")
