# SPDX-License-Identifier: MIT
# The Python package (python/velkor/) as install component `python`.
#
# The package goes where Python 3 finds it under the install prefix: with
# Debian's python3, lib/python3/dist-packages under /usr (where Debian's own
# modules live) and lib/python3.<minor>/dist-packages under any other prefix
# (/usr/local); with another interpreter, lib/python3.<minor>/site-packages.
# VELKOR_INSTALL_PYTHONDIR, when set, names the folder (relative to the
# prefix) instead.
#
# Beside the package goes its distribution metadata,
# velkor-<version>.egg-info/ (as Debian's Python packages have it), whose
# entry_points.txt registers the pytest plugin (pytest11).
#
# The installed copy carries the absolute path of the library installed
# beside it (<prefix>/<libdir>/libvelkor.so.<major>), so that it loads that
# library without any environment variable. The prefix is only known when
# installing, so the copy is written then, as velkor.pc is. Included from
# VelkorInstall.cmake, on Linux only: the module loads a shared object.

set(VELKOR_INSTALL_PYTHONDIR "" CACHE STRING
  "Folder of the Python module, relative to the prefix (empty: chosen by the prefix)")

find_program(VELKOR_INSTALL_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
find_program(VELKOR_INSTALL_PYTHON3 python3)
set(velkor_python_system_dir lib/python3/dist-packages)
set(velkor_python_prefix_dir lib/python3/dist-packages)
if(VELKOR_INSTALL_PYTHON3)
  execute_process(
    COMMAND "${VELKOR_INSTALL_PYTHON3}" -c [=[
import sys, sysconfig
minor = "python%d.%d" % sys.version_info[:2]
if "deb_system" in sysconfig.get_scheme_names():
    print("lib/python3/dist-packages;lib/%s/dist-packages" % minor, end="")
else:
    print("lib/%s/site-packages;lib/%s/site-packages" % (minor, minor), end="")
]=]
    OUTPUT_VARIABLE velkor_python_dirs RESULT_VARIABLE velkor_python_rc)
  if(velkor_python_rc EQUAL 0)
    list(GET velkor_python_dirs 0 velkor_python_system_dir)
    list(GET velkor_python_dirs 1 velkor_python_prefix_dir)
  endif()
endif()

# The install step itself is cmake/VelkorWritePythonModule.cmake, run with
# what is known now; it reads the prefix when it runs.
install(CODE "
  set(VELKOR_PYTHON_SOURCE [==[${PROJECT_SOURCE_DIR}/python/velkor]==])
  set(VELKOR_PYTHON_STAGING [==[${PROJECT_BINARY_DIR}/python]==])
  set(VELKOR_PYTHON_DIR [==[${VELKOR_INSTALL_PYTHONDIR}]==])
  set(VELKOR_PYTHON_SYSTEM_DIR [==[${velkor_python_system_dir}]==])
  set(VELKOR_PYTHON_PREFIX_DIR [==[${velkor_python_prefix_dir}]==])
  set(VELKOR_PYTHON_LIBDIR [==[${CMAKE_INSTALL_LIBDIR}]==])
  set(VELKOR_PYTHON_SONAME [==[$<TARGET_SONAME_FILE_NAME:velkor>]==])
  set(VELKOR_PYTHON_VERSION [==[${PROJECT_VERSION}]==])
  include([==[${CMAKE_CURRENT_LIST_DIR}/VelkorWritePythonModule.cmake]==])
" COMPONENT Velkor_Python)
