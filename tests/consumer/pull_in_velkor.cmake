# SPDX-License-Identifier: MIT
# Included by the client projects: gets velkor into the including project
# the way VELKOR_PULLED_IN_WITH says, add_subdirectory or FetchContent of
# the source tree in VELKOR_SOURCE_DIR, or find_package of an install.
if(VELKOR_PULLED_IN_WITH STREQUAL "FetchContent")
  include(FetchContent)
  FetchContent_Declare(velkor SOURCE_DIR "${VELKOR_SOURCE_DIR}")
  FetchContent_MakeAvailable(velkor)
elseif(VELKOR_PULLED_IN_WITH STREQUAL "add_subdirectory")
  add_subdirectory("${VELKOR_SOURCE_DIR}" velkor)
elseif(VELKOR_PULLED_IN_WITH STREQUAL "find_package")
  find_package(Velkor 3 CONFIG REQUIRED)
else()
  message(FATAL_ERROR "VELKOR_PULLED_IN_WITH: add_subdirectory, FetchContent or find_package, not '${VELKOR_PULLED_IN_WITH}'")
endif()
