# Packaging: `make package` builds the library and writes the Debian package
# $(BUILD_DIR)/packages/velkor_<version>_<arch>.deb (headers, the library
# with its links, the CMake package and velkor.pc).
.PHONY: package

package: build
	scripts/install-deps package
	cmake --build --preset $(PRESET) --target package
	@ls -1 $(BUILD_DIR)/packages/*.deb
