# SPDX-License-Identifier: MIT
# What the cross builds with Debian's MinGW-w64 toolchains share, included by
# mingw-i686.cmake and mingw-x86_64.cmake once they have set MINGW_TRIPLET,
# CMAKE_SYSTEM_PROCESSOR and VELKOR_WINE (the Wine loader for the target).
# The posix-threads variant: with the win32 thread model libstdc++ has no
# <mutex> or <thread>.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_TRIPLET}-windres)
# POCO's Windows build compiles a message table.
set(CMAKE_MC_COMPILER ${MINGW_TRIPLET}-windmc)
set(CMAKE_AR ${MINGW_TRIPLET}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${MINGW_TRIPLET}-ranlib CACHE FILEPATH "")

# Look for libraries and headers in the target's tree, programs on the host.
# A root given on the command line (-DCMAKE_FIND_ROOT_PATH=DIR: an unpacked
# SDK archive whose CMake package a client finds) is searched first.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# VELKOR_WINDOWS_DEPS: where scripts/build-poco-windows put POCO for this
# target (poco/) and the folder of two symlinks that MinGW needs for POCO's
# headers (mingw-case-include/): they include <Winsock2.h> and <Iphlpapi.h>,
# and MinGW's headers are lower-case on a case-sensitive file system.
if(VELKOR_WINDOWS_DEPS)
  list(APPEND CMAKE_FIND_ROOT_PATH ${VELKOR_WINDOWS_DEPS}/poco)
  foreach(lang C CXX)
    set(CMAKE_${lang}_STANDARD_INCLUDE_DIRECTORIES ${VELKOR_WINDOWS_DEPS}/mingw-case-include)
  endforeach()
endif()

# ctest and try_run start the target's programs through Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR ${VELKOR_WINE})
