// The Windows backend's replace tasks on real files and hard links: the
// swap by handles, the roll-back after each failing step, and writers kept
// out while a task holds its files.
#include "Common/Platform/Platform.h"
#include "tests/support/TestSupport.h"

#include <filesystem>
#include <fstream>
#include <memory>

using namespace TestSupport;

namespace {

class TWin32ReplaceTest : public TTempDrivesTest {
protected:
    void SetUp() override
    {
        TTempDrivesTest::SetUp();
        Write("D:\\dir\\source.bin", "same data");
        Write("D:\\dir\\target.bin", "same data");
        OpenBoth();
    }
    void OpenBoth()
    {
        Source = std::make_unique<Platform::TTaskFile>();
        Target = std::make_unique<Platform::TTaskFile>();
        ASSERT_TRUE(Source->Open("D:\\dir\\source.bin"));
        ASSERT_TRUE(Target->Open("D:\\dir\\target.bin"));
    }
    // The task's files closed, as the caller closes them after a task:
    // where the system has no immediate removal of a name (wine), the
    // names a task removed go only then.
    void CloseBoth()
    {
        Source.reset();
        Target.reset();
    }
    void TearDown() override
    {
        Platform::DisarmFaults();
        Platform::SetReplaceHook(nullptr);
        TTempDrivesTest::TearDown();
    }
    // Only the two files are left in the folder (no temporary names).
    bool OnlyTheTwoFiles()
    {
        std::vector<Platform::TDirEntry> entries;
        return Platform::ListDirectory("D:\\dir", entries) && entries.size() == 2;
    }

    std::unique_ptr<Platform::TTaskFile> Source;
    std::unique_ptr<Platform::TTaskFile> Target;
};

TEST_F(TWin32ReplaceTest, LinkIsCommittedAndRollsBack)
{
    for (bool commit : {true, false}) {
        SCOPED_TRACE(commit ? "commit" : "roll back");
        if (!commit) {
            Write("D:\\dir\\target.bin", "same data");
            OpenBoth();
        }
        unsigned long long oldIndex = Inode("D:\\dir\\target.bin");
        Platform::TReplaceFailure failure;
        auto tx = Platform::ReplaceWithHardLink(*Source, *Target, ".lw-temp", ".lw-spare", failure);
        ASSERT_TRUE(tx) << static_cast<int>(failure) << " " << Platform::GetLastError();
        EXPECT_EQ(Inode("D:\\dir\\target.bin"), Inode("D:\\dir\\source.bin"));
        if (commit) {
            ASSERT_TRUE(tx->Commit());
            EXPECT_EQ(LinkCountOf("D:\\dir\\source.bin"), 2u);
        } else {
            tx->Rollback();
            EXPECT_TRUE(tx->Restored());
            EXPECT_EQ(Inode("D:\\dir\\target.bin"), oldIndex);
        }
        tx.reset();
        CloseBoth();
        EXPECT_EQ(Read("D:\\dir\\target.bin"), "same data");
        EXPECT_TRUE(OnlyTheTwoFiles());
        Platform::DeleteFileBeneath("D:\\dir\\target.bin");
    }
}

// Each step that fails leaves the target as it was and no name behind.
TEST_F(TWin32ReplaceTest, EveryFailingStepRollsBack)
{
    ASSERT_TRUE(Platform::FaultsAvailable());
    struct TCase {
        Platform::TFaultKind Kind;
        int Call;
    } cases[] = {{Platform::TFaultKind::Link, 1}, {Platform::TFaultKind::Rename, 1}, {Platform::TFaultKind::Rename, 2}};
    unsigned long long oldIndex = Inode("D:\\dir\\target.bin");
    for (const TCase& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.Kind) * 10 + c.Call);
        Platform::DisarmFaults();
        Platform::ArmFault(c.Kind, c.Call);
        Platform::TReplaceFailure failure;
        auto tx = Platform::ReplaceWithHardLink(*Source, *Target, ".lw-temp", ".lw-spare", failure);
        EXPECT_FALSE(tx);
        EXPECT_EQ(failure, Platform::TReplaceFailure::System);
        CloseBoth();
        EXPECT_EQ(Inode("D:\\dir\\target.bin"), oldIndex);
        EXPECT_EQ(LinkCountOf("D:\\dir\\source.bin"), 1u);
        EXPECT_TRUE(OnlyTheTwoFiles());
        OpenBoth();
    }
}

// A change made to the target between the check and the swap is seen.
TEST_F(TWin32ReplaceTest, ARenamedTargetIsNotReplaced)
{
    Platform::SetReplaceHook([this](Platform::TReplaceHookPoint point, const std::string&) {
        if (point != Platform::TReplaceHookPoint::BeforeSwap) return;
        std::filesystem::rename(Native("D:\\dir\\target.bin"), Native("D:\\dir\\moved.bin"));
        Write("D:\\dir\\target.bin", "other data");
    });
    Platform::TReplaceFailure failure;
    auto tx = Platform::ReplaceWithHardLink(*Source, *Target, ".lw-temp", ".lw-spare", failure);
    EXPECT_FALSE(tx);
    EXPECT_EQ(failure, Platform::TReplaceFailure::Changed);
    CloseBoth();
    EXPECT_EQ(Read("D:\\dir\\target.bin"), "other data");
    EXPECT_EQ(LinkCountOf("D:\\dir\\source.bin"), 1u);
}

// While a task holds a file nobody opens it for writing, and a file open
// for writing elsewhere is refused.
TEST_F(TWin32ReplaceTest, WritersAreKeptOut)
{
    EXPECT_EQ(Target->WriteGuard(), Platform::TWriteGuard::Lease);
    Platform::TFile writer;
    EXPECT_FALSE(writer.Open("D:\\dir\\target.bin", Platform::TFile::omReadWrite));
    CloseBoth();
    ASSERT_TRUE(writer.Open("D:\\dir\\target.bin", Platform::TFile::omReadWrite));
    Platform::TTaskFile again;
    EXPECT_FALSE(again.Open("D:\\dir\\target.bin"));
    EXPECT_EQ(again.Failure(), Platform::TReplaceFailure::InUse);
}

TEST_F(TWin32ReplaceTest, CopyGivesTheFileItsOwnData)
{
    HardLink("D:\\dir\\source.bin", "D:\\dir\\second.bin");
    Platform::TTaskFile linked;
    ASSERT_TRUE(linked.Open("D:\\dir\\second.bin"));
    Platform::TCopyOutcome outcome;
    Platform::TReplaceFailure failure;
    int64_t copied = 0;
    auto tx = Platform::ReplaceWithCopy(
        linked, ".lw-temp", ".lw-spare", [&](int64_t done, int64_t) { copied = done; }, outcome, failure);
    ASSERT_TRUE(tx) << static_cast<int>(failure);
    ASSERT_TRUE(tx->Commit());
    tx.reset();
    linked.Open("D:\\dir\\missing.bin");   // lets the file go
    CloseBoth();
    EXPECT_EQ(copied, 9);
    EXPECT_EQ(Read("D:\\dir\\second.bin"), "same data");
    EXPECT_NE(Inode("D:\\dir\\second.bin"), Inode("D:\\dir\\source.bin"));
    EXPECT_EQ(LinkCountOf("D:\\dir\\source.bin"), 1u);
}

}   // namespace
