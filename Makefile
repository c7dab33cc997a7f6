# Thin wrapper around CMake. `make` builds build/bin/, `make test` runs every test,
# `make demo` runs the main job on the sample host in examples/.
BUILD      ?= build
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
GENERATOR  := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")
CMAKE_ARGS ?=

.PHONY: all configure test test-asan test-portable test-nosimd test-cross windows windows-zip \
        test-windows demo bench fuzz fuzz-campaign install package clean

all: configure
	cmake --build $(BUILD) -j $(JOBS)

# Configures when the tree has no cache yet, and afresh when CMAKE_ARGS differ
# from the ones it was configured with (kept in $(BUILD)/.cmake-args): a cache
# would otherwise keep the old values and drop the new ones without a word.
configure:
	@if ! test -f $(BUILD)/CMakeCache.txt || \
	    [ "$$(cat $(BUILD)/.cmake-args 2>/dev/null)" != "$(strip $(CMAKE_ARGS))" ]; then \
	  rm -f $(BUILD)/CMakeCache.txt; \
	  cmake -S . -B $(BUILD) $(GENERATOR) $(CMAKE_ARGS) && \
	  printf '%s' "$(strip $(CMAKE_ARGS))" > $(BUILD)/.cmake-args; \
	fi

test: all
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-asan:
	$(MAKE) test BUILD=build-asan CMAKE_ARGS="$(CMAKE_ARGS) -DTAV_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug"

# The whole suite with every Linux-only call replaced by its portable fallback,
# as a macOS or BSD build has them.
test-portable:
	$(MAKE) test BUILD=build-portable CMAKE_ARGS="$(CMAKE_ARGS) -DTAV_PORTABLE_POSIX=ON"

# The portable code alone, without the vector paths (SSE2, NEON).
test-nosimd:
	$(MAKE) test BUILD=build-nosimd CMAKE_ARGS="$(CMAKE_ARGS) -DTAV_SIMD=OFF"

# ARCH=aarch64 or ARCH=armhf: Debian's cross compiler, the suite under qemu-user.
CROSS_TRIPLE_aarch64 := aarch64-linux-gnu
CROSS_TRIPLE_armhf   := arm-linux-gnueabihf
test-cross:
	@test -n "$(CROSS_TRIPLE_$(ARCH))" || { echo "test-cross: ARCH=aarch64 or ARCH=armhf"; exit 2; }
	$(MAKE) test BUILD=build-$(ARCH) \
	  CMAKE_ARGS="$(CMAKE_ARGS) -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/toolchains/$(CROSS_TRIPLE_$(ARCH)).cmake"

# Windows: tavindex.exe, sortf.exe and tavfind.exe in build-windows/bin, built
# with Debian's mingw-w64 (posix threads) and linked statically; the suite runs
# under Wine and the programs' output is compared with the Linux build's.
WINDOWS_BUILD := build-windows
WINDOWS_ARGS  := -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/toolchains/x86_64-w64-mingw32.cmake \
                 -DCMAKE_BUILD_TYPE=Release
VERSION       := $(shell awk '/^project.tavindex VERSION/ { print $$3 }' CMakeLists.txt)
windows:
	$(MAKE) configure BUILD=$(WINDOWS_BUILD) CMAKE_ARGS="$(CMAKE_ARGS) $(WINDOWS_ARGS)"
	cmake --build $(WINDOWS_BUILD) -j $(JOBS) --target tavindex sortf tavfind

windows-zip: windows
	sh dist/windows/make-zip $(WINDOWS_BUILD) $(VERSION)

test-windows: all
	$(MAKE) configure BUILD=$(WINDOWS_BUILD) CMAKE_ARGS="$(CMAKE_ARGS) $(WINDOWS_ARGS)"
	cmake --build $(WINDOWS_BUILD) -j $(JOBS)
	sh dist/windows/run-tests $(WINDOWS_BUILD) $(BUILD)/bin

demo: all
	sh examples/demo.sh $(BUILD)/bin

fuzz:
	sh fuzz/run.sh build-fuzz 60

# Every fuzz target for MINUTES minutes, FUZZ_JOBS side by side; the corpora
# grow in FUZZ_CORPORA, outside the repository, from one campaign to the next.
MINUTES     ?= 10
FUZZ_JOBS   ?= 4
FUZZ_CORPORA ?= $(HOME)/.cache/tavindex/fuzz-corpus
fuzz-campaign:
	JOBS=$(FUZZ_JOBS) CORPORA=$(FUZZ_CORPORA) AGAIN=again \
	  sh fuzz/run.sh build-fuzz $$(($(MINUTES) * 60))

bench:
	$(MAKE) all BUILD=build-bench CMAKE_ARGS="-DTAV_BENCHMARKS=ON -DCMAKE_BUILD_TYPE=Release"
	sh bench/run.sh build-bench/bin

clean:
	rm -rf build build-asan build-bench build-fuzz build-portable build-nosimd build-windows build-deb

PREFIX ?= /usr/local
install: all
	cmake --install $(BUILD) --prefix $(PREFIX)

# The Debian package, built by debian/rules in a copy of the tree: build-deb/*.deb.
package:
	sh dist/make-package build-deb
