// executor: the command executor the scheduler starts and hands commands
// to. It announces itself with the Started message, answers the In message
// with its own window, takes each hand-over and carries it out through the
// hard-link manager under the drive lock: "NewFileChanges" adds the
// reported linked paths to the drive's record, "MakeHardLinks" and
// "DropHardLinks" make and drop links, "GetInfo" reports link counts. It
// ends after InactivityPeriodSecs without work when CloseWhenInactive is set.
// Every hand-over is journaled before it is answered, and what a killed
// executor left open is carried out again at the next start.
#include "tools/CliCommon.h"

#include "Common/InteropTools.h"
#include "Common/JournalTools.h"
#include "Common/LiteTools.h"
#include "Common/Platform/MessageBus.h"
#include "Common/Platform/Process.h"
#include "Common/WinTools.h"
#include "VXCommon/Model/ULTWSystemAdapterJobs.h"
#include "VXCommon/VXHardLinksKernel.h"
#include "Common/VXLogs.h"

#include <atomic>
#include <cerrno>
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

// How long a new executor waits for the journal of one that is ending.
constexpr int ExecutorJournalWaitMs = 15000;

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

// Paths a command names, by drive, in order, each in its one spelling. A
// path that climbs out of its drive, or names no drive, is refused here.
std::map<std::string, std::vector<std::string>> ByDrive(const std::vector<std::string>& paths)
{
    std::map<std::string, std::vector<std::string>> r;
    for (const std::string& p : paths) {
        std::string canonical;
        if (!CanonicalSystemPath(p, canonical)) Status("refused (outside the drives): " + p);
        else if (!Platform::FindDrive(canonical[0])) Status("refused (no such drive): " + p);
        else r[UpperCase(ExtractFileDrive(canonical))].push_back(canonical);
    }
    return r;
}

// The link count of the regular file at a path, reached beneath its drive's
// root without following a symbolic link on the way or leaving its volume;
// 0 with `outside` set when the path leads out that way (it names a file
// elsewhere, which the drive's record must not hold).
uint32_t LinkCountBeneath(const std::string& path, bool& outside)
{
    outside = false;
    Platform::TFile file;
    Platform::TFileInfo info;
    if (file.OpenForScan(path) && file.GetInfo(info)) return info.LinkCount;
    int code = Platform::GetLastError();
    outside = code == ELOOP || code == EXDEV;
    return 0;
}

// One drive's work under its lock; false when the drive has no record.
template <typename F>
bool OnDrive(const std::string& drive, F&& work)
{
    THardLinkManager manager;
    if (manager.Settings().IndexOfDrive(drive) < 0) {
        Status(Format("skipped: drive %s has no linked-files settings directory", drive));
        return false;
    }
    TDriveHold hold = TDriveHold::ForManagerLife(manager, drive);
    work(manager);
    return true;
}

// A command taken from the scheduler, with how far an earlier run got.
struct TWork {
    uint64_t Id = 0;
    std::string Payload;
    uint64_t Done = 0;
};

// The record is saved, and the progress journaled, after this many paths
// (about one hand-over of long paths): a killed executor carries out at
// most this many paths again. Each save writes the whole record, so a
// smaller batch makes a big burst slower.
constexpr uint64_t ExecutorBatchPaths = 5000;

// Walks a command's paths drive by drive, skipping those an earlier run
// finished; `each` returns whether the drive's record changed. The record
// is saved and the progress journaled after every batch and at each drive's end.
template <typename F>
void EachPath(const std::vector<std::string>& paths, const TWork& work, TCommandJournal& journal, bool saveRecord,
              F&& each)
{
    uint64_t index = 0;
    for (auto& byDrive : ByDrive(paths)) {
        const auto& drive = byDrive.first;
        const auto& onDrive = byDrive.second;
        uint64_t first = index;
        OnDrive(drive, [&](THardLinkManager& manager) {
            bool changed = false;
            for (const std::string& p : onDrive) {
                if (index++ < work.Done) continue;
                changed = each(manager, p) || changed;
                if (index % ExecutorBatchPaths == 0) {
                    if (changed && saveRecord) manager.SaveDrive(drive);
                    changed = false;
                    journal.Progress(work.Id, index);
                }
            }
            if (changed && saveRecord) manager.SaveDrive(drive);
        });
        index = first + onDrive.size();
        if (index > work.Done) journal.Progress(work.Id, index);
    }
}

void Carry(const TWork& work, TCommandJournal& journal)
{
    const std::string& payload = work.Payload;
    std::string status;
    std::string text = CommandOfHandOver(payload, &status);
    TCommandString c = ParseCommandString(text);
    if (work.Done == 0) Status("taken: " + (status.empty() ? text : status));
    else
        Status(
            Format("resumed after %u path(s): %s", static_cast<unsigned>(work.Done), status.empty() ? text : status));
    if (SameText(c.Command, cmdNewFileChanges)) {
        EachPath(ParseCommaText(c.Target), work, journal, true, [&](THardLinkManager& manager, const std::string& p) {
            bool outside = false;
            if (LinkCountBeneath(p, outside) < 2) {
                if (outside) Status("refused (through a symbolic link or onto another volume): " + p);
                return false;
            }
            if (manager.GetContainer(ExtractFileDrive(p), false)->Find(p)) return false;
            manager.UpdateChains("", p, false, caAdd);
            Status("recorded: " + p);
            return true;
        });
    } else if (SameText(c.Command, cmdMakeHardLinks)) {
        EachPath(c.Source, work, journal, false, [&](THardLinkManager& manager, const std::string& p) {
            TLTWPairOutcome r = LTWLinkPair(manager, p, c.Target, {});
            Status(r.Made == hlrNothingDone ? Format("not linked: %s: %s", p, r.Reason) : "linked: " + p);
            return false;
        });
    } else if (SameText(c.Command, cmdDropHardLinks)) {
        EachPath(c.Source, work, journal, false, [&](THardLinkManager& manager, const std::string& p) {
            TLTWApplyResult result;
            for (const TLTWDetachOutcome& o : LTWDetachFiles(manager, {p}, {}, result)) {
                switch (o.Kind) {
                case TLTWDetachOutcome::dkDetached: Status("unlinked: " + o.Path); break;
                case TLTWDetachOutcome::dkOwnData: Status("nothing to unlink: " + o.Path); break;
                case TLTWDetachOutcome::dkMissing:
                    Status((o.WasRecorded ? "removed from the record (no such file): " : "not found: ") + o.Path);
                    break;
                default: Status("not unlinked: " + o.Path); break;
                }
            }
            return false;
        });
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

    // One executor at a time owns the journal; one that is just quitting
    // lets go of it before it announces its end, so a successor waits briefly.
    auto journal = std::make_shared<TCommandJournal>();
    std::string journalError;
    if (!journal->Open(JournalFolderNative(), "executor.journal", ExecutorJournalWaitMs, journalError)) {
        ErrorLog().LogText(journalError);
        Status("executor not started: " + journalError);
        return ExitFailed;
    }
    if (!journalError.empty()) {
        ErrorLog().LogText(journalError);
        Status(journalError);
    }

    // Shared with the signal thread, which outlives this function.
    struct TShared {
        std::mutex Lock;
        std::condition_variable Changed;
        std::deque<TWork> Work;
        bool Stop = false;
        bool Accepting = true;
    };
    auto shared = std::make_shared<TShared>();
    for (TJournalEntry& e : journal->TakeLeftOpen()) shared->Work.push_back({e.Id, std::move(e.Text), e.Done});
    if (!shared->Work.empty())
        Status(Format("journal: %d command(s) left open are carried out again", static_cast<int>(shared->Work.size())));
    std::atomic<Platform::TWindowHandle> self{0};
    uint32_t inNumber = Platform::RegisterWindowMessage(InMessageName);
    uint32_t startedNumber = Platform::RegisterWindowMessage(StartedMessageName);
    // A scheduler started after this executor (the one that started it was
    // killed) learns of it from the answer to its first kick.
    auto lastAnnounce = std::make_shared<std::atomic<long long>>(0);

    // A hand-over is answered as taken only once it is in the journal on
    // the disk; whether the executor still takes commands is decided under
    // the same lock as its decision to end.
    Platform::TMessageEndpoint endpoint(
        [&, shared, journal, lastAnnounce](const Platform::TBusMessage& m) -> int64_t {
            if (m.Msg == inNumber) {
                std::lock_guard<std::mutex> guard(shared->Lock);
                return shared->Accepting ? static_cast<int64_t>(self.load()) : 0;
            }
            if (m.Msg == startedNumber && m.WParam == StartedKick) {
                std::lock_guard<std::mutex> guard(shared->Lock);
                long long now = MonotonicMs();
                if (shared->Accepting && now - lastAnnounce->load() >= 1000) {
                    lastAnnounce->store(now);
                    // Posted from a thread of its own, so that serving never waits on a post.
                    std::thread([window = self.load()] { BroadcastStarted(StartedExecutor, window); }).detach();
                }
                return 0;
            }
            if (m.Msg == Platform::WM_COPYDATA_MSG && m.HasCopyData && m.DwData == inNumber) {
                std::lock_guard<std::mutex> guard(shared->Lock);
                if (!shared->Accepting) return 0;
                std::string payload = TextOfUtf16Block(m.Data);
                uint64_t id = journal->Add(payload);
                if (id == 0) {
                    ErrorLog().LogFormat("A command was refused: the journal %s cannot be written (%s)",
                                         journal->Path(), Platform::SystemErrorText(Platform::GetLastError()));
                    return 0;
                }
                shared->Work.push_back({id, std::move(payload), 0});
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
        shared->Accepting = false;
        shared->Changed.notify_all();
    }).detach();

    BroadcastStarted(StartedExecutor, self);
    Status(Format("executor %d window %llu ready", Platform::CurrentProcessId(),
                  static_cast<unsigned long long>(self.load())));
    auto idleSince = std::chrono::steady_clock::now();
    for (;;) {
        TWork next;
        {
            std::unique_lock<std::mutex> guard(shared->Lock);
            auto until = idleSince + std::chrono::seconds(inactivitySecs);
            auto ready = [&] { return shared->Stop || !shared->Work.empty(); };
            if (closeWhenInactive) shared->Changed.wait_until(guard, until, ready);
            else shared->Changed.wait(guard, ready);
            // Stopped by a signal: what is left stays in the journal for the next run.
            if (shared->Stop) break;
            if (shared->Work.empty()) {
                if (closeWhenInactive && std::chrono::steady_clock::now() >= until) {
                    shared->Accepting = false;
                    break;
                }
                continue;
            }
            next = std::move(shared->Work.front());
            shared->Work.pop_front();
        }
        try {
            Carry(next, *journal);
        } catch (const Exception& e) {
            ErrorLog().LogException(e);
            Status("failed: " + e.Message());
        } catch (const std::exception& e) {
            ErrorLog().LogException(e);
            Status(std::string("failed: ") + e.what());
        }
        journal->End(next.Id);
        idleSince = std::chrono::steady_clock::now();
    }
    journal->Close();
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

}   // namespace

}   // namespace Cli
