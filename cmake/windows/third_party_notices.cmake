# SPDX-License-Identifier: MIT
# Writes the SDK's THIRD-PARTY-NOTICES.txt: the copyright and license texts
# of everything that the SDK bundles besides velkor, taken from the Debian
# packages that provided it (their /usr/share/doc/<package>/copyright), so
# the texts are those of the versions that were built in:
#   - each MinGW runtime DLL of bin/ (libgcc, libstdc++: GPL-3 with the GCC
#     Runtime Library Exception 3.1, whose GPL text is added; winpthreads),
#   - the MinGW-w64 runtime (CRT) that is linked into velkor.dll,
#   - POCO Foundation, when it is linked into velkor.dll (built by
#     scripts/build-poco-windows from the source of the installed libpoco-dev).
# velkor_write_third_party_notices(OUTPUT RUNTIME_DLLS POCO_LINKED_IN)
function(velkor_write_third_party_notices output runtime_dlls poco_linked_in)
  set(parts "")   # "package|what the SDK holds of it"
  foreach(dll IN LISTS runtime_dlls)
    execute_process(COMMAND dpkg-query -S "${dll}" OUTPUT_VARIABLE owner
      OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
    if(NOT status EQUAL 0 OR NOT owner MATCHES "^([^:,]+):")
      message(FATAL_ERROR "No Debian package owns ${dll}: its license cannot be written into THIRD-PARTY-NOTICES.txt")
    endif()
    get_filename_component(name "${dll}" NAME)
    list(APPEND parts "${CMAKE_MATCH_1}|bin/${name}")
  endforeach()
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    list(APPEND parts "mingw-w64-x86-64-dev|the MinGW-w64 runtime (CRT) linked into bin/velkor.dll")
  else()
    list(APPEND parts "mingw-w64-i686-dev|the MinGW-w64 runtime (CRT) linked into bin/velkor.dll")
  endif()
  if(poco_linked_in)
    list(APPEND parts "libpoco-dev|POCO Foundation, linked into bin/velkor.dll (built from Debian's poco source package)")
  endif()

  # One section per package, in the order first named.
  set(packages "")
  foreach(part IN LISTS parts)
    string(REGEX REPLACE "\\|.*" "" package "${part}")
    list(APPEND packages "${package}")
  endforeach()
  list(REMOVE_DUPLICATES packages)

  set(rule "================================================================================")
  set(text "Third-party notices for the velkor ${PROJECT_VERSION} SDK\n\n"
    "velkor itself is under the MIT license (LICENSE). The SDK also holds the\n"
    "following software of others, under the licenses below, each as Debian\n"
    "packages it (the package's copyright file, in Debian's format).\n")
  set(needs_gpl3 OFF)
  foreach(package IN LISTS packages)
    execute_process(COMMAND dpkg-query -W "-f=\${Version}" "${package}" OUTPUT_VARIABLE version
      RESULT_VARIABLE status)
    set(copyright "/usr/share/doc/${package}/copyright")
    if(NOT status EQUAL 0 OR NOT EXISTS "${copyright}")
      message(FATAL_ERROR "${package} is not installed, or has no ${copyright}")
    endif()
    set(holds "")
    foreach(part IN LISTS parts)
      if(part MATCHES "^${package}\\|(.*)$")
        string(APPEND holds "  - ${CMAKE_MATCH_1}\n")
      endif()
    endforeach()
    file(READ "${copyright}" body)
    if(body MATCHES "GCC Runtime Library Exception")
      set(needs_gpl3 ON)
    endif()
    string(APPEND text "\n${rule}\n${package} ${version}\n${holds}${rule}\n\n${body}")
  endforeach()
  if(needs_gpl3)
    file(READ /usr/share/common-licenses/GPL-3 gpl3)
    string(APPEND text "\n${rule}\nThe GNU General Public License, version 3, which the GCC Runtime Library\n"
      "Exception above refers to (libgcc, libstdc++)\n${rule}\n\n${gpl3}")
  endif()
  # Written as it is (no @-substitution in the texts), touched only on a change.
  file(WRITE "${output}.new" "${text}")
  file(COPY_FILE "${output}.new" "${output}" ONLY_IF_DIFFERENT)
  file(REMOVE "${output}.new")
endfunction()
