# SPDX-License-Identifier: MIT
# Packaging with CPack (`make package`). On Debian, three packages named as
# Debian names a library's packages, one per install component:
#
#   libvelkor<major>  runtime: libvelkor.so.<major> and libvelkor.so.<version>,
#                     with a shlibs file; depends on what dpkg-shlibdeps
#                     reads from the library (POCO's runtime among it)
#   libvelkor-dev     development: headers, the libvelkor.so link, the CMake
#                     package, velkor.pc and /usr/bin/velkor-dump with its
#                     manual page; depends on exactly the same version of the
#                     runtime package, on what dpkg-shlibdeps reads from
#                     velkor-dump (libc6, libstdc++6, libgcc-s1) and on
#                     nothing of POCO's
#   python3-velkor    python: the Python module in /usr/lib/python3/dist-packages,
#                     which loads /usr/lib/<multiarch>/libvelkor.so.<major>;
#                     depends on exactly the same version of the runtime
#                     package and on python3, and byte-compiles and cleans up
#                     through py3compile and py3clean as Debian's modules do
#
# A package installs into /usr with the library in the multiarch folder
# (/usr/lib/x86_64-linux-gnu on amd64), so the packages are made only from a
# build configured that way: CMAKE_INSTALL_PREFIX=/usr and
# CMAKE_INSTALL_LIBDIR=lib/<multiarch>, as the package preset and
# `make package` do. In other builds (prefix /usr/local) `cpack` says in one
# line to run `make package`. On Windows (`make package-windows`), one ZIP
# of both components, named for its width: velkor-<version>-win32.zip or
# velkor-<version>-win64.zip, with include/, lib/, bin/, LICENSE and
# README.txt at its top.
if(NOT PROJECT_IS_TOP_LEVEL)
  return()
endif()

set(VELKOR_PACKAGE_MAINTAINER
  "velkor maintainers <maintainers@users.noreply.c-seed-aae5ec4b.example>"
  CACHE STRING "Maintainer named in the packages")

set(CPACK_PACKAGE_NAME velkor)
set(CPACK_PACKAGE_VENDOR "velkor maintainers")
set(CPACK_PACKAGE_CONTACT "${VELKOR_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DIRECTORY "${PROJECT_BINARY_DIR}/packages")
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE
  GROUP_READ GROUP_EXECUTE
  WORLD_READ WORLD_EXECUTE)
set(CPACK_COMPONENTS_ALL Velkor_Runtime Velkor_Development)
if(NOT WIN32)
  list(APPEND CPACK_COMPONENTS_ALL Velkor_Python)
endif()

# A build that makes no packages still answers `cpack`: CPack reads
# CPackConfig.cmake as a script, and this one prints what to do instead
# (CPack then fails, as no generator is named).
function(velkor_no_packages_here reason)
  set(advice "velkor: no packages from this build (${reason}); run `make package` in ${PROJECT_SOURCE_DIR}")
  message(STATUS "Debian packages: ${reason}")
  file(WRITE "${PROJECT_BINARY_DIR}/CPackConfig.cmake" "message(NOTICE [==[${advice}]==])\n")
endfunction()

if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  find_program(VELKOR_DPKG_ARCHITECTURE dpkg-architecture)
  if(NOT VELKOR_DPKG_ARCHITECTURE)
    velkor_no_packages_here("no dpkg-architecture; scripts/install-deps package installs it")
    return()
  endif()
  execute_process(COMMAND "${VELKOR_DPKG_ARCHITECTURE}" -qDEB_HOST_MULTIARCH
    OUTPUT_VARIABLE velkor_multiarch OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  if(NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr" OR NOT CMAKE_INSTALL_LIBDIR STREQUAL "lib/${velkor_multiarch}")
    velkor_no_packages_here("it installs into ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}, the packages into /usr/lib/${velkor_multiarch}")
    return()
  endif()

  set(CPACK_GENERATOR DEB)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_GROUPING IGNORE)  # one package per component
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # <name>_<version>_<arch>.deb
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VELKOR_PACKAGE_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_SOURCE velkor)
  # The Debian revision counts packaging changes of the one upstream version:
  # 3.0.1-1, 3.0.1-2, ... (VELKOR_DEBIAN_REVISION).
  set(VELKOR_DEBIAN_REVISION 1 CACHE STRING "Debian revision of the packages")
  set(CPACK_DEBIAN_PACKAGE_VERSION "${PROJECT_VERSION}")
  set(CPACK_DEBIAN_PACKAGE_RELEASE "${VELKOR_DEBIAN_REVISION}")
  set(velkor_debian_version "${PROJECT_VERSION}-${VELKOR_DEBIAN_REVISION}")
  # Each package's description starts with a synopsis of its own; a common
  # summary would be put before it.
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
  # A shlibs file for the runtime package: a program built against
  # libvelkor.so.<major> then depends on libvelkor<major> (>= this version).
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")

  set(velkor_runtime_package "libvelkor${PROJECT_VERSION_MAJOR}")

  # Each package's /usr/share/doc/<package>: the machine-readable copyright
  # file (the MIT license), the Debian changelog (changelog.Debian.gz) and
  # the project's own CHANGELOG.md (changelog.gz), compressed as Debian's
  # tools do (gzip -9n). CHANGELOG.md's first version is the one being
  # packaged, with its date: nothing that ships sits above it unreleased.
  file(STRINGS "${PROJECT_SOURCE_DIR}/CHANGELOG.md" velkor_first_version_line REGEX "^## \\[" LIMIT_COUNT 1)
  if(NOT velkor_first_version_line MATCHES "^## \\[${PROJECT_VERSION}\\] - ([0-9]+-[0-9]+-[0-9]+)$")
    message(FATAL_ERROR "CHANGELOG.md's first section is \"${velkor_first_version_line}\", not "
      "\"## [${PROJECT_VERSION}] - YYYY-MM-DD\": what ships is written down under the version it ships in")
  endif()
  set(velkor_release_date "${CMAKE_MATCH_1}")
  execute_process(COMMAND date -u -R -d "${velkor_release_date} 00:00:00"
    OUTPUT_VARIABLE velkor_release_date_rfc OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  set(velkor_doc_staging "${PROJECT_BINARY_DIR}/debian-doc")
  file(WRITE "${velkor_doc_staging}/changelog.Debian"
    "velkor (${velkor_debian_version}) unstable; urgency=medium\n\n"
    "  * velkor ${PROJECT_VERSION} of ${velkor_release_date}, packaged. What it holds is\n"
    "    written down in changelog.gz beside this file (CHANGELOG.md).\n\n"
    " -- ${VELKOR_PACKAGE_MAINTAINER}  ${velkor_release_date_rfc}\n")
  configure_file("${PROJECT_SOURCE_DIR}/CHANGELOG.md" "${velkor_doc_staging}/changelog" COPYONLY)
  foreach(velkor_changelog changelog.Debian changelog)
    execute_process(COMMAND gzip -9nc "${velkor_doc_staging}/${velkor_changelog}"
      OUTPUT_FILE "${velkor_doc_staging}/${velkor_changelog}.gz" COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
  foreach(velkor_component_package IN ITEMS "Velkor_Runtime:${velkor_runtime_package}"
                                             "Velkor_Development:libvelkor-dev" "Velkor_Python:python3-velkor")
    string(REPLACE ":" ";" velkor_component_package "${velkor_component_package}")
    list(GET velkor_component_package 0 velkor_component)
    list(GET velkor_component_package 1 velkor_package)
    install(FILES "${CMAKE_CURRENT_LIST_DIR}/debian/copyright" "${velkor_doc_staging}/changelog.Debian.gz"
        "${velkor_doc_staging}/changelog.gz"
      DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/doc/${velkor_package}" COMPONENT ${velkor_component})
    # velkor is not in Debian's archive, so its first Debian revision
    # closes no bug (no ITP) and lintian is told so.
    file(WRITE "${velkor_doc_staging}/overrides/${velkor_package}"
      "# velkor is packaged outside Debian's archive: no ITP bug to close.\n"
      "${velkor_package}: initial-upload-closes-no-bugs\n")
    install(FILES "${velkor_doc_staging}/overrides/${velkor_package}"
      DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides" COMPONENT ${velkor_component})
  endforeach()
  # The runtime package is finished after CPack: its ldconfig scripts go
  # (the trigger runs ldconfig) and dpkg-gensymbols gives it its symbols
  # file from src/port/libvelkor.symbols, failing when the exports differ.
  set(CPACK_POST_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/debian/finish_runtime_package.cmake")
  set(CPACK_VELKOR_SYMBOLS_FILE "${PROJECT_SOURCE_DIR}/src/port/libvelkor.symbols")
  set(CPACK_VELKOR_DEBIAN_VERSION "${velkor_debian_version}")
  # The packages that replace velkor 3.0.1's single package of that name.
  set(velkor_old_package velkor)

  set(CPACK_DEBIAN_VELKOR_RUNTIME_PACKAGE_NAME "${velkor_runtime_package}")
  set(CPACK_DEBIAN_VELKOR_RUNTIME_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_VELKOR_RUNTIME_PACKAGE_SHLIBDEPS ON)
  # libvelkor3-dbgsym: the library's debug information, split off when it is
  # stripped, under /usr/lib/debug/.build-id/ (a .ddeb, as Debian's own).
  # CPack strips the library itself then, after splitting it.
  set(CPACK_DEBIAN_VELKOR_RUNTIME_DEBUGINFO_PACKAGE ON)
  set(CPACK_STRIP_FILES OFF)
  set(CPACK_DEBIAN_VELKOR_RUNTIME_PACKAGE_CONFLICTS "${velkor_old_package}")
  set(CPACK_DEBIAN_VELKOR_RUNTIME_PACKAGE_REPLACES "${velkor_old_package}")
  # ldconfig runs through dpkg's trigger rather than from maintainer scripts.
  set(CPACK_DEBIAN_VELKOR_RUNTIME_PACKAGE_CONTROL_EXTRA "${CMAKE_CURRENT_LIST_DIR}/debian/triggers")
  string(JOIN "\n" CPACK_DEBIAN_VELKOR_RUNTIME_DESCRIPTION
    "in-process recorder of text frames - shared library"
    "velkor is a shared library that runs inside its host process. Producers"
    "hand it text records; while recording is on it keeps up to 10000 frames"
    "in arrival order, and a client reads them out as a list of strings and"
    "clears them. A client can bind a proxy library at run time and have its"
    "calls forwarded to it."
    "."
    "This package holds the shared library.")

  set(CPACK_DEBIAN_VELKOR_DEVELOPMENT_PACKAGE_NAME libvelkor-dev)
  set(CPACK_DEBIAN_VELKOR_DEVELOPMENT_PACKAGE_SECTION libdevel)
  # velkor-dump is a program of the package: dpkg-shlibdeps names the
  # libraries it needs, and its debug information goes, as the library's,
  # to a .ddeb of its own (libvelkor-dev-dbgsym), velkor-dump being stripped.
  set(CPACK_DEBIAN_VELKOR_DEVELOPMENT_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_VELKOR_DEVELOPMENT_DEBUGINFO_PACKAGE ON)
  set(CPACK_DEBIAN_VELKOR_DEVELOPMENT_PACKAGE_DEPENDS
    "${velkor_runtime_package} (= ${velkor_debian_version})")
  set(CPACK_DEBIAN_VELKOR_DEVELOPMENT_PACKAGE_CONFLICTS "${velkor_old_package}")
  set(CPACK_DEBIAN_VELKOR_DEVELOPMENT_PACKAGE_REPLACES "${velkor_old_package}")
  string(JOIN "\n" CPACK_DEBIAN_VELKOR_DEVELOPMENT_DESCRIPTION
    "in-process recorder of text frames - development files"
    "velkor is a shared library that runs inside its host process. Producers"
    "hand it text records; while recording is on it keeps up to 10000 frames"
    "in arrival order, and a client reads them out as a list of strings and"
    "clears them."
    "."
    "This package holds the C and C++ headers, the libvelkor.so link, a CMake"
    "package (find_package(Velkor), Velkor::velkor), a pkg-config file"
    "(velkor.pc) and velkor-dump, the reader of velkor's dump files. A client"
    "needs nothing of POCO, which the library uses inside.")

  set(CPACK_DEBIAN_VELKOR_PYTHON_PACKAGE_NAME python3-velkor)
  set(CPACK_DEBIAN_VELKOR_PYTHON_PACKAGE_SECTION python)
  set(CPACK_DEBIAN_VELKOR_PYTHON_PACKAGE_SHLIBDEPS OFF)
  set(CPACK_DEBIAN_VELKOR_PYTHON_PACKAGE_DEPENDS
    "${velkor_runtime_package} (= ${velkor_debian_version}), python3")
  set(CPACK_DEBIAN_VELKOR_PYTHON_PACKAGE_CONTROL_EXTRA
    "${CMAKE_CURRENT_LIST_DIR}/debian/python/postinst"
    "${CMAKE_CURRENT_LIST_DIR}/debian/python/prerm")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  string(JOIN "\n" CPACK_DEBIAN_VELKOR_PYTHON_DESCRIPTION
    "in-process recorder of text frames - Python 3 module"
    "velkor is a shared library that runs inside its host process. Producers"
    "hand it text records; while recording is on it keeps up to 10000 frames"
    "in arrival order, and a client reads them out and clears them."
    "."
    "This package holds the Python 3 module velkor (import velkor), which"
    "reaches the library of ${velkor_runtime_package} through ctypes.")
else()
  set(CPACK_GENERATOR ZIP)
  set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
  if(WIN32)
    if(CMAKE_SIZEOF_VOID_P EQUAL 8)
      set(CPACK_SYSTEM_NAME win64)
    else()
      set(CPACK_SYSTEM_NAME win32)
    endif()
    set(CPACK_PACKAGE_FILE_NAME "${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-${CPACK_SYSTEM_NAME}")
    # No folder around them: the archive is unpacked into a folder of its own.
    set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  endif()
endif()

include(CPack)
