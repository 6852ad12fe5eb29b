# SPDX-License-Identifier: MIT
# GoogleTest for the Windows target, built from Debian's googletest sources
# (there is no prebuilt GoogleTest for MinGW). Provides GTest::gtest and
# GTest::gtest_main, as find_package(GTest) does on the host.
set(VELKOR_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources (Debian's googletest package)")
if(NOT EXISTS "${VELKOR_GOOGLETEST_SOURCE}/CMakeLists.txt")
  message(FATAL_ERROR "No GoogleTest sources in ${VELKOR_GOOGLETEST_SOURCE}: run scripts/install-windows-deps")
endif()
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
# Win32 threads and locks, as on any Windows build of GoogleTest.
set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
add_subdirectory("${VELKOR_GOOGLETEST_SOURCE}" "${CMAKE_CURRENT_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL SYSTEM)
