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

# The crash soak: `make soak-crash` runs each crash of the crash-dump test
# (a null write, abort(), two threads at once, a stack overflow) CRASH_RUNS
# times in child processes, 8 at a time; a hang, a child that does not die
# of its signal, or a dump that differs from the store fails it.
CRASH_RUNS ?= 1000
.PHONY: soak-crash

soak-crash: build
	VELKOR_CRASH_RUNS=$(CRASH_RUNS) $(BUILD_DIR)/tests/dump/velkor_crash_dump_test \
	  --gtest_filter='CrashDump.EachCrashDiesOfItsSignalAndDumpsExactlyTheStoredFrames'
