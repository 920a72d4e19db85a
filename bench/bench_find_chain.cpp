// How the same-file search of a folder grows with the length of a chain of
// hard links: one data body with N names (spread over a few folders) and
// as many unlinked pairs beside them, searched by FindSameFiles. The time
// per name should stay flat as N grows. Works on a drive of its own in a
// private temporary folder (mkdtemp), with its own settings and runtime
// folders; the folder is removed at the end.
#include "Common/Platform/Platform.h"
#include "VXCommon/SettingsU.h"
#include "VXCommon/VXHardLinksKernel.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

class TChainDrive {
public:
    TChainDrive()
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/lintwell-chain-XXXXXX";
        if (!::mkdtemp(pattern.data())) return;
        FRoot = pattern;
        fs::create_directories(FRoot + "/C");
        fs::create_directories(FRoot + "/config");
        fs::create_directories(FRoot + "/run", FError);
        fs::permissions(FRoot + "/run", fs::perms::owner_all, FError);
        ::setenv("LINTWELL_DRIVES", ("C=" + FRoot + "/C").c_str(), 1);
        ::setenv("LINTWELL_COMMON_APPDATA", (FRoot + "/config").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (FRoot + "/config").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (FRoot + "/run").c_str(), 1);
        ::setenv("LINTWELL_SYSLOG", "0", 1);
        Platform::ReloadDriveTable();
        TVXSettings settings;
        settings.SetDir(true, "C:\\Links\\");
        settings.Save();
    }
    ~TChainDrive()
    {
        if (!FRoot.empty()) fs::remove_all(FRoot, FError);
    }
    TChainDrive(const TChainDrive&) = delete;
    TChainDrive& operator=(const TChainDrive&) = delete;
    bool Ready() const { return !FRoot.empty(); }

    // N names of one body in C:\chain\0..7, and N/2 equal unlinked pairs.
    void Make(int names)
    {
        std::string top = FRoot + "/C/chain";
        fs::remove_all(top, FError);
        for (int d = 0; d < 8; ++d) fs::create_directories(top + "/" + std::to_string(d));
        std::string first = top + "/0/body.bin";
        std::ofstream(first) << "the one body of the chain";
        for (int i = 1; i < names; ++i)
            fs::create_hard_link(first, top + "/" + std::to_string(i % 8) + "/link" + std::to_string(i) + ".bin");
        for (int i = 0; i < names / 2; ++i)
            for (int k = 0; k < 2; ++k)
                std::ofstream(top + "/" + std::to_string(i % 8) + "/pair" + std::to_string(i) + "_" +
                              std::to_string(k) + ".dat")
                    << "pair " << i;
    }

private:
    std::string FRoot;
    std::error_code FError;
};

void BM_FindSameFilesChain(benchmark::State& state)
{
    TChainDrive drive;
    if (!drive.Ready()) {
        state.SkipWithError("no temporary folder");
        return;
    }
    int names = static_cast<int>(state.range(0));
    drive.Make(names);
    int alreadyLinked = 0;
    for (auto _ : state) {
        THardLinkManager manager;
        TStringList results;
        int64_t total = 0;
        int replaceable = 0, scanned = 0;
        manager.FindSameFiles("C:\\chain\\", results, total, replaceable, alreadyLinked, scanned);
        benchmark::DoNotOptimize(results.Count());
    }
    state.counters["linked"] = alreadyLinked;
    // Seconds per name of the chain: flat when the search grows linearly.
    state.counters["s_per_name"] = benchmark::Counter(
        static_cast<double>(names), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}   // namespace

BENCHMARK(BM_FindSameFilesChain)->Arg(250)->Arg(500)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);
