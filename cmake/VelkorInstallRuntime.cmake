# SPDX-License-Identifier: MIT
# The runtime-only install of a project that embeds velkor
# (VELKOR_INSTALL_RUNTIME, with VELKOR_INSTALL off): velkor's shared library
# with its SONAME link (on Windows velkor.dll, with the MinGW runtime DLLs
# from src/port/windows_dll.cmake), component Velkor_Runtime, and nothing
# else: no headers, link, CMake package or pkg-config file. The embedding
# project's programs find it through their runpath, $ORIGIN/../lib
# (docs/packaging.md).
install(TARGETS velkor
  RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT Velkor_Runtime
  LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT Velkor_Runtime NAMELINK_SKIP)
