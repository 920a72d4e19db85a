// Files changed by somebody else at each step of a link or a private copy
// (the fault-injecting platform's hook): the operation is refused and
// rolled back, no data is lost, nothing outside the drive is touched, the
// message says what happened, and the record agrees with the disk
// afterwards. A deletion through a folder swapped for a link is refused.
#include "VXCommon/VXHardLinksKernel.h"

#include "tests/support/KernelTestSupport.h"

#include <atomic>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <thread>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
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
    bool Detach;   // DropLink of the target (linked to the source) instead of MakeLink
    TReplaceHookPoint Point;
    std::function<void(TReplaceHookTest&)> Act;
    std::string TargetAfter;   // content at the target path afterwards, or Missing / Fifo
    std::string SourceAfter;
    bool OldDataKeptAside;   // the old data stays under a reported temporary name
    // The writer had the target open before the run: the operation is
    // refused before any change (the hook is never reached), and the writer
    // writes afterwards.
    bool WriterOpenBefore = false;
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
    void Rewrite(const std::string& text)
    {
        ASSERT_EQ(::pwrite(Writer, text.data(), text.size(), 0), ssize_t(text.size()));
    }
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
    if (!c.WriterOpenBefore) {
        ::close(Writer);
        Writer = -1;
    }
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
    EXPECT_FALSE(error.empty()) << "the operation went ahead";
    if (c.WriterOpenBefore) {
        ASSERT_FALSE(acted) << "went ahead with a writer open";
        EXPECT_NE(error.find("open for writing"), std::string::npos) << error;
        c.Act(*this);
    } else {
        ASSERT_TRUE(acted) << error;
    }

    // The target path: the old data (with the change made to it), or what
    // the other party put there.
    struct stat st {};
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

void AppendLine(TReplaceHookTest& t)
{
    t.Append(" more");
}
void RewriteSameSize(TReplaceHookTest& t)
{
    t.Rewrite("SAME");
}
void RenameOverSource(TReplaceHookTest& t)
{
    t.Write("C:\\other.txt", "other stuff!");
    ASSERT_EQ(::rename(t.Native("C:\\other.txt").c_str(), t.Native(Source).c_str()), 0);
}
void DeleteTarget(TReplaceHookTest& t)
{
    ASSERT_EQ(::unlink(t.Native(Target).c_str()), 0);
}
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
void SaveTargetAnew(TReplaceHookTest& t)
{
    t.SaveAnew(Target, "new version");
}

constexpr auto Before = TReplaceHookPoint::BeforeSwap;
constexpr auto After = TReplaceHookPoint::AfterSwap;

INSTANTIATE_TEST_SUITE_P(
    Races, TReplaceHookTest,
    ::testing::Values(
        // Making a link.
        // A writer holding the target open from before the run.
        TRaceCase{"AppendedBefore", false, Before, AppendLine, "same content more", "same content", false, true},
        TRaceCase{"AppendedAfter", false, After, AppendLine, "same content more", "same content", false, true},
        TRaceCase{"RewrittenSameSizeBefore", false, Before, RewriteSameSize, "SAME content", "same content", false,
                  true},
        TRaceCase{"RewrittenSameSizeAfter", false, After, RewriteSameSize, "SAME content", "same content", false, true},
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
        TRaceCase{"DetachAppendedBefore", true, Before, AppendLine, "same content more", "same content more", false,
                  true},
        TRaceCase{"DetachAppendedAfter", true, After, AppendLine, "same content more", "same content more", false,
                  true},
        TRaceCase{"DetachSavedAnewBefore", true, Before, SaveTargetAnew, "new version", "same content", false},
        TRaceCase{"DetachSavedAnewAfter", true, After, SaveTargetAnew, "new version", "same content", false},
        TRaceCase{"DetachFolderSwappedForSymlinkAfter", true, After, SwapFolderForSymlink, "outside file",
                  "same content", false}),
    [](const ::testing::TestParamInfo<TRaceCase>& info) { return std::string(info.param.Name); });

// ---------------------------------------------------------------------------
// One table: each step of the replace × each way another user changes the
// files. A link never goes ahead; a private copy goes ahead only where the
// change cannot be lost (a write or chmod that reaches the copy, a chmod it
// carries over). Afterwards every file holds what its last writer left.

enum class TChange { SourceSavedAnew, TargetRewritten, FolderSwapped, Chmod, SourceRewritten };

struct TStepCase {
    bool Detach;
    TReplaceHookPoint Point;
    TChange Change;
};

std::string StepCaseName(const TStepCase& c)
{
    static const char* points[] = {"BeforeLink", "BeforeSwap", "AfterSwap", "AtCommit"};
    static const char* changes[] = {"SourceSavedAnew", "TargetRewritten", "FolderSwapped", "Chmod", "SourceRewritten"};
    return std::string(c.Detach ? "Detach" : "Link") + points[static_cast<int>(c.Point)] +
           changes[static_cast<int>(c.Change)];
}

void PrintTo(const TStepCase& c, std::ostream* out)
{
    *out << StepCaseName(c);
}

class TReplaceStepTest : public TKernelTest, public ::testing::WithParamInterface<TStepCase> {
public:
    using TTempDrivesTest::DriveRoot;
    using TTempDrivesTest::Root;

protected:
    void TearDown() override
    {
        Platform::SetReplaceHook(nullptr);
        if (FWriter.joinable()) FWriter.join();
        TKernelTest::TearDown();
    }

    // Whether a lease on the inode is being broken (a writer waits for it).
    static bool LeaseBreaking(unsigned long long inode)
    {
        std::ifstream locks("/proc/locks");
        std::string line, tail = ":" + std::to_string(inode) + " ";
        while (std::getline(locks, line))
            if (line.find("BREAKING") != std::string::npos && line.find(tail) != std::string::npos) return true;
        return false;
    }

    // Another program rewrites the first bytes of the file at `path` in
    // place and puts its modification time back (dd conv=notrunc, touch
    // -d). Its open waits while a lease is held on the file: the step goes
    // on once the writer is done or waits.
    void RewriteInPlace(const std::string& path)
    {
        std::string native = Native(path);
        struct stat before {};
        ASSERT_EQ(::stat(native.c_str(), &before), 0);
        FWriterDone = false;
        FWriter = std::thread([this, native, before] {
            int fd = ::open(native.c_str(), O_WRONLY);
            if (fd >= 0) {
                EXPECT_EQ(::pwrite(fd, "SAME", 4, 0), 4);
                struct timespec times[2] = {before.st_atim, before.st_mtim};
                EXPECT_EQ(::futimens(fd, times), 0);
                ::close(fd);
            }
            FWriterDone = true;
        });
        WaitUntil([&] { return FWriterDone || LeaseBreaking(before.st_ino); }, 5000);
    }

    std::thread FWriter;
    std::atomic<bool> FWriterDone{false};
};

unsigned ModeOf(const std::string& native)
{
    struct stat st {};
    return ::stat(native.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST_P(TReplaceStepTest, NothingLostAndTheMessageTrue)
{
    ASSERT_TRUE(Platform::FaultsAvailable());
    const TStepCase& c = GetParam();
    bool afterSwap = c.Point == TReplaceHookPoint::AfterSwap || c.Point == TReplaceHookPoint::AtCommit;
    Write(Source, "same content");
    WriteNative(Root + "/outside/t.txt", "outside file");
    if (c.Detach) {
        HardLink(Source, Target);
        THardLinkManager manager;
        manager.OpenDrive("C:", false);
        manager.MakeLink(Target, true, Source);
    } else {
        Write(Target, "same content");
    }
    for (const char* p : {Source, Target}) ASSERT_EQ(::chmod(Native(p).c_str(), 0644), 0);
    unsigned long long targetInode = Inode(Target);

    bool acted = false;
    Platform::SetReplaceHook([&](TReplaceHookPoint point, const std::string&) {
        if (point != c.Point || acted) return;
        acted = true;
        switch (c.Change) {
        case TChange::SourceSavedAnew:
            Write("C:\\editor.tmp", "new version!");
            ASSERT_EQ(::chmod(Native("C:\\editor.tmp").c_str(), 0644), 0);
            ASSERT_EQ(::rename(Native("C:\\editor.tmp").c_str(), Native(Source).c_str()), 0);
            break;
        case TChange::TargetRewritten: RewriteInPlace(Target); break;
        case TChange::SourceRewritten: RewriteInPlace(Source); break;
        case TChange::FolderSwapped:
            ASSERT_EQ(::rename(Native("C:\\d").c_str(), (DriveRoot('C') + "/d_moved").c_str()), 0);
            ASSERT_EQ(::symlink((Root + "/outside").c_str(), Native("C:\\d").c_str()), 0);
            break;
        case TChange::Chmod: ASSERT_EQ(::chmod(Native(Target).c_str(), 0600), 0); break;
        }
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
    if (FWriter.joinable()) FWriter.join();
    ASSERT_TRUE(acted) << error;

    // What the last writer left. The target's own file is at the target
    // path, or in the folder moved aside.
    std::string targetFile = c.Change == TChange::FolderSwapped ? "C:\\d_moved\\t.txt" : Target;
    bool shared = c.Detach && !afterSwap;   // the change reached the data both names shared
    // (The old data losing its other name after the swap moves its change
    // time on: that is refused too, though nothing would be lost.)
    bool goesAhead = c.Detach && (c.Change == TChange::Chmod || (c.Change == TChange::SourceSavedAnew && !afterSwap) ||
                                  (c.Change == TChange::TargetRewritten && afterSwap));
    std::string targetText = "same content", sourceText = "same content";
    unsigned targetMode = 0644, sourceMode = 0644;
    switch (c.Change) {
    case TChange::SourceSavedAnew: sourceText = "new version!"; break;
    case TChange::TargetRewritten:
        (afterSwap && !c.Detach ? sourceText : targetText) = "SAME content";
        if (shared) sourceText = "SAME content";
        break;
    case TChange::SourceRewritten:
        // A detach's source is the data the target still holds until the
        // swap, and its old data after it, which the swap then gives back.
        sourceText = "SAME content";
        if (c.Detach) targetText = "SAME content";
        break;
    case TChange::Chmod:
        (afterSwap && !c.Detach ? sourceMode : targetMode) = 0600;
        if (shared) sourceMode = 0600;
        break;
    default: break;
    }
    EXPECT_EQ(Read(targetFile), targetText) << error;
    EXPECT_EQ(Read(Source), sourceText) << error;
    EXPECT_EQ(ModeOf(Native(targetFile)), targetMode) << error;
    EXPECT_EQ(ModeOf(Native(Source)), sourceMode) << error;
    bool stillLinked = c.Detach && !goesAhead && c.Change != TChange::SourceSavedAnew;
    EXPECT_EQ(Inode(targetFile) == Inode(Source), stillLinked) << error;
    EXPECT_EQ(ReadNative(Root + "/outside/t.txt"), "outside file");
    EXPECT_TRUE(TemporaryFiles().empty()) << TemporaryFiles().front();

    if (goesAhead) {
        EXPECT_TRUE(error.empty()) << error;
        return;
    }
    ASSERT_FALSE(error.empty()) << "went ahead";
    // "Left as it is" only where the target's own file is back in its place.
    if (error.find("left as it is") != std::string::npos) {
        EXPECT_EQ(Inode(targetFile), targetInode) << error;
    }
    if (c.Change == TChange::FolderSwapped) {
        EXPECT_NE(error.find("symbolic link"), std::string::npos) << error;
    }
    EXPECT_FALSE(log.Contains("is kept")) << log.All();
}

std::vector<TStepCase> AllStepCases()
{
    std::vector<TStepCase> out;
    for (bool detach : {false, true})
        for (auto point : {TReplaceHookPoint::BeforeLink, TReplaceHookPoint::BeforeSwap, TReplaceHookPoint::AfterSwap,
                           TReplaceHookPoint::AtCommit})
            for (auto change : {TChange::SourceSavedAnew, TChange::TargetRewritten, TChange::FolderSwapped,
                                TChange::Chmod, TChange::SourceRewritten})
                out.push_back({detach, point, change});
    return out;
}

INSTANTIATE_TEST_SUITE_P(Steps, TReplaceStepTest, ::testing::ValuesIn(AllStepCases()),
                         [](const ::testing::TestParamInfo<TStepCase>& info) { return StepCaseName(info.param); });

// ---------------------------------------------------------------------------
// A detach whose file gets an extended attribute or a new mode right at the
// exchange of the names, after every check before it: the copy would lack
// the change, so nothing is replaced and both names keep the change.

class TDetachAtExchangeTest : public TKernelTest {
public:
    using TTempDrivesTest::DriveRoot;
};

TEST_F(TDetachAtExchangeTest, LateAccessChangeKeepsTheFile)
{
    ASSERT_TRUE(Platform::FaultsAvailable());
    struct TCase {
        const char* Name;
        std::function<int(const std::string&)> Change;   // on the native path; 0 when made
        std::function<bool(const std::string&)> Shows;
    };
    std::vector<TCase> cases = {
        {"Attribute", [](const std::string& p) { return ::lsetxattr(p.c_str(), "user.late", "1", 1, 0); },
         [](const std::string& p) { return ::lgetxattr(p.c_str(), "user.late", nullptr, 0) == 1; }},
        {"Mode", [](const std::string& p) { return ::chmod(p.c_str(), 0600); },
         [](const std::string& p) { return ModeOf(p) == 0600; }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::filesystem::remove_all(DriveRoot('C') + "/d");
        ::unlink(Native(Source).c_str());
        Write(Source, "same content");
        ASSERT_EQ(::chmod(Native(Source).c_str(), 0644), 0);
        HardLink(Source, Target);
        {
            THardLinkManager manager;
            manager.OpenDrive("C:", false);
            manager.MakeLink(Target, true, Source);
        }
        bool made = false;
        Platform::SetReplaceHook([&](TReplaceHookPoint point, const std::string&) {
            if (point == TReplaceHookPoint::AtExchange && !made) made = c.Change(Native(Target)) == 0;
        });
        std::string error;
        {
            THardLinkManager manager;
            try {
                manager.DropLink(Target, true);
            } catch (const EUserMessage& e) {
                error = e.Message();
            }
        }
        Platform::SetReplaceHook(nullptr);
        if (!made) {
            std::cout << "[ NOTE ] " << c.Name << " cannot be set here\n";
            continue;
        }
        EXPECT_NE(error.find("changed while it was being replaced"), std::string::npos) << error;
        EXPECT_EQ(Inode(Target), Inode(Source));
        EXPECT_TRUE(c.Shows(Native(Target)));
        EXPECT_EQ(Read(Target), "same content");
        EXPECT_TRUE(TemporaryFiles().empty()) << TemporaryFiles().front();
    }
}

// ---------------------------------------------------------------------------
// A deletion named by a plan reaches the file beneath the drive root: a
// folder on the way swapped for a link out of the drive, a file swapped for
// a link, or a file changed since it was looked at, and it is refused.

class TDeleteBeneathTest : public TKernelTest {
public:
    using TTempDrivesTest::DriveRoot;
    using TTempDrivesTest::Root;
};

TEST_F(TDeleteBeneathTest, RefusedThroughALinkOrAChange)
{
    struct TCase {
        const char* Name;
        std::function<void(TDeleteBeneathTest&)> Change;
        bool Deleted;
        const char* Logged;
    };
    const std::string victim = "C:\\shared\\sub\\precious.cfg";
    std::vector<TCase> cases = {
        {"Unchanged", [](TDeleteBeneathTest&) {}, true, ""},
        {"FolderSwappedForLink",
         [](TDeleteBeneathTest& t) {
             ASSERT_EQ(::rename(t.Native("C:\\shared\\sub").c_str(), (t.DriveRoot('C') + "/sub_moved").c_str()), 0);
             ASSERT_EQ(::symlink((t.Root + "/outside").c_str(), t.Native("C:\\shared\\sub").c_str()), 0);
         },
         false, "symbolic link"},
        {"FileSwappedForLink",
         [victim](TDeleteBeneathTest& t) {
             ASSERT_EQ(::unlink(t.Native(victim).c_str()), 0);
             ASSERT_EQ(::symlink((t.Root + "/outside/precious.cfg").c_str(), t.Native(victim).c_str()), 0);
         },
         false, "not a regular file"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::filesystem::remove_all(DriveRoot('C') + "/shared");
        std::filesystem::remove_all(DriveRoot('C') + "/sub_moved");
        Write(victim, "plan's copy");
        WriteNative(Root + "/outside/precious.cfg", "outside data");
        THardLinkManager manager;
        manager.OpenDrive("C:", false);
        c.Change(*this);
        TErrorLogCapture log;
        EXPECT_EQ(manager.ForceDeleteFile(victim), c.Deleted);
        EXPECT_EQ(ReadNative(Root + "/outside/precious.cfg"), "outside data");
        if (!c.Deleted) {
            EXPECT_TRUE(log.Contains(c.Logged)) << log.All();
            // The platform's plain deletion refuses the way too.
            if (std::string(c.Name) == "FolderSwappedForLink") {
                EXPECT_FALSE(Platform::DeleteFile(victim));
                EXPECT_EQ(ReadNative(Root + "/outside/precious.cfg"), "outside data");
                EXPECT_EQ(Read("C:\\sub_moved\\precious.cfg"), "plan's copy");
            }
        } else {
            EXPECT_FALSE(Exists(victim));
        }
    }
}

// A file changed between the look and the deletion, or open for writing,
// stays.
TEST_F(TDeleteBeneathTest, OnlyTheFileLookedAt)
{
    const std::string victim = "C:\\a\\dup.txt";
    Write(victim, "content");
    Platform::TTaskFile file;
    ASSERT_TRUE(file.Open(victim));
    ASSERT_EQ(::chmod(Native(victim).c_str(), 0600), 0);
    EXPECT_FALSE(file.DeleteIfUnchanged());
    EXPECT_EQ(file.Failure(), Platform::TReplaceFailure::Changed);
    EXPECT_TRUE(Exists(victim));

    // A file other than the one the caller looked at (saved anew since).
    Platform::TFileInfo seen;
    ASSERT_TRUE(Platform::GetFileInfo(victim, seen));
    Write("C:\\a\\dup.new", "content");
    ASSERT_EQ(::rename(Native("C:\\a\\dup.new").c_str(), Native(victim).c_str()), 0);
    {
        THardLinkManager manager;
        TErrorLogCapture log;
        EXPECT_FALSE(manager.ForceDeleteFile(victim, &seen));
        EXPECT_TRUE(log.Contains("changed while it was being deleted")) << log.All();
    }
    EXPECT_TRUE(Exists(victim));

    int writer = ::open(Native(victim).c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    Platform::TTaskFile busy;
    EXPECT_FALSE(busy.Open(victim));
    EXPECT_EQ(busy.Failure(), Platform::TReplaceFailure::InUse);
    ::close(writer);
    EXPECT_TRUE(Exists(victim));
}

// ---------------------------------------------------------------------------
// A folder that keeps every name made in it (append-only): a link there is
// refused before any name is made; a folder that turns append-only once the
// temporary name exists keeps that name, and the run says so.

class TAppendOnlyTest : public TKernelTest {
protected:
    // Sets or clears the folder's append-only flag; false where the file
    // system or the process's rights do not allow it.
    bool SetAppendOnly(const std::string& systemDir, bool on)
    {
        int fd = ::open(Native(systemDir).c_str(), O_RDONLY | O_DIRECTORY);
        if (fd < 0) return false;
        int flags = 0;
        bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags = on ? flags | FS_APPEND_FL : flags & ~FS_APPEND_FL;
        ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        ::close(fd);
        if (ok && on) FFlagged.push_back(systemDir);
        return ok;
    }
    void TearDown() override
    {
        Platform::SetReplaceHook(nullptr);
        for (const std::string& dir : FFlagged) SetAppendOnly(dir, false);
        TKernelTest::TearDown();
    }
    std::vector<std::string> FFlagged;
};

TEST_F(TAppendOnlyTest, NoNameLeftUntold)
{
    Write(Source, "same content");
    Write(Target, "same content");
    if (!SetAppendOnly("C:\\d", true))
        GTEST_SKIP() << "append-only folders need a file system and rights that allow them";
    for (bool turnsLater : {false, true}) {
        SCOPED_TRACE(turnsLater ? "turns append-only after the temporary name is made" : "append-only from the start");
        if (turnsLater) {
            ASSERT_TRUE(SetAppendOnly("C:\\d", false));
            Platform::SetReplaceHook([&](TReplaceHookPoint point, const std::string&) {
                if (point == TReplaceHookPoint::BeforeSwap) SetAppendOnly("C:\\d", true);
            });
        }
        TErrorLogCapture log;
        {
            THardLinkManager manager;
            EXPECT_THROW(manager.MakeLink(Target, true, Source), EUserMessage);
        }
        Platform::SetReplaceHook(nullptr);
        EXPECT_EQ(Read(Target), "same content");
        EXPECT_NE(Inode(Target), Inode(Source));
        auto temps = TemporaryFiles();
        if (!turnsLater) {
            EXPECT_TRUE(temps.empty()) << temps.front();
            continue;
        }
        // The name that stays is told, and the journal counts it as ended.
        ASSERT_EQ(temps.size(), 1u);
        EXPECT_TRUE(log.Contains("could not be removed; it is kept")) << log.All();
        EXPECT_TRUE(Journals().empty());
        THardLinkManager next;
        next.OpenDrive("C:", false);
        EXPECT_TRUE(next.SweepReports().empty());
    }
}

// A journal that cannot be deleted (its folder keeps every name) still
// counts the leftovers it listed as ended once they are reported: a later
// sweep does not report them again.
TEST_F(TAppendOnlyTest, SweptLeftoverReportedOnce)
{
    Write(Source, "same content");
    Write(Target, "same content");
    {
        THardLinkManager manager;
        manager.OpenDrive("C:", false);
    }
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        Platform::SetReplaceHook([](TReplaceHookPoint point, const std::string&) {
            if (point == TReplaceHookPoint::AfterSwap) ::_exit(0);
        });
        THardLinkManager manager;
        try {
            manager.MakeLink(Target, true, Source);
        } catch (...) {
        }
        ::_exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The path saved anew since: the leftover differs and is kept.
    ASSERT_EQ(::unlink(Native(Target).c_str()), 0);
    Write(Target, "other content");
    if (!SetAppendOnly("C:\\Links", true))
        GTEST_SKIP() << "append-only folders need a file system and rights that allow them";
    Write("C:\\e\\x.txt", "another pair");
    Write("C:\\e\\y.txt", "another pair");
    for (int run = 0; run < 3; ++run) {
        THardLinkManager manager;
        manager.OpenDrive("C:", false);
        EXPECT_EQ(manager.SweepReports().size(), run == 0 ? 1u : 0u) << "run " << run;
        // A run that links serves on with the ended journal instead of
        // leaving a new name in the folder.
        if (run == 1) {
            EXPECT_EQ(manager.MakeLink("C:\\e\\y.txt", false, "C:\\e\\x.txt"), hlrDone);
        }
        EXPECT_EQ(Journals().size(), 1u) << "run " << run;
    }
    EXPECT_EQ(Inode("C:\\e\\y.txt"), Inode("C:\\e\\x.txt"));
    EXPECT_EQ(TemporaryFiles().size(), 1u);
    EXPECT_EQ(Journals().size(), 1u);
}

// In a settings folder that keeps every name, the journal is made under its
// own name (no passing name stays behind) and later runs serve on with it.
TEST_F(TAppendOnlyTest, OneJournalAcrossRuns)
{
    {
        THardLinkManager manager;
        manager.OpenDrive("C:", false);
    }
    if (!SetAppendOnly("C:\\Links", true))
        GTEST_SKIP() << "append-only folders need a file system and rights that allow them";
    for (int run = 0; run < 2; ++run) {
        std::string a = "C:\\e\\a" + std::to_string(run), b = "C:\\e\\b" + std::to_string(run);
        Write(a, "pair");
        Write(b, "pair");
        THardLinkManager manager;
        manager.OpenDrive("C:", false);
        EXPECT_EQ(manager.MakeLink(b, false, a), hlrDone);
        EXPECT_TRUE(manager.SweepReports().empty());
    }
    EXPECT_EQ(Journals().size(), 1u);
    for (auto& e : std::filesystem::directory_iterator(DriveRoot('C') + "/Links"))
        EXPECT_EQ(e.path().string().find(".part"), std::string::npos) << e.path();
}

// ---------------------------------------------------------------------------
// Leftovers of a process that died just before or just after the swap are
// swept when the drive is next opened.

struct TLeftoverCase {
    const char* Name;
    bool Detach;
    TReplaceHookPoint Point;
    const char* Aftermath;   // what happens to the path before the sweep: "", "saved anew", "deleted"
    bool Kept;   // the leftover is reported and kept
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

INSTANTIATE_TEST_SUITE_P(Kinds, TLeftoverTest,
                         ::testing::Values(TLeftoverCase{"LinkDiedBeforeSwap", false, Before, "", false},
                                           TLeftoverCase{"LinkDiedAfterSwap", false, After, "", false},
                                           TLeftoverCase{"DetachDiedBeforeSwap", true, Before, "", false},
                                           TLeftoverCase{"DetachDiedAfterSwap", true, After, "", false},
                                           TLeftoverCase{"PathSavedAnewSince", false, After, "saved anew", true},
                                           TLeftoverCase{"PathDeletedSince", false, After, "deleted", true}),
                         [](const ::testing::TestParamInfo<TLeftoverCase>& info) {
                             return std::string(info.param.Name);
                         });

}   // namespace
