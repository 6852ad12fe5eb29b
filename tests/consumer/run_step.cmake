# SPDX-License-Identifier: MIT
# run(STEP COMMAND...): runs a command for the consumer scripts; on failure
# prints its output and stops the test. The output is left in last_output.
function(run step)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${step} failed (${rc}):\n${ARGN}\n${out}")
  endif()
  message(STATUS "${step}: ok")
  set(last_output "${out}" PARENT_SCOPE)
endfunction()

# built_program(VAR DIR NAME): where the build in DIR puts program NAME (in
# the configuration's folder under a multi-config generator).
function(built_program var dir name)
  if(MULTI_CONFIG)
    set(${var} "${dir}/${VELKOR_CONFIG}/${name}${EXE_SUFFIX}" PARENT_SCOPE)
  else()
    set(${var} "${dir}/${name}${EXE_SUFFIX}" PARENT_SCOPE)
  endif()
endfunction()
