# Packaging with CPack (`make package`): on Linux one Debian package,
# velkor_<version>_<arch>.deb, holding the runtime and development
# components of the install rules and nothing else.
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
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# Debian wants the long description in lines under 80 columns.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "velkor is a shared library that runs inside its host process. Producers"
  "hand it text records; while recording is on it keeps up to 10000 frames"
  "in arrival order, and a client reads them out as a list of strings and"
  "clears them. A client can bind a proxy library at run time and have its"
  "calls forwarded to it."
  "This package holds the library, its C++ headers, a CMake package"
  "(Velkor::velkor) and a pkg-config file (velkor.pc).")
set(CPACK_PACKAGE_DIRECTORY "${PROJECT_BINARY_DIR}/packages")
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE
  GROUP_READ GROUP_EXECUTE
  WORLD_READ WORLD_EXECUTE)

# Only these components go into a package, all of them into one.
set(CPACK_COMPONENTS_ALL runtime development)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)

if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_DEBIAN_PACKAGE_NAME velkor)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VELKOR_PACKAGE_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_SECTION libdevel)
  # dpkg-shlibdeps reads the library's needs, POCO's runtime package
  # (libpocofoundation80) among them.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # A shlibs file and the ldconfig trigger, for a library package.
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
else()
  set(CPACK_GENERATOR ZIP)
  set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
endif()

include(CPack)
