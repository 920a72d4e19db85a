// Folder watches on real folders: full paths below a subtree watch, renames
// as old then new name, folders that appear or move in get watched and
// folders that move away do not, a lost batch still signals the client, and
// removing a watch while changes pour in is safe. Each runs with a watch per
// folder and with one whole-volume mark (where the machine allows it).
#include "Common/FolderWatchTools.h"
#include "Common/CommonLogs.h"
#include "Common/Platform/Platform.h"
#include "Common/VXLogs.h"
#include "tests/support/TestSupport.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

namespace fs = std::filesystem;
using namespace TestSupport;

namespace {

class TFolderWatchTest : public TTempDrivesTest, public ::testing::WithParamInterface<Platform::TWatchMethod> {
protected:
    void SetUp() override
    {
        TTempDrivesTest::SetUp();
        std::string why;
        if (!UseFolderWatchMethod(GetParam(), "C:\\", why))
            GTEST_SKIP() << "whole-volume watching is not available here: " << why;
    }
    void TearDown() override
    {
        Manager.ClearWatches();
        TTempDrivesTest::TearDown();
    }
    static bool PerFolder() { return GetParam() == Platform::TWatchMethod::PerFolder; }

    // The records of a watch as "action path" lines.
    static std::vector<std::string> Records(TWatchElement& w)
    {
        std::shared_lock<std::shared_mutex> lock(w.Lock());
        std::vector<std::string> r;
        for (int i = 0; i < w.ChangeCount(); ++i)
            r.push_back(std::to_string(w.Changes(i).Action) + " " + w.Changes(i).FileName);
        return r;
    }
    static bool Has(TWatchElement& w, const std::string& record)
    {
        auto r = Records(w);
        return std::find(r.begin(), r.end(), record) != r.end();
    }

    TFolderWatchManager Manager;
    TLocalEvent Event;
};

constexpr uint32_t NameFilter = Platform::fwFileName | Platform::fwDirName;

}   // namespace

TEST_P(TFolderWatchTest, SubtreeRecordsCarryFullPathsAndRenamesComeInOrder)
{
    MakeDir("C:\\dir");
    int64_t id = Manager.AddWatch("C:\\", NameFilter, &Event, true);
    TWatchElement& w = *Manager.FindWatch(id);
    EXPECT_EQ(w.Path(), "C:\\");
    Write("C:\\dir\\file.txt", "x");
    ASSERT_TRUE(Event.WaitFor(10000));
    ASSERT_TRUE(WaitUntil([&] { return Has(w, "1 C:\\dir\\file.txt"); }));

    fs::rename(Native("C:\\dir\\file.txt"), Native("C:\\dir\\renamed.txt"));
    ASSERT_TRUE(WaitUntil([&] { return Has(w, "5 C:\\dir\\renamed.txt"); }));
    auto r = Records(w);
    auto oldAt = std::find(r.begin(), r.end(), "4 C:\\dir\\file.txt");
    auto newAt = std::find(r.begin(), r.end(), "5 C:\\dir\\renamed.txt");
    ASSERT_NE(oldAt, r.end());
    EXPECT_EQ(oldAt + 1, newAt);

    fs::remove(Native("C:\\dir\\renamed.txt"));
    ASSERT_TRUE(WaitUntil([&] { return Has(w, "2 C:\\dir\\renamed.txt"); }));
    {
        std::unique_lock<std::shared_mutex> lock(w.Lock());
        w.ClearChanges();
    }
    EXPECT_TRUE(Records(w).empty());

    // Without subtree, only the folder's own entries.
    int64_t flat = Manager.AddWatch("C:\\dir", NameFilter, nullptr, false);
    Write("C:\\dir\\top.txt", "x");
    ASSERT_TRUE(WaitUntil([&] { return Has(*Manager.FindWatch(flat), "1 C:\\dir\\top.txt"); }));
    EXPECT_EQ(Manager.FindWatch(flat)->DirectoryWatch().WatchedFolderCount(), 1);
    EXPECT_EQ(Manager.FindWatch(flat)->DirectoryWatch().Method(), GetParam());
    // Changes deeper down and outside stay out of the flat watch.
    Write("C:\\dir\\sub\\deep.txt", "x");
    Write("D:\\elsewhere.txt", "x");
    Write("C:\\dir\\last.txt", "x");
    ASSERT_TRUE(WaitUntil([&] { return Has(*Manager.FindWatch(flat), "1 C:\\dir\\last.txt"); }));
    for (auto& rec : Records(*Manager.FindWatch(flat)))
        EXPECT_TRUE(rec.find("deep.txt") == std::string::npos && rec.find("elsewhere") == std::string::npos) << rec;
}

TEST_P(TFolderWatchTest, FoldersThatAppearAreWatchedFoldersThatLeaveAreNot)
{
    int64_t id = Manager.AddWatch("C:\\", NameFilter, &Event, true);
    TWatchElement& w = *Manager.FindWatch(id);
    int before = w.DirectoryWatch().WatchedFolderCount();
    // A tree made at once: its inner folders are found by the scan that
    // follows the new folder's watch.
    fs::create_directories(Native("C:\\new\\a\\b"));
    if (PerFolder()) {
        ASSERT_TRUE(WaitUntil([&] { return w.DirectoryWatch().WatchedFolderCount() == before + 3; }));
    }
    Write("C:\\new\\a\\b\\deep.txt", "x");
    ASSERT_TRUE(WaitUntil([&] { return Has(w, "1 C:\\new\\a\\b\\deep.txt"); }));

    // A tree moved in from another folder (same volume) gets watched too.
    fs::create_directories(Native("D:\\outside\\sub\\inner"));
    fs::rename(Native("D:\\outside"), Native("C:\\moved"));
    ASSERT_TRUE(WaitUntil([&] { return Has(w, "5 C:\\moved"); }));
    if (PerFolder()) {
        ASSERT_TRUE(WaitUntil([&] { return w.DirectoryWatch().WatchedFolderCount() == before + 6; }));
    }
    Write("C:\\moved\\sub\\inner\\f.txt", "x");
    ASSERT_TRUE(WaitUntil([&] { return Has(w, "1 C:\\moved\\sub\\inner\\f.txt"); }));

    // Moved away: its watches go, and changes there are not reported.
    fs::rename(Native("C:\\moved"), Native("D:\\away"));
    ASSERT_TRUE(WaitUntil([&] { return Has(w, "4 C:\\moved"); }));
    if (PerFolder()) {
        ASSERT_TRUE(WaitUntil([&] { return w.DirectoryWatch().WatchedFolderCount() == before + 3; }));
    }
    Write("D:\\away\\sub\\later.txt", "x");
    Write("C:\\marker.txt", "x");
    ASSERT_TRUE(WaitUntil([&] { return Has(w, "1 C:\\marker.txt"); }));
    for (auto& rec : Records(w)) EXPECT_EQ(rec.find("later.txt"), std::string::npos) << rec;
}

TEST_P(TFolderWatchTest, QuickSuccessionsOfOneNameKeepTheirOrder)
{
    MakeDir("C:\\q");
    Write("C:\\q\\kept.txt", "x");
    Write("C:\\q\\replaced.txt", "x");
    int64_t id = Manager.AddWatch("C:\\", NameFilter | Platform::fwLastWrite, &Event, true);
    TWatchElement& w = *Manager.FindWatch(id);
    std::string q = Native("C:\\q");
    // The system may fold changes of one name into one report.
    {
        std::ofstream(q + "/kept.txt", std::ios::app) << "more";
    }
    fs::remove(q + "/replaced.txt");
    WriteNative(q + "/replaced.txt", "new");
    WriteNative(q + "/brief.txt", "x");
    fs::remove(q + "/brief.txt");
    Write("C:\\end.txt", "x");
    ASSERT_TRUE(WaitUntil([&] { return Has(w, "1 C:\\end.txt"); }));
    auto r = Records(w);
    auto at = [&](const std::string& rec) { return std::find(r.begin(), r.end(), rec) - r.begin(); };
    auto n = static_cast<long>(r.size());
    EXPECT_LT(at("3 C:\\q\\kept.txt"), n);
    EXPECT_LT(at("2 C:\\q\\replaced.txt"), at("1 C:\\q\\replaced.txt"));
    EXPECT_LT(at("1 C:\\q\\replaced.txt"), n);
    EXPECT_LT(at("1 C:\\q\\brief.txt"), at("2 C:\\q\\brief.txt"));
    EXPECT_LT(at("2 C:\\q\\brief.txt"), n);
}

TEST_P(TFolderWatchTest, BadIdsAndMissingFolders)
{
    Manager.RemoveWatch(42);
    EXPECT_EQ(Manager.FindWatch(42), nullptr);
    EXPECT_THROW(Manager.AddWatch("C:\\missing", NameFilter, &Event, true), EOSError);
    EXPECT_THROW(Manager.AddWatch("Q:\\", NameFilter, &Event, true), EOSError);
    EXPECT_EQ(Manager.WatchCount(), 0);
    EXPECT_EQ(Manager.AddWatch("C:\\", NameFilter, &Event, true), 1);
    EXPECT_EQ(Manager.AddWatch("D:\\", NameFilter, &Event, true), 2);
    Manager.RemoveWatch(1);
    EXPECT_EQ(Manager.FindWatch(1), nullptr);
    EXPECT_NE(Manager.FindWatch(2), nullptr);
}

TEST_P(TFolderWatchTest, LostBatchStillSignalsTheClient)
{
    MakeDir("C:\\many");
    int64_t id = Manager.AddWatch("C:\\", NameFilter, &Event, true);
    TWatchElement& w = *Manager.FindWatch(id);
    {
        // The wait thread blocks on the records lock while the system's
        // queue (16384 events by default) runs over.
        std::unique_lock<std::shared_mutex> lock(w.Lock());
        Write("C:\\many\\first", "x");
        std::string dir = Native("C:\\many");
        for (int i = 0; i < 20000; ++i) {
            std::string p = dir + "/f" + std::to_string(i);
            FILE* f = std::fopen(p.c_str(), "w");
            ASSERT_NE(f, nullptr);
            std::fclose(f);
        }
    }
    ASSERT_TRUE(WaitUntil([&] { return w.OverflowCount() > 0; }, 30000));
    EXPECT_TRUE(Event.WaitFor(10000));
    EXPECT_TRUE(w.Running());
    // Watching goes on after the loss.
    Write("C:\\after.txt", "x");
    ASSERT_TRUE(WaitUntil([&] { return Has(w, "1 C:\\after.txt"); }));
}

TEST_P(TFolderWatchTest, RemovingAWatchWhileChangesPourInIsSafe)
{
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; !stop; ++i) {
            std::string p = Native("C:\\") + "/w" + std::to_string(i % 50);
            FILE* f = std::fopen(p.c_str(), "w");
            if (f) std::fclose(f);
            std::remove(p.c_str());
        }
    });
    for (int round = 0; round < 20; ++round) {
        int64_t id = Manager.AddWatch("C:\\", NameFilter, &Event, true);
        ASSERT_TRUE(WaitUntil([&] { return !Records(*Manager.FindWatch(id)).empty(); }));
        Manager.RemoveWatch(id);
    }
    stop = true;
    writer.join();
    EXPECT_EQ(Manager.WatchCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Methods, TFolderWatchTest,
                         ::testing::Values(Platform::TWatchMethod::PerFolder, Platform::TWatchMethod::WholeVolume),
                         FolderWatchMethodName);

// The per-user limit of folder watches, reached for real: the test runs
// itself again in a user namespace of its own whose limit is lowered to a
// few watches (the machine's own setting stays as it is). There the process
// holds no administrator rights over the volume, so the default method must
// fall back to a watch per folder.
namespace {

constexpr int LowWatchLimit = 24;
constexpr const char* LimitChildVariable = "LW_WATCH_LIMIT_CHILD";

class TFolderWatchLimitTest : public TTempDrivesTest {
protected:
    // The half that runs inside the namespace.
    void WatchBeyondTheLimit()
    {
        auto errors = std::make_shared<TMemoryLog>();
        ErrorLogComposite()->AddSink(errors);
        for (int i = 0; i < 2 * LowWatchLimit; ++i) MakeDir("C:\\tree\\f" + std::to_string(i));
        Platform::SetFolderWatchRetryInterval(200);
        TFolderWatchManager manager;
        TLocalEvent event;
        TWatchElement& w = *manager.FindWatch(manager.AddWatch("C:\\", NameFilter, &event, true));
        EXPECT_EQ(w.DirectoryWatch().Method(), Platform::TWatchMethod::PerFolder);
        int watched = w.DirectoryWatch().WatchedFolderCount();
        EXPECT_GT(watched, 0);
        EXPECT_LE(watched, LowWatchLimit);
        // More folders beyond the limit, then changes where the watch has a hold.
        for (int i = 0; i < 5; ++i) MakeDir("C:\\more" + std::to_string(i));
        Write("C:\\after.txt", "x");
        ASSERT_TRUE(WaitUntil([&] {
            std::shared_lock<std::shared_mutex> lock(w.Lock());
            for (int i = 0; i < w.ChangeCount(); ++i)
                if (w.Changes(i).FileName == "C:\\after.txt") return true;
            return false;
        }));
        EXPECT_TRUE(w.Running());
        // Watches set free (their folders gone): the folders beyond the limit
        // get theirs at the next try, and the client hears of a lost batch.
        for (int i = 0; i < 2 * LowWatchLimit; ++i) fs::remove(Native("C:\\tree\\f" + std::to_string(i)));
        ASSERT_TRUE(WaitUntil([&] { return w.OverflowCount() > 0; }, 10000));
        Write("C:\\more0\\late.txt", "x");
        EXPECT_TRUE(WaitUntil([&] {
            std::shared_lock<std::shared_mutex> lock(w.Lock());
            for (int i = 0; i < w.ChangeCount(); ++i)
                if (w.Changes(i).FileName == "C:\\more0\\late.txt") return true;
            return false;
        }));
        manager.ClearWatches();
        auto lines = errors->Lines();
        ErrorLogComposite()->RemoveSink(errors);
        ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
        EXPECT_EQ(lines[0], "Folder watching reached the system's limit of " + std::to_string(LowWatchLimit) +
                                " watched folders per user (user.max_inotify_watches); folders beyond it are not "
                                "watched for now and are tried again every 30 seconds. Raise it with \"sysctl "
                                "user.max_inotify_watches=524288\" (and in /etc/sysctl.d to keep it).");
    }
};

}   // namespace

TEST_F(TFolderWatchLimitTest, ReachedLimitIsLoggedOnceAndWatchingGoesOn)
{
    if (std::getenv(LimitChildVariable)) {
        WatchBeyondTheLimit();
        return;
    }
    // unshare (util-linux) makes the namespace, as its root, and runs a shell there.
    std::string lower = "echo " + std::to_string(LowWatchLimit) + " > /proc/sys/user/max_inotify_watches";
    const std::string inNamespace = "exec unshare -Ur sh -c \"$0\" \"$1\"";
    auto probe = RunProgram("/bin/sh", {"-c", inNamespace, lower});
    if (probe.ExitCode != 0)
        GTEST_SKIP() << "cannot lower the watch limit in a user namespace of its own here: " << probe.Err;
    std::string rerun = lower + " && " + LimitChildVariable + "=1 exec \"$0\" --gtest_filter=" +
                        ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name() + "." +
                        ::testing::UnitTest::GetInstance()->current_test_info()->name();
    auto child = RunProgram("/bin/sh", {"-c", inNamespace, rerun, Platform::ExecutablePath()});
    EXPECT_EQ(child.ExitCode, 0) << child.Out << child.Err;
    EXPECT_NE(child.Out.find("[  PASSED  ] 1 test"), std::string::npos) << child.Out;
}

// The automatic choice watches folder by folder while that covers the drive,
// even where the whole-volume mark could be placed: that mark would make the
// watch pay for every change of the volume.
TEST_F(TTempDrivesTest, AutomaticWatchTakesAWatchPerFolderWithinTheLimit)
{
    MakeDir("C:\\a\\b");
    Platform::SetFolderWatchMethod(Platform::TWatchMethod::Auto);
    Platform::TDirectoryWatch watch("C:\\", NameFilter, true);
    EXPECT_EQ(watch.Method(), Platform::TWatchMethod::PerFolder);
    EXPECT_GE(watch.WatchedFolderCount(), 3);   // the root, a and b at least
}
