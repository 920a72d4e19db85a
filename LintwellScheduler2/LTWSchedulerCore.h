// The scheduler's window without the window: the per-user mutex, the
// endpoint that receives every message of the interop (Started, Alive,
// Wake-up, copy data, the greeting), the command pool and the change
// watcher, and the list of received commands. The tray program and the
// headless runner both sit on it; pop-ups go through the Notify callback.
#pragma once

#include "Common/Platform/MessageBus.h"
#include "Common/Platform/Platform.h"
#include "LintwellScheduler2/UMessagesPoolThread.h"
#include "LintwellScheduler2/ULTWWatchChangesThread.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Pop-up kinds.
constexpr int nkNone = 0;
constexpr int nkInformation = 1;
constexpr int nkWarning = 2;
constexpr int nkError = 3;

class TLTWSchedulerCore {
public:
    using TNotify = std::function<void(const std::string& text, int seconds, int kind)>;

    explicit TLTWSchedulerCore(std::vector<std::string> args, TNotify notify = nullptr);
    // In this order: the pool, the change watcher, the journal, the endpoint, the mutex.
    ~TLTWSchedulerCore();
    TLTWSchedulerCore(const TLTWSchedulerCore&) = delete;
    TLTWSchedulerCore& operator=(const TLTWSchedulerCore&) = delete;

    // Takes the per-user mutex. When another scheduler of this user runs,
    // broadcasts the Wake-up message and returns false; nothing else is made.
    // Otherwise opens the endpoint and the scheduler's journal, creates the
    // change watcher (watching starts), then the pool (the alive event is
    // set; the commands the journal kept are queued again), and returns true.
    bool Start(TMessagesPoolThread::TExecutorStarter starter = nullptr, bool watch = true);

    Platform::TWindowHandle Window() const;
    TMessagesPoolThread* Pool() { return FPool.get(); }
    TLTWWatchChangesManager* Watcher() { return FWatcher.get(); }
    // Whether the argument Visible is "True" (any case).
    bool StartVisible() const;
    // One line per received command.
    std::vector<std::string> Messages() const;
    void CleanupMessages();
    // The exit confirmation's text for the waiting commands; "" when none wait.
    std::string ExitConfirmationText() const;
    // The user confirmed the exit: the waiting commands are cancelled, not
    // kept for the next start.
    void CancelWaitingCommands();
    // Called on the Wake-up message (the tray refreshes its icon).
    std::function<void()> OnWakeUp;

    // The window procedure (public for tests of single messages).
    int64_t HandleMessage(const Platform::TBusMessage& m);

private:
    std::vector<std::string> FArgs;
    TNotify FNotify;
    uint32_t FWakeUpNumber = 0;
    std::unique_ptr<Platform::TNamedMutex> FMutex;
    std::unique_ptr<Platform::TMessageEndpoint> FEndpoint;
    std::unique_ptr<TCommandJournal> FJournal;
    std::unique_ptr<TLTWWatchChangesManager> FWatcher;
    std::unique_ptr<TMessagesPoolThread> FPool;
    std::atomic<TMessagesPoolThread*> FReadyPool{nullptr};
    mutable std::mutex FMessagesLock;
    std::vector<std::string> FMessages;
};
