# SPDX-License-Identifier: MIT
# Cross build for 64-bit Windows with Debian's MinGW-w64 x86_64 toolchain;
# the programs built here run under 64-bit Wine (wine64's loader, which
# Debian keeps in /usr/lib/wine).
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(MINGW_TRIPLET x86_64-w64-mingw32)
find_program(VELKOR_WINE wine64 PATHS /usr/lib/wine REQUIRED)
include("${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake")
