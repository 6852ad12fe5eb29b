# SPDX-License-Identifier: MIT
# Run by the velkor_consumer_add_subdirectory and velkor_consumer_fetchcontent
# tests (see subproject_test.cmake) with cmake -P. Configures the client in
# CLIENT_SOURCE_DIR, which pulls velkor in from VELKOR_SOURCE_DIR with
# PULLED_IN_WITH (its configure step fails if velkor set up any test or
# example), builds it, checks that the build has no target of velkor's
# tests or examples, and runs the client, which records a frame and reads it
# back. Then installs the client's project: with VELKOR_INSTALL left alone,
# the install holds the client alone, nothing of velkor; configured again
# with -DVELKOR_INSTALL=ON, it holds velkor's library, headers, CMake
# package and velkor.pc as well, and its component Velkor_Runtime the
# library alone; configured with -DVELKOR_INSTALL=OFF -DVELKOR_INSTALL_RUNTIME=ON,
# the install holds the client and velkor's library alone, and the client
# starts from the prefix with no LD_LIBRARY_PATH, through its runpath
# $ORIGIN/../lib.
cmake_minimum_required(VERSION 3.25)

include("${CMAKE_CURRENT_LIST_DIR}/run_step.cmake")

file(REMOVE_RECURSE "${WORK_DIR}")
run("configure a client that pulls velkor in with ${PULLED_IN_WITH}"
  ${CMAKE_COMMAND} -S "${CLIENT_SOURCE_DIR}" -B "${WORK_DIR}" -G "${GENERATOR}"
    "-DCMAKE_CXX_COMPILER=${CXX}"
    "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
    "-DCMAKE_C_COMPILER=${CC}"
    "-DCMAKE_C_FLAGS=${C_FLAGS}"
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

built_program(client "${WORK_DIR}" velkor_consumer)
run("run the client" "${client}")

# The client's install, which pulled velkor in: what lands in the prefix.
function(installed_files prefix out)
  file(REMOVE_RECURSE "${prefix}")
  run("install the client's project into ${prefix}"
    ${CMAKE_COMMAND} --install "${WORK_DIR}" --prefix "${prefix}" --config "${VELKOR_CONFIG}")
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${prefix}" "${prefix}/*")
  list(SORT files)
  set(${out} "${files}" PARENT_SCOPE)
endfunction()
installed_files("${WORK_DIR}/prefix" files)
if(NOT files STREQUAL "bin/velkor_consumer")
  message(FATAL_ERROR "the client's install holds more than the client, with VELKOR_INSTALL left alone: ${files}")
endif()
run("configure the client again with -DVELKOR_INSTALL=ON" ${CMAKE_COMMAND} -DVELKOR_INSTALL=ON "${WORK_DIR}")
installed_files("${WORK_DIR}/prefix-with-velkor" files)
foreach(wanted bin/velkor_consumer include/velkor.h lib/cmake/Velkor/VelkorConfig.cmake lib/pkgconfig/velkor.pc)
  if(NOT wanted IN_LIST files)
    message(FATAL_ERROR "with -DVELKOR_INSTALL=ON the client's install has no ${wanted}: ${files}")
  endif()
endforeach()
if(NOT files MATCHES "(^|;)lib/libvelkor\\.so\\.[0-9]+(;|$)")
  message(FATAL_ERROR "with -DVELKOR_INSTALL=ON the client's install has no libvelkor.so.<major>: ${files}")
endif()

# The library alone, as its runtime component.
file(REMOVE_RECURSE "${WORK_DIR}/runtime-component")
run("install the component Velkor_Runtime"
  ${CMAKE_COMMAND} --install "${WORK_DIR}" --component Velkor_Runtime --prefix "${WORK_DIR}/runtime-component"
    --config "${VELKOR_CONFIG}")
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${WORK_DIR}/runtime-component" "${WORK_DIR}/runtime-component/*")
list(SORT files)
if(NOT files MATCHES "^lib/libvelkor\\.so\\.[0-9]+;lib/libvelkor\\.so\\.[0-9]+\\.[0-9]+\\.[0-9]+$")
  message(FATAL_ERROR "the component Velkor_Runtime holds more or less than the library and its SONAME link: ${files}")
endif()

# The embedding project's runtime-only install, and the client run from it.
run("configure the client again with -DVELKOR_INSTALL=OFF -DVELKOR_INSTALL_RUNTIME=ON"
  ${CMAKE_COMMAND} -DVELKOR_INSTALL=OFF -DVELKOR_INSTALL_RUNTIME=ON "${WORK_DIR}")
installed_files("${WORK_DIR}/prefix-runtime" files)
if(NOT files MATCHES "^bin/velkor_consumer;lib/libvelkor\\.so\\.[0-9]+;lib/libvelkor\\.so\\.[0-9]+\\.[0-9]+\\.[0-9]+$")
  message(FATAL_ERROR "with -DVELKOR_INSTALL_RUNTIME=ON the client's install holds more or less than the client and velkor's library: ${files}")
endif()
set(installed_client "${WORK_DIR}/prefix-runtime/bin/velkor_consumer")
run("list the libraries the installed client loads" ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH
  LD_TRACE_LOADED_OBJECTS=1 "${installed_client}")
if(NOT last_output MATCHES "libvelkor\\.so\\.[0-9]+ => ${WORK_DIR}/prefix-runtime/bin/\\.\\./lib/libvelkor\\.so\\.[0-9]+ ")
  message(FATAL_ERROR "the installed client does not load the library beside it through $ORIGIN/../lib:\n${last_output}")
endif()
run("run the installed client with no LD_LIBRARY_PATH" ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH "${installed_client}")
