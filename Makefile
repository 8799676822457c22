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

# libFuzzer build (clang). `make fuzz` builds every target of tests/fuzz/
# and runs each in turn for FUZZ_SECONDS on FUZZ_JOBS processes (seven
# targets: about FUZZ_SECONDS x 7 in all). A target's new inputs go to
# $(FUZZ_BUILD)/corpus/NAME, its crashes, hangs and memory blow-ups to
# $(FUZZ_BUILD)/artifacts/NAME/; `$(FUZZ_BUILD)/NAME_fuzzer FILE` replays
# one, and the reduced input then goes to tests/fixtures/ (for the document
# and object targets) or the target's seeds. Longer seeds are cut to
# FUZZ_MAX_LEN bytes. `make fuzz-smoke` builds them all and runs each for
# FUZZ_SMOKE_SECONDS on its seeds (the corpus left out), failing on any
# finding: CI runs it so that no target rots.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 300
FUZZ_SMOKE_SECONDS ?= 6
FUZZ_JOBS ?= 2
FUZZ_MAX_LEN ?= 65536
FUZZ_ARGS ?=
FUZZ_TARGETS := document object content redaction cmap font_program request
# Each target's dictionary (tests/fuzz/NAME.dict) and seed folders.
FUZZ_DICT_document := pdf
FUZZ_DICT_object := pdf
FUZZ_DICT_content := content
FUZZ_DICT_redaction := content
FUZZ_DICT_cmap := cmap
FUZZ_DICT_font_program := font
FUZZ_DICT_request := json
FUZZ_SEEDS_document := tests/fixtures
FUZZ_SEEDS_object := tests/fixtures
FUZZ_SEEDS_content := tests/fuzz/seeds/content
FUZZ_SEEDS_redaction := tests/fuzz/seeds/content
FUZZ_SEEDS_cmap := tests/fuzz/seeds/cmap $(FUZZ_BUILD)/seeds-system/cmap
FUZZ_SEEDS_font_program := $(FUZZ_BUILD)/seeds-system/fonts
FUZZ_SEEDS_request := tests/fuzz/seeds/request
# The long runs add the fixtures the tests build and the real PDFs.
FUZZ_MORE_SEEDS_document := $(FUZZ_BUILD)/seeds $(TOLVANE_CORPUS)
FUZZ_MORE_SEEDS_object := $(FUZZ_BUILD)/seeds $(TOLVANE_CORPUS)
# Seeds from the system's files: a few small font programs of each kind (one
# of the CFF tables the build extracts among them) and an encoding CMap.
FUZZ_SYSTEM_FONTS := /usr/share/fonts/truetype/noto/NotoSansNabataean-Regular.ttf \
	/usr/share/fonts/opentype/urw-base35/D050000L.otf \
	/usr/share/texlive/texmf-dist/fonts/type1/public/amsfonts/symbols/msbm7.pfb \
	$(FUZZ_BUILD)/tolvane_core_resources/fonts/urw/Dingbats.cff
FUZZ_SYSTEM_CMAPS := /usr/share/poppler/cMap/Adobe-Japan1/78-EUC-V
# The font caches are process-wide and grow with each new program; every
# growth would start a full leak scan, which cuts the rate tenfold.
FUZZ_OPTS_font_program := -detect_leaks=0
FUZZ_RUN_FLAGS = -timeout=10 -rss_limit_mb=2048

.PHONY: all setup configure build module test native-test py-test sanitize-test fuzz-seeds fuzz-build fuzz \
	fuzz-smoke demo clean generate bench

all: build

setup:
	./tools/setup.sh

configure: setup
	cmake -S . -B $(BUILD) -DPython_EXECUTABLE=$(PY) -DTOLVANE_CORPUS_DIR=$(TOLVANE_CORPUS) $(CMAKE_ARGS) > /dev/null

build: configure
	cmake --build $(BUILD) -j$(JOBS)

# The Python module and what it links, without the test programs.
module: configure
	cmake --build $(BUILD) -j$(JOBS) --target tolvane_core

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

fuzz-build: setup
	cmake -S . -B $(FUZZ_BUILD) -DPython_EXECUTABLE=$(PY) -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
		-DTOLVANE_FUZZ=ON -DTOLVANE_BUILD_TESTS=OFF > /dev/null
	cmake --build $(FUZZ_BUILD) -j$(JOBS) --target fuzz_targets
	rm -rf $(FUZZ_BUILD)/seeds-system && mkdir -p $(FUZZ_BUILD)/seeds-system/fonts $(FUZZ_BUILD)/seeds-system/cmap
	cp $(wildcard $(FUZZ_SYSTEM_FONTS)) $(FUZZ_BUILD)/seeds-system/fonts/
	cp $(wildcard $(FUZZ_SYSTEM_CMAPS)) $(FUZZ_BUILD)/seeds-system/cmap/

fuzz: fuzz-seeds fuzz-build
	for t in $(FUZZ_TARGETS); do $(MAKE) --no-print-directory fuzz-run-$$t || exit 1; done

fuzz-run-%:
	mkdir -p $(FUZZ_BUILD)/corpus/$* $(FUZZ_BUILD)/artifacts/$*
	$(FUZZ_BUILD)/$*_fuzzer -fork=$(FUZZ_JOBS) -max_total_time=$(FUZZ_SECONDS) -max_len=$(FUZZ_MAX_LEN) \
		$(FUZZ_RUN_FLAGS) -dict=tests/fuzz/$(FUZZ_DICT_$*).dict $(FUZZ_OPTS_$*) \
		-artifact_prefix=$(FUZZ_BUILD)/artifacts/$*/ $(FUZZ_ARGS) \
		$(FUZZ_BUILD)/corpus/$* $(wildcard $(FUZZ_SEEDS_$*) $(FUZZ_MORE_SEEDS_$*))

fuzz-smoke: fuzz-build
	for t in $(FUZZ_TARGETS); do $(MAKE) --no-print-directory fuzz-smoke-$$t || exit 1; done

fuzz-smoke-%:
	rm -rf $(FUZZ_BUILD)/smoke/$* && mkdir -p $(FUZZ_BUILD)/smoke/$*/corpus $(FUZZ_BUILD)/smoke/$*/artifacts
	$(FUZZ_BUILD)/$*_fuzzer -max_total_time=$(FUZZ_SMOKE_SECONDS) -max_len=4096 $(FUZZ_RUN_FLAGS) \
		-dict=tests/fuzz/$(FUZZ_DICT_$*).dict $(FUZZ_OPTS_$*) -artifact_prefix=$(FUZZ_BUILD)/smoke/$*/artifacts/ \
		$(FUZZ_BUILD)/smoke/$*/corpus $(wildcard $(FUZZ_SEEDS_$*))

demo: module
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
