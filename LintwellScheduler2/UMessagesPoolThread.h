// The command pool: the scheduler's queue of command strings and the one
// thread that works it off. It hands each command, oldest first, to the
// command executor, starts the executor when none has announced itself,
// and turns the change watcher's linked-file paths into "NewFileChanges"
// commands at the head of the queue. It carries out no command itself.
#pragma once

#include "Common/EventTools.h"
#include "Common/Platform/MessageBus.h"
#include "Common/Platform/Platform.h"
#include "LintwellScheduler2/ULTWWatchChangesThread.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

class TMessagesPoolThread {
public:
    // Starts the executor; the default reads ExecPathAuto and starts that
    // program with the launch line.
    using TExecutorStarter = std::function<void()>;

    // Registers the message names, creates the alive event, starts the
    // thread and then signals the event. `window` is the scheduler window
    // that the In message names; `changes` may be null.
    TMessagesPoolThread(Platform::TWindowHandle window, IChangeSource* changes,
                        TExecutorStarter starter = nullptr);
    // Resets the alive event, collects once more, stops the thread. Waiting
    // commands are discarded.
    ~TMessagesPoolThread();
    TMessagesPoolThread(const TMessagesPoolThread&) = delete;
    TMessagesPoolThread& operator=(const TMessagesPoolThread&) = delete;

    void Wake() { FWakeEvent.Set(); }
    // Appends a command (the window thread does this, then wakes the pool).
    void AddCommand(const std::string& command);
    // Started with wParam 1: remember the executor window; with wParam 0:
    // forget it when it is the remembered one.
    void SetExecutorWindow(Platform::TWindowHandle window);
    void ExecutorQuit(Platform::TWindowHandle window);
    Platform::TWindowHandle ExecutorWindow() const;
    int QueueCount() const;
    std::vector<std::string> Queue() const;
    // Hand-overs done and executor starts tried, for tests and the status.
    int HandOverCount() const { return FHandOvers; }
    int ExecutorStartCount() const { return FExecutorStarts; }

    // The registered message numbers.
    uint32_t AliveNumber, SchedulerInCmdNumber, InNumber, StartedNumber;
    uint32_t ShowMessageNumber, ShowErrorNumber, ShowWarningNumber;

    // The default executor start: ExecPathAuto, else lintwell-cli beside
    // the running program, started detached with the launch line.
    static void StartExecutorFromRegistry();
    // How long a second start waits after one that has not announced itself
    // yet, and the pause before a refused command is offered again.
    static constexpr int ExecutorStartHoldOffMs = 10000;
    static constexpr int RefusedRetryMs = 1000;
    // The copy-data hand-over waits this long at most for the executor.
    static constexpr int HandOverTimeoutMs = 30000;

private:
    struct TEntry {
        uint64_t Id;
        std::string Command;
    };
    void Execute();
    void Collect();
    void Dispatch();
    void HandOver(const TEntry& first, Platform::TWindowHandle executor);
    void StartExecutor();

    Platform::TWindowHandle FWindow;
    IChangeSource* FChanges;
    TExecutorStarter FStarter;
    mutable std::shared_mutex FLock;   // the queue and the executor window
    std::deque<TEntry> FQueue;
    uint64_t FNextId = 1;
    Platform::TWindowHandle FExecutorWindow = 0;
    TLocalEvent FWakeEvent;
    std::unique_ptr<Platform::TNamedEvent> FAliveEvent;
    std::atomic<bool> FTerminated{false};
    // Pool thread only.
    std::chrono::steady_clock::time_point FRetryAt{};
    bool FRetryPending = false;
    std::chrono::steady_clock::time_point FLastStart{};
    bool FStarted = false;
    std::atomic<int> FHandOvers{0};
    std::atomic<int> FExecutorStarts{0};
    std::thread FThread;
};
