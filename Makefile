# Thin wrapper around CMake. `make` builds build/bin/, `make test` runs every test,
# `make demo` runs the main job on the sample host in examples/.
BUILD      ?= build
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
GENERATOR  := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")
CMAKE_ARGS ?=
# More options for ctest, as the emulated suites take them.
CTEST_ARGS ?=

.PHONY: all configure test test-large test-asan test-portable test-nosimd test-cross windows windows-zip \
        test-windows demo bench fuzz fuzz-campaign install package tarball release clean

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

# Every test but those labelled `large` (files past 4 GiB, several GB of
# /dev/shm at their peak), which `make test-large` runs.
test: all
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -LE large $(CTEST_ARGS)

test-large: all
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -L large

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
# A test that runs out its time under the emulator is run once more: a whole
# suite once left one test hung under qemu-arm, on a loaded machine, in a way
# more than a thousand runs of it and of its neighbours never showed again.
# A test that runs out its time twice fails the suite.
CROSS_TRIPLE_aarch64 := aarch64-linux-gnu
CROSS_TRIPLE_armhf   := arm-linux-gnueabihf
test-cross:
	@test -n "$(CROSS_TRIPLE_$(ARCH))" || { echo "test-cross: ARCH=aarch64 or ARCH=armhf"; exit 2; }
	$(MAKE) test BUILD=build-$(ARCH) CTEST_ARGS="$(CTEST_ARGS) --repeat after-timeout:2" \
	  CMAKE_ARGS="$(CMAKE_ARGS) -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/toolchains/$(CROSS_TRIPLE_$(ARCH)).cmake"

# Windows: tavindex.exe, sortf.exe and tavfind.exe in build-windows/bin, built
# with Debian's mingw-w64 (posix threads) and linked statically; the suite runs
# under Wine and the programs' output is compared with the Linux build's.
WINDOWS_BUILD := build-windows
WINDOWS_ARGS  := -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/toolchains/x86_64-w64-mingw32.cmake \
                 -DCMAKE_BUILD_TYPE=Release
# The version of this commit (dist/version): the plain one for a tagged
# commit, with the commit's date and hash for any other.
VERSION       := $(shell sh dist/version)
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
	rm -rf build build-asan build-bench build-fuzz build-portable build-nosimd build-windows build-deb \
	  build-aarch64 build-armhf build-static-x86_64 build-static-aarch64 build-static-armhf build-release

PREFIX ?= /usr/local
install: all
	cmake --install $(BUILD) --prefix $(PREFIX)

# The Debian package, built by debian/rules in a copy of the tree:
# build-deb/tavindex_VERSION_ARCH.deb. ARCH=arm64 (or aarch64) and ARCH=armhf
# cross-build the Arm packages with Debian's cross compilers, without the tests
# (the suite runs on Arm under `make test-cross`); the default is this machine's.
DEB_ARCH_aarch64 := arm64
DEB_ARCH_arm64   := arm64
DEB_ARCH_armhf   := armhf
DEB_ARCH_amd64   := amd64
DEB_ARCH_x86_64  := amd64
package:
	@test -z "$(ARCH)" || test -n "$(DEB_ARCH_$(ARCH))" || \
	  { echo "package: ARCH=amd64, arm64 or armhf"; exit 2; }
	sh dist/make-package build-deb $(DEB_ARCH_$(ARCH))

# A static Linux build of the three programs, packed with their manual pages,
# the README and the licence: build-release/tavindex-VERSION-linux-ARCH.tar.gz,
# for ARCH=x86_64, aarch64 or armhf.
STATIC_ARGS := -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
               -DCMAKE_PROJECT_INCLUDE=$(CURDIR)/cmake/static.cmake
tarball:
	@case "$(ARCH)" in x86_64 | aarch64 | armhf) ;; \
	  *) echo "tarball: ARCH=x86_64, aarch64 or armhf"; exit 2 ;; esac
	$(MAKE) configure BUILD=build-static-$(ARCH) CMAKE_ARGS="$(CMAKE_ARGS) $(STATIC_ARGS) \
	  $(if $(filter x86_64,$(ARCH)),,-DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/toolchains/$(CROSS_TRIPLE_$(ARCH)).cmake)"
	cmake --build build-static-$(ARCH) -j $(JOBS) --target tavindex sortf tavfind
	sh dist/make-tarball build-static-$(ARCH) $(ARCH) build-release

# Everything a release hands out, in build-release/: the Debian packages of the
# three architectures, the static tarballs, the Windows zip and SHA256SUMS over
# them. A package already in build-deb/ for this version is taken as it is (as
# the Windows build in build-windows/ is, when current); `make clean` first for
# all afresh. `sh dist/check-release` then tries each of them.
RELEASE_DEB_ARCHS := amd64 arm64 armhf
release:
	rm -rf build-release
	for arch in $(RELEASE_DEB_ARCHS); do \
	  test -f build-deb/tavindex_$(VERSION)_$$arch.deb || \
	    sh dist/make-package build-deb $$arch || exit 1; \
	done
	for arch in x86_64 aarch64 armhf; do $(MAKE) tarball ARCH=$$arch || exit 1; done
	$(MAKE) windows-zip
	for arch in $(RELEASE_DEB_ARCHS); do cp build-deb/tavindex_$(VERSION)_$$arch.deb build-release/; done
	cp $(WINDOWS_BUILD)/tavindex-$(VERSION)-win64.zip build-release/
	cd build-release && sha256sum $$(ls | LC_ALL=C sort) > SHA256SUMS
	cat build-release/SHA256SUMS
