# SPDX-License-Identifier: MIT
# The 32-bit Windows DLL: cross-built with MinGW-w64 i686, tested under Wine.
.PHONY: windows-deps windows-poco windows-build test-windows

windows-deps:
	scripts/install-windows-deps

# POCO Foundation for the target, built once and cached in build/windows-deps.
windows-poco: windows-deps
	scripts/build-poco-windows

windows-build: windows-poco
	cmake --preset windows
	cmake --build --preset windows

# The whole suite under Wine with a summary, then the check of velkor.dll.
test-windows: windows-build
	tests/windows/run-suite
