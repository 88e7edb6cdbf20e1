# Thin wrapper around the CMake presets. `make run` and `make test` set up
# everything a fresh Debian or Ubuntu machine lacks first.
.PHONY: all deps build run test test-core windows test-windows windows-package test-asan bench bench-windows fuzz package clean

JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# Seconds each fuzz target runs in `make fuzz`.
FUZZ_SECONDS ?= 60

all: build

deps:
	@sh scripts/install-deps.sh

build: deps
	cmake --preset dev
	cmake --build --preset dev -j $(JOBS)

# What users run: optimised, with debug information, and only the program.
run: deps
	cmake --preset run
	cmake --build --preset run -j $(JOBS)
	./build/run/app/lantrel

test: build
	ctest --preset dev -j $(JOBS)

# Only the layers without Qt and their tests; needs neither Qt nor a display.
test-core:
	@sh scripts/install-deps.sh core
	cmake --workflow --preset core

# The Windows program, cross-built here: build/windows/app/lantrel.exe.
windows:
	@sh scripts/install-deps.sh windows
	@sh scripts/build-openssl-mingw.sh
	cmake --preset windows
	cmake --build --preset windows -j $(JOBS) --target lantrel

# The Windows build, cross-built here, and its tests under Wine (headless):
# the layers without Qt, and the Windows streams against loopback peers that
# run on this side (the peer host, from the core build).
test-windows:
	@sh scripts/install-deps.sh windows
	@sh scripts/build-openssl-mingw.sh
	cmake --preset core
	cmake --build --preset core -j $(JOBS) --target lantrel_peerhost lantrel_windowtest
	cmake --preset windows
	cmake --build --preset windows -j $(JOBS)
	ctest --preset windows -j $(JOBS)

# The Windows installer and zip, in build/windows-package/lantrel-<version>-windows-x64.*.
windows-package:
	@sh scripts/install-deps.sh windows
	@sh scripts/build-openssl-mingw.sh
	cmake --preset windows-package
	cmake --build --preset windows-package -j $(JOBS)
	cd build/windows-package && cpack

test-asan: deps
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS)

bench:
	@sh scripts/install-deps.sh bench
	cmake --preset release
	cmake --build --preset release -j $(JOBS)
	cmake --build --preset release --target run-bench
	@echo "The Windows program's flood beside the Linux program's, under Wine: make bench-windows"

# The 100 MB flood of 78-byte lines and the keys typed during it, the
# Windows program (optimised, as its installer has it) under Wine and the
# Linux program (as `make run` builds it) on one virtual screen, in one run.
bench-windows:
	@sh scripts/install-deps.sh windows
	@sh scripts/build-openssl-mingw.sh
	cmake --preset run
	cmake --build --preset run -j $(JOBS)
	cmake --preset core
	cmake --build --preset core -j $(JOBS) --target lantrel_windowtest
	cmake --preset windows-package
	cmake --build --preset windows-package -j $(JOBS) --target lantrel
	@sh scripts/floods-windows.sh

fuzz:
	@sh scripts/install-deps.sh fuzz
	cmake --preset fuzz -DLANTREL_FUZZ_SECONDS=$(FUZZ_SECONDS)
	cmake --build --preset fuzz -j $(JOBS)
	cmake --build --preset fuzz --target run-fuzz

# The Debian package, in build/package/lantrel_<version>_<arch>.deb.
package: deps
	cmake --preset package
	cmake --build --preset package -j $(JOBS)
	cpack --preset package

clean:
	rm -rf build
