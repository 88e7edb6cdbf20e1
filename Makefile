# Thin wrapper around the CMake presets. `make run` and `make test` set up
# everything a fresh Debian or Ubuntu machine lacks first.
.PHONY: all deps build run test test-asan bench package clean

JOBS ?= $(shell nproc 2>/dev/null || echo 2)

all: build

deps:
	@sh scripts/install-deps.sh

build: deps
	cmake --preset dev
	cmake --build --preset dev -j $(JOBS)

run: build
	./build/dev/app/lantrel

test: build
	ctest --preset dev -j $(JOBS)

test-asan: deps
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS)

bench: deps
	cmake --preset release
	cmake --build --preset release -j $(JOBS)
	cmake --build --preset release --target run-bench

# The Debian package, in build/package/lantrel_<version>_<arch>.deb.
package: deps
	cmake --preset package
	cmake --build --preset package -j $(JOBS)
	cpack --preset package

clean:
	rm -rf build
