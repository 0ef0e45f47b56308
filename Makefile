# A thin wrapper over CMake: every target here is a few plain cmake and
# ctest commands, after installing what the machine lacks.
.PHONY: all build run test bench install package clean

all: build

build:
	@scripts/deps.sh build
	cmake --preset default
	cmake --build --preset default

run: build
	build/app/lane-signal

test:
	@scripts/deps.sh test
	cmake --preset default
	cmake --build --preset default
	ctest --preset default

clean:
	rm -rf build build-asan
