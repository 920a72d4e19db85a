// A thread that runs the works of one owner one after another, for the
// owner's whole life. A wizard page that holds drive locks across several
// long steps gives each of them to its own work thread: a drive lock is
// owned by the thread that took it, so taking, using and releasing it all
// happen on that one thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>

class TWorkThread {
public:
    // name: the thread's name for debuggers.
    explicit TWorkThread(std::string name);
    // Runs what was posted, then ends the thread.
    ~TWorkThread();
    TWorkThread(const TWorkThread&) = delete;
    TWorkThread& operator=(const TWorkThread&) = delete;

    // Queues a task; the future ends when it has run and carries the error
    // that escaped it.
    std::shared_future<void> Post(std::function<void()> task);
    // Runs a task on the thread and waits for it; its error is raised here.
    // Called on the thread itself, it runs the task at once.
    void Run(const std::function<void()>& task);
    bool IsCurrent() const { return std::this_thread::get_id() == FThread.get_id(); }

private:
    void Loop();

    std::string FName;
    std::mutex FLock;
    std::condition_variable FWake;
    std::deque<std::packaged_task<void()>> FTasks;
    bool FStopping = false;
    std::thread FThread;
};
