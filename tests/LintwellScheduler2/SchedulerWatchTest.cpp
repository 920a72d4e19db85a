// The change watcher on real drives: new names of files with more than one
// link reach the drive's pending list (a new link, a folder of linked files
// moved in, a linked file without a dot in its name, alone or in a folder),
// ordinary files do not, each drive is taken on its own, and the folder
// tree collects by masks and limits.
#include "LintwellScheduler2/ULTWWatchChangesThread.h"
#include "VXCommon/SettingsU.h"
#include "tests/support/TestSupport.h"

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;
using namespace TestSupport;

namespace {

// Keeps every path taken from the manager in Taken across polls, so a path that came in an earlier
// batch still counts toward a later wait.
class TWatchChangesTest : public TTempDrivesTest {
protected:
    // Waits until the pending paths of the drives hold all of `expected`
    // (each taken list is kept), and returns them sorted.
    std::vector<std::string> WaitForPaths(TLTWWatchChangesManager& m, std::vector<std::string> expected)
    {
        // std::includes needs both ranges sorted: expected is sorted once here, and SortedTaken
        // supplies the taken side sorted and without repeats.
        std::sort(expected.begin(), expected.end());
        WaitUntil([&] {
            // Each poll drains every batch the manager holds before comparing, so changes that
            // arrive split over several TakeChanges calls still add up to the full set.
            while (m.HasChanges())
                for (auto& p : ParseCommaText(m.TakeChanges())) Taken.push_back(p);
            return std::includes(SortedTaken().begin(), SortedTaken().end(), expected.begin(), expected.end());
        });
        return SortedTaken();
    }
    const std::vector<std::string>& SortedTaken()
    {
        // Rebuilt from Taken on every call and then deduplicated; std::unique drops only adjacent
        // repeats, hence the sort first, so taken {b, a, b} gives {a, b}.
        Sorted = Taken;
        std::sort(Sorted.begin(), Sorted.end());
        Sorted.erase(std::unique(Sorted.begin(), Sorted.end()), Sorted.end());
        return Sorted;
    }
    // Taken holds paths in arrival order with repeats; Sorted is only the output buffer of
    // SortedTaken.
    std::vector<std::string> Taken, Sorted;
};

// The same over both ways of watching folders.
class TWatchChangesMethodTest : public TWatchChangesTest, public ::testing::WithParamInterface<Platform::TWatchMethod> {
protected:
    void SetUp() override
    {
        TWatchChangesTest::SetUp();
        std::string why;
        // Skips rather than fails when the chosen watch method cannot be set up on C:, with the
        // reason taken from why.
        if (!UseFolderWatchMethod(GetParam(), "C:\\", why))
            GTEST_SKIP() << "whole-volume watching is not available here: " << why;
    }
};

}   // namespace

TEST_P(TWatchChangesMethodTest, NewNamesOfLinkedFilesArePending)
{
    if (RunsUnderWine()) GTEST_SKIP() << "wine's watch of a subtree misses changes in its subfolders";
    // Everything written and linked before the manager starts must not be reported; only what
    // happens after AddDrive should reach the list.
    Write("C:\\data\\a.txt", "a");
    Write("D:\\outside\\pair\\one.bin", "1");
    // The pair already has two links on D:, so moving its folder onto C: later must report both
    // names even though no link is made on C:.
    HardLink("D:\\outside\\pair\\one.bin", "D:\\outside\\pair\\two.bin");
    Write("D:\\outside\\dotless\\README", "r");
    HardLink("D:\\outside\\dotless\\README", "D:\\outside\\keep\\README");
    Write("D:\\outside\\Makefile", "m");
    HardLink("D:\\outside\\Makefile", "D:\\outside\\keep\\Makefile");
    TLTWWatchChangesManager m;
    m.AddDrive("C:\\anything\\below");
    // A root of a drive already added, written in another letter case, must not start a second
    // thread, hence a count of one.
    m.AddDrive("c:\\");   // the same drive once
    EXPECT_EQ(m.ThreadCount(), 1);
    EXPECT_FALSE(m.HasChanges());
    EXPECT_EQ(m.TakeChanges(), "");

    // b.txt is a second name of a.txt; only the new name is expected, not a.txt itself.
    HardLink("C:\\data\\a.txt", "C:\\data\\b.txt");
    Write("C:\\data\\plain.txt", "p");   // one link: nothing
    fs::rename(Native("D:\\outside\\pair"), Native("C:\\data\\pair"));
    fs::rename(Native("D:\\outside\\dotless"), Native("C:\\data\\dotless"));
    fs::rename(Native("D:\\outside\\Makefile"), Native("C:\\Makefile"));
    auto paths = WaitForPaths(m, {"C:\\data\\b.txt", "C:\\data\\pair\\one.bin", "C:\\data\\pair\\two.bin",
                                  "C:\\data\\dotless\\README", "C:\\Makefile"});
    // Ordered by plain byte comparison, so "C:\\Makefile" comes before "C:\\data\\..." because 'M'
    // sorts before 'd'.
    EXPECT_EQ(paths, (std::vector<std::string>{"C:\\Makefile", "C:\\data\\b.txt", "C:\\data\\dotless\\README",
                                               "C:\\data\\pair\\one.bin", "C:\\data\\pair\\two.bin"}));
    EXPECT_FALSE(m.HasChanges());
}

INSTANTIATE_TEST_SUITE_P(Methods, TWatchChangesMethodTest,
                         ::testing::Values(Platform::TWatchMethod::PerFolder, Platform::TWatchMethod::WholeVolume),
                         FolderWatchMethodName);

TEST_F(TWatchChangesTest, EachDriveIsTakenOnItsOwnAndStartWatchingFollowsTheSettings)
{
    {
        TVXSettings settings;
        settings.Load();
        settings.ClearDirs();
        // C: and D: get folders listed with true and Q: one with false; the expected thread count
        // of two means only C: and D: are watched.
        settings.SetDir(true, std::string("C:\\") + SettingsDirName + "\\");
        settings.SetDir(true, std::string("D:\\") + SettingsDirName + "\\");
        settings.SetDir(false, "Q:\\nowhere\\");
        settings.Save();
    }
    Write("C:\\x", "x");
    Write("D:\\y", "y");
    TLTWWatchChangesManager m;
    m.StartWatching();
    EXPECT_EQ(m.ThreadCount(), 2);
    HardLink("C:\\x", "C:\\x2");
    HardLink("D:\\y", "D:\\y2");
    // Both folder watches must be in place before draining, or a drive's change could still be
    // missing.
    ASSERT_TRUE(WaitUntil([&] { return m.FolderWatches().WatchCount() == 2 && m.HasChanges(); }));
    std::vector<std::string> lists;
    ASSERT_TRUE(WaitUntil([&] {
        while (m.HasChanges()) lists.push_back(m.TakeChanges());
        // At least two batches are needed because each drive's changes are taken on their own;
        // sorting afterwards makes their arrival order irrelevant.
        return lists.size() >= 2;
    }));
    std::sort(lists.begin(), lists.end());
    EXPECT_EQ(lists, (std::vector<std::string>{"C:\\x2", "D:\\y2"}));
}

TEST_F(TWatchChangesTest, DirTreeCollectsByMasksDepthAndLimits)
{
    Write("C:\\t\\a.txt", "");
    Write("C:\\t\\b.log", "");
    Write("C:\\t\\README", "");
    Write("C:\\t\\sub\\c.txt", "");
    Write("C:\\t\\sub\\deeper\\d.txt", "");
    struct TCase {
        int Depth;
        const char* Include;
        const char* Exclude;
        int MaxFiles;
        std::vector<std::string> Files;
    };
    const TCase cases[] = {
        {-1,
         "*.*",
         "",
         -1,
         {"C:\\t\\README", "C:\\t\\a.txt", "C:\\t\\b.log", "C:\\t\\sub\\c.txt", "C:\\t\\sub\\deeper\\d.txt"}},
        {1, "*.*", "", -1, {"C:\\t\\README", "C:\\t\\a.txt", "C:\\t\\b.log"}},
        {2, "*.txt", "", -1, {"C:\\t\\a.txt", "C:\\t\\sub\\c.txt"}},
        {-1, "", "*.txt", -1, {"C:\\t\\README", "C:\\t\\b.log"}},
        {1, "*.*", "*.log", 1, {}},   // one file taken at most: which one depends on the listing
        {0, "*.*", "", -1, {}},
    };
    for (const TCase& c : cases) {
        TFTDirTree tree;
        // From the cases: depth -1 has no limit, 1 stays in the top folder, 0 gives nothing, and a
        // MaxFiles of -1 takes every match.
        tree.Build("C:\\t\\", c.Depth, nullptr, c.Include, c.Exclude, c.MaxFiles, -1);
        std::vector<std::string> files;
        tree.CollectFiles(files, true);
        std::sort(files.begin(), files.end());
        // With a limit of one file, which file is kept depends on the listing order, so only the
        // count is checked.
        if (c.MaxFiles == 1) EXPECT_EQ(files.size(), 1u);
        else EXPECT_EQ(files, c.Files) << c.Depth << " " << c.Include << " " << c.Exclude;
    }
    std::vector<std::string> linked;
    // A missing path and a file both give false; an existing folder of single-link files gives
    // true with an empty list.
    EXPECT_FALSE(CollectLinkedFilesUnder("C:\\t\\missing", linked));
    EXPECT_FALSE(CollectLinkedFilesUnder("C:\\t\\a.txt", linked));
    EXPECT_TRUE(CollectLinkedFilesUnder("C:\\t", linked));
    EXPECT_TRUE(linked.empty());
}
