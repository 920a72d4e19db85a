// The command pool's thread: waits for its wake event at most 10 s at a
// time, collects the watcher's paths on every wake and after seven quiet
// waits in a row, and dispatches: start the executor when none is known,
// else hand the first command over. A refused command is offered again
// after a short pause, not at once, so that the scheduler idles at no CPU;
// one refused again and again is set aside so that the queue goes on.
#include "LintwellScheduler2/UMessagesPoolThread.h"

#include "Common/InteropTools.h"
#include "Common/Platform/Process.h"
#include "Common/RegistryTools.h"
#include "Common/VXLogs.h"

#include "Common/Classes.h"

#include <cerrno>
#include <mutex>

using TClock = std::chrono::steady_clock;

TMessagesPoolThread::TMessagesPoolThread(Platform::TWindowHandle window, IChangeSource* changes,
                                         TExecutorStarter starter, TCommandJournal* journal)
    : FWindow(window), FChanges(changes), FStarter(starter ? std::move(starter) : StartExecutorFromRegistry),
      FJournal(journal && journal->IsOpen() ? journal : nullptr)
{
    if (FJournal) {
        for (TJournalEntry& e : FJournal->TakeLeftOpen()) FQueue.push_back({FNextId++, std::move(e.Text), e.Id, 0});
        if (!FQueue.empty())
            ErrorLog().LogFormat("%d command(s) kept from the last run are queued again",
                                 static_cast<int>(FQueue.size()));
    }
    AliveNumber = Platform::RegisterWindowMessage(AliveMessageName);
    SchedulerInCmdNumber = Platform::RegisterWindowMessage(SchedulerInCmdName);
    InNumber = Platform::RegisterWindowMessage(InMessageName);
    StartedNumber = Platform::RegisterWindowMessage(StartedMessageName);
    ShowMessageNumber = Platform::RegisterWindowMessage(ShowMessageName);
    ShowErrorNumber = Platform::RegisterWindowMessage(ShowErrorName);
    ShowWarningNumber = Platform::RegisterWindowMessage(ShowWarningName);
    FAliveEvent = std::make_unique<Platform::TNamedEvent>(AliveEventName, false);
    FThread = std::thread([this] { Execute(); });
    FAliveEvent->Set();
}

TMessagesPoolThread::~TMessagesPoolThread()
{
    FAliveEvent->Reset();
    FTerminated = true;
    FWakeEvent.Set();
    if (FThread.joinable()) FThread.join();
    // The paths the watchers still hold become commands; with the journal
    // they are on the disk for the next start, like the rest of the queue.
    try {
        if (FChanges) {
            while (FChanges->HasChanges()) {
                std::string paths = FChanges->TakeChanges();
                if (paths.empty()) break;
                for (const std::string& c : NewFileChangesCommands(paths))
                    if (!Enqueue(c, true))
                        ErrorLog().LogText("The last linked-file changes could not be kept: " + c.substr(0, 200));
            }
        }
    } catch (const std::exception& e) {
        ErrorLog().LogException(e);
    }
    int left = QueueCount();
    if (left > 0)
        ErrorLog().LogFormat(FJournal ? "The scheduler ends with %d command(s) kept for its next start"
                                      : "The scheduler ends with %d command(s) not processed",
                             left);
}

bool TMessagesPoolThread::FitsHandOver(const std::string& command)
{
    return HandOverPayload(command).size() <= Platform::MaxCopyDataSize;
}

std::vector<std::string> TMessagesPoolThread::NewFileChangesCommands(const std::string& paths)
{
    auto build = [](const std::vector<std::string>& part) {
        return BuildCommandString({cmdNewFileChanges, {}, CommaTextOf(part), NewFileChangesHint, ""});
    };
    std::vector<std::string> out;
    // Halves whatever does not fit: each command holds at least half of
    // what one hand-over can carry.
    std::vector<std::vector<std::string>> todo{ParseCommaText(paths)};
    while (!todo.empty()) {
        std::vector<std::string> part = std::move(todo.back());
        todo.pop_back();
        if (part.empty()) continue;
        std::string command = build(part);
        if (FitsHandOver(command)) {
            out.push_back(std::move(command));
        } else if (part.size() == 1) {
            ErrorLog().LogText("A linked-file path is too long to hand over and is left out: " +
                               part[0].substr(0, 200));
        } else {
            size_t half = part.size() / 2;
            todo.emplace_back(part.begin() + static_cast<std::ptrdiff_t>(half), part.end());
            todo.emplace_back(part.begin(), part.begin() + static_cast<std::ptrdiff_t>(half));
        }
    }
    return out;
}

bool TMessagesPoolThread::Enqueue(const std::string& command, bool atHead)
{
    uint64_t journalId = 0;
    if (FJournal && (journalId = FJournal->Add(command)) == 0) {
        ErrorLog().LogFormat("A command cannot be kept in the journal %s (%s): %s", FJournal->Path(),
                             Platform::SystemErrorText(Platform::GetLastError()), command.substr(0, 200));
        return false;
    }
    std::unique_lock<std::shared_mutex> lock(FLock);
    if (atHead) FQueue.push_front({FNextId++, command, journalId, 0});
    else FQueue.push_back({FNextId++, command, journalId, 0});
    return true;
}

bool TMessagesPoolThread::AddCommand(const std::string& command)
{
    if (!FitsHandOver(command)) {
        ErrorLog().LogFormat("A command of %u bytes is refused: its hand-over would be over the limit of %u bytes: %s",
                             static_cast<unsigned>(command.size()), Platform::MaxCopyDataSize, command.substr(0, 200));
        return false;
    }
    return Enqueue(command, false);
}

int TMessagesPoolThread::DiscardQueue()
{
    std::deque<TEntry> dropped;
    {
        std::unique_lock<std::shared_mutex> lock(FLock);
        dropped.swap(FQueue);
    }
    for (const TEntry& e : dropped)
        if (e.JournalId && FJournal) FJournal->End(e.JournalId);
    return static_cast<int>(dropped.size());
}

std::vector<std::string> TMessagesPoolThread::SetAside() const
{
    std::shared_lock<std::shared_mutex> lock(FLock);
    return FSetAside;
}

void TMessagesPoolThread::PutAside(uint64_t id, const std::string& why)
{
    uint64_t journalId = 0;
    {
        std::unique_lock<std::shared_mutex> lock(FLock);
        for (auto it = FQueue.begin(); it != FQueue.end(); ++it) {
            if (it->Id != id) continue;
            std::string status = CommandStatusText(it->Command);
            ErrorLog().LogFormat("The command \"%s\" is set aside: %s",
                                 status.empty() ? it->Command.substr(0, 200) : status, why);
            FSetAside.push_back(it->Command);
            journalId = it->JournalId;
            FQueue.erase(it);
            break;
        }
    }
    if (journalId && FJournal) FJournal->End(journalId);
}

void TMessagesPoolThread::SetExecutorWindow(Platform::TWindowHandle window)
{
    std::unique_lock<std::shared_mutex> lock(FLock);
    FExecutorWindow = window;
}

void TMessagesPoolThread::ExecutorQuit(Platform::TWindowHandle window)
{
    std::unique_lock<std::shared_mutex> lock(FLock);
    if (FExecutorWindow == window) FExecutorWindow = 0;
}

Platform::TWindowHandle TMessagesPoolThread::ExecutorWindow() const
{
    std::shared_lock<std::shared_mutex> lock(FLock);
    return FExecutorWindow;
}

int TMessagesPoolThread::QueueCount() const
{
    std::shared_lock<std::shared_mutex> lock(FLock);
    return static_cast<int>(FQueue.size());
}

std::vector<std::string> TMessagesPoolThread::Queue() const
{
    std::shared_lock<std::shared_mutex> lock(FLock);
    std::vector<std::string> r;
    for (auto& e : FQueue) r.push_back(e.Command);
    return r;
}

void TMessagesPoolThread::Execute()
{
    Platform::SetCurrentThreadName("MessagesPoolThread");
    int timeouts = 0;
    while (!FTerminated) {
        int waitMs = 10000;
        if (FRetryPending) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(FRetryAt - TClock::now()).count();
            waitMs = static_cast<int>(std::max<long long>(0, std::min<long long>(waitMs, left)));
        }
        bool woken = FWakeEvent.WaitFor(waitMs);
        if (FTerminated) break;
        try {
            if (woken) {
                timeouts = 0;
                FRetryPending = false;
                Collect();
                Dispatch();
            } else if (FRetryPending && TClock::now() >= FRetryAt) {
                // The pause after a refused or failed hand-over is over.
                FRetryPending = false;
                Dispatch();
            } else if (++timeouts > 6) {
                timeouts = 0;
                Collect();
            }
        } catch (const std::exception& e) {
            ErrorLog().LogException(e);
        }
    }
}

void TMessagesPoolThread::Collect()
{
    while (FChanges && FChanges->HasChanges()) {
        std::string paths = FChanges->TakeChanges();
        if (paths.empty()) break;
        // Pushed to the head last first, so that they keep the paths' order.
        std::vector<std::string> commands = NewFileChangesCommands(paths);
        for (auto it = commands.rbegin(); it != commands.rend(); ++it)
            if (!Enqueue(*it, true)) ErrorLog().LogText("Linked-file changes are lost: " + it->substr(0, 200));
        Dispatch();
    }
}

void TMessagesPoolThread::Dispatch()
{
    Platform::TWindowHandle executor;
    TEntry first{0, ""};
    bool empty;
    {
        std::shared_lock<std::shared_mutex> lock(FLock);
        executor = FExecutorWindow;
        empty = FQueue.empty();
        if (!empty) first = FQueue.front();
    }
    if (executor == 0) {
        StartExecutor();
        // Commands wait for the executor's announcement; look again later
        // in case it never comes.
        if (!empty) {
            FRetryPending = true;
            FRetryAt = TClock::now() + std::chrono::milliseconds(RefusedRetryMs);
        }
        return;
    }
    if (!empty) {
        HandOver(first, executor);
        return;
    }
    // Nothing queued, but the executor may hold commands it acknowledged:
    // one that has died is noticed here, and a new one carries them out
    // from its journal.
    Platform::TBusMessage in;
    in.Msg = InNumber;
    in.WParam = StartedKick;
    in.LParam = FWindow;
    in.Sender = FWindow;
    int64_t answer = 0;
    if (!Platform::SendBusMessage(executor, in, InMessageTimeoutMs, answer) && Platform::GetLastError() != 0) {
        {
            std::unique_lock<std::shared_mutex> lock(FLock);
            if (FExecutorWindow == executor) FExecutorWindow = 0;
        }
        StartExecutor();
    }
}

// The lock is not held across the two sends, so that a new command or a
// Started message never waits for the executor; the entry handed over is
// removed by its id, wherever new commands have put it meanwhile.
void TMessagesPoolThread::HandOver(const TEntry& first, Platform::TWindowHandle executor)
{
    // Only a journal of an earlier version can hold such a command now.
    if (!FitsHandOver(first.Command)) {
        PutAside(first.Id, "its hand-over is over the bus limit");
        if (QueueCount() > 0) FWakeEvent.Set();
        return;
    }
    Platform::TBusMessage in;
    in.Msg = InNumber;
    in.WParam = StartedKick;
    in.LParam = FWindow;
    in.Sender = FWindow;
    int64_t answer = 0;
    bool inOk = Platform::SendBusMessage(executor, in, InMessageTimeoutMs, answer);
    int inError = inOk ? 0 : Platform::GetLastError();
    bool taken = false, refused = false;
    if (inOk && answer != 0) {
        Platform::TBusMessage copy;
        copy.Msg = Platform::WM_COPYDATA_MSG;
        copy.WParam = InNumber;
        copy.LParam = FWindow;
        copy.Sender = FWindow;
        copy.HasCopyData = true;
        copy.DwData = InNumber;
        copy.Data = HandOverPayload(first.Command);
        int64_t result = 0;
        bool sent =
            Platform::SendBusMessage(static_cast<Platform::TWindowHandle>(answer), copy, HandOverTimeoutMs, result);
        if (sent && result != 0) {
            uint64_t journalId = 0;
            {
                std::unique_lock<std::shared_mutex> lock(FLock);
                for (auto it = FQueue.begin(); it != FQueue.end(); ++it) {
                    if (it->Id == first.Id) {
                        journalId = it->JournalId;
                        FQueue.erase(it);
                        break;
                    }
                }
            }
            // The executor has it on its own disk now.
            if (journalId && FJournal) FJournal->End(journalId);
            taken = true;
            ++FHandOvers;
        } else if (sent) {
            refused = true;
        }
    }
    if (refused) {
        int refusals = 0;
        {
            std::unique_lock<std::shared_mutex> lock(FLock);
            for (auto& e : FQueue)
                if (e.Id == first.Id) refusals = ++e.Refusals;
        }
        if (refusals >= RefusalsBeforeSetAside)
            PutAside(first.Id, Format("the command executor refused it %d times", refusals));
    }
    if (!inOk && inError != 0) {
        std::unique_lock<std::shared_mutex> lock(FLock);
        if (FExecutorWindow == executor) FExecutorWindow = 0;
    }
    if (QueueCount() == 0) return;
    if (taken) {
        FWakeEvent.Set();
    } else {
        FRetryPending = true;
        FRetryAt = TClock::now() + std::chrono::milliseconds(RefusedRetryMs);
    }
}

void TMessagesPoolThread::StartExecutor()
{
    // An executor started a moment ago may still be on its way.
    auto now = TClock::now();
    if (FStarted && now - FLastStart < std::chrono::milliseconds(ExecutorStartHoldOffMs)) return;
    FStarted = true;
    FLastStart = now;
    ++FExecutorStarts;
    try {
        FStarter();
    } catch (...) {
        // A failed start is dropped silently; the next wake tries again.
    }
}

void TMessagesPoolThread::StartExecutorFromRegistry()
{
    // The program named in the registry is run as this user: only a
    // registry nobody else may change names it.
    std::string path;
    std::string registry = RegistryLocation();
    if (RegistryOnlyOwnerMayWrite()) path = ReadRegistryDefault(ExecPathAutoKey);
    else if (Platform::GetLastError() == EACCES)
        ErrorLog().LogFormat("The command executor named in %s is not started: the file or its folder is another "
                             "user's or others may write in it",
                             registry);
    if (path.empty()) {
        std::string own = Platform::ExecutablePath();
#ifdef _WIN32
        std::string beside = own.substr(0, own.find_last_of("/\\") + 1) + "lintwell-cli.exe";
#else
        std::string beside = own.substr(0, own.rfind('/') + 1) + "lintwell-cli";
#endif
        if (!Platform::FileExistsNative(beside)) return;
        path = beside;
    }
    std::vector<std::string> args;
    TStringList split;
    split.SetDelimitedText(ExecutorLaunchArguments, ' ', true);
    args.reserve(split.Count());
    for (int i = 0; i < split.Count(); ++i) args.push_back(split.Strings(i));
    Platform::StartDetachedProgram(path, args, ExecutorOutputFile());
}
