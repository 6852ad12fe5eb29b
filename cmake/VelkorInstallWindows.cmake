# SPDX-License-Identifier: MIT
# What a Windows install adds to the development component, for the SDK
# archive (VelkorPackaging.cmake): the project's LICENSE,
# THIRD-PARTY-NOTICES.txt (the licenses of what the SDK bundles) and a
# README.txt at the top, saying which file a MinGW, an MSVC and a CMake user
# takes, and examples/ (a C host, C++ hosts and a C proxy with a
# CMakeLists.txt that builds them from the SDK).
# Included by VelkorInstall.cmake when building for Windows.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(velkor_windows_width "64-bit (x86-64)")
  set(velkor_mingw_target "x86_64-w64-mingw32")
  set(velkor_msvc_machine "x64")
else()
  set(velkor_windows_width "32-bit (x86)")
  set(velkor_mingw_target "i686-w64-mingw32")
  set(velkor_msvc_machine "x86")
endif()
list(TRANSFORM VELKOR_MINGW_RUNTIME_DLLS REPLACE "^.*/" "" OUTPUT_VARIABLE velkor_runtime_names)
list(JOIN velkor_runtime_names ", " velkor_runtime_names)

string(JOIN "\n" velkor_readme
  "velkor ${PROJECT_VERSION} for ${velkor_windows_width} Windows"
  "${PROJECT_DESCRIPTION}."
  ""
  "include/  velkor.h (the C and the C++ face), velkor_proxy.h (for proxy"
  "          libraries), velkor_dump.h (crash dumps), velkor_export.h,"
  "          velkor_version.h"
  "lib/      velkor.lib      import library of the C face, MSVC format"
  "          velkor.def      the C functions of velkor.dll"
  "          libvelkor.dll.a MinGW-w64 import library, C and C++ faces"
  "          cmake/Velkor/   CMake package (MinGW-w64)"
  "bin/      velkor.dll and the MinGW-w64 runtime DLLs it loads:"
  "          ${velkor_runtime_names}"
  "          velkor-dump.exe, the reader of dump files (needs no DLL)"
  "          velkor.dll.debug: velkor.dll's debug information, which gdb"
  "          finds through the DLL's .gnu_debuglink"
  "examples/ host.c (C host), host.cpp and bind_proxy.cpp (C++ hosts), proxy.c"
  "          (a proxy in C), and a CMakeLists.txt that builds them from this SDK"
  "THIRD-PARTY-NOTICES.txt  the licenses of the MinGW-w64 runtime and of POCO"
  ""
  "Which file to take:"
  "- MSVC (link.exe), clang-cl or lld-link, ${velkor_msvc_machine}: include/velkor.h and"
  "  lib/velkor.lib. The C face only: store() and the velkor_* functions. The"
  "  C++ functions (Velkor_*, FrameList) are not for MSVC: their names and"
  "  std::vector are those of MinGW-w64's libstdc++."
  "- MinGW-w64 GCC, ${velkor_mingw_target}, posix threads: lib/libvelkor.dll.a,"
  "  with the C face and the C++ face. A program that uses the C++ face is built"
  "  with the same toolchain and runs with the libstdc++-6.dll shipped here;"
  "  do not link with -static, -static-libgcc or -static-libstdc++."
  "- CMake with MinGW-w64: -DVelkor_DIR=<this folder>/lib/cmake/Velkor (also"
  "  under a toolchain file with CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY; without"
  "  one, -DCMAKE_PREFIX_PATH=<this folder> works too), then"
  "    find_package(Velkor 3 CONFIG REQUIRED)"
  "    target_link_libraries(app PRIVATE Velkor::velkor)"
  "- Any other language or toolchain: LoadLibrary(\"velkor.dll\") and"
  "  GetProcAddress with the plain names listed in lib/velkor.def."
  ""
  "At run time, put every DLL of bin/ beside the program's .exe (or on its"
  "PATH): velkor.dll loads the MinGW-w64 runtime DLLs, whatever built the"
  "program. POCO is linked into velkor.dll; nothing else is needed."
  "")
file(CONFIGURE OUTPUT "${PROJECT_BINARY_DIR}/README.txt" CONTENT "${velkor_readme}" @ONLY)

install(FILES "${PROJECT_BINARY_DIR}/README.txt" DESTINATION . COMPONENT Velkor_Development)

include("${CMAKE_CURRENT_LIST_DIR}/windows/third_party_notices.cmake")
get_target_property(velkor_poco_type Poco::Foundation TYPE)
set(velkor_poco_linked_in OFF)
if(velkor_poco_type STREQUAL "STATIC_LIBRARY")
  set(velkor_poco_linked_in ON)
endif()
velkor_write_third_party_notices("${PROJECT_BINARY_DIR}/THIRD-PARTY-NOTICES.txt"
  "${VELKOR_MINGW_RUNTIME_DLLS}" ${velkor_poco_linked_in})
install(FILES "${PROJECT_BINARY_DIR}/THIRD-PARTY-NOTICES.txt" DESTINATION . COMPONENT Velkor_Development)

# The examples, from the tree's quick-start programs.
install(FILES
    "${PROJECT_SOURCE_DIR}/examples/sdk/CMakeLists.txt"
    "${PROJECT_SOURCE_DIR}/examples/quickstart/host.c"
    "${PROJECT_SOURCE_DIR}/examples/quickstart/host.cpp"
    "${PROJECT_SOURCE_DIR}/examples/quickstart/bind_proxy.cpp"
    "${PROJECT_SOURCE_DIR}/examples/quickstart/proxy.c"
  DESTINATION examples COMPONENT Velkor_Development)
if(EXISTS "${PROJECT_SOURCE_DIR}/LICENSE")
  install(FILES "${PROJECT_SOURCE_DIR}/LICENSE" DESTINATION . COMPONENT Velkor_Development)
endif()

# find_package(velkor), as a Windows user may spell it, also where file
# names are case-sensitive (cross builds): the lower-case names CMake looks
# for then, each reading the package's own file.
foreach(velkor_file config config-version)
  if(velkor_file STREQUAL "config")
    set(velkor_target VelkorConfig.cmake)
  else()
    set(velkor_target VelkorConfigVersion.cmake)
  endif()
  file(CONFIGURE OUTPUT "${PROJECT_BINARY_DIR}/velkor-${velkor_file}.cmake"
    CONTENT "# find_package(velkor): the package is Velkor.\ninclude(\"\${CMAKE_CURRENT_LIST_DIR}/${velkor_target}\")\n" @ONLY)
  install(FILES "${PROJECT_BINARY_DIR}/velkor-${velkor_file}.cmake"
    DESTINATION "${VELKOR_INSTALL_CMAKEDIR}" COMPONENT Velkor_Development)
endforeach()
