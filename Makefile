# make test   - C++ tests (CMake/CTest) and the R tests (testthat)
# make demo   - the package on the iris data
# make check  - R CMD build and R CMD check --as-cran of the tarball
# make sanitize - the C++ tests built with AddressSanitizer and UBSan
# make fuzz   - the tree and dump-reader fuzzers for FUZZ_SECONDS in all (default 60); needs clang
# make digest - digests of every answer over a table of configurations, compared with
#               tools/digest/baseline.txt (see tools/digest/README.md)
# make bench  - benchmarks against the peers (see bench/README.md); make bench-quick: a small matrix

BUILD     ?= build
RLIB      := $(BUILD)/Rlib
JOBS      ?= $(shell nproc 2>/dev/null || echo 2)
R         ?= R
RSCRIPT   ?= Rscript
PKG_FILES := DESCRIPTION NAMESPACE .Rbuildignore $(wildcard R/*.R) $(wildcard man/*.Rd) $(wildcard vignettes/*) \
             $(shell find src inst -name '*.cpp' -o -name '*.h' -o -name 'Makevars')
STAMP     := $(RLIB)/Veltharix/DESCRIPTION

.PHONY: all test test-cpp test-r demo check install bench bench-quick clean sanitize fuzz digest prerequisites

all: test

# What a fresh machine lacks for the jobs asked for is installed first
# (tools/install-prerequisites.sh says how); the widest job named decides,
# so that one run installs everything. PREREQUISITES=skip leaves it out.
PREREQUISITES ?= $(or $(if $(filter check,$(MAKECMDGOALS)),check),$(if $(filter test test-cpp test-r all sanitize digest,$(MAKECMDGOALS)),test),$(if $(MAKECMDGOALS),demo,test))

prerequisites:
	$(if $(filter skip,$(PREREQUISITES)),@:,JOBS=$(JOBS) tools/install-prerequisites.sh $(PREREQUISITES))

# The R CMD and CMake builds run their own make with their own -j: the
# outer make's jobserver (in MAKEFLAGS) is not theirs to read.
NO_JOBSERVER := env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL

$(BUILD)/CMakeCache.txt: CMakeLists.txt | prerequisites
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELTHARIX_BUILD_TESTS=ON

test-cpp: $(BUILD)/CMakeCache.txt | prerequisites
	$(NO_JOBSERVER) cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# src/Makevars lists the module's objects one by one: the library's must be
# exactly the sources in src/'s subsystem folders, the R glue's exactly
# src/init.cpp and those in src/r/ (what every other build leaves out).
R_GLUE_PATTERN   := src/init.cpp src/r/%
LIBRARY_SOURCES  := $(sort $(patsubst src/%.cpp,%.o,$(filter-out $(R_GLUE_PATTERN),$(shell find src -name '*.cpp'))))
R_GLUE_SOURCES   := $(sort $(patsubst src/%.cpp,%.o,$(filter $(R_GLUE_PATTERN),$(shell find src -name '*.cpp'))))
# A list's lines run from its name to the first line without a trailing \\.
makevars_list     = $(sort $(filter %.o,$(shell sed -n '/^$(1) *=/,/[^\\]$$/p' src/Makevars)))
LIBRARY_LISTED   := $(call makevars_list,LIBRARY_OBJECTS)
R_GLUE_LISTED    := $(call makevars_list,R_GLUE_OBJECTS)
MAKEVARS_DRIFT   := $(filter-out $(LIBRARY_LISTED),$(LIBRARY_SOURCES)) $(filter-out $(LIBRARY_SOURCES),$(LIBRARY_LISTED)) \
                    $(filter-out $(R_GLUE_LISTED),$(R_GLUE_SOURCES)) $(filter-out $(R_GLUE_SOURCES),$(R_GLUE_LISTED))

# Installed from a staged copy, so that builds in several folders never
# share object files in src/. The copy is the package as R CMD build sees
# it (inst/include holds the public header, which R installs as include/
# for packages linking to this one); the R tests come along for R CMD check.
# This install is the test build: it alone has the tests' routines
# (src/r/test_hooks.cpp), which R CMD check's own build leaves out.
TEST_BUILD := VELTHARIX_TEST_CPPFLAGS=-DVELTHARIX_TEST_HOOKS
$(STAMP): $(PKG_FILES) | prerequisites
	$(if $(strip $(MAKEVARS_DRIFT)),$(error src/Makevars and the sources under src/ disagree on: $(strip $(MAKEVARS_DRIFT))))
	rm -rf $(BUILD)/pkgsrc && mkdir -p $(BUILD)/pkgsrc/Veltharix/tests $(RLIB)
	cp -r DESCRIPTION NAMESPACE LICENSE .Rbuildignore R src inst $(wildcard man demo vignettes) $(BUILD)/pkgsrc/Veltharix/
	cp -r tests/testthat.R tests/testthat $(BUILD)/pkgsrc/Veltharix/tests/
	find $(BUILD)/pkgsrc -name '*.o' -delete -o -name '*.so' -delete
	$(NO_JOBSERVER) MAKEFLAGS=-j$(JOBS) $(TEST_BUILD) $(R) CMD INSTALL --no-multiarch --library=$(RLIB) $(BUILD)/pkgsrc/Veltharix

install: $(STAMP)

test-r: $(STAMP) | prerequisites
	NOT_CRAN=true $(TEST_BUILD) R_LIBS=$(abspath $(RLIB)) $(RSCRIPT) -e 'res <- testthat::test_dir("tests/testthat", package = "Veltharix", load_package = "installed", reporter = testthat::ProgressReporter$$new(show_praise = FALSE), stop_on_failure = TRUE); df <- as.data.frame(res); cat(sprintf("R tests: %d passed, %d failed, %d skipped\n", sum(df$$passed), sum(df$$failed), sum(df$$skipped)))'

test: test-cpp test-r

demo: $(STAMP)
	R_LIBS=$(abspath $(RLIB)) $(RSCRIPT) demo/iris_knn.R

# The tarball is built from the staged copy, with the R tests as they are
# now. Two settings skip the parts of --as-cran that need the network: the
# CRAN incoming queries, and asking a time server for the clock (file times
# are still checked against the local one).
CHECK_ENV := _R_CHECK_FORCE_SUGGESTS_=false _R_CHECK_CRAN_INCOMING_REMOTE_=false _R_CHECK_SYSTEM_CLOCK_=false

check: $(STAMP) | prerequisites
	rm -rf $(BUILD)/check $(BUILD)/pkgsrc/Veltharix/tests && mkdir -p $(BUILD)/check $(BUILD)/pkgsrc/Veltharix/tests
	cp -r tests/testthat.R tests/testthat $(BUILD)/pkgsrc/Veltharix/tests/
	cd $(BUILD)/check && $(NO_JOBSERVER) $(R) CMD build ../pkgsrc/Veltharix && $(NO_JOBSERVER) $(CHECK_ENV) $(R) CMD check --as-cran --no-manual Veltharix_*.tar.gz
	@if grep -E '\.\.\. *(WARNING|NOTE)' $(BUILD)/check/Veltharix.Rcheck/00check.log; \
	then echo 'R CMD check: a WARNING or NOTE (see build/check/Veltharix.Rcheck/00check.log)'; exit 1; fi
	@grep -q '^Status: OK' $(BUILD)/check/Veltharix.Rcheck/00check.log

# Leak checking is on; the shared empty leaf stays reachable from its global
# and is not reported.
SANITIZE_ENV := ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1

sanitize: | prerequisites
	cmake -S . -B $(BUILD)/asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELTHARIX_SANITIZE=ON -DVELTHARIX_BUILD_TESTS=ON
	$(NO_JOBSERVER) cmake --build $(BUILD)/asan -j $(JOBS)
	cd $(BUILD)/asan && $(SANITIZE_ENV) ctest --output-on-failure -j $(JOBS)

digest: $(BUILD)/CMakeCache.txt $(STAMP)
	$(NO_JOBSERVER) cmake --build $(BUILD) -j $(JOBS) --target veltharix_digest
	RSCRIPT=$(RSCRIPT) tools/digest/run.sh $(BUILD) $(abspath $(RLIB))

FUZZ_SECONDS ?= 60

fuzz:
	$(MAKE) -C tests/fuzz run OUT=$(abspath $(BUILD))/fuzz FUZZ_SECONDS=$(FUZZ_SECONDS)

bench:
	$(MAKE) -C bench

bench-quick:
	$(MAKE) -C bench quick

clean:
	rm -rf $(BUILD)
	find src -name '*.o' -delete -o -name '*.so' -delete
