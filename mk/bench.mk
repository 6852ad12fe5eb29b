# SPDX-License-Identifier: MIT
# Benchmarks: `make bench` times the library next to its reference designs
# and prints the ratios; `make bench-instr` counts instructions per
# operation under callgrind; `make bench-python` prints what a take of
# records costs from Python against a take of frames. BENCH_ARGS passes
# flags (e.g. --rounds=9).
.PHONY: bench bench-build bench-instr bench-python

bench-build:
	scripts/install-deps build bench
	cmake --preset bench
	cmake --build --preset bench

bench: bench-build
	build/bench/bench/velkor_bench $(BENCH_ARGS)

bench-instr: bench-build
	bench/instr build/bench

bench-python: build
	VELKOR_LIBRARY=$(BUILD_DIR)/src/libvelkor.so.3 PYTHONPATH=python PYTHONDONTWRITEBYTECODE=1 \
	  /usr/bin/python3 bench/python/take_records.py
