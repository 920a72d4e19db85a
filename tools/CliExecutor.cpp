// executor: the command executor the scheduler starts and hands commands
// to. It announces itself with the Started message, answers the In message
// with its own window, takes each hand-over and carries it out through the
// hard-link manager under the drive lock: "NewFileChanges" adds the
// reported linked paths to the drive's record, "MakeHardLinks" and
// "DropHardLinks" make and drop links, "GetInfo" reports link counts. It
// ends after InactivityPeriodSecs without work when CloseWhenInactive is set.
#include "tools/CliCommon.h"

#include "Common/InteropTools.h"
#include "Common/LiteTools.h"
#include "Common/Platform/MessageBus.h"
#include "Common/Platform/Process.h"
#include "Common/WinTools.h"
#include "VXCommon/ULTWSystemAdapterJobs.h"
#include "VXCommon/VXHardLinksKernel.h"
#include "VXCommon/VXLogs.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace Cli {

namespace {

// Status lines: standard output, and the file named by LINTWELL_EXECUTOR_LOG.
void Status(const std::string& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    std::string file = Platform::GetEnv("LINTWELL_EXECUTOR_LOG");
    if (!file.empty()) {
        std::ofstream f(file, std::ios::app);
        f << line << "\n";
    } else {
        InfoLog().LogText(line);
    }
}

// The paths of a command by drive, in order.
std::map<std::string, std::vector<std::string>> ByDrive(const std::vector<std::string>& paths)
{
    std::map<std::string, std::vector<std::string>> r;
    for (const std::string& p : paths) {
        std::string drive = UpperCase(ExtractFileDrive(p));
        if (drive.empty()) Status("skipped (no drive): " + p);
        else r[drive].push_back(p);
    }
    return r;
}

// One drive's work under its lock.
template <typename F>
void OnDrive(const std::string& drive, F&& work)
{
    THardLinkManager manager;
    if (manager.Settings().IndexOfDrive(drive) < 0) {
        Status(Format("skipped: drive %s has no linked-files settings directory", drive));
        return;
    }
    manager.OpenDrive(drive, true);
    manager.GetContainer(drive, false)->FReleaseOnDestroy = true;
    work(manager);
}

void Carry(const std::string& payload)
{
    size_t bar = payload.find('|');
    std::string status = bar == std::string::npos ? std::string() : payload.substr(0, bar);
    std::string text = bar == std::string::npos ? payload : payload.substr(bar + 1);
    TCommandString c = ParseCommandString(text);
    Status("taken: " + (status.empty() ? text : status));
    if (SameText(c.Command, cmdNewFileChanges)) {
        for (auto& [drive, paths] : ByDrive(ParseCommaText(c.Target))) {
            OnDrive(drive, [&](THardLinkManager& manager) {
                int added = 0;
                for (const std::string& p : paths) {
                    if (LinkCount(p) < 2) continue;
                    TChainedFilesContainer* container = manager.GetContainer(drive, false);
                    if (container->Find(p)) continue;
                    manager.UpdateChains("", p, false, caAdd);
                    ++added;
                    Status("recorded: " + p);
                }
                if (added) manager.SaveDrive(drive);
            });
        }
    } else if (SameText(c.Command, cmdMakeHardLinks)) {
        for (auto& [drive, paths] : ByDrive(c.Source)) {
            OnDrive(drive, [&](THardLinkManager& manager) {
                for (const std::string& p : paths) {
                    TLTWPairOutcome r = LTWLinkPair(manager, p, c.Target, {});
                    Status(r.Made == hlrNothingDone ? Format("not linked: %s: %s", p, r.Reason) : "linked: " + p);
                }
            });
        }
    } else if (SameText(c.Command, cmdDropHardLinks)) {
        for (auto& [drive, paths] : ByDrive(c.Source)) {
            OnDrive(drive, [&](THardLinkManager& manager) {
                TLTWApplyResult result;
                for (const TLTWDetachOutcome& o : LTWDetachFiles(manager, paths, {}, result)) {
                    switch (o.Kind) {
                    case TLTWDetachOutcome::dkDetached:
                    case TLTWDetachOutcome::dkOwnData: Status("unlinked: " + o.Path); break;
                    case TLTWDetachOutcome::dkMissing: Status("not found: " + o.Path); break;
                    default: Status("not unlinked: " + o.Path); break;
                    }
                }
            });
        }
    } else if (SameText(c.Command, cmdGetInfo)) {
        for (const std::string& p : c.Source) Status(Format("info: %s has %u link(s)", p, LinkCount(p)));
    } else {
        Status("unknown command: " + text);
    }
}

int RunExecutor(const TArgs& args)
{
    bool closeWhenInactive = SameText(CommandLineValue(args.Positional, "CloseWhenInactive"), "true");
    long long inactivitySecs = StrToIntDef(CommandLineValue(args.Positional, "InactivityPeriodSecs"), 60);
    if (inactivitySecs < 1) inactivitySecs = 1;
    Platform::BlockTerminationSignals();

    // Shared with the signal thread, which outlives this function.
    struct TShared {
        std::mutex Lock;
        std::condition_variable Changed;
        std::deque<std::string> Work;
        bool Stop = false;
    };
    auto shared = std::make_shared<TShared>();
    std::atomic<Platform::TWindowHandle> self{0};
    uint32_t inNumber = Platform::RegisterWindowMessage(InMessageName);

    Platform::TMessageEndpoint endpoint(
        [&](const Platform::TBusMessage& m) -> int64_t {
            if (m.Msg == inNumber) return static_cast<int64_t>(self.load());
            if (m.Msg == Platform::WM_COPYDATA_MSG && m.HasCopyData && m.DwData == inNumber) {
                std::lock_guard<std::mutex> guard(shared->Lock);
                shared->Work.push_back(TextOfUtf16Block(m.Data));
                shared->Changed.notify_all();
                return 1;
            }
            return 0;
        },
        [](const std::string& error) { ErrorLog().LogText(error); });
    self = endpoint.Handle();
    std::thread([shared] {
        Platform::WaitForTerminationSignal();
        std::lock_guard<std::mutex> guard(shared->Lock);
        shared->Stop = true;
        shared->Changed.notify_all();
    }).detach();

    BroadcastStarted(StartedExecutor, self);
    Status(Format("executor %d window %llu ready", Platform::CurrentProcessId(),
                  static_cast<unsigned long long>(self.load())));
    auto idleSince = std::chrono::steady_clock::now();
    for (;;) {
        std::string next;
        {
            std::unique_lock<std::mutex> guard(shared->Lock);
            auto until = idleSince + std::chrono::seconds(inactivitySecs);
            auto ready = [&] { return shared->Stop || !shared->Work.empty(); };
            if (closeWhenInactive) shared->Changed.wait_until(guard, until, ready);
            else shared->Changed.wait(guard, ready);
            if (shared->Stop) break;
            if (shared->Work.empty()) {
                if (closeWhenInactive && std::chrono::steady_clock::now() >= until) break;
                continue;
            }
            next = shared->Work.front();
            shared->Work.pop_front();
        }
        try {
            Carry(next);
        } catch (const Exception& e) {
            ErrorLog().LogException(e);
            Status("failed: " + e.Message());
        } catch (const std::exception& e) {
            ErrorLog().LogException(e);
            Status(std::string("failed: ") + e.what());
        }
        idleSince = std::chrono::steady_clock::now();
    }
    BroadcastStarted(StartedQuit, self);
    Status("executor ends");
    std::fflush(stdout);
    return ExitDone;
}

TRegistrar GExecutor({"executor",
                      "executor [CloseWhenInactive=true InactivityPeriodSecs=N]",
                      "Take the scheduler's commands and carry them out (started by the scheduler)",
                      {},
                      {},
                      RunExecutor});

} // namespace

} // namespace Cli
