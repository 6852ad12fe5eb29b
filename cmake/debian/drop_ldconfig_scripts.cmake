# SPDX-License-Identifier: MIT
# CPack's post-build step for the Debian packages (CPACK_POST_BUILD_SCRIPTS).
# CPack writes a postinst and a postrm that run ldconfig into any package
# that holds a shared library, and offers no switch for it; the runtime
# package runs ldconfig through dpkg's trigger instead (cmake/debian/triggers),
# so those two scripts are taken out of it again here, and the package is
# rebuilt with dpkg-deb from what it held.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name "${deb}" NAME)
  if(NOT name MATCHES "^libvelkor[0-9]+_")
    continue()
  endif()
  set(tree "${CPACK_TOPLEVEL_DIRECTORY}/without-ldconfig-scripts")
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
  execute_process(COMMAND dpkg-deb --root-owner-group -Zxz --build "${tree}" "${deb}"
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${tree}")
endforeach()
