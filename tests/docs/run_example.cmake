# SPDX-License-Identifier: MIT
# Runs one documentation example (cmake -P): COMMAND (a list) must exit 0,
# and what it prints (standard output and error together) must match
# EXPECT, a regular expression for what the documentation says it prints.
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${COMMAND} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
message(STATUS "${COMMAND}:\n${out}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the example exited with ${rc}")
endif()
if(NOT out MATCHES "${EXPECT}")
  message(FATAL_ERROR "the example's output does not match \"${EXPECT}\"")
endif()
