# Front door of the build. `make run` builds the binary and starts the
# console, `make test` builds and runs every test, `make check` adds the
# sanitizer builds and `make tsa` (the engine compiled by clang with its
# thread-safety analysis as errors), `make install` / `make uninstall` put
# the tool, its documentation and the editor files below PREFIX.
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local
# The build folder that install uses (the tests install from theirs).
BUILD ?= build
# Where the list of installed files is kept, for uninstall. Its entries,
# like those CMake writes, leave DESTDIR out.
MANIFEST_PATH = $(PREFIX)/share/ovra/install_manifest.txt
MANIFEST = $(DESTDIR)$(MANIFEST_PATH)
CMAKE_FLAGS ?= -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
# ccache, when the machine has it, shares compiled objects between build
# folders and checkouts (paths below the checkout are made relative).
CCACHE := $(shell command -v ccache 2>/dev/null)
ifneq ($(CCACHE),)
CMAKE_FLAGS += -DCMAKE_CXX_COMPILER_LAUNCHER=$(CCACHE)
export CCACHE_BASEDIR ?= $(CURDIR)
export CCACHE_NOHASHDIR ?= 1
endif

.PHONY: all setup build run test check asan tsan tsa fuzz bench clean install uninstall lint

all: build

setup:
	@scripts/setup

build/build.ninja: | setup
	cmake -S . -B build $(CMAKE_FLAGS)

build: setup build/build.ninja
	cmake --build build -j $(JOBS)

# Only the binary: a fresh clone gets its first prompt without building the
# tests.
run: setup build/build.ninja
	cmake --build build -j $(JOBS) --target ovra
	./build/ovra console

# NOBUILD=1 installs what $(BUILD) holds without building: the tests install
# from the build folder they run in and must not relink the binary that
# other tests are running.
install:
ifeq ($(NOBUILD),)
	@test -f $(BUILD)/build.ninja || $(MAKE) setup
	test -f $(BUILD)/build.ninja || cmake -S . -B $(BUILD) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS) --target ovra
endif
	cmake --install $(BUILD) --prefix $(PREFIX)
	awk 1 $(BUILD)/install_manifest.txt >$(MANIFEST)
	echo $(MANIFEST_PATH) >>$(MANIFEST)

# Removes what the last install below PREFIX listed, then the folders that
# belong to ovra alone if they are empty.
uninstall:
	@test -f $(MANIFEST) || { echo "no install manifest at $(MANIFEST)" >&2; exit 1; }
	while IFS= read -r f; do rm -f "$(DESTDIR)$$f"; done <$(MANIFEST)
	for d in share/ovra/editors/vscode/syntaxes share/ovra/editors/vscode share/ovra/editors \
	  share/ovra share/doc/ovra; do rmdir "$(DESTDIR)$(PREFIX)/$$d" 2>/dev/null || true; done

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

# The engine's locks are annotated (GUARDED_BY, REQUIRES, ...); clang checks
# every access against them. Only the engine and what it builds on.
TSA_ONLY := src/value;src/common;src/config;src/engine;tests/engine
tsa: setup
	cmake -S . -B build-tsa $(CMAKE_FLAGS) -DCMAKE_CXX_COMPILER=clang++ "-DOVRA_ONLY=$(TSA_ONLY)" \
	  "-DCMAKE_CXX_FLAGS=-Wthread-safety -Werror=thread-safety"
	cmake --build build-tsa -j $(JOBS)

check: test asan tsan tsa

# Layout (.clang-format) and the clang-tidy checks (.clang-tidy) over every
# tracked C++ file; needs the configured build's compile_commands.json.
lint: setup build/build.ninja
	scripts/lint build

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
	rm -rf build build-asan build-tsan build-tsa build-fuzz
