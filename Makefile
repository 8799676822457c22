SHELL := /bin/bash
VENV := .venv
PY := $(abspath $(VENV)/bin/python)
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_ARGS ?=
# Real PDFs for the corpus tests; another folder of the same layout may be named.
TOLVANE_CORPUS ?= $(abspath tests/corpus)
export TOLVANE_CORPUS

# Sanitizer build: clang with ASan and UBSan and libFuzzer's coverage, at -O1
# with line tables, as sanitizer and fuzzing builds commonly are: one tree
# serves the sanitizer runs of both suites and the fuzz targets, so every
# source compiles twice in all, here and in $(BUILD). It compiles no header
# alone: $(BUILD) does. The uninstrumented Python gets clang's shared ASan
# runtime (which holds UBSan's too) preloaded, with libstdc++ (ASan must find
# __cxa_throw at start), and plain malloc so that ASan sees Python's objects
# too. CPython leaks at exit, so leak checks stay with the native tests.
# pytest captures sys.stdout only, so a sanitizer report reaches the log even
# though it ends the process.
SAN_BUILD ?= build-san
SAN_CMAKE_ARGS := -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DTOLVANE_FUZZ=ON -DTOLVANE_LAYER_HEADERS=OFF
ASAN_PRELOAD = $(shell clang -print-file-name=libclang_rt.asan-x86_64.so) $(shell g++ -print-file-name=libstdc++.so)
UBSAN_ENV := UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
ASAN_NATIVE_ENV := ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1 $(UBSAN_ENV)
ASAN_PY_ENV = ASAN_OPTIONS=detect_leaks=0:strict_string_checks=1 $(UBSAN_ENV) \
	LD_PRELOAD="$(ASAN_PRELOAD)" PYTHONMALLOC=malloc

# libFuzzer targets, in the sanitizer build. `make fuzz` first builds
# $(BUILD) and runs both test suites there to write out the fixtures they
# build as seeds (fuzz-seeds), then builds every target of tests/fuzz/ and
# runs each in turn for FUZZ_SECONDS on FUZZ_JOBS processes (sixteen
# targets: about FUZZ_SECONDS x 16 in all). A target's new inputs go to
# $(SAN_BUILD)/corpus/NAME, its crashes, hangs and memory blow-ups to
# $(SAN_BUILD)/artifacts/NAME/; `$(SAN_BUILD)/NAME_fuzzer FILE` replays one,
# and the reduced input then goes to tests/fixtures/ (for the document and
# object targets) or the target's seeds. Longer seeds are cut to FUZZ_MAX_LEN
# bytes (the request target's are longer: nesting deep enough to exhaust the
# stack). `make fuzz-smoke` builds them all and runs each for
# FUZZ_SMOKE_SECONDS on its seeds (the corpus left out), failing on any
# finding: CI runs it so that no target rots. Each target has its dictionary,
# tests/fuzz/NAME.dict, and seeds, tests/fuzz/seeds/NAME, unless named below.
FUZZ_SECONDS ?= 300
FUZZ_SMOKE_SECONDS ?= 6
FUZZ_JOBS ?= 2
FUZZ_MAX_LEN ?= 65536
FUZZ_SMOKE_MAX_LEN ?= 4096
FUZZ_ARGS ?=
FUZZ_TARGETS := document object content redaction cmap font_program request \
	inflate lzw ascii85 asciihex runlength predictor calculator function icc
FUZZ_DICT_document := pdf
FUZZ_DICT_object := pdf
FUZZ_DICT_redaction := content
FUZZ_DICT_font_program := font
FUZZ_DICT_request := json
FUZZ_SEEDS_document := tests/fixtures
FUZZ_SEEDS_object := tests/fixtures
FUZZ_SEEDS_redaction := tests/fuzz/seeds/content
FUZZ_SEEDS_cmap := tests/fuzz/seeds/cmap $(SAN_BUILD)/seeds-system/cmap
FUZZ_SEEDS_font_program := $(SAN_BUILD)/seeds-system/fonts
FUZZ_SEEDS_icc := tests/fuzz/seeds/icc $(SAN_BUILD)/seeds-system/icc
FUZZ_MAX_LEN_request := 262144
# The long runs add the fixtures the tests build and the real PDFs.
FUZZ_MORE_SEEDS_document := $(SAN_BUILD)/seeds $(TOLVANE_CORPUS)
FUZZ_MORE_SEEDS_object := $(SAN_BUILD)/seeds $(TOLVANE_CORPUS)
# Seeds from the system's files: a few small font programs of each kind (one
# of the CFF tables the build extracts among them), an encoding CMap, and ICC
# profiles (RGB matrix/TRC ones, and a gray one).
FUZZ_SYSTEM_FONTS := /usr/share/fonts/truetype/noto/NotoSansNabataean-Regular.ttf \
	/usr/share/fonts/opentype/urw-base35/D050000L.otf \
	/usr/share/texlive/texmf-dist/fonts/type1/public/amsfonts/symbols/msbm7.pfb \
	$(SAN_BUILD)/tolvane_core_resources/fonts/urw/Dingbats.cff
FUZZ_SYSTEM_CMAPS := /usr/share/poppler/cMap/Adobe-Japan1/78-EUC-V
FUZZ_SYSTEM_ICC := $(addprefix /usr/share/color/icc/ghostscript/,srgb.icc a98.icc rommrgb.icc scrgb.icc \
	esrgb.icc default_gray.icc)
# The font caches are process-wide and grow with each new program; every
# growth would start a full leak scan, which cuts the rate tenfold.
FUZZ_OPTS_font_program := -detect_leaks=0
FUZZ_RUN_FLAGS = -timeout=10 -rss_limit_mb=2048
fuzz_dict = tests/fuzz/$(or $(FUZZ_DICT_$1),$1).dict
fuzz_seeds = $(wildcard $(or $(FUZZ_SEEDS_$1),tests/fuzz/seeds/$1))

.PHONY: all setup configure build module test native-test py-test sanitize-build sanitize-test fuzz-seeds \
	fuzz-build fuzz fuzz-smoke demo clean generate bench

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

sanitize-build:
	$(MAKE) build BUILD=$(SAN_BUILD) CMAKE_ARGS="$(SAN_CMAKE_ARGS)"

sanitize-test: sanitize-build
	cd $(SAN_BUILD) && $(ASAN_NATIVE_ENV) ctest --output-on-failure -j$(JOBS)
	$(ASAN_PY_ENV) PYTHONPATH=$(abspath $(SAN_BUILD)) $(PY) -m pytest -q --capture=sys tests

# The fixtures that the tests build, written out as seeds for the fuzzer; a
# failing test still leaves its fixtures, so failures do not stop this step.
fuzz-seeds: build
	rm -rf $(SAN_BUILD)/seeds && mkdir -p $(SAN_BUILD)/seeds
	TOLVANE_FIXTURE_DUMP=$(abspath $(SAN_BUILD))/seeds $(BUILD)/native_tests > /dev/null 2>&1 || true
	TOLVANE_FIXTURE_DUMP=$(abspath $(SAN_BUILD))/seeds PYTHONPATH=$(abspath $(BUILD)) \
		$(PY) -m pytest -q -p no:cacheprovider tests > /dev/null 2>&1 || true

fuzz-build:
	$(MAKE) configure BUILD=$(SAN_BUILD) CMAKE_ARGS="$(SAN_CMAKE_ARGS)"
	cmake --build $(SAN_BUILD) -j$(JOBS) --target fuzz_targets
	rm -rf $(SAN_BUILD)/seeds-system && mkdir -p $(SAN_BUILD)/seeds-system/fonts $(SAN_BUILD)/seeds-system/cmap \
		$(SAN_BUILD)/seeds-system/icc
	cp $(wildcard $(FUZZ_SYSTEM_FONTS)) $(SAN_BUILD)/seeds-system/fonts/
	cp $(wildcard $(FUZZ_SYSTEM_CMAPS)) $(SAN_BUILD)/seeds-system/cmap/
	cp $(wildcard $(FUZZ_SYSTEM_ICC)) $(SAN_BUILD)/seeds-system/icc/

fuzz: fuzz-seeds fuzz-build
	for t in $(FUZZ_TARGETS); do $(MAKE) --no-print-directory fuzz-run-$$t || exit 1; done

fuzz-run-%:
	mkdir -p $(SAN_BUILD)/corpus/$* $(SAN_BUILD)/artifacts/$*
	$(SAN_BUILD)/$*_fuzzer -fork=$(FUZZ_JOBS) -max_total_time=$(FUZZ_SECONDS) \
		-max_len=$(or $(FUZZ_MAX_LEN_$*),$(FUZZ_MAX_LEN)) $(FUZZ_RUN_FLAGS) -dict=$(call fuzz_dict,$*) \
		$(FUZZ_OPTS_$*) -artifact_prefix=$(SAN_BUILD)/artifacts/$*/ $(FUZZ_ARGS) \
		$(SAN_BUILD)/corpus/$* $(call fuzz_seeds,$*) $(wildcard $(FUZZ_MORE_SEEDS_$*))

fuzz-smoke: fuzz-build
	for t in $(FUZZ_TARGETS); do $(MAKE) --no-print-directory fuzz-smoke-$$t || exit 1; done

fuzz-smoke-%:
	rm -rf $(SAN_BUILD)/smoke/$* && mkdir -p $(SAN_BUILD)/smoke/$*/corpus $(SAN_BUILD)/smoke/$*/artifacts
	$(SAN_BUILD)/$*_fuzzer -max_total_time=$(FUZZ_SMOKE_SECONDS) \
		-max_len=$(or $(FUZZ_MAX_LEN_$*),$(FUZZ_SMOKE_MAX_LEN)) $(FUZZ_RUN_FLAGS) -dict=$(call fuzz_dict,$*) \
		$(FUZZ_OPTS_$*) -artifact_prefix=$(SAN_BUILD)/smoke/$*/artifacts/ \
		$(SAN_BUILD)/smoke/$*/corpus $(call fuzz_seeds,$*)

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
