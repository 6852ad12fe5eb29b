# SPDX-License-Identifier: MIT
# Benchmarks: `make bench` times the library next to its reference designs
# and prints the ratios; `make bench-instr` counts instructions per
# operation under callgrind. BENCH_ARGS passes flags (e.g. --rounds=9).
.PHONY: bench bench-build bench-instr

bench-build:
	scripts/install-deps build bench
	cmake --preset bench
	cmake --build --preset bench

bench: bench-build
	build/bench/bench/velkor_bench $(BENCH_ARGS)

bench-instr: bench-build
	bench/instr build/bench
