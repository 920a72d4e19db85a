// The command pool's thread: waits for its wake event at most 10 s at a
// time, collects the watcher's paths on every wake and after seven quiet
// waits in a row, and dispatches: start the executor when none is known,
// else hand the first command over. A refused command is offered again
// after a short pause, not at once, so that the scheduler idles at no CPU.
#include "LintwellScheduler2/UMessagesPoolThread.h"

#include "Common/InteropTools.h"
#include "Common/Platform/Process.h"
#include "Common/RegistryTools.h"
#include "VXCommon/VXLogs.h"

#include <mutex>

using TClock = std::chrono::steady_clock;

TMessagesPoolThread::TMessagesPoolThread(Platform::TWindowHandle window, IChangeSource* changes,
                                         TExecutorStarter starter)
    : FWindow(window), FChanges(changes), FStarter(starter ? std::move(starter) : StartExecutorFromRegistry)
{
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
    // The paths the watchers still hold become commands (lost with the queue).
    try {
        if (FChanges) {
            while (FChanges->HasChanges()) {
                std::string paths = FChanges->TakeChanges();
                if (paths.empty()) break;
                std::unique_lock<std::shared_mutex> lock(FLock);
                FQueue.push_front({FNextId++, BuildCommandString({cmdNewFileChanges, {}, paths, NewFileChangesHint, ""})});
            }
        }
    } catch (const std::exception& e) {
        ErrorLog().LogException(e);
    }
    FWakeEvent.Set();
    if (FThread.joinable()) FThread.join();
}

void TMessagesPoolThread::AddCommand(const std::string& command)
{
    std::unique_lock<std::shared_mutex> lock(FLock);
    FQueue.push_back({FNextId++, command});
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
        {
            std::unique_lock<std::shared_mutex> lock(FLock);
            FQueue.push_front({FNextId++, BuildCommandString({cmdNewFileChanges, {}, paths, NewFileChangesHint, ""})});
        }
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
    if (!empty) HandOver(first, executor);
}

// The lock is not held across the two sends, so that a new command or a
// Started message never waits for the executor; the entry handed over is
// removed by its id, wherever new commands have put it meanwhile.
void TMessagesPoolThread::HandOver(const TEntry& first, Platform::TWindowHandle executor)
{
    Platform::TBusMessage in;
    in.Msg = InNumber;
    in.WParam = StartedKick;
    in.LParam = FWindow;
    in.Sender = FWindow;
    int64_t answer = 0;
    bool inOk = Platform::SendBusMessage(executor, in, InMessageTimeoutMs, answer);
    int inError = inOk ? 0 : Platform::GetLastError();
    bool taken = false;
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
        if (Platform::SendBusMessage(static_cast<Platform::TWindowHandle>(answer), copy, HandOverTimeoutMs, result) &&
            result != 0) {
            std::unique_lock<std::shared_mutex> lock(FLock);
            for (auto it = FQueue.begin(); it != FQueue.end(); ++it) {
                if (it->Id == first.Id) {
                    FQueue.erase(it);
                    break;
                }
            }
            taken = true;
            ++FHandOvers;
        }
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
    std::string path = ReadRegistryDefault(ExecPathAutoKey);
    if (path.empty()) {
        std::string own = Platform::ExecutablePath();
        std::string beside = own.substr(0, own.rfind('/') + 1) + "lintwell-cli";
        if (!Platform::FileExistsNative(beside)) return;
        path = beside;
    }
    std::vector<std::string> args;
    TStringList split;
    split.SetDelimitedText(ExecutorLaunchArguments, ' ', true);
    for (int i = 0; i < split.Count(); ++i) args.push_back(split.Strings(i));
    Platform::StartDetachedProgram(path, args, ExecutorOutputFile());
}
