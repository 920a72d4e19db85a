# Entry points: `make run` and `make test` (see README.md).
BUILD ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: deps build run test test-asan bench fuzz clean

deps:
	./scripts/install-deps

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/lintwell-cli demo

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-asan: deps
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLINTWELL_SANITIZE=ON -DLINTWELL_BENCH=OFF
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

bench: build
	./scripts/install-deps --bench
	BUILD=$(BUILD) ./bench/run-bench.sh
	BUILD=$(BUILD) ./bench/run-link-bench.sh
	./$(BUILD)/bench/bench_bytesum --benchmark_min_time=0.2

fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLINTWELL_FUZZ=ON -DLINTWELL_BENCH=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_plan_import
	mkdir -p $(FUZZ_BUILD)/corpus-plan
	./$(FUZZ_BUILD)/fuzz/fuzz_plan_import -max_total_time=$(FUZZ_SECONDS) -max_len=65536 $(FUZZ_BUILD)/corpus-plan fuzz/seeds-plan

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
