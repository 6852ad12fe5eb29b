# SPDX-License-Identifier: MIT
# The Windows DLLs: cross-built with MinGW-w64, 32-bit (i686, preset
# windows, build/windows) and 64-bit (x86_64, preset windows64,
# build/windows64), each tested under Wine of its width.
#   make test-windows                      both architectures
#   make test-windows WINDOWS_ARCH=x86_64  one of them (i686 or x86_64)
#   make package-windows                   velkor-<version>-win32.zip and -win64.zip
#   make package-windows-check             unpacks each and builds hosts from it alone
WINDOWS_ARCH ?= i686 x86_64
windows_preset_i686 := windows
windows_preset_x86_64 := windows64
windows_presets := $(foreach arch,$(WINDOWS_ARCH),$(windows_preset_$(arch)))
ifneq ($(words $(WINDOWS_ARCH)),$(words $(windows_presets)))
$(error WINDOWS_ARCH names i686 and/or x86_64, not "$(WINDOWS_ARCH)")
endif

.PHONY: windows-deps windows-poco windows-build test-windows package-windows package-windows-check

windows-deps:
	scripts/install-windows-deps

# POCO Foundation for each target, built once and cached in build/windows-deps/ARCH.
windows-poco: windows-deps
	@for arch in $(WINDOWS_ARCH); do scripts/build-poco-windows $$arch || exit 1; done

windows-build: windows-poco
	@for preset in $(windows_presets); do \
	  cmake --preset $$preset && cmake --build --preset $$preset || exit 1; \
	done

# The whole suite under Wine with a summary, then the check of velkor.dll,
# for each architecture; each runs even when the one before failed.
test-windows: windows-build
	@status=0; for arch in $(WINDOWS_ARCH); do tests/windows/run-suite $$arch || status=1; done; exit $$status

# The SDK archives (CPack's ZIP generator), in build/windows*/packages/.
package-windows: windows-build
	@for preset in $(windows_presets); do \
	  rm -f build/$$preset/packages/*.zip; \
	  cmake --build --preset $$preset --target package || exit 1; \
	done
	@ls -1 $(foreach preset,$(windows_presets),build/$(preset)/packages/*.zip)

package-windows-check: package-windows
	$(foreach arch,$(WINDOWS_ARCH),tests/windows/check-sdk-archive $(arch) build/$(windows_preset_$(arch))/packages/velkor-*.zip &&) true
