# SPDX-License-Identifier: MIT
# Installs the Python module, run by `cmake --install` (and by CPack) with
# the variables that VelkorInstallPython.cmake sets: the package velkor/ in
# the module folder that fits the prefix, a copy of python/velkor/__init__.py
# whose _INSTALLED_LIBRARY names the library installed beside it, the
# package's other modules and py.typed; and beside it the distribution's
# metadata, velkor-<version>.egg-info/, whose entry_points.txt registers the
# pytest plugin (pytest11), so that pytest loads it as it loads the wheel's.
if(NOT VELKOR_PYTHON_DIR)
  if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    set(VELKOR_PYTHON_DIR "${VELKOR_PYTHON_SYSTEM_DIR}")
  else()
    set(VELKOR_PYTHON_DIR "${VELKOR_PYTHON_PREFIX_DIR}")
  endif()
endif()
if(IS_ABSOLUTE "${VELKOR_PYTHON_LIBDIR}")
  set(velkor_py_library "${VELKOR_PYTHON_LIBDIR}/${VELKOR_PYTHON_SONAME}")
else()
  set(velkor_py_library "${CMAKE_INSTALL_PREFIX}/${VELKOR_PYTHON_LIBDIR}/${VELKOR_PYTHON_SONAME}")
endif()
# As the body of a Python string literal.
string(REPLACE "\\" "\\\\" velkor_py_library "${velkor_py_library}")
string(REPLACE "\"" "\\\"" velkor_py_library "${velkor_py_library}")

file(READ "${VELKOR_PYTHON_SOURCE}/__init__.py" velkor_py_module)
set(velkor_py_marker "_INSTALLED_LIBRARY: Optional[str] = None")
string(FIND "${velkor_py_module}" "${velkor_py_marker}" velkor_py_at)
if(velkor_py_at LESS 0)
  message(FATAL_ERROR "${VELKOR_PYTHON_SOURCE}/__init__.py has no line \"${velkor_py_marker}\"")
endif()
string(REPLACE "${velkor_py_marker}" "_INSTALLED_LIBRARY: Optional[str] = \"${velkor_py_library}\""
  velkor_py_module "${velkor_py_module}")

# One staging copy per prefix, as for velkor.pc.
string(MD5 velkor_py_key "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(velkor_py_staged "${VELKOR_PYTHON_STAGING}/${velkor_py_key}/__init__.py")
file(WRITE "${velkor_py_staged}" "${velkor_py_module}")
file(GLOB velkor_py_modules "${VELKOR_PYTHON_SOURCE}/*.py")
list(FILTER velkor_py_modules EXCLUDE REGEX "/__init__\\.py$")
list(SORT velkor_py_modules)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${VELKOR_PYTHON_DIR}/velkor" TYPE FILE
  FILES "${velkor_py_staged}" ${velkor_py_modules} "${VELKOR_PYTHON_SOURCE}/py.typed")

set(velkor_py_egg "${VELKOR_PYTHON_STAGING}/${velkor_py_key}/velkor-${VELKOR_PYTHON_VERSION}.egg-info")
file(WRITE "${velkor_py_egg}/PKG-INFO" "Metadata-Version: 2.1
Name: velkor
Version: ${VELKOR_PYTHON_VERSION}
Summary: In-process recorder of text frames, from Python
License: MIT
Requires-Python: >=3.9
")
file(WRITE "${velkor_py_egg}/entry_points.txt" "[pytest11]
velkor.pytest_plugin = velkor.pytest_plugin
")
file(WRITE "${velkor_py_egg}/top_level.txt" "velkor
")
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${VELKOR_PYTHON_DIR}" TYPE DIRECTORY
  FILES "${velkor_py_egg}")
