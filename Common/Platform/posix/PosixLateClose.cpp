// POSIX backend: closing read-only descriptors late, on a thread of the
// process's own, so that freeing the data of a file whose last name is
// gone does not hold up the replace that let it go.
#include "Common/Platform/Platform.h"
#include "Common/Platform/posix/PosixInternal.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace Platform::Posix {

namespace {

// Closing the last descriptor of a file whose last name is gone frees its
// data there and then: in a long run of links that is a large part of the
// time. Such read-only descriptors are closed on a thread of their own, at
// most a few behind (beyond that they are closed where they are let go).
// The closer lives as long as the process: files let go while static
// objects are destroyed still find it, and what is queued at the end is
// closed by the process's exit.
class TLateCloser {
public:
    static TLateCloser& Instance()
    {
        static TLateCloser* closer = new TLateCloser();
        return *closer;
    }

    void Close(int fd)
    {
        std::unique_lock<std::mutex> lock(FMutex);
        if (FQueue.size() >= FMaxPending) {
            lock.unlock();
            CloseQuietly(fd);
            return;
        }
        if (!FThread.joinable()) {
            try {
                FThread = std::thread([this] { Loop(); });
            } catch (const std::system_error&) {
                lock.unlock();
                CloseQuietly(fd);
                return;
            }
        }
        // The thread waits only when it has nothing left: wake it then.
        bool idle = FQueue.empty();
        FQueue.push_back(fd);
        if (idle) FWake.notify_one();
    }

private:
    // Queued descriptors count against the process's limit: a low limit
    // keeps fewer queued.
    const size_t FMaxPending = std::min<size_t>(64, OpenFileLimit() / 16);

    void Loop()
    {
        std::unique_lock<std::mutex> lock(FMutex);
        for (;;) {
            FWake.wait(lock, [this] { return !FQueue.empty(); });
            while (!FQueue.empty()) {
                int fd = FQueue.front();
                FQueue.pop_front();
                lock.unlock();
                ::close(fd);
                lock.lock();
            }
        }
    }

    std::mutex FMutex;
    std::condition_variable FWake;
    std::deque<int> FQueue;
    std::thread FThread;
};

}   // namespace

void CloseLate(int fd)
{
    TLateCloser::Instance().Close(fd);
}

}   // namespace Platform::Posix
