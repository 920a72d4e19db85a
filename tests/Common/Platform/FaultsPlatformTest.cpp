// Tests of the fault-injecting build of the platform layer: each kind of
// operation counts its calls, and the armed call fails with EIO before it
// changes anything, so rollback paths above can be driven on purpose.
#include "Common/Platform/Platform.h"
#include "Common/SysUtils.h"
#include "tests/support/TestSupport.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace Platform;

namespace {

// Every test starts with faults disarmed and C:\a holding "old". TearDown disarms again, so a
// fault armed in one test cannot fire in a later one. The fault-injecting build is required, and
// without it SetUp stops the test.
class TFaultsTest : public TTempDrivesTest {
protected:
    void SetUp() override
    {
        TTempDrivesTest::SetUp();
        ASSERT_TRUE(FaultsAvailable());
        DisarmFaults();
        Write("C:\\a", "old");
    }
    void TearDown() override
    {
        DisarmFaults();
        TTempDrivesTest::TearDown();
    }
    // Counts entries through std::filesystem, not the platform layer, so the check is subject
    // neither to injected faults nor to the listing order.
    size_t EntriesIn(const std::string& systemDir)
    {
        return static_cast<size_t>(std::distance(fs::directory_iterator(Native(systemDir)), fs::directory_iterator()));
    }
};

}   // namespace

TEST_F(TFaultsTest, ArmedCallFailsBeforeDoingAnything)
{
    struct TCase {
        const char* Label;
        TFaultKind Kind;
        std::function<bool()> Call;
    };
    const std::string fresh = "new";
    // One case per operation and fault kind. The durable write appears twice, once failing at its
    // write and once at its fsync, and the copy is also checked failing at its fsync.
    const TCase cases[] = {
        {"rename", TFaultKind::Rename, [] { return RenameFile("C:\\a", "C:\\b", false); }},
        {"link", TFaultKind::Link, [] { return CreateHardLink("C:\\a", "C:\\b"); }},
        {"unlink", TFaultKind::Unlink, [] { return DeleteFile("C:\\a"); }},
        {"copy", TFaultKind::Copy, [] { return CopyFileWithProgress("C:\\a", "C:\\b", true, nullptr); }},
        {"durable write", TFaultKind::Write, [&] { return WriteFileDurable("C:\\a", fresh.data(), fresh.size()); }},
        {"durable fsync", TFaultKind::Fsync, [&] { return WriteFileDurable("C:\\a", fresh.data(), fresh.size()); }},
        {"copy fsync", TFaultKind::Fsync, [] { return CopyFileWithProgress("C:\\a", "C:\\b", true, nullptr); }},
        {"chmod", TFaultKind::Chmod, [] { return SetAttributes("C:\\a", 0400); }},
        {"clear", TFaultKind::Chmod, [] { return ClearAttributes("C:\\a"); }},
    };
    for (const auto& c : cases) {
        // A fresh read-only "a" and no "b" for every case.
        fs::remove(Native("C:\\a"));
        fs::remove(Native("C:\\b"));
        // Read-only mode 0444 lets the checks below detect any change made by the chmod and clear
        // cases.
        Write("C:\\a", "old");
        ::chmod(Native("C:\\a").c_str(), 0444);
        // Armed with 1, the very next call of that kind fails.
        ArmFault(c.Kind, 1);
        // Cleared first, so the EIO checked next can only come from the injected fault.
        SetLastError(0);
        EXPECT_FALSE(c.Call()) << c.Label;
        EXPECT_EQ(GetLastError(), EIO) << c.Label;
        // Exactly one call of the armed kind was made, and it was the one that failed.
        EXPECT_EQ(FaultCallCount(c.Kind), 1) << c.Label;
        // Nothing changed: the file, its mode, and no stray entries.
        EXPECT_EQ(Read("C:\\a"), "old") << c.Label;
        EXPECT_EQ(LinkCountOf("C:\\a"), 1u) << c.Label;
        uint32_t mode = 0;
        ASSERT_TRUE(GetAttributes("C:\\a", mode));
        EXPECT_EQ(mode, 0444u) << c.Label;
        EXPECT_EQ(EntriesIn("C:\\"), 2u) << c.Label;   // "a" and the fixture's "tmp"
        // The fault fires once; the next call works.
        EXPECT_TRUE(c.Call()) << c.Label << ": " << SystemErrorText(GetLastError());
        DisarmFaults();
    }
}

// Arming with 3 lets two unlinks pass and fails the third. C:\x3 then still exists, the fourth
// works again, and all four are counted. Calls of other kinds, such as renames, stay at zero.
TEST_F(TFaultsTest, ArmingCountsFromTheNextCall)
{
    ArmFault(TFaultKind::Unlink, 3);
    for (const char* name : {"C:\\x1", "C:\\x2", "C:\\x3", "C:\\x4"}) Write(name, "x");
    EXPECT_TRUE(DeleteFile("C:\\x1"));
    EXPECT_TRUE(DeleteFile("C:\\x2"));
    EXPECT_FALSE(DeleteFile("C:\\x3"));
    EXPECT_TRUE(Exists("C:\\x3"));
    EXPECT_TRUE(DeleteFile("C:\\x4"));
    EXPECT_EQ(FaultCallCount(TFaultKind::Unlink), 4);
    EXPECT_EQ(FaultCallCount(TFaultKind::Rename), 0);

    // Counts restart; an armed fault stays armed.
    ArmFault(TFaultKind::Unlink, 2);
    // Resetting the counts after arming makes the count start again. The delete of C:\x3 is call 1
    // and the native delete of C:\a is call 2, which fails, showing the native variant is counted
    // as an unlink too.
    ResetFaultCounts();
    EXPECT_EQ(FaultCallCount(TFaultKind::Unlink), 0);
    EXPECT_TRUE(DeleteFile("C:\\x3"));
    EXPECT_FALSE(DeleteFileNative(Native("C:\\a")));
    ArmFault(TFaultKind::Unlink, 0);   // disarmed
    EXPECT_TRUE(DeleteFileNative(Native("C:\\a")));
}

TEST_F(TFaultsTest, FileHandleWriteAndSyncFail)
{
    TFile f;
    ASSERT_TRUE(f.Open("C:\\w", TFile::omCreateExclusive));
    ArmFault(TFaultKind::Write, 1);
    // The failed write writes nothing: after the retry the file holds exactly "data", not the
    // bytes twice.
    EXPECT_EQ(f.Write("data", 4), -1);
    EXPECT_EQ(GetLastError(), EIO);
    EXPECT_EQ(f.Write("data", 4), 4);
    ArmFault(TFaultKind::Fsync, 1);
    EXPECT_FALSE(f.Sync());
    EXPECT_TRUE(f.Sync());
    f.Close();
    EXPECT_EQ(Read("C:\\w"), "data");

    // Syncing a directory counts as an fsync and can be made to fail the same way.
    ArmFault(TFaultKind::Fsync, 1);
    EXPECT_FALSE(SyncDirectory("C:\\"));
    EXPECT_TRUE(SyncDirectory("C:\\"));
}

TEST_F(TFaultsTest, ListingOrderCanBeReversedOrShuffled)
{
    // Twelve files give enough names for a shuffle to differ visibly from the listed order.
    for (int i = 0; i < 12; ++i) Write("C:\\list\\f" + std::to_string(i), "x");
    auto names = [](const std::vector<TDirEntry>& entries) {
        std::vector<std::string> result;
        for (const TDirEntry& e : entries) result.push_back(e.Name);
        return result;
    };
    std::vector<TDirEntry> entries;
    SetListingOrder(TListingOrder::AsListed);
    ASSERT_TRUE(ListDirectory("C:\\list", entries));
    std::vector<std::string> asListed = names(entries);
    ASSERT_EQ(asListed.size(), 12u);

    SetListingOrder(TListingOrder::Reversed);
    ASSERT_TRUE(ListDirectory("C:\\list", entries));
    EXPECT_EQ(names(entries), std::vector<std::string>(asListed.rbegin(), asListed.rend()));

    // With 7 as its second argument, the shuffled order must differ from the listed one yet hold
    // the same names, as the sorted comparison below checks.
    SetListingOrder(TListingOrder::Shuffled, 7);
    ASSERT_TRUE(ListDirectory("C:\\list", entries));
    std::vector<std::string> shuffled = names(entries);
    EXPECT_NE(shuffled, asListed);
    std::sort(shuffled.begin(), shuffled.end());
    std::vector<std::string> sorted = asListed;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(shuffled, sorted);
    // Restored so that later listings come back in the order the directory gives them.
    SetListingOrder(TListingOrder::AsListed);
}
