# SPDX-License-Identifier: MIT
# Fuzzing: `make fuzz` builds the libFuzzer targets (the intake, the whole API and the dump reader) with clang
# (preset fuzz) and runs each for FUZZ_SECONDS on a copy of its seed corpus, then
# prints the executions and findings; a finding fails the target.
FUZZ_SECONDS ?= 60
.PHONY: fuzz fuzz-build

fuzz-build:
	scripts/install-deps build fuzz
	cmake --preset fuzz
	cmake --build --preset fuzz

fuzz: fuzz-build
	fuzz/run build/fuzz $(FUZZ_SECONDS)
