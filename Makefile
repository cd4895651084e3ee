# Entry points: `make demo` and `make test` work on a fresh machine; `make`
# alone builds. `make help` lists every goal.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
PREFIX ?= /usr/local

.DEFAULT_GOAL := all
.PHONY: all help setup setup-test build demo test package install docs clean

all: build

help:
	@echo "make            build the run-time and the tools into $(BUILD)/ (installs the build packages when missing)"
	@echo "make demo       build, then run the bundled example program"
	@echo "make test       install the test tools too, build, run the whole test suite"
	@echo "make package    build the .deb ($(BUILD)/yarrow-basic_*.deb)"
	@echo "make install    install into PREFIX (now $(PREFIX)); DESTDIR is honoured"
	@echo "make docs       regenerate docs/bifs.md from the bif register"
	@echo "make clean      remove $(BUILD)/"
	@echo "Variables: BUILD=$(BUILD) JOBS=$(JOBS) CMAKE_FLAGS=... PREFIX=$(PREFIX)"

# What building and the demo need.
setup:
	bash scripts/setup.sh demo

# Everything the tests use as well (compilers for the fuzzers, Xvfb, ...).
setup-test:
	bash scripts/setup.sh test

build: setup
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

demo: build
	bash examples/run_demo.sh $(BUILD)

test: setup-test build
	QT_QPA_PLATFORM=offscreen ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure

package: build
	cd $(BUILD) && cpack -G DEB

install: build
	cmake --install $(BUILD) --prefix $(PREFIX) --strip

docs: build
	YB_UPDATE_DOCS=1 QT_QPA_PLATFORM=offscreen $(BUILD)/yb_tests --gtest_filter='BifNames.TheReferencePageIsGeneratedFromTheRegister'

clean:
	rm -rf $(BUILD)
