// Helper process for the two-process tests of named objects: it creates a
// named mutex or event, reports through small files what it saw, and waits
// for a file to appear before it lets go. The environment (runtime folder)
// comes from the test that starts it.
//
//   mutex-hold NAME READY RELEASE   take the mutex, write READY, wait for RELEASE, release
//   mutex-take NAME DONE            take the mutex (waiting), write DONE, release
//   mutex-open NAME READY RELEASE   create only; READY holds "existed=0|1"; wait for RELEASE
//   event-hold NAME 0|1 READY RELEASE  create with that state; READY holds "existed=0|1"
//   event-set NAME                  create (initially reset) and set it
//   event-wait NAME MS              create (initially reset) and wait; exit 0 when set, 1 on time-out
//
// Exit codes: 0 done, 1 time-out, 2 bad use or failure; mutex-open,
// event-hold and event-set end with 10 when the object existed, else 11.
#include "Common/Platform/Platform.h"
#include "Common/SysUtils.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Written under a temporary name and renamed, so readers never see half.
void WriteReport(const std::string& path, const std::string& text)
{
    std::string temp = path + ".part";
    {
        std::ofstream f(temp, std::ios::trunc);
        f << text;
    }
    std::rename(temp.c_str(), path.c_str());
}

void WaitForFile(const std::string& path)
{
    // A forgotten helper ends by itself after a minute.
    for (int i = 0; i < 6000 && ::access(path.c_str(), F_OK) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

int ExistedCode(bool existed)
{
    return existed ? 10 : 11;
}

std::string ExistedText(bool existed)
{
    return existed ? "existed=1" : "existed=0";
}

int Run(const std::vector<std::string>& a)
{
    const std::string cmd = a.size() > 1 ? a[1] : "";
    if (cmd == "mutex-hold" && a.size() == 5) {
        Platform::TNamedMutex m(a[2]);
        m.Acquire();
        WriteReport(a[3], ExistedText(m.ExistedAlready()));
        WaitForFile(a[4]);
        m.Release();
        return 0;
    }
    if (cmd == "mutex-take" && a.size() == 4) {
        Platform::TNamedMutex m(a[2]);
        // Tests that check that this process waits first wait for this.
        WriteReport(a[3] + ".waiting", "about to wait");
        m.Acquire();
        WriteReport(a[3], "taken");
        m.Release();
        return 0;
    }
    if (cmd == "mutex-open" && a.size() == 5) {
        Platform::TNamedMutex m(a[2]);
        WriteReport(a[3], ExistedText(m.ExistedAlready()));
        WaitForFile(a[4]);
        return ExistedCode(m.ExistedAlready());
    }
    if (cmd == "event-hold" && a.size() == 6) {
        Platform::TNamedEvent e(a[2], a[3] == "1");
        WriteReport(a[4], ExistedText(e.ExistedAlready()));
        WaitForFile(a[5]);
        return ExistedCode(e.ExistedAlready());
    }
    if (cmd == "event-set" && a.size() == 3) {
        Platform::TNamedEvent e(a[2], false);
        e.Set();
        return ExistedCode(e.ExistedAlready());
    }
    if (cmd == "event-wait" && (a.size() == 4 || a.size() == 5)) {
        Platform::TNamedEvent e(a[2], false);
        if (a.size() == 5) WriteReport(a[4], "about to wait");
        return e.WaitFor(static_cast<int>(StrToInt(a[3]))) ? 0 : 1;
    }
    std::fprintf(stderr, "lw_objhelper: unknown command or wrong arguments\n");
    return 2;
}

}   // namespace

int main(int argc, char** argv)
{
    try {
        return Run(std::vector<std::string>(argv, argv + argc));
    } catch (const Exception& e) {
        std::fprintf(stderr, "lw_objhelper: %s\n", e.Message().c_str());
        return 2;
    }
}
