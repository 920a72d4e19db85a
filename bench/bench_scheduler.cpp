// The scheduler's figures: the round trip of a send with answer over the
// message bus, the time from a new hard link to the change watcher's
// pending list (median and worst of 100), and watching a drive of 100,000
// folders (start-up time, memory, CPU while idle); the last two with a
// watch per folder (argument 0) and with one whole-volume mark (argument 1,
// where the process may place it). Everything runs in a temporary folder of
// its own.
#include "Common/FolderWatchTools.h"
#include "Common/Platform/MessageBus.h"
#include "Common/Platform/Platform.h"
#include "LintwellScheduler2/ULTWWatchChangesThread.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace {

// A temporary drive C and runtime folder for the whole program.
struct TBenchFolder {
    TBenchFolder()
    {
        char tmpl[] = "/tmp/lintwell-bench-XXXXXX";
        Root = ::mkdtemp(tmpl);
        fs::create_directories(Root + "/C");
        fs::create_directories(Root + "/run");
        fs::permissions(Root + "/run", fs::perms::owner_all);
        ::setenv("LINTWELL_DRIVES", ("C=" + Root + "/C").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (Root + "/run").c_str(), 1);
        ::setenv("LINTWELL_COMMON_APPDATA", (Root + "/config").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (Root + "/config").c_str(), 1);
        ::setenv("LINTWELL_SYSLOG", "0", 1);
        Platform::ReloadDriveTable();
    }
    ~TBenchFolder()
    {
        std::error_code ec;
        fs::remove_all(Root, ec);
    }
    std::string Root;
};

TBenchFolder& Folder()
{
    static TBenchFolder folder;
    return folder;
}

// Processor time of the whole process (all threads).
double CpuSeconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

long RssKb()
{
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

void BM_BusSendRoundTrip(benchmark::State& state)
{
    Folder();
    Platform::TMessageEndpoint endpoint([](const Platform::TBusMessage& m) -> int64_t { return m.WParam + 1; });
    Platform::TBusMessage m;
    m.Msg = 0xC123;
    for (auto _ : state) {
        int64_t result = 0;
        if (!Platform::SendBusMessage(endpoint.Handle(), m, 10000, result)) state.SkipWithError("send failed");
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_BusSendRoundTrip)->Unit(benchmark::kMicrosecond);

// Watches made from now on use the benchmark's method; false (the
// benchmark skipped with the reason) where the machine cannot.
bool UseMethod(benchmark::State& state)
{
    auto method = state.range(0) ? Platform::TWatchMethod::WholeVolume : Platform::TWatchMethod::PerFolder;
    std::string why;
    if (method == Platform::TWatchMethod::WholeVolume && !Platform::WholeVolumeWatchAvailable("C:\\", why)) {
        state.SkipWithError(("whole-volume watching is not available: " + why).c_str());
        return false;
    }
    Platform::SetFolderWatchMethod(method);
    state.SetLabel(state.range(0) ? "whole volume" : "per folder");
    return true;
}

void BM_LinkToPending(benchmark::State& state)
{
    Folder();
    if (!UseMethod(state)) return;
    std::string dir = Folder().Root + "/C/links" + std::to_string(state.range(0));
    fs::create_directories(dir);
    std::ofstream(dir + "/source") << "x";
    TLTWWatchChangesManager manager;
    manager.AddDrive("C:\\");
    std::vector<double> ms;
    int n = 0;
    for (auto _ : state) {
        for (int i = 0; i < 100; ++i, ++n) {
            std::string link = dir + "/link" + std::to_string(n);
            auto start = std::chrono::steady_clock::now();
            fs::create_hard_link(dir + "/source", link);
            while (!manager.HasChanges()) std::this_thread::sleep_for(std::chrono::microseconds(50));
            ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            manager.TakeChanges();
        }
    }
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["worst_ms"] = ms.back();
}
BENCHMARK(BM_LinkToPending)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_Watch100kFolders(benchmark::State& state)
{
    std::string root = Folder().Root + "/C/big";
    if (!UseMethod(state)) return;
    for (int a = 0; a < 100; ++a)
        for (int b = 0; b < 1000; ++b) fs::create_directories(root + "/" + std::to_string(a) + "/" + std::to_string(b));
    for (auto _ : state) {
        long rssBefore = RssKb();
        auto start = std::chrono::steady_clock::now();
        TFolderWatchManager watches;
        TLocalEvent event;
        int64_t id = watches.AddWatch("C:\\big\\", Platform::fwFileName | Platform::fwDirName, &event, true);
        double startup = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.counters["folders"] = watches.FindWatch(id)->DirectoryWatch().WatchedFolderCount();
        state.counters["startup_s"] = startup;
        state.counters["memory_kb"] = static_cast<double>(RssKb() - rssBefore);
        double cpu = CpuSeconds();
        std::this_thread::sleep_for(std::chrono::seconds(5));
        state.counters["idle_cpu_ms_per_s"] = (CpuSeconds() - cpu) * 1000 / 5;
    }
}
BENCHMARK(BM_Watch100kFolders)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
