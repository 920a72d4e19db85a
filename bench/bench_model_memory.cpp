// What the explorer model costs over the search's tree: the bytes the
// program holds after the search of a folder, then after Build and LinkAll,
// counted by a global allocation counter (requested bytes, without the
// allocator's own overhead), divided by the files in the model. The folder
// comes from LINTWELL_BENCH_FOLDER (a system path on a configured drive);
// bench/run-link-bench.sh sets it up on its corpus.
#include "Common/Platform/Platform.h"
#include "VXCommon/Model/ULTWSystemAdapter.h"
#include "VXCommon/VXHardLinksKernel.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

// The counter keeps its size field in front of each block; the compiler
// cannot see that the blocks it frees come from the operator new below.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#pragma GCC diagnostic ignored "-Warray-bounds"

namespace {
std::atomic<long long> GLiveBytes{0};
constexpr size_t Header = 16;
}   // namespace

void* operator new(size_t size)
{
    auto* block = static_cast<char*>(std::malloc(size + Header));
    if (!block) throw std::bad_alloc();
    *reinterpret_cast<size_t*>(block) = size;
    GLiveBytes += static_cast<long long>(size);
    return block + Header;
}
void* operator new[](size_t size)
{
    return operator new(size);
}
void operator delete(void* p) noexcept
{
    if (!p) return;
    char* block = static_cast<char*>(p) - Header;
    GLiveBytes -= static_cast<long long>(*reinterpret_cast<size_t*>(block));
    std::free(block);
}
void operator delete[](void* p) noexcept
{
    operator delete(p);
}
void operator delete(void* p, size_t) noexcept
{
    operator delete(p);
}
void operator delete[](void* p, size_t) noexcept
{
    operator delete(p);
}

static void BM_ModelOverTree(benchmark::State& state)
{
    std::string folder = Platform::GetEnv("LINTWELL_BENCH_FOLDER");
    if (folder.empty()) {
        state.SkipWithError("LINTWELL_BENCH_FOLDER is not set");
        return;
    }
    for (auto _ : state) {
        THardLinkManager manager;
        TStringList results;
        int64_t total = 0;
        int replaceable = 0, linked = 0, scanned = 0;
        manager.FindSameFiles(folder, results, total, replaceable, linked, scanned);
        long long afterSearch = GLiveBytes;
        TLTWFileSystem model;
        model.SetHardLinkManager(&manager);
        model.Build({manager.GetContainer(ExtractFileDrive(folder), false)->ScanEngine().Root()});
        model.LinkAll();
        long long afterModel = GLiveBytes;
        int files = model.GetRoot()->GetTotalFileCount();
        state.counters["files"] = files;
        state.counters["scanned"] = scanned;
        state.counters["tree_bytes"] = static_cast<double>(afterSearch);
        state.counters["model_bytes_per_file"] =
            files ? static_cast<double>(afterModel - afterSearch) / static_cast<double>(files) : 0.0;
    }
}
BENCHMARK(BM_ModelOverTree)->Iterations(1)->Unit(benchmark::kMillisecond);
