# make test   - C++ tests (CMake/CTest) and the R tests (testthat)
# make demo   - the package on the iris data
# make check  - R CMD build and R CMD check --as-cran of the tarball
# make bench  - benchmarks against the peers (see bench/README.md); make bench-quick: a small matrix

BUILD     ?= build
RLIB      := $(BUILD)/Rlib
JOBS      ?= $(shell nproc 2>/dev/null || echo 2)
R         ?= R
RSCRIPT   ?= Rscript
PKG_FILES := DESCRIPTION NAMESPACE $(wildcard R/*.R) $(wildcard man/*.Rd) \
             $(shell find src include -name '*.cpp' -o -name '*.h' -o -name 'Makevars') 
STAMP     := $(RLIB)/Veltharix/DESCRIPTION

.PHONY: all test test-cpp test-r demo check install bench bench-quick clean

all: test

$(BUILD)/CMakeCache.txt: CMakeLists.txt
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

test-cpp: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# Installed from a staged copy, so that builds in several folders never
# share object files in src/.
$(STAMP): $(PKG_FILES)
	rm -rf $(BUILD)/pkgsrc && mkdir -p $(BUILD)/pkgsrc/Veltharix $(RLIB)
	cp -r DESCRIPTION NAMESPACE LICENSE R src include $(wildcard man inst demo) $(BUILD)/pkgsrc/Veltharix/
	find $(BUILD)/pkgsrc -name '*.o' -delete -o -name '*.so' -delete
	MAKEFLAGS=-j$(JOBS) $(R) CMD INSTALL --no-multiarch --library=$(RLIB) $(BUILD)/pkgsrc/Veltharix

install: $(STAMP)

test-r: $(STAMP)
	R_LIBS=$(abspath $(RLIB)) $(RSCRIPT) -e 'res <- testthat::test_dir("tests/testthat", package = "Veltharix", load_package = "installed", reporter = testthat::ProgressReporter$$new(show_praise = FALSE), stop_on_failure = TRUE); df <- as.data.frame(res); cat(sprintf("R tests: %d passed, %d failed, %d skipped\n", sum(df$$passed), sum(df$$failed), sum(df$$skipped)))'

test: test-cpp test-r

demo: $(STAMP)
	R_LIBS=$(abspath $(RLIB)) $(RSCRIPT) demo/iris_knn.R

check:
	rm -rf $(BUILD)/check && mkdir -p $(BUILD)/check
	cd $(BUILD)/check && $(R) CMD build $(CURDIR) && _R_CHECK_FORCE_SUGGESTS_=false $(R) CMD check --as-cran --no-manual Veltharix_*.tar.gz

bench:
	$(MAKE) -C bench

bench-quick:
	$(MAKE) -C bench quick

clean:
	rm -rf $(BUILD)
	find src -name '*.o' -delete -o -name '*.so' -delete
