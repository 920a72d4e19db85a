// Nothing acknowledged is lost, whatever the burst or the kill: the real
// scheduler and the real executor as separate programs, a cp -al of many
// links under a long folder path, the executor killed with SIGKILL half way,
// the scheduler killed and started again. Each ends with the drive's record
// holding exactly the drive's multi-linked files.
#include "tests/LintwellScheduler2/SchedulerProcessFixture.h"
#include "tests/support/KernelTestSupport.h"

#include <filesystem>
#include <set>
#include <thread>

namespace fs = std::filesystem;

namespace {

constexpr int BurstLinks = 10000;

class TSchedulerDurableTest : public TSchedulerProcessTest {
protected:
    // BurstLinks files on D: (not watched), linked with cp -al into a folder
    // of C: whose path is about 80 characters long.
    void LinkBurst()
    {
        std::string source = DriveRoot('D') + "/burst";
        fs::create_directories(source);
        for (int i = 0; i < BurstLinks; ++i) WriteNative(source + Format("/f%05d.bin", i), std::to_string(i));
        const std::string folder = "C:\\linked files arriving together\\under a folder whose path is long";
        ASSERT_GE(folder.size(), 60u);
        MakeDir(folder);
        auto cp = RunProgram("/bin/cp", {"-al", source, Native(folder)});
        ASSERT_EQ(cp.ExitCode, 0) << cp.Err;
    }
    // The drive's files with more than one link, as system paths.
    std::set<std::string> MultiLinked(char letter) const
    {
        return KernelTest::MultiLinkedFiles(DriveRoot(letter), letter);
    }
    // The paths the drive's record holds, as lintwell-cli lists them.
    static std::set<std::string> Recorded(const std::string& drive)
    {
        std::set<std::string> r;
        auto list = RunProgram(BuiltProgram("lintwell-cli"), {"list", drive, "--json"});
        if (list.ExitCode != 0) return r;
        const TJson doc = ParseJson(list.Out);
        for (const TJson* f : KernelTest::ListedFiles(doc)) r.insert((*f)["path"].Text());
        return r;
    }
    // Distinct paths the executors reported as recorded.
    size_t RecordedLines() const
    {
        std::set<std::string> paths;
        for (const std::string& line : Lines(ExecLog))
            if (line.compare(0, 10, "recorded: ") == 0) paths.insert(line.substr(10));
        return paths.size();
    }
    // Kicks the scheduler until the condition holds (the pool otherwise
    // collects the watcher's paths only after about 70 quiet seconds).
    bool KickUntilWithin(const std::function<bool()>& condition, int seconds)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            Send({"kick"});
            if (WaitUntil(condition, 500)) return true;
        }
        return false;
    }
    // The record ends as the drive is: every multi-linked file, nothing else.
    void ExpectRecordIsTheDrive()
    {
        std::set<std::string> expected = MultiLinked('C');
        EXPECT_EQ(expected.size(), static_cast<size_t>(BurstLinks));
        std::set<std::string> recorded;
        bool same = KickUntilWithin([&] { return (recorded = Recorded("C:")) == expected; }, 120);
        std::vector<std::string> missing, extra;
        std::set_difference(expected.begin(), expected.end(), recorded.begin(), recorded.end(),
                            std::back_inserter(missing));
        std::set_difference(recorded.begin(), recorded.end(), expected.begin(), expected.end(),
                            std::back_inserter(extra));
        EXPECT_TRUE(same) << missing.size() << " missing (first: " << (missing.empty() ? "" : missing[0]) << "), "
                          << extra.size() << " extra (first: " << (extra.empty() ? "" : extra[0]) << ")";
    }
    std::vector<int> ExecutorPids() const
    {
        std::vector<int> pids;
        for (const std::string& line : Lines(ExecLog)) {
            int pid = 0;
            if (std::sscanf(line.c_str(), "executor %d window", &pid) == 1 && pid > 0) pids.push_back(pid);
        }
        return pids;
    }
};

}   // namespace

TEST_F(TSchedulerDurableTest, BurstOfLongPathLinksAllReachTheRecord)
{
    StartScheduler();
    LinkBurst();
    ASSERT_TRUE(KickUntilWithin([&] { return RecordedLines() >= static_cast<size_t>(BurstLinks); }, 180))
        << RecordedLines() << " recorded";
    ExpectRecordIsTheDrive();
    // A command sent after the burst is not stuck behind it.
    Write("C:\\after.txt", "x");
    ASSERT_EQ(Send({"command", "Command=GetInfo,Source=C:\\after.txt"}).ExitCode, 0);
    EXPECT_TRUE(WaitUntil([&] { return LogHas("info: C:\\after.txt has 1 link(s)"); }, 30000));
}

TEST_F(TSchedulerDurableTest, ExecutorKilledHalfWayRedoesItsBatchAndEveryAcknowledgedCommand)
{
    StartScheduler();
    LinkBurst();
    ASSERT_TRUE(KickUntilWithin([&] { return RecordedLines() >= 1; }, 60));
    // Acknowledged while the executor works: they must run, kill or not.
    for (int i = 1; i <= 3; ++i) {
        Write(Format("C:\\info\\%d.txt", i), "i");
        auto r = Send({"command", Format("Command=GetInfo,Source=C:\\info\\%d.txt", i)});
        ASSERT_EQ(r.ExitCode, 0) << r.Err;
        EXPECT_EQ(r.Out, "result 1\n");
    }
    ASSERT_TRUE(WaitUntil([&] { return RecordedLines() >= BurstLinks / 4; }, 60000));
    std::vector<int> pids = ExecutorPids();
    ASSERT_EQ(pids.size(), 1u);
    ::kill(pids[0], SIGKILL);
    size_t atKill = RecordedLines();
    EXPECT_LT(atKill, static_cast<size_t>(BurstLinks)) << "the executor finished before it was killed";

    ASSERT_TRUE(KickUntilWithin(
        [&] {
            if (RecordedLines() < static_cast<size_t>(BurstLinks)) return false;
            for (int i = 1; i <= 3; ++i)
                if (!LogHas(Format("info: C:\\info\\%d.txt has 1 link(s)", i))) return false;
            return true;
        },
        180))
        << RecordedLines() << " recorded\n"
        << ReadNative(ExecLog).substr(0, 2000);
    EXPECT_GE(ExecutorPids().size(), 2u);
    ExpectRecordIsTheDrive();
}

TEST_F(TSchedulerDurableTest, SchedulerKilledAndStartedAgainLosesNothingItTook)
{
    StartScheduler();
    LinkBurst();
    ASSERT_TRUE(KickUntilWithin([&] { return RecordedLines() >= 1; }, 60));
    // Paths the watcher has not handed to the queue die with the scheduler;
    // one more kick a moment later takes the last of the burst.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    Send({"kick"});
    ::kill(Scheduler, SIGKILL);
    WaitProgram(Scheduler);
    Scheduler = 0;
    StartScheduler();
    ASSERT_TRUE(KickUntilWithin([&] { return RecordedLines() >= static_cast<size_t>(BurstLinks); }, 180))
        << RecordedLines() << " recorded";
    ExpectRecordIsTheDrive();
}
