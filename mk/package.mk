# SPDX-License-Identifier: MIT
# Packaging: `make package` builds the library in build/package (preset
# package: installing into /usr, the library in the multiarch folder that
# dpkg-architecture names, as Debian's own packages have it) and writes the
# three Debian packages and their two debug packages into build/package/packages/:
#   libvelkor<major>_<version>_<arch>.deb  the shared library
#   libvelkor-dev_<version>_<arch>.deb     headers, the libvelkor.so link,
#                                          the CMake package, velkor.pc and
#                                          velkor-dump with its manual page
#   python3-velkor_<version>_<arch>.deb    the Python module
#   libvelkor<major>-dbgsym_..._<arch>.ddeb, libvelkor-dev-dbgsym_..._<arch>.ddeb
#                                          the debug files of the library and
#                                          of velkor-dump
# `make package-check` then installs all five with apt-get, builds a client
# against them, imports the Python module, purges them and checks that
# nothing is left behind.
PACKAGE_DIR := build/package/packages
.PHONY: package package-check

package:
	scripts/install-deps build package
	cmake --preset package -DCMAKE_INSTALL_LIBDIR=lib/$$(dpkg-architecture -qDEB_HOST_MULTIARCH)
	cmake --build --preset package
	rm -f $(PACKAGE_DIR)/*.deb $(PACKAGE_DIR)/*.ddeb
	cmake --build --preset package --target package
	@ls -1 $(PACKAGE_DIR)/libvelkor[0-9]*_*.deb $(PACKAGE_DIR)/libvelkor-dev_*.deb $(PACKAGE_DIR)/python3-velkor_*.deb \
	  $(PACKAGE_DIR)/libvelkor[0-9]*-dbgsym_*.ddeb $(PACKAGE_DIR)/libvelkor-dev-dbgsym_*.ddeb

package-check: package
	tests/package/check-debian-packages $(PACKAGE_DIR)
