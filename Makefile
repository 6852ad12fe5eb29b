# SPDX-License-Identifier: MIT
# Entry points for people and CI. Each target installs what it needs.
PRESET ?= default
BUILD_DIR := build/$(PRESET)

.PHONY: all deps build demo test clean
all: build

deps:
	scripts/install-deps build

build: deps
	cmake --preset $(PRESET)
	cmake --build --preset $(PRESET)

demo: build
	$(BUILD_DIR)/examples/velkor_demo

test: build
	ctest --preset $(PRESET)

clean:
	rm -rf build

# Further targets (benchmarks, checks, the Windows build, packaging).
-include mk/*.mk
