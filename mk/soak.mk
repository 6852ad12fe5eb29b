# SPDX-License-Identifier: MIT
# The soak run: `make soak` builds the suite with SOAK_PRESET (ThreadSanitizer
# by default; asan for AddressSanitizer) and runs producers, clients, a
# binder and the recording switch together for SOAK_SECONDS, then prints the
# figures. A lost or doubled frame, a hang or a sanitizer report fails it.
SOAK_SECONDS ?= 60
SOAK_PRESET ?= tsan
.PHONY: soak

soak: deps
	scripts/install-deps sanitizers
	cmake --preset $(SOAK_PRESET)
	cmake --build --preset $(SOAK_PRESET) --target velkor_soak velkor_soak_proxy
	tests/soak/run build/$(SOAK_PRESET) $(SOAK_SECONDS)
