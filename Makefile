# Entry points for a fresh Debian machine:
#   make demo     - installs what is missing, builds the three modules, runs the demo
#   make test     - installs what is missing, builds everything, runs all tests
#   make package  - writes the Octave package quorvel-<version>.tar.gz
BUILD ?= build
JOBS  ?= $(shell nproc 2>/dev/null || echo 2)
VERSION := $(shell sed -n 's/^Version: *//p' package/DESCRIPTION)
# Ninja when it is installed (a new build folder only: CMake keeps the
# generator a folder was configured with).
GENERATOR := $(if $(shell command -v ninja 2>/dev/null),-G Ninja,)
# No "Entering/Leaving directory" lines from the Makefile generator.
QUIET_MAKE := MAKEFLAGS=--no-print-directory

.PHONY: all setup configure build demo test format format-check bench package clean

all: build

setup:
	./scripts/setup.sh

configure: setup
	@if [ -f $(BUILD)/CMakeCache.txt ]; then \
	  cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release --log-level=WARNING; \
	else \
	  cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release --log-level=WARNING $(GENERATOR); \
	fi

build: configure
	$(QUIET_MAKE) cmake --build $(BUILD) -j $(JOBS)

# The demo needs the three MEX files only, not the tests and benchmarks
# (Ninja: no progress lines, only what the compiler says).
demo: configure
	@echo "Building quorvel, normbound and dendrix in $(BUILD)/mex"
	@if [ -f $(BUILD)/build.ninja ]; then quiet="-- --quiet"; fi; \
	  $(QUIET_MAKE) cmake --build $(BUILD) -j $(JOBS) --target quorvel normbound dendrix $$quiet
	cd demo && octave-cli --no-gui -q -H -f --eval "addpath('$(abspath $(BUILD))/mex'); demo_quorvel; demo_modules" </dev/null

test: build format-check
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	./scripts/check_test_layers.sh $(BUILD)
	SANITIZE_JOBS=$(JOBS) ./scripts/sanitize.sh
	./scripts/fuzz.sh 30

# One format for C and C++ (.clang-format); make test checks it.
format: setup
	./scripts/format.sh

format-check: setup
	./scripts/format.sh --check

bench: build
	./scripts/run_benchmarks.sh $(BUILD)

package: quorvel-$(VERSION).tar.gz

quorvel-$(VERSION).tar.gz: FORCE
	./package/make_package.sh .

FORCE:

clean:
	rm -rf $(BUILD) quorvel-$(VERSION).tar.gz
