// The fixture of the tests that run the scheduler programs as separate
// processes: isolated drives with C: watched, the real executor (lintwell-cli)
// registered, its status lines in a log file of the test's own.
#pragma once

#include "Common/InteropTools.h"
#include "Common/RegistryTools.h"
#include "VXCommon/SettingsU.h"
#include "tests/support/TestSupport.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <functional>
#include <sys/wait.h>

using namespace TestSupport;

class TSchedulerProcessTest : public TTempDrivesTest {
protected:
    void SetUp() override
    {
        TTempDrivesTest::SetUp();
        TVXSettings settings;
        settings.Load();
        settings.ClearDirs();
        settings.SetDir(true, std::string("C:\\") + SettingsDirName + "\\");
        settings.Save();
        MakeDir(std::string("C:\\") + SettingsDirName);
        ExecLog = Root + "/exec.log";
        ::setenv("LINTWELL_EXECUTOR_LOG", ExecLog.c_str(), 1);
        WriteRegistryDefault(ExecPathAutoKey, BuiltProgram("lintwell-cli"));
    }
    void TearDown() override
    {
        if (Scheduler > 0) KillProgram(Scheduler);
        // Executors run detached: each named its process in the log.
        for (const std::string& line : Lines(ExecLog)) {
            int pid = 0;
            if (std::sscanf(line.c_str(), "executor %d window", &pid) == 1 && pid > 0) ::kill(pid, SIGKILL);
        }
        WriteNative(Root + "/fake/stop", "");
        ::unsetenv("LINTWELL_EXECUTOR_LOG");
        TTempDrivesTest::TearDown();
    }
    static std::vector<std::string> Lines(const std::string& path)
    {
        std::vector<std::string> lines;
        std::string text = ReadNative(path);
        for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
            lines.push_back(text.substr(at, end - at));
        return lines;
    }
    bool LogHas(const std::string& line) const
    {
        auto lines = Lines(ExecLog);
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    void StartScheduler(int outFd = -1, int errFd = -1)
    {
        Scheduler = StartProgram(BuiltProgram("lintwell-scheduler"), {"--no-tray"}, outFd, errFd);
        ASSERT_TRUE(WaitUntil([] { return Platform::TNamedEvent::IsNamedSet(AliveEventName); }));
    }
    TProcessResult Send(const std::vector<std::string>& args)
    {
        return RunProgram(BuiltProgram("lintwell-send"), args);
    }
    // Kicks the scheduler (as the main program's start does) until the
    // condition holds; the pool otherwise looks at the watchers only after
    // about 70 quiet seconds.
    bool KickUntil(const std::function<bool()>& condition)
    {
        for (int i = 0; i < 100; ++i) {
            Send({"kick"});
            if (WaitUntil(condition, 300)) return true;
        }
        return false;
    }

    std::string ExecLog;
    int Scheduler = 0;
};
