# SPDX-License-Identifier: MIT
# The Python wheel: `make wheel` builds the library (preset wheel, in
# build/wheel/library) and writes build/wheel/velkor-<version>-py3-none-<platform>.whl,
# which holds the package velkor, the library and what it needs beyond a
# plain Linux system (scripts/build-wheel). `make wheel-check` checks the
# wheel: its contents and metadata, that every library it holds needs
# nothing but its own copies and the manylinux policy's system libraries,
# and, in fresh venvs (python3 -m venv, pip install --no-index), that
# `import velkor` works from / with no environment variable and that the
# project's Python tests pass against it (tests/wheel/check-wheel).
WHEEL_DIR := build/wheel
.PHONY: wheel wheel-check

wheel:
	scripts/install-deps build wheel
	cmake --preset wheel
	cmake --build --preset wheel
	scripts/build-wheel build/wheel/library $(WHEEL_DIR)

# The Python tests bind the test proxy of the default build.
wheel-check: wheel build
	tests/wheel/check-wheel $(WHEEL_DIR) $(BUILD_DIR)
