// The whole chain as separate programs: lintwell-scheduler (headless), the
// executor it starts (lintwell-cli, or a fake one that hangs in the
// hand-over) and lintwell-send. A client's command reaches the executor; a
// second scheduler wakes the first and ends; a killed executor leaves its
// command first in the queue for the next one; a new link under a watched
// drive ends up in the drive's record, also when the system dropped the
// changes; clients that connect and stay silent delay no other, a closed
// output does not end the scheduler nor reach the executor's journal, the verbs of lintwell-send quote the
// paths themselves; SIGTERM ends either scheduler program cleanly.
#include "Common/InteropTools.h"
#include "Common/JournalTools.h"
#include "Common/RegistryTools.h"
#include "LintwellScheduler2/LTWSchedulerCore.h"
#include "VXCommon/SettingsU.h"
#include "tests/LintwellScheduler2/SchedulerProcessFixture.h"
#include "tests/support/TestSupport.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <atomic>
#include <mutex>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace TestSupport;

TEST_F(TSchedulerProcessTest, ClientCommandReachesTheExecutor)
{
    EXPECT_EQ(Send({"message", "x"}).ExitCode, 1);   // no scheduler yet
    EXPECT_EQ(Send({"bogus"}).ExitCode, 2);
    StartScheduler();
    auto r = Send({"command", "Command=GetInfo,Source=C:\\a.txt"});
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(r.Out, "result 1\n");
    ASSERT_TRUE(WaitUntil([&] { return LogHas("info: C:\\a.txt has 0 link(s)"); }, 30000)) << ReadNative(ExecLog);
    EXPECT_TRUE(LogHas("taken: Get info for C:\\a.txt"));
    EXPECT_EQ(Send({"warning", "careful"}).ExitCode, 0);
    EXPECT_EQ(Send({"find"}).ExitCode, 0);
}

TEST_F(TSchedulerProcessTest, SecondSchedulerWakesTheFirstAndEnds)
{
    StartScheduler();
    auto second = RunProgram(BuiltProgram("lintwell-scheduler"), {"--no-tray"});
    EXPECT_EQ(second.ExitCode, 0) << second.Err;
    EXPECT_NE(second.Out.find("another scheduler of this user runs"), std::string::npos) << second.Out;
    EXPECT_EQ(Send({"find"}).ExitCode, 0);
    EXPECT_EQ(::waitpid(Scheduler, nullptr, WNOHANG), 0);   // the first one still runs
}

TEST_F(TSchedulerProcessTest, KilledExecutorLeavesItsCommandFirstForTheNextOne)
{
    std::string dir = Root + "/fake";
    fs::create_directories(dir);
    WriteNative(dir + "/mode", "hang\n");
    std::string script = Root + "/fake-executor.sh";
    WriteNative(script, "#!/bin/sh\nexec " + BuiltProgram("lw_bushelper") + " fake-executor " + dir + " \"$@\"\n");
    ::chmod(script.c_str(), 0755);
    WriteRegistryDefault(ExecPathAutoKey, script);

    TLTWSchedulerCore core({}, nullptr);
    ASSERT_TRUE(core.Start(nullptr, false));
    const std::string command = "Command=GetInfo,Source=C:\\k";
    EXPECT_EQ(Send({"command", command}).ExitCode, 0);
    std::string first;
    ASSERT_TRUE(WaitUntil([&] { return !(first = ReadNative(dir + "/handovers")).empty(); }, 30000));
    int pid = std::atoi(first.c_str());
    ASSERT_GT(pid, 0);
    EXPECT_EQ(first, std::to_string(pid) + " Get info for C:\\k|" + command + "\n");
    WriteNative(dir + "/mode", "take\n");
    ::kill(pid, SIGKILL);
    EXPECT_EQ(core.Pool()->Queue(), std::vector<std::string>{command});
    ASSERT_TRUE(WaitUntil([&] { return Lines(dir + "/handovers").size() == 2; }, 60000));
    std::string second = Lines(dir + "/handovers")[1];
    EXPECT_NE(std::atoi(second.c_str()), pid);
    EXPECT_EQ(second.substr(second.find(' ') + 1), "Get info for C:\\k|" + command);
    EXPECT_TRUE(WaitUntil([&] { return core.Pool()->QueueCount() == 0; }));
}

TEST_F(TSchedulerProcessTest, NewLinksUnderAWatchedDriveReachTheRecord)
{
    Write("C:\\data\\a.txt", "a");
    Write("D:\\outside\\pair\\one.bin", "1");
    HardLink("D:\\outside\\pair\\one.bin", "D:\\outside\\pair\\two.bin");
    Write("D:\\outside\\dl\\README", "r");
    HardLink("D:\\outside\\dl\\README", "D:\\keep\\README");
    Write("D:\\Makefile", "m");
    HardLink("D:\\Makefile", "D:\\keep\\Makefile");
    StartScheduler();

    HardLink("C:\\data\\a.txt", "C:\\data\\b.txt");
    ASSERT_TRUE(KickUntil([&] { return LogHas("recorded: C:\\data\\b.txt"); })) << ReadNative(ExecLog);
    // A name is bytes: one that is not UTF-8 is recorded as it is.
    HardLink("C:\\data\\a.txt", "C:\\data\\caf\xE9.txt");
    ASSERT_TRUE(KickUntil([&] { return LogHas("recorded: C:\\data\\caf\xE9.txt"); })) << ReadNative(ExecLog);

    fs::rename(Native("D:\\outside\\pair"), Native("C:\\data\\pair"));
    fs::rename(Native("D:\\outside\\dl"), Native("C:\\data\\dl"));
    fs::rename(Native("D:\\Makefile"), Native("C:\\Makefile"));
    const char* moved[] = {"C:\\data\\pair\\one.bin", "C:\\data\\pair\\two.bin", "C:\\data\\dl\\README",
                           "C:\\Makefile"};
    ASSERT_TRUE(KickUntil([&] {
        for (const char* p : moved)
            if (!LogHas(std::string("recorded: ") + p)) return false;
        return true;
    })) << ReadNative(ExecLog);

    auto list = RunProgram(BuiltProgram("lintwell-cli"), {"list", "C:", "--json"});
    ASSERT_EQ(list.ExitCode, 0) << list.Err;
    for (std::string p : {"C:\\data\\b.txt", "C:\\data\\pair\\one.bin", "C:\\data\\pair\\two.bin",
                          "C:\\data\\dl\\README", "C:\\Makefile"})
        EXPECT_NE(list.Out.find("\"path\":\"" + StringReplaceAll(p, "\\", "\\\\") + "\""), std::string::npos)
            << p << "\n"
            << list.Out;
}

TEST_F(TSchedulerProcessTest, ExecutorMakesAndDropsLinksThroughTheKernel)
{
    Write("C:\\m\\a.txt", "same");
    Write("C:\\m\\b.txt", "same");
    TLTWSchedulerCore core({}, nullptr);
    ASSERT_TRUE(core.Start(nullptr, false));
    ASSERT_EQ(Send({"command", "Command=MakeHardLinks,Source=C:\\m\\b.txt,Target=C:\\m\\a.txt"}).ExitCode, 0);
    ASSERT_TRUE(WaitUntil([&] { return LogHas("linked: C:\\m\\b.txt"); }, 30000)) << ReadNative(ExecLog);
    EXPECT_EQ(Inode("C:\\m\\a.txt"), Inode("C:\\m\\b.txt"));
    const std::string record =
        std::string("C:\\") + SettingsDirName + "\\HardLinksSettings_E6BFB8D1-3B0A-442B-8DE3-F68C0A8521C9.settings";
    EXPECT_NE(Read(record).find("C:\\m\\a.txt"), std::string::npos);
    ASSERT_EQ(Send({"command", "Command=DropHardLinks,Source=C:\\m\\b.txt"}).ExitCode, 0);
    ASSERT_TRUE(WaitUntil([&] { return LogHas("unlinked: C:\\m\\b.txt"); }, 30000)) << ReadNative(ExecLog);
    EXPECT_NE(Inode("C:\\m\\a.txt"), Inode("C:\\m\\b.txt"));
    EXPECT_EQ(Read("C:\\m\\b.txt"), "same");
    // The partner left alone leaves the record with the detached path.
    EXPECT_EQ(Read(record).find("C:\\m\\a.txt"), std::string::npos);
    EXPECT_EQ(Read(record).find("C:\\m\\b.txt"), std::string::npos);
    EXPECT_EQ(core.Pool()->HandOverCount(), 2);
}

// Started with its output closed (">&-"), the executor's journal
// must not take their number and get the status lines: a journal with a
// line in it is read only up to that line, and what follows is lost.
TEST_F(TSchedulerProcessTest, ExecutorWithClosedOutputKeepsItsJournalSound)
{
    Write("C:\\x.txt", "x");
    int pid = StartProgram(BuiltProgram("lintwell-cli"), {"executor"}, ClosedStream);
    ASSERT_TRUE(WaitUntil(
        [&] {
            for (const std::string& line : Lines(ExecLog))
                if (line.find(Format("executor %d window", pid)) == 0) return true;
            return false;
        },
        10000))
        << ReadNative(ExecLog);
    const std::string journal = JournalFolderNative() + "/executor.journal";
    EXPECT_EQ(ReadNative(journal), JournalSignature());
    TLTWSchedulerCore core({}, nullptr);
    ASSERT_TRUE(core.Start([] {}, false));
    ASSERT_EQ(Send({"info", "C:\\x.txt"}).ExitCode, 0);
    EXPECT_TRUE(WaitUntil([&] { return LogHas("info: C:\\x.txt has 1 link(s)"); }, 30000)) << ReadNative(ExecLog);
    EXPECT_FALSE(ReadCommandJournal(ReadNative(journal)).Damaged);
}

TEST_F(TSchedulerProcessTest, ExecutorAnnouncesItselfAndLeavesWhenInactive)
{
    std::mutex lock;
    std::vector<std::pair<uint64_t, uint64_t>> started;
    uint32_t startedNumber = Platform::RegisterWindowMessage(StartedMessageName);
    Platform::TMessageEndpoint watcher([&](const Platform::TBusMessage& m) -> int64_t {
        if (m.Msg == startedNumber) {
            std::lock_guard<std::mutex> g(lock);
            started.emplace_back(m.WParam, m.LParam);
        }
        return 0;
    });
    // The launch line alone makes lintwell-cli the executor.
    auto r = RunProgram(BuiltProgram("lintwell-cli"),
                        {"visible=false", "CloseWhenInactive=true", "InactivityPeriodSecs=1", "automatic=true"});
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> g(lock);
        return started.size() == 2;
    }));
    std::lock_guard<std::mutex> g(lock);
    EXPECT_EQ(started[0].first, StartedExecutor);
    EXPECT_EQ(started[1].first, StartedQuit);
    EXPECT_EQ(started[0].second, started[1].second);
    EXPECT_NE(started[0].second, 0u);
}

// SIGTERM ends either program as cleanly as its own way out: exit code 0, its
// message endpoint gone from the runtime folder, and the per-user mutex free
// for the next scheduler.
class TSchedulerSignalTest : public TSchedulerProcessTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(TSchedulerSignalTest, TerminationSignalEndsCleanly)
{
    std::string program = BuiltProgram(GetParam());
    if (!NativeExists(program)) GTEST_SKIP() << GetParam() << " is not built here (built without the windows)";
    std::string endpoints = Root + "/run/lintwell";
    auto endpointsOf = [&](int pid) {
        int n = 0;
        std::error_code ec;
        for (auto& e : fs::directory_iterator(endpoints, ec)) {
            std::string name = e.path().filename().string();
            if (name.size() == 4 + 16 + 5 && name.compare(0, 4, "wnd-") == 0 &&
                (std::stoull(name.substr(4, 16), nullptr, 16) >> 20) == static_cast<unsigned long long>(pid))
                ++n;
        }
        return n;
    };
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // A test run started in the background of a shell ignores SIGINT, and
    // so would the programs it starts (an ignored signal stays ignored).
    auto oldInt = std::signal(SIGINT, SIG_DFL);
    auto oldTerm = std::signal(SIGTERM, SIG_DFL);
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        bool headless = std::string(GetParam()) == "lintwell-scheduler";
        int pid = StartProgram(program, headless ? std::vector<std::string>{"--no-tray"} : std::vector<std::string>{});
        ASSERT_TRUE(WaitUntil([&] { return endpointsOf(pid) > 0 && Send({"find"}).ExitCode == 0; }));
        if (!headless) {
            // The windowed program does not block them: what it starts
            // (a browser for the help) inherits no blocked signals. A thread
            // start blocks them for a moment, so the mask is read until it
            // shows them open.
            unsigned long long blocked = 0;
            EXPECT_TRUE(WaitUntil(
                [&] {
                    std::string status = ReadNative("/proc/" + std::to_string(pid) + "/status");
                    size_t at = status.find("SigBlk:");
                    if (at == std::string::npos) return false;
                    blocked = std::stoull(status.substr(at + 7), nullptr, 16) &
                              ((1ull << (SIGTERM - 1)) | (1ull << (SIGINT - 1)) | (1ull << (SIGHUP - 1)));
                    return blocked == 0;
                },
                5000))
                << std::hex << blocked;
        }
        ::kill(pid, sig);
        EXPECT_EQ(WaitProgram(pid), 0);
        EXPECT_EQ(endpointsOf(pid), 0);
    }
    std::signal(SIGINT, oldInt);
    std::signal(SIGTERM, oldTerm);
    // The mutex is free: the next one runs as the first.
    StartScheduler();
    ASSERT_TRUE(WaitUntil([&] { return Send({"find"}).ExitCode == 0; }));
    EXPECT_EQ(::waitpid(Scheduler, nullptr, WNOHANG), 0);
    ::unsetenv("QT_QPA_PLATFORM");
}

INSTANTIATE_TEST_SUITE_P(Programs, TSchedulerSignalTest, ::testing::Values("lintwell-scheduler", "LintwellScheduler"),
                         [](const auto& info) {
                             return std::string(info.param).find('-') != std::string::npos ? std::string("Headless")
                                                                                           : std::string("WithWindows");
                         });

TEST_F(TSchedulerProcessTest, ExecutorReportsOnlyWhatItDidAndRefusesPathsOutsideTheDrives)
{
    Write("C:\\u\\single.txt", "1");
    TLTWSchedulerCore core({}, nullptr);
    ASSERT_TRUE(core.Start(nullptr, false));
    const std::string outside = "C:\\..\\..\\outside";
    TCommandString drop{
        cmdDropHardLinks, {"C:\\u\\missing.txt", "C:\\u\\single.txt", outside, "Q:\\nodrive.txt"}, "", "", ""};
    ASSERT_EQ(Send({"command", BuildCommandString(drop)}).ExitCode, 0);
    ASSERT_TRUE(WaitUntil([&] { return LogHas("refused (no such drive): Q:\\nodrive.txt"); }, 30000))
        << ReadNative(ExecLog);
    ASSERT_TRUE(WaitUntil([&] { return LogHas("nothing to unlink: C:\\u\\single.txt"); }, 30000))
        << ReadNative(ExecLog);
    for (const std::string& line :
         {std::string("not found: C:\\u\\missing.txt"), "refused (outside the drives): " + outside})
        EXPECT_TRUE(LogHas(line)) << line << "\n" << ReadNative(ExecLog);
    EXPECT_EQ(ReadNative(ExecLog).find("unlinked:"), std::string::npos) << ReadNative(ExecLog);
    EXPECT_EQ(Read("C:\\u\\single.txt"), "1");
}

// A reported path that leads out of the drive through a symbolic link
// names a file elsewhere: it is refused with a line, not recorded.
TEST_F(TSchedulerProcessTest, ExecutorRecordsNoPathThatLeadsOutThroughALink)
{
    Write("C:\\real\\a.txt", "a");
    HardLink("C:\\real\\a.txt", "C:\\real\\b.txt");
    Write("D:\\elsewhere\\o.txt", "o");
    HardLink("D:\\elsewhere\\o.txt", "D:\\elsewhere\\p.txt");
    fs::create_directory_symlink(Native("D:\\elsewhere"), Native("C:\\to-d"));
    fs::create_symlink(Native("D:\\elsewhere\\o.txt"), Native("C:\\real\\final-link.txt"));
    TLTWSchedulerCore core({}, nullptr);
    ASSERT_TRUE(core.Start(nullptr, false));
    const std::vector<std::string> outside = {"C:\\to-d\\o.txt", "C:\\real\\final-link.txt"};
    TCommandString c{cmdNewFileChanges, {}, CommaTextOf({outside[0], "C:\\real\\b.txt", outside[1]}), "", ""};
    ASSERT_EQ(Send({"command", BuildCommandString(c)}).ExitCode, 0);
    ASSERT_TRUE(WaitUntil([&] { return LogHas("recorded: C:\\real\\b.txt"); }, 30000)) << ReadNative(ExecLog);
    for (const std::string& p : outside) {
        EXPECT_TRUE(LogHas("refused (through a symbolic link or onto another volume): " + p)) << ReadNative(ExecLog);
        EXPECT_FALSE(LogHas("recorded: " + p));
    }
    auto list = RunProgram(BuiltProgram("lintwell-cli"), {"list", "C:", "--json"});
    EXPECT_EQ(list.Out.find("to-d"), std::string::npos) << list.Out;
    EXPECT_EQ(list.Out.find("final-link"), std::string::npos) << list.Out;
}

// Commands handed over while the executor is about to end its idle wait
// are either refused (answer 0) or carried out; none is taken and dropped.
TEST_F(TSchedulerProcessTest, ExecutorTakesNothingItWillNotCarryOutWhenItEnds)
{
    std::atomic<Platform::TWindowHandle> executor{0};
    uint32_t startedNumber = Platform::RegisterWindowMessage(StartedMessageName);
    uint32_t inNumber = Platform::RegisterWindowMessage(InMessageName);
    Platform::TMessageEndpoint watcher([&](const Platform::TBusMessage& m) -> int64_t {
        if (m.Msg == startedNumber && m.WParam == StartedExecutor) executor = m.LParam;
        return 0;
    });
    int pid =
        StartProgram(BuiltProgram("lintwell-cli"), {"executor", "CloseWhenInactive=true", "InactivityPeriodSecs=1"});
    ASSERT_TRUE(WaitUntil([&] { return executor.load() != 0; }));
    // Offered at intervals around the idle time until the executor is gone.
    std::vector<int> taken;
    for (int i = 0; i < 40 && ::waitpid(pid, nullptr, WNOHANG) == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(900 + 25 * (i % 9)));
        Platform::TBusMessage in;
        in.Msg = inNumber;
        in.WParam = StartedKick;
        int64_t answer = 0;
        if (!Platform::SendBusMessage(executor, in, 2000, answer) || answer == 0) continue;
        Platform::TBusMessage copy;
        copy.Msg = Platform::WM_COPYDATA_MSG;
        copy.HasCopyData = true;
        copy.DwData = inNumber;
        copy.Data = HandOverPayload(Format("Command=GetInfo,Source=C:\\q%d", i));
        int64_t result = 0;
        if (Platform::SendBusMessage(static_cast<Platform::TWindowHandle>(answer), copy, 5000, result) && result != 0)
            taken.push_back(i);
    }
    EXPECT_EQ(WaitProgram(pid), 0);
    EXPECT_FALSE(taken.empty());
    for (int i : taken)
        EXPECT_TRUE(LogHas(Format("info: C:\\q%d has 0 link(s)", i))) << i << "\n" << ReadNative(ExecLog);
}

// Connections to the scheduler's endpoint that send nothing.
class TSilentClients {
public:
    TSilentClients(Platform::TWindowHandle window, int count)
    {
        std::string path = Platform::RuntimeDir() + "/wnd-" + IntToHex(window, 16) + ".sock";
        for (int i = 0; i < count; ++i) {
            int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            struct sockaddr_un address = {};
            address.sun_family = AF_UNIX;
            std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
            if (::connect(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) == 0) Fds.push_back(fd);
            else ::close(fd);
        }
    }
    ~TSilentClients()
    {
        for (int fd : Fds) ::close(fd);
    }
    std::vector<int> Fds;
};

TEST_F(TSchedulerProcessTest, SilentClientsDelayNoOtherSender)
{
    StartScheduler();
    auto found = Send({"find"});
    ASSERT_EQ(found.ExitCode, 0) << found.Err;
    unsigned long long window = 0;
    ASSERT_EQ(std::sscanf(found.Out.c_str(), "scheduler window %llu", &window), 1);
    TSilentClients silent(window, 10);
    ASSERT_EQ(silent.Fds.size(), 10u);
    // Each silent client may hold its connection for two seconds; the send
    // below gives up after one, so it succeeds only when nobody waits on them.
    for (int i = 0; i < 3; ++i) {
        auto r = Send({"--timeout", "1000", "warning", "still there " + std::to_string(i)});
        EXPECT_EQ(r.ExitCode, 0) << r.Err;
        EXPECT_EQ(r.Out, "result 1\n");
    }
    auto kick = Send({"kick"});
    EXPECT_EQ(kick.ExitCode, 0) << kick.Err;
}

// The output of "lintwell-scheduler --no-tray | head -1" once head has
// ended, and of a reader that stopped reading and left its pipe full.
class TSchedulerOutputTest : public TSchedulerProcessTest, public ::testing::WithParamInterface<bool> {};

TEST_P(TSchedulerOutputTest, OutputNobodyReadsDoesNotStopTheScheduler)
{
    bool readerGone = GetParam();
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    ::fcntl(out[1], F_SETPIPE_SZ, 4096);   // fills after a few lines
    StartScheduler(out[1], out[1]);
    ::close(out[1]);
    if (readerGone) ::close(out[0]);
    const std::string text(500, 'x');
    for (int i = 0; i < 20; ++i) {
        auto r = Send({"--timeout", "2000", i % 2 ? "message" : "warning", text});
        EXPECT_EQ(r.ExitCode, 0) << i << ": " << r.Err;
    }
    auto r = Send({"command", "Command=GetInfo,Source=C:\\a.txt"});
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    ASSERT_TRUE(WaitUntil([&] { return LogHas("info: C:\\a.txt has 0 link(s)"); }, 30000)) << ReadNative(ExecLog);
    EXPECT_EQ(::waitpid(Scheduler, nullptr, WNOHANG), 0);
    EXPECT_EQ(Send({"find"}).ExitCode, 0);
    // The executor's own output went to its log file, not to the scheduler's.
    EXPECT_NE(ReadNative(Platform::RuntimeDir() + "/executor.log").find("info: C:\\a.txt has 0 link(s)"),
              std::string::npos);
    if (!readerGone) ::close(out[0]);
}

INSTANTIATE_TEST_SUITE_P(Readers, TSchedulerOutputTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? std::string("Closed") : std::string("Full"); });

TEST_F(TSchedulerProcessTest, DroppedChangesAreFoundAgain)
{
    std::string limit;
    Platform::ReadWholeFileNative("/proc/sys/fs/inotify/max_queued_events", limit);
    int links = static_cast<int>(StrToIntDef(Trim(limit), 16384)) + 500;
    if (links > 100000) GTEST_SKIP() << "fs.inotify.max_queued_events is too high to overflow here";
    Write("C:\\burst\\source.bin", "s");
    Write("C:\\plain.txt", "p");
    int err = ::open((Root + "/scheduler.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(err, 0);
    StartScheduler(-1, err);
    ::close(err);
    // The watch's queue can hold only so many changes while nobody reads it.
    ASSERT_EQ(::kill(Scheduler, SIGSTOP), 0);
    std::string dir = Native("C:\\burst");
    for (int i = 0; i < links; ++i)
        ASSERT_EQ(::link((dir + "/source.bin").c_str(), (dir + "/l" + std::to_string(i)).c_str()), 0);
    ASSERT_EQ(::kill(Scheduler, SIGCONT), 0);
    auto recorded = [&] {
        int n = 0;
        for (const std::string& line : Lines(ExecLog))
            if (line.compare(0, 10, "recorded: ") == 0) ++n;
        return n;
    };
    bool complete = false;
    for (int i = 0; i < 600 && !complete; ++i) {
        Send({"kick"});
        complete = WaitUntil([&] { return recorded() >= links + 1; }, 500);
    }
    EXPECT_TRUE(complete) << recorded() << " of " << links + 1;
    EXPECT_NE(ReadNative(Root + "/scheduler.err")
                  .find("lintwell-scheduler: Changes on drive C: were lost (the system's queue of changes "
                        "overflowed); the drive is searched again for linked files"),
              std::string::npos)
        << ReadNative(Root + "/scheduler.err");
    EXPECT_TRUE(LogHas("recorded: C:\\burst\\source.bin"));
    EXPECT_TRUE(LogHas("recorded: C:\\burst\\l" + std::to_string(links - 1)));
    EXPECT_EQ(recorded(), links + 1);   // each once
}

TEST_F(TSchedulerProcessTest, SendVerbsQuoteThePathsThemselves)
{
    TLTWSchedulerCore core({}, nullptr);
    // No executor: the commands stay in the queue to be looked at.
    ASSERT_TRUE(core.Start([] {}, false));
    struct TCase {
        std::vector<std::string> Args;
        std::string Command;
        std::vector<std::string> Source;
        std::string Target;
    };
    const TCase cases[] = {
        {{"info", "C:\\a file.txt"}, "GetInfo", {"C:\\a file.txt"}, ""},
        {{"info", "C:\\x,y.txt", "C:\\q\"uote d.txt", "C:\\plain.txt"},
         "GetInfo",
         {"C:\\x,y.txt", "C:\\q\"uote d.txt", "C:\\plain.txt"},
         ""},
        {{"drop", "C:\\dir with blanks\\b.txt"}, "DropHardLinks", {"C:\\dir with blanks\\b.txt"}, ""},
        {{"link", "C:\\new copy.txt", "C:\\the, original.txt"},
         "MakeHardLinks",
         {"C:\\new copy.txt"},
         "C:\\the, original.txt"},
        {{"link", "C:\\alone.txt"}, "MakeHardLinks", {"C:\\alone.txt"}, ""},
        {{"info", "C:\\line\nbreak.txt", "C:\\tab\there.txt"},
         "GetInfo",
         {"C:\\line\nbreak.txt", "C:\\tab\there.txt"},
         ""},
        {{"drop", "C:\\\"quoted\"", " C:\\blank around "},
         "DropHardLinks",
         {"C:\\\"quoted\"", " C:\\blank around "},
         ""},
        // A name is bytes: one that is not UTF-8 reaches the queue as it is.
        {{"info", "C:\\caf\xE9.txt", "C:\\\xFF\xFE"}, "GetInfo", {"C:\\caf\xE9.txt", "C:\\\xFF\xFE"}, ""},
        {{"link", "C:\\new\xE9.txt", "C:\\old\xC3.txt"}, "MakeHardLinks", {"C:\\new\xE9.txt"}, "C:\\old\xC3.txt"},
    };
    size_t sent = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Args[1]);
        auto r = Send(c.Args);
        ASSERT_EQ(r.ExitCode, 0) << r.Err;
        ++sent;
        ASSERT_TRUE(WaitUntil([&] { return core.Pool()->Queue().size() == sent; }));
        TCommandString got = ParseCommandString(core.Pool()->Queue().back());
        EXPECT_EQ(got.Command, c.Command);
        EXPECT_EQ(got.Source, c.Source);
        EXPECT_EQ(got.Target, c.Target);
    }
    // Usage errors: a verb without a path, link with too many.
    EXPECT_EQ(Send({"info"}).ExitCode, 2);
    EXPECT_EQ(Send({"link", "C:\\a", "C:\\b", "C:\\c"}).ExitCode, 2);
    // The help's comma text, read back as the executor reads it, names the whole path.
    auto help = Send({"--help"});
    size_t at = help.Err.find("Command=GetInfo,");
    ASSERT_NE(at, std::string::npos) << help.Err;
    std::string example = help.Err.substr(at, help.Err.find('\n', at) - at);
    EXPECT_EQ(ParseCommandString(example).Source, std::vector<std::string>{"D:\\a file.txt"}) << example;
}
