// Two-process tests of the kernel with real processes: two programs linking
// on one drive at once keep every path of both in the record, and a process
// killed at any instant while it links and drops links never leaves the
// path missing or the record unreadable.
#include "VXCommon/VXHardLinksKernel.h"

#include "tests/support/KernelTestSupport.h"

#include <chrono>
#include <csignal>
#include <random>
#include <thread>

using namespace KernelTest;
using namespace TestSupport;

namespace {

class TKernelProcessTest : public TKernelTest {};

TEST_F(TKernelProcessTest, TwoProcessesLinkingAtOnceKeepEveryPath)
{
    const int pairs = 40;
    std::vector<std::string> args[2];
    std::set<std::string> expected;
    for (int p = 0; p < 2; ++p) {
        args[p].push_back("link");
        for (int i = 0; i < pairs; ++i) {
            std::string dir = "C:\\p" + std::to_string(p) + "\\";
            std::string source = dir + "s" + std::to_string(i) + ".txt";
            std::string target = dir + "t" + std::to_string(i) + ".txt";
            Write(source, "content " + std::to_string(p) + "/" + std::to_string(i));
            Write(target, "content " + std::to_string(p) + "/" + std::to_string(i));
            args[p].push_back(source);
            args[p].push_back(target);
            expected.insert(source);
            expected.insert(target);
        }
    }
    {
        THardLinkManager manager;   // the record exists before both start
        manager.OpenDrive("C:", false);
    }
    std::string helper = BuiltProgram("lw_kernelhelper");
    int first = StartProgram(helper, args[0]);
    int second = StartProgram(helper, args[1]);
    EXPECT_EQ(WaitProgram(first), 0);
    EXPECT_EQ(WaitProgram(second), 0);

    EXPECT_EQ(MultiLinked(), expected);
    KernelTest::TRecordImage image = ReadRecord(MainFile());
    EXPECT_EQ(image.Clean, 1);
    EXPECT_EQ(std::set<std::string>(image.Paths.begin(), image.Paths.end()), expected);
    EXPECT_EQ(image.Paths.size(), expected.size());
    EXPECT_EQ(Read(MainFile()), Read(BackupFile()));
}

TEST_F(TKernelProcessTest, KilledAtAnyInstantTheFilesStayWhole)
{
    Write("C:\\k\\src.txt", "the data");
    Write("C:\\k\\dst.txt", "the data");
    std::string helper = BuiltProgram("lw_kernelhelper");
    std::string ready = Root + "/ready";
    std::mt19937 random(12345);
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ::unlink(ready.c_str());
        int pid = StartProgram(helper, {"churn", "C:\\k\\src.txt", "C:\\k\\dst.txt", ready});
        ASSERT_TRUE(WaitUntil([&] { return NativeExists(ready); }));
        // A random moment of the helper's work, on purpose.
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
        KillProgram(pid);
        ASSERT_TRUE(Exists("C:\\k\\src.txt"));
        ASSERT_TRUE(Exists("C:\\k\\dst.txt"));
        EXPECT_EQ(Read("C:\\k\\src.txt"), "the data");
        EXPECT_EQ(Read("C:\\k\\dst.txt"), "the data");
        KernelTest::TRecordImage image;
        EXPECT_TRUE(ParseRecord(Read(MainFile()), image));
        EXPECT_TRUE(ParseRecord(Read(BackupFile()), image));
    }
    // A manager started afterwards works on the drive as usual.
    THardLinkManager manager;
    EXPECT_NE(manager.MakeLink("C:\\k\\dst.txt", true, "C:\\k\\src.txt"), 0);
    EXPECT_EQ(Inode("C:\\k\\dst.txt"), Inode("C:\\k\\src.txt"));
}

TEST_F(TKernelProcessTest, StopSignalEndsARunWithEverythingCommittedOrRolledBack)
{
#ifdef _WIN32
    GTEST_SKIP() << "stops the helper with a POSIX signal; Windows would need a console control event sent to a "
                    "console the helper shares";
#else
    // Large enough that a signal often lands in the middle of the copy.
    std::string data(8 << 20, 'd');
    Write("C:\\k\\src.bin", data);
    Write("C:\\k\\dst.bin", data);
    std::string helper = BuiltProgram("lw_kernelhelper");
    std::string ready = Root + "/ready";
    std::mt19937 random(4242);
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ::unlink(ready.c_str());
        int pid = StartProgram(helper, {"churn", "C:\\k\\src.bin", "C:\\k\\dst.bin", ready});
        ASSERT_TRUE(WaitUntil([&] { return NativeExists(ready); }));
        // A random moment of the helper's work, on purpose.
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 30000));
        ::kill(pid, round % 2 ? SIGTERM : SIGINT);
        EXPECT_EQ(WaitProgram(pid), 4) << "the run did not stop at a safe point";
        EXPECT_EQ(Read("C:\\k\\src.bin"), data);
        EXPECT_EQ(Read("C:\\k\\dst.bin"), data);
        // No temporary name and no journal is left behind.
        EXPECT_EQ(TemporaryFiles(), std::vector<std::string>{});
        EXPECT_EQ(Journals(), std::vector<std::string>{});
        KernelTest::TRecordImage image;
        EXPECT_TRUE(ParseRecord(Read(MainFile()), image));
        EXPECT_EQ(image.Clean, 1);
        bool linked = Inode("C:\\k\\src.bin") == Inode("C:\\k\\dst.bin");
        std::set<std::string> recorded(image.Paths.begin(), image.Paths.end());
        EXPECT_EQ(recorded.count("C:\\k\\dst.bin") == 1, linked);
    }
#endif
}

}   // namespace
