# SPDX-License-Identifier: MIT
# The Windows side of the library target (included by src/CMakeLists.txt):
# velkor.dll, without the "lib" prefix, with its import library
# libvelkor.dll.a, its version record, and the C face for other toolchains
# (velkor.def and the MSVC-format import library velkor.lib,
# windows_msvc_import.cmake).
set_target_properties(velkor PROPERTIES PREFIX "" OUTPUT_NAME velkor)

# The version record: FILEVERSION and PRODUCTVERSION from the project's
# version, with a fourth part of 0.
enable_language(RC)
set(VELKOR_VERSION_COMMAS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
set(VELKOR_VERSION_DOTS "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0")
configure_file(port/velkor.rc.in "${CMAKE_CURRENT_BINARY_DIR}/velkor.rc" @ONLY)
target_sources(velkor PRIVATE "${CMAKE_CURRENT_BINARY_DIR}/velkor.rc")
# The same four-part version for the checks of the built DLL
# (tests/windows/run-suite reads it).
file(CONFIGURE OUTPUT "${PROJECT_BINARY_DIR}/dll-version" CONTENT "@VELKOR_VERSION_DOTS@\n" @ONLY)

# The MinGW runtime DLLs (libgcc with its dw2 unwinder, libstdc++,
# winpthread) are shipped beside velkor.dll, and velkor.dll, its clients and
# proxies all use them. A static runtime in each module would give each
# module its own unwinder, which knows only that module's frames: an
# exception thrown in a proxy or by an allocation in velkor.dll could then
# not unwind through the other modules to the client (the process
# terminates). One libstdc++ in the process also gives both sides of
# FrameList the same standard library.
# libgcc's DLL is named for its unwinder: DWARF-2 on i686, SEH on x86_64.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(velkor_libgcc_dll libgcc_s_seh-1.dll)
else()
  set(velkor_libgcc_dll libgcc_s_dw2-1.dll)
endif()
set(VELKOR_MINGW_RUNTIME_DLLS)
foreach(dll ${velkor_libgcc_dll} libstdc++-6.dll libwinpthread-1.dll)
  execute_process(COMMAND "${CMAKE_CXX_COMPILER}" -print-file-name=${dll}
                  OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
    message(FATAL_ERROR "The MinGW runtime ${dll} was not found by ${CMAKE_CXX_COMPILER}")
  endif()
  get_filename_component(path "${path}" REALPATH)
  list(APPEND VELKOR_MINGW_RUNTIME_DLLS "${path}")
endforeach()
# The SDK archive's README.txt names them (cmake/VelkorInstallWindows.cmake).
set(VELKOR_MINGW_RUNTIME_DLLS "${VELKOR_MINGW_RUNTIME_DLLS}" CACHE INTERNAL "The MinGW runtime DLLs beside velkor.dll")
add_custom_command(TARGET velkor POST_BUILD
  COMMAND "${CMAKE_COMMAND}" -E copy_if_different ${VELKOR_MINGW_RUNTIME_DLLS} "$<TARGET_FILE_DIR:velkor>"
  COMMENT "Copying the MinGW runtime DLLs beside velkor.dll")
# They belong to the runtime component: a runtime-only install is
# velkor.dll with everything it needs to load. The installed copies are
# stripped (Debian's carry their symbols: libstdc++-6.dll is some 20 MB).
set(velkor_stripped_runtime_dir "${PROJECT_BINARY_DIR}/stripped-runtime")
set(velkor_stripped_runtime_dlls)
foreach(dll IN LISTS VELKOR_MINGW_RUNTIME_DLLS)
  get_filename_component(name "${dll}" NAME)
  add_custom_command(OUTPUT "${velkor_stripped_runtime_dir}/${name}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${velkor_stripped_runtime_dir}"
    COMMAND "${CMAKE_STRIP}" --strip-all -o "${velkor_stripped_runtime_dir}/${name}" "${dll}"
    DEPENDS "${dll}" COMMENT "Stripping ${name} for the install" VERBATIM)
  list(APPEND velkor_stripped_runtime_dlls "${velkor_stripped_runtime_dir}/${name}")
endforeach()
add_custom_target(velkor_stripped_runtime ALL DEPENDS ${velkor_stripped_runtime_dlls})
if(VELKOR_INSTALL OR VELKOR_INSTALL_RUNTIME)
  install(FILES ${velkor_stripped_runtime_dlls} DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT Velkor_Runtime)
endif()

# The debug information of velkor.dll goes into velkor.dll.debug beside it,
# and the DLL names that file (.gnu_debuglink, with its checksum), so gdb and
# other debuggers find it beside the stripped DLL that an install holds.
add_custom_command(TARGET velkor POST_BUILD
  COMMAND "${CMAKE_OBJCOPY}" --only-keep-debug "$<TARGET_FILE:velkor>" "$<TARGET_FILE:velkor>.debug"
  COMMAND "${CMAKE_OBJCOPY}" --remove-section=.gnu_debuglink
    "--add-gnu-debuglink=$<TARGET_FILE:velkor>.debug" "$<TARGET_FILE:velkor>"
  WORKING_DIRECTORY "$<TARGET_FILE_DIR:velkor>"
  COMMENT "Writing velkor.dll.debug and linking velkor.dll to it")
if(VELKOR_INSTALL)
  install(FILES "$<TARGET_FILE:velkor>.debug" DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT Velkor_Development)
endif()

include("${CMAKE_CURRENT_LIST_DIR}/windows_msvc_import.cmake")
