# Front door of the build: every target wraps CMake (Ninja generator).
#   make            build the library, tools and tests (build/)
#   make test       the whole suite: native, ASan+UBSan, TSan, and s390x under qemu
#   make demo       the whole chain on this machine: server, client, tools
#   make bench      benchmarks (Release build, build-bench/)
#   make fuzz       each fuzz target for FUZZ_SECONDS seconds (clang, build-fuzz/)
#   make install    install into PREFIX (default /usr/local)
#   make deb        Debian packages libtrl1, libtrl-dev, trl-tools (build-deb/packages/)
#   make test-deb   make deb, then check the packages and build a consumer against them
CMAKE ?= cmake
CTEST ?= ctest
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX ?= /usr/local
FUZZ_SECONDS ?= 10
SAN_FLAGS := -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer
TSAN_FLAGS := -fsanitize=thread -fno-omit-frame-pointer
S390X_TOOLCHAIN := cmake/toolchain-s390x.cmake

.PHONY: all build test test-native test-asan test-tsan test-s390x demo bench fuzz install deb test-deb clean

all: build

build:
	$(CMAKE) -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
	$(CMAKE) --build build -j $(JOBS)

test: test-native test-asan test-tsan test-s390x

test-native: build
	$(CTEST) --test-dir build --output-on-failure -j $(JOBS)

# ASan+UBSan: the whole suite in a Debug build, assertions on; the store's
# lock and counter contract checks run here (and fail, not skip, without).
test-asan:
	$(CMAKE) -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTRL_REQUIRE_ASSERTIONS=ON \
	  -DCMAKE_C_FLAGS="$(SAN_FLAGS)" -DCMAKE_CXX_FLAGS="$(SAN_FLAGS)" \
	  -DCMAKE_EXE_LINKER_FLAGS="$(SAN_FLAGS)" -DCMAKE_SHARED_LINKER_FLAGS="$(SAN_FLAGS)"
	$(CMAKE) --build build-asan -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  $(CTEST) --test-dir build-asan --output-on-failure -j $(JOBS)

# ThreadSanitizer: the tests labelled tsan (platform, client, threaded membership and show, trserv's).
test-tsan:
	$(CMAKE) -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
	  -DCMAKE_C_FLAGS="$(TSAN_FLAGS)" -DCMAKE_CXX_FLAGS="$(TSAN_FLAGS)" \
	  -DCMAKE_EXE_LINKER_FLAGS="$(TSAN_FLAGS)" -DCMAKE_SHARED_LINKER_FLAGS="$(TSAN_FLAGS)"
	$(CMAKE) --build build-tsan -j $(JOBS)
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	  $(CTEST) --test-dir build-tsan --output-on-failure -j $(JOBS) -L tsan

# The device is big-endian: the unit suite again, cross-built for s390x and run
# under qemu. Without the cross tools it is skipped here, unless
# TRL_REQUIRE_S390X=1 (set by .ci/run, which installs them).
test-s390x:
	@if command -v s390x-linux-gnu-g++ >/dev/null 2>&1 && command -v qemu-s390x >/dev/null 2>&1 \
	    && [ -d /usr/src/googletest ]; then \
	  $(CMAKE) -S . -B build-s390x -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DCMAKE_TOOLCHAIN_FILE=$(S390X_TOOLCHAIN) -DTRL_BUILD_TOOLS=OFF && \
	  $(CMAKE) --build build-s390x -j $(JOBS) && \
	  $(CTEST) --test-dir build-s390x --output-on-failure -j $(JOBS) -L unit; \
	elif [ "$${TRL_REQUIRE_S390X:-0}" = 1 ]; then \
	  echo "s390x: s390x-linux-gnu-g++, qemu-s390x or /usr/src/googletest missing" >&2; exit 1; \
	else \
	  echo "s390x: SKIPPED (apt-get install g++-s390x-linux-gnu qemu-user googletest, or run .ci/run)"; \
	fi

demo: build
	./examples/demo.sh build

bench:
	$(CMAKE) -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTRL_BUILD_BENCH=ON -DTRL_BUILD_TESTS=OFF
	$(CMAKE) --build build-bench -j $(JOBS)
	./bench/run.sh build-bench

fuzz:
	CC=clang CXX=clang++ $(CMAKE) -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DTRL_BUILD_FUZZ=ON -DTRL_BUILD_TESTS=OFF -DTRL_BUILD_TOOLS=OFF
	$(CMAKE) --build build-fuzz -j $(JOBS)
	./fuzz/run.sh build-fuzz $(FUZZ_SECONDS)

install: build
	$(CMAKE) --install build --prefix $(PREFIX)

# Packages for the prefix /usr (multiarch library directory, /etc), with the
# man pages required.
deb:
	$(CMAKE) -S . -B build-deb -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
	  -DTRL_BUILD_TESTS=OFF -DTRL_MAN_PAGES=ON
	$(CMAKE) --build build-deb -j $(JOBS)
	cd build-deb && cpack -G DEB
	@ls build-deb/packages/*.deb

test-deb: deb
	tests/install/deb_test.sh build-deb tests/install/consumer README.md

clean:
	rm -rf build build-asan build-tsan build-s390x build-bench build-fuzz build-deb
