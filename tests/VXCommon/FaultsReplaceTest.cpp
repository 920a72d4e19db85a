// Files changed by somebody else just before or just after the swap of a
// link or a private copy (the fault-injecting platform's hook): the
// operation is refused and rolled back, no data is lost, nothing outside
// the drive is touched, and the record agrees with the disk afterwards.
#include "VXCommon/VXHardLinksKernel.h"

#include "tests/VXCommon/KernelTestSupport.h"

#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace KernelTest;
using namespace TestSupport;
namespace fs = std::filesystem;

namespace {

using Platform::TReplaceHookPoint;

constexpr const char* Source = "C:\\s.txt";
constexpr const char* Target = "C:\\d\\t.txt";
constexpr const char* Missing = "<missing>";
constexpr const char* Fifo = "<fifo>";

class TReplaceHookTest;

struct TRaceCase {
    const char* Name;
    bool Detach;               // DropLink of the target (linked to the source) instead of MakeLink
    TReplaceHookPoint Point;
    std::function<void(TReplaceHookTest&)> Act;
    std::string TargetAfter;   // content at the target path afterwards, or Missing / Fifo
    std::string SourceAfter;
    bool OldDataKeptAside;     // the old data stays under a reported temporary name
};

void PrintTo(const TRaceCase& c, std::ostream* out)
{
    *out << c.Name;
}

class TReplaceHookTest : public TKernelTest, public ::testing::WithParamInterface<TRaceCase> {
public:
    using TTempDrivesTest::DriveRoot;
    using TTempDrivesTest::Root;
    // A writer that had the target open before the operation began.
    int Writer = -1;

    void Append(const std::string& text)
    {
        off_t end = ::lseek(Writer, 0, SEEK_END);
        ASSERT_EQ(::pwrite(Writer, text.data(), text.size(), end), ssize_t(text.size()));
    }
    void Rewrite(const std::string& text) { ASSERT_EQ(::pwrite(Writer, text.data(), text.size(), 0), ssize_t(text.size())); }
    void SaveAnew(const std::string& path, const std::string& text)
    {
        Write("C:\\d\\editor.tmp", text);
        ASSERT_EQ(::rename(Native("C:\\d\\editor.tmp").c_str(), Native(path).c_str()), 0);
    }

protected:
    void TearDown() override
    {
        Platform::SetReplaceHook(nullptr);
        if (Writer >= 0) ::close(Writer);
        TKernelTest::TearDown();
    }
};

TEST_P(TReplaceHookTest, RefusedRolledBackAndNothingLost)
{
    ASSERT_TRUE(Platform::FaultsAvailable());
    const TRaceCase& c = GetParam();
    Write(Source, "same content");
    if (!c.Detach) Write(Target, "same content");
    WriteNative(Root + "/outside/t.txt", "outside file");
    if (c.Detach) HardLink(Source, Target);
    {
        THardLinkManager manager;
        manager.OpenDrive("C:", false);
        if (c.Detach) manager.MakeLink(Target, true, Source);
    }
    Writer = ::open(Native(Target).c_str(), O_WRONLY);
    ASSERT_GE(Writer, 0);

    bool acted = false;
    Platform::SetReplaceHook([&](TReplaceHookPoint point, const std::string& path) {
        if (point != c.Point || acted) return;
        acted = true;
        EXPECT_EQ(path, Target);
        c.Act(*this);
    });
    TErrorLogCapture log;
    std::string error;
    {
        THardLinkManager manager;
        try {
            c.Detach ? manager.DropLink(Target, true) : manager.MakeLink(Target, true, Source);
        } catch (const EUserMessage& e) {
            error = e.Message();
        }
    }
    Platform::SetReplaceHook(nullptr);
    ASSERT_TRUE(acted);
    EXPECT_FALSE(error.empty()) << "the operation went ahead";

    // The target path: the old data (with the change made to it), or what
    // the other party put there.
    struct stat st{};
    bool present = ::lstat(Native(Target).c_str(), &st) == 0;
    if (c.TargetAfter == Missing) {
        EXPECT_FALSE(present) << "a vanished target was created again";
    } else if (c.TargetAfter == Fifo) {
        EXPECT_TRUE(present && S_ISFIFO(st.st_mode));
    } else {
        EXPECT_EQ(Read(Target), c.TargetAfter) << error;
    }
    EXPECT_EQ(Read(Source), c.SourceAfter);
    if (!c.Detach && present && S_ISREG(st.st_mode)) {
        EXPECT_NE(Inode(Target), Inode(Source));
    }
    // Nothing outside the drive was touched.
    EXPECT_EQ(ReadNative(Root + "/outside/t.txt"), "outside file");
    // A folder moved aside still holds the old data.
    if (fs::exists(DriveRoot('C') + "/d_moved")) {
        EXPECT_EQ(Read("C:\\d_moved\\t.txt"), "same content");
    }

    auto temps = TemporaryFiles();
    if (c.OldDataKeptAside) {
        ASSERT_EQ(temps.size(), 1u);
        EXPECT_EQ(ReadNative(temps[0]), "same content");
        EXPECT_TRUE(log.Contains("is kept as")) << log.All();
    } else {
        EXPECT_TRUE(temps.empty()) << temps.front();
    }

    // The record agrees with the disk.
    THardLinkManager fresh;
    fresh.OpenDrive("C:", false);
    TChainedFilesContainer* container = fresh.GetContainer("C:", false);
    std::set<std::string> recorded;
    for (int i = 0; i < container->Count(); ++i) recorded.insert(container->Items(i)->Name());
    // (A folder the other party moved aside is theirs to record.)
    for (auto& p : MultiLinked())
        if (p.rfind("C:\\d_moved\\", 0) != 0) {
            EXPECT_TRUE(recorded.count(p)) << "linked but not recorded: " << p;
        }
    for (auto& p : recorded) {
        if (p == Target && !c.Detach) ADD_FAILURE() << "recorded although not linked: " << p;
    }
}

void AppendLine(TReplaceHookTest& t) { t.Append(" more"); }
void RewriteSameSize(TReplaceHookTest& t) { t.Rewrite("SAME"); }
void RenameOverSource(TReplaceHookTest& t)
{
    t.Write("C:\\other.txt", "other stuff!");
    ASSERT_EQ(::rename(t.Native("C:\\other.txt").c_str(), t.Native(Source).c_str()), 0);
}
void DeleteTarget(TReplaceHookTest& t) { ASSERT_EQ(::unlink(t.Native(Target).c_str()), 0); }
void SwapFolderForSymlink(TReplaceHookTest& t)
{
    ASSERT_EQ(::rename(t.Native("C:\\d").c_str(), (t.DriveRoot('C') + "/d_moved").c_str()), 0);
    ASSERT_EQ(::symlink((t.Root + "/outside").c_str(), t.Native("C:\\d").c_str()), 0);
}
void ReplaceTargetByFifo(TReplaceHookTest& t)
{
    ASSERT_EQ(::unlink(t.Native(Target).c_str()), 0);
    ASSERT_EQ(::mkfifo(t.Native(Target).c_str(), 0644), 0);
}
void SaveTargetAnew(TReplaceHookTest& t) { t.SaveAnew(Target, "new version"); }

constexpr auto Before = TReplaceHookPoint::BeforeSwap;
constexpr auto After = TReplaceHookPoint::AfterSwap;

INSTANTIATE_TEST_SUITE_P(
    Races, TReplaceHookTest,
    ::testing::Values(
        // Making a link.
        TRaceCase{"AppendedBefore", false, Before, AppendLine, "same content more", "same content", false},
        TRaceCase{"AppendedAfter", false, After, AppendLine, "same content more", "same content", false},
        TRaceCase{"RewrittenSameSizeBefore", false, Before, RewriteSameSize, "SAME content", "same content", false},
        TRaceCase{"RewrittenSameSizeAfter", false, After, RewriteSameSize, "SAME content", "same content", false},
        TRaceCase{"SourceRenamedOverBefore", false, Before, RenameOverSource, "same content", "other stuff!", false},
        TRaceCase{"SourceRenamedOverAfter", false, After, RenameOverSource, "same content", "other stuff!", false},
        TRaceCase{"TargetDeletedBefore", false, Before, DeleteTarget, Missing, "same content", false},
        // Deleted after the swap: what went was the new link; the old data returns.
        TRaceCase{"TargetDeletedAfter", false, After, DeleteTarget, "same content", "same content", false},
        TRaceCase{"FolderSwappedForSymlinkBefore", false, Before, SwapFolderForSymlink, "outside file", "same content",
                  false},
        TRaceCase{"FolderSwappedForSymlinkAfter", false, After, SwapFolderForSymlink, "outside file", "same content",
                  false},
        TRaceCase{"TargetReplacedByFifoBefore", false, Before, ReplaceTargetByFifo, Fifo, "same content", false},
        // The FIFO took the path after the swap: it stays, and the old data
        // (its only name) keeps its temporary name.
        TRaceCase{"TargetReplacedByFifoAfter", false, After, ReplaceTargetByFifo, Fifo, "same content", true},
        // Detaching: a new version saved meanwhile is never lost.
        TRaceCase{"DetachAppendedBefore", true, Before, AppendLine, "same content more", "same content more", false},
        TRaceCase{"DetachAppendedAfter", true, After, AppendLine, "same content more", "same content more", false},
        TRaceCase{"DetachSavedAnewBefore", true, Before, SaveTargetAnew, "new version", "same content", false},
        TRaceCase{"DetachSavedAnewAfter", true, After, SaveTargetAnew, "new version", "same content", false},
        TRaceCase{"DetachFolderSwappedForSymlinkAfter", true, After, SwapFolderForSymlink, "outside file",
                  "same content", false}),
    [](const ::testing::TestParamInfo<TRaceCase>& info) { return std::string(info.param.Name); });

// ---------------------------------------------------------------------------
// Leftovers of a process that died just before or just after the swap are
// swept when the drive is next opened.

struct TLeftoverCase {
    const char* Name;
    bool Detach;
    TReplaceHookPoint Point;
    const char* Aftermath;   // what happens to the path before the sweep: "", "saved anew", "deleted"
    bool Kept;               // the leftover is reported and kept
};

void PrintTo(const TLeftoverCase& c, std::ostream* out)
{
    *out << c.Name;
}

class TLeftoverTest : public TKernelTest, public ::testing::WithParamInterface<TLeftoverCase> {};

TEST_P(TLeftoverTest, SweptWhenTheDriveIsOpened)
{
    ASSERT_TRUE(Platform::FaultsAvailable());
    const TLeftoverCase& c = GetParam();
    Write(Source, "same content");
    if (c.Detach) HardLink(Source, Target);
    else Write(Target, "same content");
    {
        THardLinkManager manager;
        manager.OpenDrive("C:", false);
        if (c.Detach) manager.MakeLink(Target, true, Source);
    }
    // A process that dies at the hook.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        Platform::SetReplaceHook([&](TReplaceHookPoint point, const std::string&) {
            if (point == c.Point) ::_exit(0);
        });
        THardLinkManager manager;
        try {
            c.Detach ? manager.DropLink(Target, true) : manager.MakeLink(Target, true, Source);
        } catch (...) {
        }
        ::_exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the process did not reach the swap";
    ASSERT_EQ(TemporaryFiles().size(), 1u) << "a temporary name is left";
    ASSERT_EQ(Journals().size(), 1u) << "the journal is left";
    // (A path saved anew is a new file; a deleted one is gone.)
    if (*c.Aftermath) {
        ASSERT_EQ(::unlink(Native(Target).c_str()), 0);
    }
    if (std::string(c.Aftermath) == "saved anew") Write(Target, "other content");

    THardLinkManager manager;
    manager.OpenDrive("C:", false);
    auto temps = TemporaryFiles();
    if (c.Kept) {
        ASSERT_EQ(temps.size(), 1u);
        EXPECT_EQ(ReadNative(temps[0]), "same content");
        ASSERT_EQ(manager.SweepReports().size(), 1u);
        EXPECT_NE(manager.SweepReports()[0].find("it is kept"), std::string::npos) << manager.SweepReports()[0];
    } else {
        EXPECT_TRUE(temps.empty()) << temps.front();
        EXPECT_TRUE(manager.SweepReports().empty());
        EXPECT_EQ(Read(Target), "same content");
    }
    EXPECT_EQ(Read(Source), "same content");
    EXPECT_TRUE(Journals().empty());
    // A second opening finds nothing more to do.
    THardLinkManager again;
    again.OpenDrive("C:", false);
    EXPECT_TRUE(again.SweepReports().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, TLeftoverTest,
    ::testing::Values(TLeftoverCase{"LinkDiedBeforeSwap", false, Before, "", false},
                      TLeftoverCase{"LinkDiedAfterSwap", false, After, "", false},
                      TLeftoverCase{"DetachDiedBeforeSwap", true, Before, "", false},
                      TLeftoverCase{"DetachDiedAfterSwap", true, After, "", false},
                      TLeftoverCase{"PathSavedAnewSince", false, After, "saved anew", true},
                      TLeftoverCase{"PathDeletedSince", false, After, "deleted", true}),
    [](const ::testing::TestParamInfo<TLeftoverCase>& info) { return std::string(info.param.Name); });

} // namespace
