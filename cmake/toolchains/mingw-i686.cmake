# SPDX-License-Identifier: MIT
# Cross build for 32-bit Windows with Debian's MinGW-w64 i686 toolchain; the
# programs built here run under 32-bit Wine.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(MINGW_TRIPLET i686-w64-mingw32)
find_program(VELKOR_WINE wine REQUIRED)
include("${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake")
