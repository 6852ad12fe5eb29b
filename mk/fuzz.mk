# Fuzzing the intake: `make fuzz` builds the libFuzzer target with clang
# (preset fuzz) and runs it for FUZZ_SECONDS on a copy of fuzz/corpus, then
# prints the executions and findings; a finding fails the target.
FUZZ_SECONDS ?= 60
.PHONY: fuzz fuzz-build

fuzz-build:
	scripts/install-deps build fuzz
	cmake --preset fuzz
	cmake --build --preset fuzz

fuzz: fuzz-build
	fuzz/run build/fuzz $(FUZZ_SECONDS)
