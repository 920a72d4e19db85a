// lintwell-scheduler: the scheduler without a tray icon or windows, for
// machines without a display and for scripts. It takes the per-user
// scheduler mutex, watches the drives with linked files, queues commands and
// hands them to the command executor; pop-ups become lines on standard
// output, and what goes to the error log is printed on standard error too.
// A closed output (a script that stopped reading) does not end it. Ends on
// SIGTERM or SIGINT; a second instance wakes the first and ends.
#include "Common/InteropTools.h"
#include "Common/LiteTools.h"
#include "Common/Platform/Process.h"
#include "LintwellScheduler2/LTWSchedulerCore.h"
#include "Common/VXLogs.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Error-log lines on standard error, for a user without a system log reader
// at hand (a watch limit reached, changes the system dropped).
class TStandardErrorLog : public TCustomLog {
public:
    bool Write(const std::string& text) override
    {
        std::fprintf(stderr, "lintwell-scheduler: %s\n", text.c_str());
        std::fflush(stderr);
        return true;
    }
};

}   // namespace

int main(int argc, char** argv)
{
    Platform::KeepStandardStreamsOpen();
    std::vector<std::string> args(argv + 1, argv + argc);
    for (const std::string& a : args) {
        if (a == "--help" || a == "-h") {
            std::printf("Usage: lintwell-scheduler --no-tray [Visible=True]\n"
                        "Runs the scheduler without windows until SIGTERM or SIGINT.\n");
            return 0;
        }
    }
    Platform::BlockTerminationSignals();
    Platform::IgnoreBrokenPipes();
    Platform::DoNotWaitOnPipedOutput(1);
    Platform::DoNotWaitOnPipedOutput(2);
    auto errorEcho = std::make_shared<TStandardErrorLog>();
    errorEcho->SetActive(true);
    ErrorLogComposite()->AddSink(errorEcho);
    try {
        RunStartupSelfTests();
        TLTWSchedulerCore core(args, [](const std::string& text, int seconds, int kind) {
            std::printf("notify %d %d: %s\n", kind, seconds, text.c_str());
            std::fflush(stdout);
        });
        core.OnWakeUp = [] {
            std::printf("woken by a second instance\n");
            std::fflush(stdout);
        };
        if (!core.Start()) {
            std::printf("another scheduler of this user runs: woke it\n");
            return 0;
        }
        std::printf("scheduler window %llu\n", static_cast<unsigned long long>(core.Window()));
        std::fflush(stdout);
        Platform::WaitForTerminationSignal();
        return 0;
    } catch (const Exception& e) {
        std::fprintf(stderr, "lintwell-scheduler: %s\n", e.Message().c_str());
        return 1;
    }
}
