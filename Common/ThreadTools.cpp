// The work thread.
#include "Common/ThreadTools.h"

#include "Common/Platform/Process.h"

// FThread is declared after every other member, so FName, FLock, FWake, FTasks and FStopping are
// all built before Loop starts on the new thread; declaring FThread earlier would let Loop read
// members not yet constructed.
TWorkThread::TWorkThread(std::string name) : FName(std::move(name)), FThread([this] { Loop(); })
{
}

TWorkThread::~TWorkThread()
{
    {
        std::lock_guard lock(FLock);
        // FStopping is set under FLock so that Loop cannot check its wait predicate between the
        // set and the notify and then sleep through the wake-up.
        FStopping = true;
    }
    FWake.notify_all();
    if (FThread.joinable()) FThread.join();
}

std::shared_future<void> TWorkThread::Post(std::function<void()> task)
{
    std::packaged_task<void()> packaged(std::move(task));
    std::shared_future<void> done = packaged.get_future().share();
    {
        std::lock_guard lock(FLock);
        FTasks.push_back(std::move(packaged));
    }
    FWake.notify_one();
    return done;
}

void TWorkThread::Run(const std::function<void()>& task)
{
    // Posting from the thread itself and waiting on the future would block forever, because the
    // only thread that could run the task is the one waiting.
    if (IsCurrent()) {
        task();
        return;
    }
    Post(task).get();
}

void TWorkThread::Loop()
{
    Platform::SetCurrentThreadName(FName);
    for (;;) {
        std::packaged_task<void()> task;
        {
            std::unique_lock lock(FLock);
            FWake.wait(lock, [this] { return FStopping || !FTasks.empty(); });
            // After a stop the loop still takes tasks until the queue is empty, so the
            // destructor's join waits for everything posted before it.
            if (FTasks.empty()) return;   // stopping, and everything posted has run
            task = std::move(FTasks.front());
            FTasks.pop_front();
        }
        // The task runs outside the lock, so Post can queue more while it runs; an exception it
        // throws is kept by the packaged_task in its future instead of ending the loop.
        task();
    }
}
