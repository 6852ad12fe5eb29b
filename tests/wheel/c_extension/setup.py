# SPDX-License-Identifier: MIT
# The C extension frames_from_c, built against the velkor wheel installed in
# the running interpreter's environment: velkor.h from velkor.get_include(),
# and linked against the library that `import velkor` loads (its SONAME,
# libvelkor.so.3, is what the extension then needs; the loader finds it
# already loaded once velkor has been imported).
import velkor
from setuptools import Extension, setup

setup(
    name="frames-from-c",
    version="1.0",
    ext_modules=[
        Extension(
            "frames_from_c",
            sources=["frames_from_c.c"],
            include_dirs=[velkor.get_include()],
            extra_compile_args=["-std=c99", "-Wall", "-Wextra", "-Werror"],
            extra_link_args=[velkor.library_path, "-pthread"],
        )
    ],
)
