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

$(addprefix check-,$(SANITIZER_PRESETS)): check-%: deps
	scripts/install-deps sanitizers
	cmake --preset $*
	cmake --build --preset $*
	ctest --preset $*
