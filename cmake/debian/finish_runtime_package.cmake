# SPDX-License-Identifier: MIT
# CPack's post-build step for the Debian packages (CPACK_POST_BUILD_SCRIPTS),
# which finishes the runtime package and builds it again with dpkg-deb:
# - CPack writes a postinst and a postrm that run ldconfig into any package
#   that holds a shared library, and offers no switch for it; the runtime
#   package runs ldconfig through dpkg's trigger instead (cmake/debian/triggers),
#   so those two scripts are taken out again.
# - Its symbols file (DEBIAN/symbols) is written by dpkg-gensymbols from the
#   packaged library and the tracked list of exports with the version that
#   added each (CPACK_VELKOR_SYMBOLS_FILE). When the library exports a name
#   that the list lacks, or lacks one that it lists, the packaging fails
#   and says which lines to add or remove. Its shlibs file asks for the
#   upstream version (>= 3.0.1), as the symbols file does.
# - The debug symbols packages (libvelkor3-dbgsym of the library,
#   libvelkor-dev-dbgsym of velkor-dump) get what dh_strip gives one: the
#   doc folder as a link to that of the package they belong to, and an
#   md5sums file of paths relative to the root (CPack writes its staging
#   paths).

# The md5sums file of a package tree, as dpkg-deb expects it.
function(velkor_write_md5sums tree)
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${tree}" "${tree}/*")
  list(FILTER files EXCLUDE REGEX "^DEBIAN/")
  list(SORT files)
  set(sums "")
  foreach(file IN LISTS files)
    if(NOT IS_SYMLINK "${tree}/${file}")
      file(MD5 "${tree}/${file}" sum)
      string(APPEND sums "${sum}  ${file}\n")
    endif()
  endforeach()
  file(WRITE "${tree}/DEBIAN/md5sums" "${sums}")
endfunction()

foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name "${deb}" NAME)
  set(tree "${CPACK_TOPLEVEL_DIRECTORY}/finished-package")
  if(name MATCHES "^(libvelkor[0-9]+|libvelkor-dev)-dbgsym_.*\\.ddeb$")
    file(REMOVE_RECURSE "${tree}")
    execute_process(COMMAND dpkg-deb -R "${deb}" "${tree}" COMMAND_ERROR_IS_FATAL ANY)
    file(MAKE_DIRECTORY "${tree}/usr/share/doc")
    file(CREATE_LINK "${CMAKE_MATCH_1}" "${tree}/usr/share/doc/${CMAKE_MATCH_1}-dbgsym" SYMBOLIC)
    velkor_write_md5sums("${tree}")
    execute_process(COMMAND dpkg-deb --root-owner-group -Zxz --build "${tree}" "${deb}"
      OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
    file(REMOVE_RECURSE "${tree}")
    continue()
  endif()
  if(NOT name MATCHES "^(libvelkor[0-9]+)_.*\\.deb$")
    continue()
  endif()
  set(package "${CMAKE_MATCH_1}")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND dpkg-deb -R "${deb}" "${tree}" COMMAND_ERROR_IS_FATAL ANY)
  foreach(script postinst postrm)
    if(NOT EXISTS "${tree}/DEBIAN/${script}")
      continue()
    endif()
    file(READ "${tree}/DEBIAN/${script}" body)
    if(NOT body MATCHES "ldconfig")
      message(FATAL_ERROR "${name}: ${script} does more than run ldconfig:\n${body}")
    endif()
    file(REMOVE "${tree}/DEBIAN/${script}")
  endforeach()

  # -c4: any symbol added or lost fails. The Debian version (3.0.1-1) is
  # newer than every listed upstream version, so a lost one is reported.
  file(GLOB libraries "${tree}/usr/lib/*/libvelkor.so.*.*")
  execute_process(COMMAND dpkg-gensymbols -c4 "-p${package}" "-v${CPACK_VELKOR_DEBIAN_VERSION}"
      "-I${CPACK_VELKOR_SYMBOLS_FILE}" "-O${tree}/DEBIAN/symbols" "-e${libraries}"
    RESULT_VARIABLE status OUTPUT_VARIABLE diff ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    string(REGEX MATCHALL "\n\\+ [^\n]+" added "\n${diff}")
    string(REGEX MATCHALL "\n\\+#MISSING: [^#]+# [^\n]+" lost "\n${diff}")
    list(FILTER added EXCLUDE REGEX "#MISSING")
    string(REGEX REPLACE "\n\\+ ([^@\n]+@[^ \n]+) [^\n]*" "\n \\1 ${CPACK_PACKAGE_VERSION}" added "${added}")
    string(REGEX REPLACE "\n\\+#MISSING: [^#]+# ([^@\n]+@[^ \n]+)[^\n]*" "\n \\1" lost "${lost}")
    string(REPLACE ";" "" added "${added}")
    string(REPLACE ";" "" lost "${lost}")
    set(advice "")
    if(added)
      string(APPEND advice "\nThe library exports names that it does not list. Add these lines "
        "(one space first, the version that ships the name last):${added}\n")
    endif()
    if(lost)
      string(APPEND advice "\nIt lists names that the library does not export any more (an ABI "
        "break: a new SONAME, or the export back). Remove these lines:${lost}\n")
    endif()
    message(FATAL_ERROR "${name}: the library's exports and ${CPACK_VELKOR_SYMBOLS_FILE} differ.\n"
      "${advice}\ndpkg-gensymbols said:\n${errors}${diff}")
  endif()

  file(READ "${tree}/DEBIAN/shlibs" shlibs)
  string(REGEX REPLACE "\\(>= [^)]*\\)" "(>= ${CPACK_PACKAGE_VERSION})" shlibs "${shlibs}")
  file(WRITE "${tree}/DEBIAN/shlibs" "${shlibs}")

  execute_process(COMMAND dpkg-deb --root-owner-group -Zxz --build "${tree}" "${deb}"
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${tree}")
endforeach()
