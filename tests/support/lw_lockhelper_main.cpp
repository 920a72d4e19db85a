// lw_lockhelper: a second process for the two-process tests of named
// objects and drive locks. It takes or sets an object, then announces it by
// printing a line and creating the ready file (written under a temporary
// name and renamed, so a test that sees the file sees it whole).
//
//   lw_lockhelper hold-mutex NAME SECONDS READY   take, announce, hold, release
//   lw_lockhelper take-mutex NAME READY           wait for it, announce, release
//   lw_lockhelper lock-drive LETTER SECONDS READY TDriveLock::Lock, announce, hold
//   lw_lockhelper set-event NAME SECONDS READY    create, set, announce, keep open
//   lw_lockhelper is-set NAME                     exit 0 when set, 3 when not
#include "Common/Platform/Platform.h"
#include "VXCommon/VXDriveLocks.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

void Announce(const std::string& readyFile, const std::string& text)
{
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
    std::string temp = readyFile + ".part";
    if (FILE* f = std::fopen(temp.c_str(), "w")) {
        std::fputs(text.c_str(), f);
        std::fclose(f);
        ::rename(temp.c_str(), readyFile.c_str());
    }
}

void SleepSeconds(const std::string& seconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<long>(std::atof(seconds.c_str()) * 1000)));
}

int Usage()
{
    std::fprintf(stderr, "usage: lw_lockhelper hold-mutex|take-mutex|lock-drive|set-event|is-set ...\n");
    return 2;
}

}   // namespace

int main(int argc, char** argv)
{
    if (argc < 3) return Usage();
    std::string command = argv[1];
    try {
        if (command == "hold-mutex" && argc == 5) {
            Platform::TNamedMutex mutex(argv[2]);
            mutex.Acquire();
            Announce(argv[4], "taken");
            SleepSeconds(argv[3]);
            mutex.Release();
            return 0;
        }
        if (command == "take-mutex" && argc == 4) {
            Platform::TNamedMutex mutex(argv[2]);
            // Tests that check that this process waits first wait for this.
            Announce(std::string(argv[3]) + ".waiting", "about to wait");
            mutex.Acquire();
            Announce(argv[3], "taken");
            mutex.Release();
            return 0;
        }
        if (command == "lock-drive" && argc == 5) {
            TDriveLock lock(argv[2][0], false);
            lock.Lock();
            Announce(argv[4], "locked");
            SleepSeconds(argv[3]);
            lock.Unlock();
            return 0;
        }
        if (command == "set-event" && argc == 5) {
            Platform::TNamedEvent event(argv[2], false);
            event.Set();
            Announce(argv[4], "set");
            SleepSeconds(argv[3]);
            return 0;
        }
        if (command == "is-set" && argc == 3) {
            bool set = Platform::TNamedEvent::IsNamedSet(argv[2]);
            std::printf("%s\n", set ? "set" : "not set");
            return set ? 0 : 3;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "lw_lockhelper: %s\n", e.what());
        return 1;
    }
    return Usage();
}
