# SPDX-License-Identifier: MIT
# `make check`: the plain suite (`make test`), then the whole suite again
# built with AddressSanitizer + UndefinedBehaviorSanitizer (preset asan)
# and with ThreadSanitizer (preset tsan), in that order. Any sanitizer
# report fails it. `make check-asan` / `make check-tsan` run one of them.
SANITIZER_PRESETS := asan tsan
.PHONY: check $(addprefix check-,$(SANITIZER_PRESETS))

check:
	$(MAKE) --no-print-directory test
	$(MAKE) --no-print-directory check-asan
	$(MAKE) --no-print-directory check-tsan

# The library and the test proxies must really carry the instrumentation:
# they call into the sanitizer's runtime (__asan_..., __tsan_...).
$(addprefix check-,$(SANITIZER_PRESETS)): check-%: deps
	scripts/install-deps sanitizers
	cmake --preset $*
	cmake --build --preset $*
	@for lib in build/$*/src/libvelkor.so build/$*/tests/velkor_test_proxy.so; do \
	  nm -D --undefined-only $$lib | grep -q '__$*_' || { echo "$$lib: not built with -fsanitize" >&2; exit 1; }; \
	done
	ctest --preset $*
