SHELL := /bin/bash
VENV := .venv
PY := $(abspath $(VENV)/bin/python)
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_ARGS ?=

.PHONY: all setup build test native-test py-test demo clean generate bench

all: build

setup:
	./tools/setup.sh

build: setup
	cmake -S . -B $(BUILD) -DPython_EXECUTABLE=$(PY) $(CMAKE_ARGS) > /dev/null
	cmake --build $(BUILD) -j$(JOBS)

native-test: build
	cd $(BUILD) && ctest --output-on-failure -j$(JOBS)

py-test: build
	PYTHONPATH=$(abspath $(BUILD)) $(PY) -m pytest -q tests

test: native-test py-test

demo: build
	PYTHONPATH=$(abspath $(BUILD)) $(PY) examples/demo.py examples/sample.pdf

# Benchmarks against other tools, in their own optimised build; not part of test.
BENCH_BUILD ?= build-bench
bench: setup
	cmake -S . -B $(BENCH_BUILD) -DPython_EXECUTABLE=$(PY) -DTOLVANE_BUILD_TESTS=OFF -DTOLVANE_BUILD_BENCH=ON > /dev/null
	cmake --build $(BENCH_BUILD) -j$(JOBS)
	$(PY) bench/bench_open.py $(BENCH_BUILD) $(TOLVANE_CORPUS)

# Rebuilds the committed tables under src/fonts/generated/ from the Debian data files.
generate: setup
	$(PY) tools/gen_glyph_tables.py
	$(PY) tools/gen_builtin_cmaps.py

clean:
	rm -rf $(BUILD)
