# SPDX-License-Identifier: MIT
# Static analysis and formatting: `make lint` runs clang-tidy (.clang-tidy),
# cppcheck (.cppcheck-suppressions) and `make format-check` (.clang-format)
# on the tree's C and C++ sources, the benchmark, the fuzz targets and the
# dump reader (tools/) included,
# scripts/check-license-lines on every tracked source, script and CMake file,
# and mypy --strict on the Python package.
# `make format` rewrites them in place.
#
# clang-tidy reads compile commands: those of build/default for the library,
# the examples and the tests, and, for bench/ and fuzz/, those of the bench
# and fuzz presets, which are only configured here (not built).
LINT_DIRS := src include examples tests bench fuzz tools
FORMAT_DIRS := $(LINT_DIRS)
LINT_TREE_REGEX := ^$(CURDIR)/(src|include|examples|tests|bench|fuzz|tools)/
format_sources = $(shell find $(FORMAT_DIRS) -name '*.c' -o -name '*.cpp' -o -name '*.h' | sort)

.PHONY: lint lint-deps tidy cppcheck format-check format license-lines python-types

lint: tidy cppcheck format-check license-lines python-types

# The Python package's annotations, as strictly as mypy checks, and the
# Python benchmark against them (tests/python/test_types.py checks the
# documented programs).
python-types:
	scripts/install-deps lint
	mypy --strict --no-incremental --cache-dir=/dev/null python/velkor
	MYPYPATH=python mypy --strict --no-incremental --cache-dir=/dev/null bench/python

license-lines:
	scripts/check-license-lines

lint-deps:
	scripts/install-deps build lint bench fuzz

# clang-tidy reads GCC's compile commands; it does not know -fno-gnu-unique
# or -mtls-dialect=gnu2, so the merged copy in build/lint goes without them.
tidy: lint-deps build
	cmake --preset bench >/dev/null
	cmake --preset fuzz >/dev/null
	mkdir -p build/lint
	scripts/lint-compile-commands build/default build/bench:bench build/fuzz:fuzz | \
	  sed 's/ -fno-gnu-unique//g; s/ -mtls-dialect=gnu2//g' >build/lint/compile_commands.json
	@echo "clang-tidy: checking (log in build/lint/clang-tidy.log)"
	@run-clang-tidy -quiet -p build/lint -header-filter='$(LINT_TREE_REGEX)' \
	  -extra-arg=-Wno-unknown-warning-option '$(LINT_TREE_REGEX)' >build/lint/clang-tidy.log 2>&1 || \
	  { grep -E -A4 '(warning|error): ' build/lint/clang-tidy.log; echo "clang-tidy: findings" >&2; exit 1; }
	@echo "clang-tidy: clean"

cppcheck: lint-deps
	cppcheck --quiet --error-exitcode=1 --std=c++17 --enable=warning,style,performance,portability \
	  --inline-suppr --suppressions-list=.cppcheck-suppressions --library=googletest \
	  -j 2 -I include -I src -I tests -I tests/support -I bench -I tools/velkor-dump $(FORMAT_DIRS)
	@echo "cppcheck: clean"

format-check: lint-deps
	clang-format --dry-run --Werror $(format_sources)
	@echo "clang-format: clean"

format: lint-deps
	clang-format -i $(format_sources)
