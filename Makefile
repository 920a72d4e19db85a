# Entry points: `make run` and `make test` (see README.md).
BUILD ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 10
WIN32_BUILD ?= build-win32
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# `make bench BENCH_MILLION=1` adds the runs on a million-file corpus (minutes).
BENCH_MILLION ?=

.PHONY: deps build run test test-asan tidy bench fuzz install screenshots clean build-win32 test-win32

deps:
	./scripts/install-deps

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

# The wizard when a display is there, else the command-line demo.
run: build
	@if [ -n "$${DISPLAY:-}$${WAYLAND_DISPLAY:-}" ] && [ -x ./$(BUILD)/Lintwell ]; then \
		./$(BUILD)/Lintwell; \
	else \
		echo "No display: running the command-line demo (the wizard needs DISPLAY or WAYLAND_DISPLAY)"; \
		./$(BUILD)/lintwell-cli demo; \
	fi

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-asan: deps
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLINTWELL_SANITIZE=ON -DLINTWELL_BENCH=OFF
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

# clang-tidy over the programs' own sources (checks in .clang-tidy); any finding fails.
tidy: build
	./scripts/install-deps --tidy
	BUILD=$(BUILD) JOBS=$(JOBS) ./scripts/run-tidy

bench: build
	./scripts/install-deps --bench
	BUILD=$(BUILD) ./bench/run-bench.sh
	BUILD=$(BUILD) ./bench/run-bench.sh --corpus "A B" --cold
	@if [ -n "$(BENCH_MILLION)" ]; then BUILD=$(BUILD) ./bench/run-bench.sh --corpus "M50k M" --runs 3 --tools "lintwell floor jdupes"; fi
	BUILD=$(BUILD) ./bench/run-link-bench.sh
	BUILD=$(BUILD) ./bench/run-list-bench.sh
	BUILD=$(BUILD) ./bench/run-cluster-bench.sh
	BUILD=$(BUILD) ./bench/run-burst-bench.sh
	BUILD=$(BUILD) ./bench/run-plan-bench.sh
	./$(BUILD)/bench/bench_bytesum --benchmark_min_time=0.2
	./$(BUILD)/bench/bench_scheduler
	./$(BUILD)/bench/bench_find_chain

# Builds the libFuzzer targets with clang and runs each for FUZZ_SECONDS.
fuzz:
	./scripts/install-deps --fuzz
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLINTWELL_FUZZ=ON -DLINTWELL_BENCH=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_bus_frame fuzz_command_string fuzz_journal fuzz_plan_import fuzz_record_sum fuzz_ignored_pairs
	mkdir -p $(FUZZ_BUILD)/corpus/bus $(FUZZ_BUILD)/corpus/command $(FUZZ_BUILD)/corpus/journal $(FUZZ_BUILD)/corpus/plan $(FUZZ_BUILD)/corpus/sum $(FUZZ_BUILD)/corpus/pairs
	./$(FUZZ_BUILD)/fuzz/fuzz_bus_frame -max_total_time=$(FUZZ_SECONDS) -max_len=4096 $(FUZZ_BUILD)/corpus/bus
	./$(FUZZ_BUILD)/fuzz/fuzz_command_string -max_total_time=$(FUZZ_SECONDS) -max_len=4096 $(FUZZ_BUILD)/corpus/command
	./$(FUZZ_BUILD)/fuzz/fuzz_journal -max_total_time=$(FUZZ_SECONDS) -max_len=4096 $(FUZZ_BUILD)/corpus/journal
	./$(FUZZ_BUILD)/fuzz/fuzz_plan_import -max_total_time=$(FUZZ_SECONDS) -max_len=65536 $(FUZZ_BUILD)/corpus/plan fuzz/seeds-plan
	./$(FUZZ_BUILD)/fuzz/fuzz_record_sum -max_total_time=$(FUZZ_SECONDS) -max_len=256 $(FUZZ_BUILD)/corpus/sum
	./$(FUZZ_BUILD)/fuzz/fuzz_ignored_pairs -max_total_time=$(FUZZ_SECONDS) -max_len=8192 $(FUZZ_BUILD)/corpus/pairs

# The core, the command line, the window-free scheduler and the core's
# tests for 64-bit Windows, cross-built with mingw-w64 (no windows: Debian
# has no Qt for mingw).
build-win32:
	./scripts/install-deps --win32 $(WIN32_BUILD)/third_party
	cmake -S . -B $(WIN32_BUILD) -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
		-DLINTWELL_WERROR=ON -DLINTWELL_EXPAT_SOURCE=$(CURDIR)/$(WIN32_BUILD)/third_party/node-expat-2.4.1/deps/libexpat \
		-DLINTWELL_GTEST_SOURCE=/usr/src/googletest $(CMAKE_FLAGS)
	cmake --build $(WIN32_BUILD) -j $(JOBS)

# Runs them under wine in a private prefix inside the build folder.
test-win32: build-win32
	./scripts/test-win32 $(WIN32_BUILD)

# Every window with every skin as PNG files in $(BUILD)/screenshots, under
# Xvfb so that it needs no display.
screenshots: build
	rm -rf $(BUILD)/screenshots
	xvfb-run -a -s "-screen 0 1280x1024x24" env QT_QPA_PLATFORM=xcb ./$(BUILD)/lw_screenshots $(BUILD)/screenshots

# PREFIX=/usr/local by default; DESTDIR works as usual.
PREFIX ?= /usr/local
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) $(WIN32_BUILD)
