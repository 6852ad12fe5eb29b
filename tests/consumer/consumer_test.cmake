# The consumer test: install the built library into a prefix under the build
# tree, then build and run the client in this folder against that install,
# once through the CMake package and once through pkg-config. Included from
# tests/CMakeLists.txt. A cross build runs the client through its emulator
# (Wine for the Windows build) and cannot without one; an absolute library
# folder would install outside the prefix; without VELKOR_INSTALL there is
# nothing to install.
if((CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR) OR IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR NOT VELKOR_INSTALL)
  return()
endif()

find_program(VELKOR_PKG_CONFIG NAMES pkg-config pkgconf REQUIRED)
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
    -D "EXE_LINKER_FLAGS=${CMAKE_EXE_LINKER_FLAGS}"
    -D "PKG_CONFIG=${VELKOR_PKG_CONFIG}"
    -D "TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE}"
    -D "EMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}"
    -D "EXE_SUFFIX=${CMAKE_EXECUTABLE_SUFFIX}"
    -P "${CMAKE_CURRENT_LIST_DIR}/install_and_consume.cmake")
set_tests_properties(velkor_consumer PROPERTIES TIMEOUT 120)
