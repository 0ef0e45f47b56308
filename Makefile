# A thin wrapper over CMake: every target here is a few plain cmake and
# ctest commands, after installing what the machine lacks.
.PHONY: all build run check test bench install package clean

all: build

build:
	@scripts/deps.sh build
	cmake --preset default
	cmake --build --preset default

run: build
	build/app/lane-signal

# The suite once, as built.
check:
	@scripts/deps.sh package
	cmake --preset default
	cmake --build --preset default
	ctest --preset default

# The suite runs twice: as built, then under the address and undefined
# behaviour sanitizers (without the measurements and packaging, which mean
# nothing there, and without the loaded-machine cases, which run one at a
# time and test the window managers' timing rather than the code's memory).
test: check
	cmake --preset asan
	cmake --build --preset asan
	ctest --preset asan --label-exclude 'bench|package|load'

# Start-up, painting and the timer against an empty Qt window, on a virtual
# display of its own (BENCH_SHORT=1: a few runs, only to show it works).
bench:
	@scripts/deps.sh bench
	cmake --preset default
	cmake --build --preset default
	bench/run.sh build/bench/bench-floor build/bench/lane-signal-bench build/bench/bench-watch \
	    build/bench/bench-flash-floor

# Installs under PREFIX, or under DESTDIR/PREFIX for a staged install.
PREFIX ?= /usr/local
install: build
	DESTDIR="$(DESTDIR)" cmake --install build --prefix "$(PREFIX)"

# A Debian package in build/, its dependencies read from the program's
# shared libraries.
package: build
	@scripts/deps.sh package
	cd build && cpack -G DEB

clean:
	rm -rf build build-asan
