# SPDX-License-Identifier: MIT
# The subproject tests: a client project pulls velkor in from this source
# tree, once with add_subdirectory and once with FetchContent, builds it with
# the same generator, compiler and flags as this build, and runs the client
# (subproject/). Included from tests/CMakeLists.txt. Native builds only: a
# cross build would need the target's POCO and an emulator set up for it.
if(CMAKE_CROSSCOMPILING)
  return()
endif()

# The client is in C++ (subproject/) or in C alone (c_only/, LANGUAGES C).
get_property(velkor_multi_config GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
foreach(velkor_client IN ITEMS subproject c_only)
  foreach(velkor_pulled_in_with IN ITEMS add_subdirectory FetchContent)
    string(TOLOWER "${velkor_pulled_in_with}" velkor_test_suffix)
    if(velkor_client STREQUAL "c_only")
      string(PREPEND velkor_test_suffix "c_only_")
    endif()
    add_test(NAME velkor_consumer_${velkor_test_suffix}
      COMMAND ${CMAKE_COMMAND}
        -D "PULLED_IN_WITH=${velkor_pulled_in_with}"
        -D "VELKOR_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
        -D "VELKOR_CONFIG=$<CONFIG>"
        -D "WORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/consumer-${velkor_test_suffix}"
        -D "CLIENT_SOURCE_DIR=${CMAKE_CURRENT_LIST_DIR}/${velkor_client}"
        -D "GENERATOR=${CMAKE_GENERATOR}"
        -D "MULTI_CONFIG=${velkor_multi_config}"
        -D "CXX=${CMAKE_CXX_COMPILER}"
        -D "CXX_FLAGS=${CMAKE_CXX_FLAGS}"
        -D "CC=${CMAKE_C_COMPILER}"
        -D "C_FLAGS=${CMAKE_C_FLAGS}"
        -D "EXE_LINKER_FLAGS=${CMAKE_EXE_LINKER_FLAGS}"
        -D "SHARED_LINKER_FLAGS=${CMAKE_SHARED_LINKER_FLAGS}"
        -P "${CMAKE_CURRENT_LIST_DIR}/build_as_subproject.cmake")
    set_tests_properties(velkor_consumer_${velkor_test_suffix} PROPERTIES TIMEOUT 180)
  endforeach()
endforeach()

# velkor configured where POCO's CMake package cannot be found: one error,
# which names the Debian package.
add_test(NAME velkor_configure_without_poco
  COMMAND ${CMAKE_COMMAND}
    -D "VELKOR_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
    -D "WORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/configure-without-poco"
    -D "GENERATOR=${CMAKE_GENERATOR}"
    -D "CXX=${CMAKE_CXX_COMPILER}"
    -P "${CMAKE_CURRENT_LIST_DIR}/configure_without_poco.cmake")
set_tests_properties(velkor_configure_without_poco PROPERTIES TIMEOUT 120)
