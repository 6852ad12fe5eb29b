# SPDX-License-Identifier: MIT
# Run by the velkor_consumer test (see consumer_test.cmake) with cmake -P.
# Installs the built library into WORK_DIR/prefix and builds the client
# against it: with find_package(Velkor), from a C++ project and from a
# project in C alone (c_only/), and with a plain compile line from
# `pkg-config --cflags --libs velkor`. Each client must record a frame
# and read it back. With PYTHON3, the installed Python module must then load
# the installed library with no environment variable pointing at it. The client is built with the library's compiler flags,
# so that an instrumented (sanitizer) library finds its runtime.
cmake_minimum_required(VERSION 3.25)

include("${CMAKE_CURRENT_LIST_DIR}/run_step.cmake")

set(prefix "${WORK_DIR}/prefix")
file(REMOVE_RECURSE "${WORK_DIR}")

# A cross build (Windows): the client is configured with the same toolchain
# file and run through the emulator (Wine), which finds velkor.dll and the
# runtime DLLs in the prefix's bin folder through WINEPATH.
set(cross_configure)
if(TOOLCHAIN_FILE)
  set(cross_configure "-DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE}" "-DVelkor_DIR=${prefix}/${VELKOR_LIBDIR}/cmake/Velkor")
endif()
if(EMULATOR)
  set(ENV{WINEPATH} "${prefix}/bin")
endif()

run("install into ${prefix}"
  ${CMAKE_COMMAND} --install "${VELKOR_BUILD_DIR}" --prefix "${prefix}" --config "${VELKOR_CONFIG}")

# Route 1: the CMake package.
set(cmake_route "${WORK_DIR}/cmake-route")
run("configure with find_package(Velkor)"
  ${CMAKE_COMMAND} -S "${CONSUMER_SOURCE_DIR}" -B "${cmake_route}" -G "${GENERATOR}"
    "-DCMAKE_CXX_COMPILER=${CXX}"
    "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
    "-DCMAKE_EXE_LINKER_FLAGS=${EXE_LINKER_FLAGS}"
    "-DCMAKE_BUILD_TYPE=${VELKOR_CONFIG}"
    "-DCMAKE_PREFIX_PATH=${prefix}"
    "-DVELKOR_EXPECTED_PREFIX=${prefix}"
    ${cross_configure})
run("build with find_package(Velkor)"
  ${CMAKE_COMMAND} --build "${cmake_route}" --config "${VELKOR_CONFIG}")
built_program(cmake_client "${cmake_route}" velkor_consumer)
run("run the find_package(Velkor) client" ${EMULATOR} "${cmake_client}")

# Route 1b: the CMake package from a project in C alone (LANGUAGES C).
set(c_route "${WORK_DIR}/c-only-route")
run("configure a C-only project with find_package(Velkor)"
  ${CMAKE_COMMAND} -S "${CONSUMER_SOURCE_DIR}/c_only" -B "${c_route}" -G "${GENERATOR}"
    "-DCMAKE_C_COMPILER=${CC}"
    "-DCMAKE_C_FLAGS=${C_FLAGS}"
    "-DCMAKE_EXE_LINKER_FLAGS=${EXE_LINKER_FLAGS}"
    "-DCMAKE_BUILD_TYPE=${VELKOR_CONFIG}"
    "-DCMAKE_PREFIX_PATH=${prefix}"
    -DVELKOR_PULLED_IN_WITH=find_package
    ${cross_configure})
run("build the C-only project" ${CMAKE_COMMAND} --build "${c_route}" --config "${VELKOR_CONFIG}")
built_program(c_client "${c_route}" velkor_consumer)
run("run the C-only client" ${EMULATOR} "${c_client}")

# Route 2: pkg-config, seeing only the prefix under test.
set(ENV{PKG_CONFIG_LIBDIR} "${prefix}/${VELKOR_LIBDIR}/pkgconfig")
unset(ENV{PKG_CONFIG_PATH})
run("pkg-config --modversion velkor" "${PKG_CONFIG}" --modversion velkor)
string(STRIP "${last_output}" pc_version)
if(NOT pc_version STREQUAL VELKOR_VERSION)
  message(FATAL_ERROR "velkor.pc says version ${pc_version}, the library is ${VELKOR_VERSION}")
endif()
run("pkg-config --cflags --libs velkor" "${PKG_CONFIG}" --cflags --libs velkor)
string(STRIP "${last_output}" pc_flags)
if(pc_flags MATCHES "[Pp]oco")
  message(FATAL_ERROR "velkor.pc hands POCO to the client: ${pc_flags}")
endif()
separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
separate_arguments(cxx_flags UNIX_COMMAND "${CXX_FLAGS} ${EXE_LINKER_FLAGS}")
set(pc_client "${WORK_DIR}/pkg-config-route/velkor_consumer${EXE_SUFFIX}")
file(MAKE_DIRECTORY "${WORK_DIR}/pkg-config-route")
run("compile with pkg-config"
  "${CXX}" ${cxx_flags} -std=c++17 -Wall -Wextra -Werror
    "${CONSUMER_SOURCE_DIR}/record_one_frame.cpp" ${pc_flags} -o "${pc_client}")
run("run the pkg-config client"
  ${CMAKE_COMMAND} -E env "LD_LIBRARY_PATH=${prefix}/${VELKOR_LIBDIR}" ${EMULATOR} "${pc_client}")

# Route 3: the Python module, found through PYTHONPATH alone. (run() takes
# a list: the Python code has no ";".)
if(PYTHON3)
  file(GLOB_RECURSE modules "${prefix}/*/__init__.py")
  list(FILTER modules INCLUDE REGEX "/velkor/__init__\\.py$")
  list(LENGTH modules module_count)
  if(NOT module_count EQUAL 1)
    message(FATAL_ERROR "expected one velkor/__init__.py under ${prefix}, found: ${modules}")
  endif()
  get_filename_component(package_dir "${modules}" DIRECTORY)
  if(NOT EXISTS "${package_dir}/py.typed")
    message(FATAL_ERROR "the installed package ${package_dir} has no py.typed")
  endif()
  get_filename_component(module_dir "${package_dir}" DIRECTORY)
  string(REGEX MATCH "^[0-9]+" major "${VELKOR_VERSION}")
  run("import velkor from ${module_dir}"
    ${CMAKE_COMMAND} -E env --unset=VELKOR_LIBRARY "PYTHONPATH=${module_dir}" PYTHONDONTWRITEBYTECODE=1
      "${PYTHON3}" -c "import velkor\nprint(velkor.library_path, velkor.version(), end='')")
  if(NOT last_output STREQUAL "${prefix}/${VELKOR_LIBDIR}/libvelkor.so.${major} ${VELKOR_VERSION}")
    message(FATAL_ERROR "the installed module loaded (path, version) ${last_output}, "
      "not ${prefix}/${VELKOR_LIBDIR}/libvelkor.so.${major} ${VELKOR_VERSION}")
  endif()
  # Under /usr/local the same folder is one where that python3 looks.
  file(RELATIVE_PATH module_subdir "${prefix}" "${module_dir}")
  run("where python3 looks under /usr/local"
    "${PYTHON3}" -c "import sys\nprint(sys.prefix == '/usr' and '/usr/local/${module_subdir}' not in sys.path, end='')")
  if(last_output STREQUAL "True")
    message(FATAL_ERROR "${PYTHON3} does not look in /usr/local/${module_subdir}")
  endif()
endif()
