# SPDX-License-Identifier: MIT
# The consumer test: install the built library into a prefix under the build
# tree, then build and run the client in this folder against that install,
# once through the CMake package and once through pkg-config; then imports
# the installed Python module. Included from
# tests/CMakeLists.txt. A cross build runs the client through its emulator
# (Wine for the Windows build) and cannot without one; an absolute library
# folder would install outside the prefix; without VELKOR_INSTALL there is
# nothing to install.
if((CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR) OR IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR NOT VELKOR_INSTALL)
  return()
endif()

find_program(VELKOR_PKG_CONFIG NAMES pkg-config pkgconf REQUIRED)
# The installed Python module is imported too, by Debian's python3 when there
# is one; not in a cross build, and not in a sanitizer build, whose library
# needs its runtime preloaded into the interpreter (tests/python does that).
set(velkor_consumer_python)
if(NOT CMAKE_CROSSCOMPILING AND NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize")
  find_program(VELKOR_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
  find_program(VELKOR_PYTHON3 python3)
  set(velkor_consumer_python "${VELKOR_PYTHON3}")
endif()
get_property(velkor_multi_config GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)

add_test(NAME velkor_consumer
  COMMAND ${CMAKE_COMMAND}
    -D "VELKOR_BUILD_DIR=${PROJECT_BINARY_DIR}"
    -D "VELKOR_CONFIG=$<CONFIG>"
    -D "VELKOR_VERSION=${PROJECT_VERSION}"
    -D "VELKOR_LIBDIR=${CMAKE_INSTALL_LIBDIR}"
    -D "WORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/consumer"
    -D "CONSUMER_SOURCE_DIR=${CMAKE_CURRENT_LIST_DIR}"
    -D "GENERATOR=${CMAKE_GENERATOR}"
    -D "MULTI_CONFIG=${velkor_multi_config}"
    -D "CXX=${CMAKE_CXX_COMPILER}"
    -D "CXX_FLAGS=${CMAKE_CXX_FLAGS}"
    -D "CC=${CMAKE_C_COMPILER}"
    -D "C_FLAGS=${CMAKE_C_FLAGS}"
    -D "EXE_LINKER_FLAGS=${CMAKE_EXE_LINKER_FLAGS}"
    -D "PKG_CONFIG=${VELKOR_PKG_CONFIG}"
    -D "TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE}"
    -D "EMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}"
    -D "EXE_SUFFIX=${CMAKE_EXECUTABLE_SUFFIX}"
    -D "PYTHON3=${velkor_consumer_python}"
    -P "${CMAKE_CURRENT_LIST_DIR}/install_and_consume.cmake")
set_tests_properties(velkor_consumer PROPERTIES TIMEOUT 120)
