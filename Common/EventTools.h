// An event inside one process: auto-reset (one waiter wakes and the event
// clears) or manual-reset, with a bounded wait. Threads that wait for work
// or for a stop signal use it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

class TLocalEvent {
public:
    explicit TLocalEvent(bool manualReset = false, bool initialState = false)
        : FManualReset(manualReset), FState(initialState)
    {
    }
    void Set()
    {
        std::lock_guard<std::mutex> guard(FLock);
        FState = true;
        FChanged.notify_all();
    }
    void Reset()
    {
        std::lock_guard<std::mutex> guard(FLock);
        FState = false;
    }
    bool IsSet() const
    {
        std::lock_guard<std::mutex> guard(FLock);
        return FState;
    }
    // True when signalled within timeoutMs (-1 without limit).
    bool WaitFor(int timeoutMs)
    {
        std::unique_lock<std::mutex> lock(FLock);
        if (timeoutMs < 0) FChanged.wait(lock, [&] { return FState; });
        else if (!FChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return FState; })) return false;
        if (!FManualReset) FState = false;
        return true;
    }

private:
    mutable std::mutex FLock;
    std::condition_variable FChanged;
    bool FManualReset;
    bool FState;
};
