# Front door of the build. `make run` starts the console, `make test` builds
# and runs every test, `make check` adds the sanitizer builds.
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
# ccache, when the machine has it, shares compiled objects between build
# folders and checkouts (paths below the checkout are made relative).
CCACHE := $(shell command -v ccache 2>/dev/null)
ifneq ($(CCACHE),)
CMAKE_FLAGS += -DCMAKE_CXX_COMPILER_LAUNCHER=$(CCACHE)
export CCACHE_BASEDIR ?= $(CURDIR)
export CCACHE_NOHASHDIR ?= 1
endif

.PHONY: all setup build run test check asan tsan fuzz bench clean

all: build

setup:
	@scripts/setup

build/build.ninja: | setup
	cmake -S . -B build $(CMAKE_FLAGS)

build: setup build/build.ninja
	cmake --build build -j $(JOBS)

run: build
	./build/ovra console

test: build
	ctest --test-dir build --output-on-failure -j $(JOBS)

asan: setup
	cmake -S . -B build-asan $(CMAKE_FLAGS) -DOVRA_SANITIZE=address
	cmake --build build-asan -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir build-asan --output-on-failure -j $(JOBS)

tsan: setup
	cmake -S . -B build-tsan $(CMAKE_FLAGS) -DOVRA_SANITIZE=thread
	cmake --build build-tsan -j $(JOBS)
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	  ctest --test-dir build-tsan --output-on-failure -j $(JOBS)

check: test asan tsan

# The fuzz targets (fuzz/): a clang build of their own, each target run for
# FUZZ_SECONDS. Not part of test or check.
FUZZ_SECONDS ?= 60
FUZZ_CXX ?= clang++
fuzz: setup
	cmake -S . -B build-fuzz $(CMAKE_FLAGS) -DCMAKE_CXX_COMPILER=$(FUZZ_CXX) -DOVRA_FUZZ=ON
	cmake --build build-fuzz -j $(JOBS) --target fuzz_targets
	fuzz/run build-fuzz $(FUZZ_SECONDS)

bench: build
	bench/run

clean:
	rm -rf build build-asan build-tsan build-fuzz
