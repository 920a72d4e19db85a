// ByteSum throughput against the plain loop and against memcpy (the memory
// bandwidth ceiling) over buffers from L1-resident to far beyond the caches.
// Each benchmark reports bytes per second.
#include "Common/LiteTools.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

std::vector<uint8_t> RandomBuffer(size_t size)
{
    std::vector<uint8_t> v(size);
    std::mt19937_64 gen(42);
    for (size_t i = 0; i + 8 <= size; i += 8) {
        uint64_t r = gen();
        std::memcpy(v.data() + i, &r, 8);
    }
    return v;
}

void BM_ByteSum(benchmark::State& state)
{
    auto buffer = RandomBuffer(static_cast<size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(ByteSum(buffer.data(), buffer.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_ByteSumPlain(benchmark::State& state)
{
    auto buffer = RandomBuffer(static_cast<size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(ByteSumPlain(buffer.data(), buffer.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_Memcpy(benchmark::State& state)
{
    auto source = RandomBuffer(static_cast<size_t>(state.range(0)));
    std::vector<uint8_t> dest(source.size());
    for (auto _ : state) {
        std::memcpy(dest.data(), source.data(), source.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// One vector form by name (ByteSum uses the best one available).
void BM_ByteSumForm(benchmark::State& state, TByteSumImplementation impl)
{
    auto buffer = RandomBuffer(static_cast<size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(impl.Sum(buffer.data(), buffer.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void Sizes(benchmark::internal::Benchmark* b)
{
    for (int64_t size : {16LL << 10, 256LL << 10, 4LL << 20, 64LL << 20}) b->Arg(size);
}

// The forms are known only at run time, so they are registered before the
// benchmarks run.
const bool GFormsRegistered = [] {
    for (const TByteSumImplementation& impl : ByteSumImplementations())
        benchmark::RegisterBenchmark((std::string("BM_ByteSum_") + impl.Name).c_str(), BM_ByteSumForm, impl)
            ->Apply(Sizes);
    return true;
}();

}   // namespace

BENCHMARK(BM_ByteSum)->Apply(Sizes);
BENCHMARK(BM_ByteSumPlain)->Apply(Sizes);
BENCHMARK(BM_Memcpy)->Apply(Sizes);
