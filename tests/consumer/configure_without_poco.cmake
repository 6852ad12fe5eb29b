# SPDX-License-Identifier: MIT
# Run by the velkor_configure_without_poco test with cmake -P: configures
# velkor's source tree with POCO's CMake package out of reach
# (CMAKE_DISABLE_FIND_PACKAGE_Poco). The configure must fail with exactly
# one error, and that error must name the Debian package libpoco-dev.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${WORK_DIR}")
execute_process(
  COMMAND ${CMAKE_COMMAND} -S "${VELKOR_SOURCE_DIR}" -B "${WORK_DIR}" -G "${GENERATOR}"
    "-DCMAKE_CXX_COMPILER=${CXX}" -DCMAKE_DISABLE_FIND_PACKAGE_Poco=ON
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(rc EQUAL 0)
  message(FATAL_ERROR "velkor configured without POCO:\n${out}")
endif()
string(REGEX MATCHALL "CMake Error" errors "${out}")
list(LENGTH errors error_count)
if(NOT error_count EQUAL 1 OR NOT out MATCHES "libpoco-dev")
  message(FATAL_ERROR "expected one error naming libpoco-dev, got ${error_count}:\n${out}")
endif()
string(REGEX MATCH "CMake Error[^\n]*\n([^\n]*\n)+" error "${out}")
message(STATUS "the configure failed as it should:\n${error}")
