# Entry points for a fresh Debian machine:
#   make demo  - installs what is missing, builds the three modules, runs the demo
#   make test  - installs what is missing, builds everything, runs all tests
BUILD ?= build
JOBS  ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all setup configure build demo test bench clean

all: build

setup:
	./scripts/setup.sh

configure: setup
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release

build: configure
	cmake --build $(BUILD) -j $(JOBS)

demo: build
	cd demo && octave-cli --no-gui -q -H -f --eval "addpath('$(abspath $(BUILD))/mex'); demo_quorvel; demo_modules" </dev/null

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	SANITIZE_JOBS=$(JOBS) ./scripts/sanitize.sh
	./scripts/fuzz.sh 30

bench: build
	./scripts/run_benchmarks.sh $(BUILD)

clean:
	rm -rf $(BUILD)
