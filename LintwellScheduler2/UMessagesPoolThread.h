// The command pool: the scheduler's queue of command strings and the one
// thread that works it off. It hands each command, oldest first, to the
// command executor, starts the executor when none has announced itself,
// and turns the change watcher's linked-file paths into "NewFileChanges"
// commands at the head of the queue. It carries out no command itself.
// With a journal, every command it acknowledges is on the disk until the
// executor has taken it, and what a previous run left is queued again.
#pragma once

#include "Common/EventTools.h"
#include "Common/JournalTools.h"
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
    // that the In message names; `changes` and `journal` may be null. The
    // commands the journal holds open go first in the queue.
    TMessagesPoolThread(Platform::TWindowHandle window, IChangeSource* changes, TExecutorStarter starter = nullptr,
                        TCommandJournal* journal = nullptr);
    // Resets the alive event, collects once more, stops the thread. Waiting
    // commands stay in the journal for the next start (without a journal
    // they are discarded).
    ~TMessagesPoolThread();
    TMessagesPoolThread(const TMessagesPoolThread&) = delete;
    TMessagesPoolThread& operator=(const TMessagesPoolThread&) = delete;

    void Wake() { FWakeEvent.Set(); }
    // Appends a command (the window thread does this, then wakes the pool).
    // False, with a log line, when it cannot be taken: its hand-over would
    // be over the bus limit, or the journal cannot hold it.
    bool AddCommand(const std::string& command);
    // Whether the hand-over of a command fits in one bus message.
    static bool FitsHandOver(const std::string& command);
    // The "NewFileChanges" commands for a comma text of paths, as few as
    // the bus limit allows, in the order of the paths.
    static std::vector<std::string> NewFileChangesCommands(const std::string& paths);
    // Drops every waiting command, from the journal too (the user cancelled
    // them at exit); returns how many.
    int DiscardQueue();
    // Commands the executor refused again and again, put out of the queue.
    std::vector<std::string> SetAside() const;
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
    // Refused hand-overs in a row after which a command is set aside.
    static constexpr int RefusalsBeforeSetAside = 5;

private:
    struct TEntry {
        uint64_t Id;
        std::string Command;
        uint64_t JournalId = 0;
        int Refusals = 0;
    };
    // Queues a command at the head or the end, journaled first; false when
    // the journal cannot hold it.
    bool Enqueue(const std::string& command, bool atHead);
    void PutAside(uint64_t id, const std::string& why);
    void Execute();
    void Collect();
    void Dispatch();
    void HandOver(const TEntry& first, Platform::TWindowHandle executor);
    void StartExecutor();

    Platform::TWindowHandle FWindow;
    IChangeSource* FChanges;
    TExecutorStarter FStarter;
    TCommandJournal* FJournal;
    std::vector<std::string> FSetAside;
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
