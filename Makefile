# A thin wrapper over CMake. Each target installs the Debian packages it
# needs that the machine lacks, then builds only what it needs: run, build,
# install and package the program alone; check, test and bench the rest.
# Each step is one line; a failed one prints its output in full (every
# step's output is kept in build/logs/).
.PHONY: all build run check test bench install uninstall package clean

STEP := scripts/step.sh
# The program's own targets configure the build without the tests, which
# need packages of their own; the suite's and the benchmark's with them.
CONFIGURE_PROGRAM := $(STEP) configure "Configuring the program's build (cmake --preset default -DBUILD_TESTING=OFF)" \
	cmake --preset default -DBUILD_TESTING=OFF
CONFIGURE := $(STEP) configure "Configuring the build (cmake --preset default -DBUILD_TESTING=ON)" \
	cmake --preset default -DBUILD_TESTING=ON
# The program and what is installed beside it (its manual page and changelog).
PROGRAM := lane-signal desktop-docs

all: build

build:
	@scripts/deps.sh build
	@$(CONFIGURE_PROGRAM)
	@$(STEP) build "Building the program" cmake --build --preset default --target $(PROGRAM)

run: build
	@echo "Starting build/app/lane-signal"
	@build/app/lane-signal

# The suite once, as built.
check:
	@scripts/deps.sh test
	@$(CONFIGURE)
	@$(STEP) build "Building the program, its tests and its benchmark" cmake --build --preset default
	ctest --preset default

# The suite runs twice: as built, then under the address and undefined
# behaviour sanitizers (without the measurements and packaging, which mean
# nothing there, and without the loaded-machine cases, which run one at a
# time and test the window managers' timing rather than the code's memory).
test: check
	@$(STEP) configure-asan "Configuring the sanitizers' build (cmake --preset asan)" cmake --preset asan
	@$(STEP) build-asan "Building it all under the sanitizers" cmake --build --preset asan
	ctest --preset asan --label-exclude 'bench|package|load'

# Start-up, painting and the timer against an empty Qt window, on a virtual
# display of its own (BENCH_SHORT=1: a few runs, only to show it works).
bench:
	@scripts/deps.sh bench
	@$(CONFIGURE)
	@$(STEP) build "Building the benchmark" cmake --build --preset default --target bench-floor lane-signal-bench bench-watch bench-flash-floor
	bench/run.sh build/bench/bench-floor build/bench/lane-signal-bench build/bench/bench-watch \
	    build/bench/bench-flash-floor

# Installs under PREFIX, or under DESTDIR/PREFIX for a staged install: as
# root, or under a folder of the user's own (PREFIX=$HOME/.local).
# uninstall removes what the last install put there.
PREFIX ?= /usr/local
install: build
	@scripts/install.sh install "$(PREFIX)" "$(DESTDIR)"

uninstall:
	@scripts/install.sh uninstall

# A Debian package in build/, its dependencies read from the program's
# shared libraries.
package:
	@scripts/deps.sh package
	@$(CONFIGURE_PROGRAM)
	@$(STEP) build "Building the program" cmake --build --preset default --target $(PROGRAM)
	@$(STEP) package "Making the Debian package (cpack -G DEB)" sh -c 'cd build && cpack -G DEB'
	@sed -n 's|^CPack: - package: $(CURDIR)/\(.*\) generated\.$$|Made \1|p' build/logs/package.log

clean:
	rm -rf build build-asan
