# SPDX-License-Identifier: MIT
# velkor_require_cxx17_of_cxx_clients(TARGET): puts cxx_std_17 into the
# target's interface, but only for a project that has C++ enabled. A compile
# feature cannot be made to depend on the client's language, and a C++
# feature asked of a target in a project without C++ fails ("No known
# features for CXX compiler"), so a C-only project that pulls velkor in (its
# own project() enables C++ for its sources alone) gets none.
#
# Built here as the top-level project, velkor has C++ itself. Pulled in with
# add_subdirectory or FetchContent, the question is whether the client's
# top-level folder has C++, and it is asked once that folder has been read
# (a deferred call). The installed package's targets carry none of it
# ($<BUILD_INTERFACE:...>): VelkorConfig.cmake asks the same of the folder
# that calls find_package(), when it runs.
function(velkor_require_cxx17_of_cxx_clients target)
  if(PROJECT_IS_TOP_LEVEL)
    set_property(TARGET ${target} APPEND PROPERTY INTERFACE_COMPILE_FEATURES $<BUILD_INTERFACE:cxx_std_17>)
  else()
    # A deferred call reads its arguments when it runs: the name goes in now.
    cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY [==[${CMAKE_SOURCE_DIR}]==]
      CALL _velkor_cxx17_if_the_client_has_cxx [==[${target}]==])")
  endif()
endfunction()

function(_velkor_cxx17_if_the_client_has_cxx target)
  if(CMAKE_CXX_COMPILER_LOADED)
    set_property(TARGET ${target} APPEND PROPERTY INTERFACE_COMPILE_FEATURES $<BUILD_INTERFACE:cxx_std_17>)
  endif()
endfunction()
