# SPDX-License-Identifier: MIT
# A toolchain file as users commonly write one for MinGW-w64 (x86_64): the
# search for libraries, headers and packages is limited to the target's
# tree (CMAKE_FIND_ROOT_PATH, set, not appended to, and
# CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY). check-sdk-archive builds the SDK's
# examples under it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
