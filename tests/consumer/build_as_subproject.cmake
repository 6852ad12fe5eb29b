# SPDX-License-Identifier: MIT
# Run by the velkor_consumer_add_subdirectory and velkor_consumer_fetchcontent
# tests (see subproject_test.cmake) with cmake -P. Configures the client in
# CLIENT_SOURCE_DIR, which pulls velkor in from VELKOR_SOURCE_DIR with
# PULLED_IN_WITH (its configure step fails if velkor set up any test or
# example), builds it, checks that the build has no target of velkor's
# tests or examples, and runs the client, which records a frame and reads it back.
cmake_minimum_required(VERSION 3.25)

include("${CMAKE_CURRENT_LIST_DIR}/run_step.cmake")

file(REMOVE_RECURSE "${WORK_DIR}")
run("configure a client that pulls velkor in with ${PULLED_IN_WITH}"
  ${CMAKE_COMMAND} -S "${CLIENT_SOURCE_DIR}" -B "${WORK_DIR}" -G "${GENERATOR}"
    "-DCMAKE_CXX_COMPILER=${CXX}"
    "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
    "-DCMAKE_EXE_LINKER_FLAGS=${EXE_LINKER_FLAGS}"
    "-DCMAKE_SHARED_LINKER_FLAGS=${SHARED_LINKER_FLAGS}"
    "-DCMAKE_BUILD_TYPE=${VELKOR_CONFIG}"
    "-DVELKOR_SOURCE_DIR=${VELKOR_SOURCE_DIR}"
    "-DVELKOR_PULLED_IN_WITH=${PULLED_IN_WITH}")
run("build the client and velkor" ${CMAKE_COMMAND} --build "${WORK_DIR}" --config "${VELKOR_CONFIG}")

# The generated build itself has none of velkor's test or example programs.
if(GENERATOR MATCHES "Ninja")
  run("list the build's targets" ${CMAKE_COMMAND} --build "${WORK_DIR}" --target help)
  foreach(target velkor_tests velkor_demo velkor_sample_proxy velkor_test_proxy)
    if(last_output MATCHES "(^|\n)${target}[: ]")
      message(FATAL_ERROR "the client's build has velkor's ${target}")
    endif()
  endforeach()
endif()

if(MULTI_CONFIG)
  set(client "${WORK_DIR}/${VELKOR_CONFIG}/velkor_consumer")
else()
  set(client "${WORK_DIR}/velkor_consumer")
endif()
run("run the client" "${client}")
