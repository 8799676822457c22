SHELL := /bin/bash
VENV := .venv
PY := $(abspath $(VENV)/bin/python)
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_ARGS ?=
# Real PDFs for the corpus tests; another folder of the same layout may be named.
TOLVANE_CORPUS ?= $(abspath tests/corpus)
export TOLVANE_CORPUS

# Sanitizer build: g++ with ASan and UBSan. The uninstrumented Python gets the
# ASan runtime preloaded, with libstdc++ (ASan must find __cxa_throw at start),
# and plain malloc so that ASan sees Python's objects too. CPython leaks at
# exit, so leak checks stay with the native tests. pytest captures sys.stdout
# only, so a sanitizer report reaches the log even though it ends the process.
ASAN_BUILD ?= build-asan
ASAN_PRELOAD = $(shell g++ -print-file-name=libasan.so) $(shell g++ -print-file-name=libstdc++.so)
UBSAN_ENV := UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
ASAN_NATIVE_ENV := ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1 $(UBSAN_ENV)
ASAN_PY_ENV = ASAN_OPTIONS=detect_leaks=0:strict_string_checks=1 $(UBSAN_ENV) \
	LD_PRELOAD="$(ASAN_PRELOAD)" PYTHONMALLOC=malloc

# libFuzzer build (clang). FUZZ_SECONDS of fuzzing on FUZZ_JOBS processes;
# new inputs go to $(FUZZ_BUILD)/corpus, crashes, hangs and memory blow-ups to
# $(FUZZ_BUILD)/artifacts ($(FUZZ_BUILD)/document_fuzzer FILE replays one; the
# reduced input then goes to tests/fixtures/). Longer seeds are cut to
# FUZZ_MAX_LEN bytes.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 300
FUZZ_JOBS ?= 2
FUZZ_MAX_LEN ?= 65536
FUZZ_ARGS ?=

.PHONY: all setup build test native-test py-test sanitize-test fuzz-seeds fuzz demo clean generate bench

all: build

setup:
	./tools/setup.sh

build: setup
	cmake -S . -B $(BUILD) -DPython_EXECUTABLE=$(PY) -DTOLVANE_CORPUS_DIR=$(TOLVANE_CORPUS) $(CMAKE_ARGS) > /dev/null
	cmake --build $(BUILD) -j$(JOBS)

native-test: build
	cd $(BUILD) && ctest --output-on-failure -j$(JOBS)

py-test: build
	PYTHONPATH=$(abspath $(BUILD)) $(PY) -m pytest -q tests

test: native-test py-test
	$(MAKE) sanitize-test

sanitize-test:
	$(MAKE) build BUILD=$(ASAN_BUILD) CMAKE_ARGS="-DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ -DTOLVANE_SANITIZE=ON"
	cd $(ASAN_BUILD) && $(ASAN_NATIVE_ENV) ctest --output-on-failure -j$(JOBS)
	$(ASAN_PY_ENV) PYTHONPATH=$(abspath $(ASAN_BUILD)) $(PY) -m pytest -q --capture=sys tests

# The fixtures that the tests build, written out as seeds for the fuzzer; a
# failing test still leaves its fixtures, so failures do not stop this step.
fuzz-seeds: build
	rm -rf $(FUZZ_BUILD)/seeds && mkdir -p $(FUZZ_BUILD)/seeds
	TOLVANE_FIXTURE_DUMP=$(abspath $(FUZZ_BUILD))/seeds $(BUILD)/native_tests > /dev/null 2>&1 || true
	TOLVANE_FIXTURE_DUMP=$(abspath $(FUZZ_BUILD))/seeds PYTHONPATH=$(abspath $(BUILD)) \
		$(PY) -m pytest -q -p no:cacheprovider tests > /dev/null 2>&1 || true

fuzz: fuzz-seeds
	cmake -S . -B $(FUZZ_BUILD) -DPython_EXECUTABLE=$(PY) -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
		-DTOLVANE_FUZZ=ON -DTOLVANE_BUILD_TESTS=OFF > /dev/null
	cmake --build $(FUZZ_BUILD) -j$(JOBS) --target document_fuzzer
	mkdir -p $(FUZZ_BUILD)/corpus $(FUZZ_BUILD)/artifacts
	$(FUZZ_BUILD)/document_fuzzer -fork=$(FUZZ_JOBS) -max_total_time=$(FUZZ_SECONDS) -max_len=$(FUZZ_MAX_LEN) \
		-timeout=10 -rss_limit_mb=2048 -dict=tests/fuzz/pdf.dict -artifact_prefix=$(FUZZ_BUILD)/artifacts/ \
		$(FUZZ_ARGS) $(FUZZ_BUILD)/corpus $(FUZZ_BUILD)/seeds $(wildcard tests/fixtures $(TOLVANE_CORPUS))

demo: build
	PYTHONPATH=$(abspath $(BUILD)) $(PY) examples/demo.py examples/sample.pdf

# Benchmarks against other tools, in their own optimised build; not part of test.
BENCH_BUILD ?= build-bench
bench: setup
	cmake -S . -B $(BENCH_BUILD) -DPython_EXECUTABLE=$(PY) -DTOLVANE_BUILD_TESTS=OFF -DTOLVANE_BUILD_BENCH=ON > /dev/null
	cmake --build $(BENCH_BUILD) -j$(JOBS)
	$(PY) bench/bench_open.py $(BENCH_BUILD) $(TOLVANE_CORPUS)
	$(PY) bench/bench_render.py $(BENCH_BUILD) $(TOLVANE_CORPUS)
	$(PY) bench/bench_text.py $(BENCH_BUILD) $(TOLVANE_CORPUS)
	$(PY) bench/bench_shapes.py $(BENCH_BUILD) --corpus $(TOLVANE_CORPUS)
	$(PY) bench/bench_redact.py $(BENCH_BUILD) $(TOLVANE_CORPUS)
	$(PY) bench/bench_insert.py $(BENCH_BUILD)
	$(BENCH_BUILD)/inflate_bench $(TOLVANE_CORPUS)

# Rebuilds the committed tables under src/fonts/generated/ from the Debian data
# files and src/unicode/generated/ from the Unicode data under tools/data/.
generate: setup
	$(PY) tools/gen_glyph_tables.py
	$(PY) tools/gen_standard14_widths.py
	$(PY) tools/gen_builtin_cmaps.py
	$(PY) tools/gen_unicode_tables.py

clean:
	rm -rf $(BUILD)
