// The scheduler's figures: the round trip of a send with answer over the
// message bus, the time from a new hard link to the change watcher's
// pending list (median and worst of 100), and watching a drive of 100,000
// folders (start-up time, memory, CPU while idle); the last two with a
// watch per folder (argument 0) and with one whole-volume mark (argument 1,
// where the process may place it). Also the round trip with ten clients
// connected that send nothing, and the processor time the change watcher
// of an idle drive takes while another folder of the same volume takes
// about 10,000 changes per second (for LW_BENCH_IDLE_SECONDS, 30 by
// default; argument 0 the automatic choice, 1 the whole-volume mark).
// Everything runs in a temporary folder of its own.
#include "Common/FolderWatchTools.h"
#include "Common/Platform/MessageBus.h"
#include "Common/Platform/Platform.h"
#include "LintwellScheduler2/ULTWWatchChangesThread.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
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
double CpuSeconds()
{
    return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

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

void BM_BusSendRoundTripSilentClients(benchmark::State& state)
{
    Folder();
    Platform::TMessageEndpoint endpoint([](const Platform::TBusMessage& m) -> int64_t { return m.WParam + 1; });
    std::string path = Platform::RuntimeDir() + "/wnd-" + IntToHex(endpoint.Handle(), 16) + ".sock";
    std::vector<int> silent;
    for (int i = 0; i < 10; ++i) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (::connect(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) == 0) silent.push_back(fd);
        else ::close(fd);
    }
    Platform::TBusMessage m;
    m.Msg = 0xC123;
    for (auto _ : state) {
        int64_t result = 0;
        if (!Platform::SendBusMessage(endpoint.Handle(), m, 10000, result)) state.SkipWithError("send failed");
        benchmark::DoNotOptimize(result);
    }
    state.counters["silent_clients"] = static_cast<double>(silent.size());
    for (int fd : silent) ::close(fd);
}
BENCHMARK(BM_BusSendRoundTripSilentClients)->Unit(benchmark::kMicrosecond);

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

double ProcessCpuSeconds()
{
    struct rusage u;
    ::getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double ThreadCpuSeconds()
{
    struct timespec t;
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The watcher's share: the process's processor time less the writer's.
void BM_IdleDriveBusyVolume(benchmark::State& state)
{
    Folder();
    Platform::SetFolderWatchMethod(state.range(0) ? Platform::TWatchMethod::WholeVolume : Platform::TWatchMethod::Auto);
    std::string why;
    if (state.range(0) && !Platform::WholeVolumeWatchAvailable("C:\\", why)) {
        state.SkipWithError(("whole-volume watching is not available: " + why).c_str());
        return;
    }
    const char* env = std::getenv("LW_BENCH_IDLE_SECONDS");
    int seconds = env ? std::max(1, std::atoi(env)) : 30;
    // The drive holds a few thousand folders; the busy folder lies beside it.
    for (int a = 0; a < 50; ++a)
        for (int b = 0; b < 40; ++b)
            fs::create_directories(Folder().Root + "/C/idle/" + std::to_string(a) + "/" + std::to_string(b));
    std::string busy = Folder().Root + "/busy";
    fs::create_directories(busy);
    for (auto _ : state) {
        TLTWWatchChangesManager manager;
        manager.AddDrive("C:\\");
        std::atomic<bool> stop{false};
        std::atomic<long> changes{0};
        double writerCpu = 0;
        std::thread writer([&] {
            auto next = std::chrono::steady_clock::now();
            long n = 0;
            while (!stop) {
                // Ten changes a millisecond: five files made, then removed.
                for (int i = 0; i < 5; ++i, ++n) {
                    std::string name = busy + "/f" + std::to_string(n % 1000);
                    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
                    if (fd >= 0) ::close(fd);
                    ::unlink(name.c_str());
                }
                changes += 10;
                next += std::chrono::milliseconds(1);
                std::this_thread::sleep_until(next);
            }
            writerCpu = ThreadCpuSeconds();
        });
        double cpu = ProcessCpuSeconds();
        auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        stop = true;
        writer.join();
        double span = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        double watcher = ProcessCpuSeconds() - cpu - writerCpu;
        state.counters["changes_per_s"] = static_cast<double>(changes) / span;
        state.counters["watcher_cpu_percent"] = std::max(0.0, watcher) * 100 / span;
        state.counters["pending"] = manager.HasChanges() ? 1 : 0;
    }
    Platform::SetFolderWatchMethod(Platform::TWatchMethod::Auto);
}
BENCHMARK(BM_IdleDriveBusyVolume)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

}   // namespace
