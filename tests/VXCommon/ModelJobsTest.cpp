// The jobs every front end runs: a deletion never takes the last copy of a
// content, a new link goes only where the source's owner could have made it,
// a detach leaves no lonely partner in the record, and a dry run writes
// nothing anywhere.
#include "tests/support/ModelTestSupport.h"

#include "Common/Platform/Process.h"
#include "VXCommon/Model/ULTWSystemAdapterJobs.h"

#include <filesystem>
#include <map>
#ifndef _WIN32
#include <unistd.h>
#endif

using namespace KernelTest;
using namespace TestSupport;

#ifdef _WIN32
using uid_t = unsigned;
// A file's owner is a POSIX user id in these tests; Windows owners are
// security identifiers that the layer does not compare, so the owner cases
// do not run there.
const char* const NoOwners = "file owners are POSIX user ids; Windows owners are not compared";
bool ChangeOwner(const std::string&, uid_t)
{
    return false;
}
#else
const char* const NoOwners = nullptr;
bool ChangeOwner(const std::string& nativePath, uid_t owner)
{
    return ::chown(nativePath.c_str(), owner, owner) == 0;
}
#endif
namespace fs = std::filesystem;

namespace {

class TModelJobsTest : public TModelTest {
protected:
    // Every file below the drive root (record folder included) with its
    // content, inode and modification time: what "nothing written" compares.
    std::map<std::string, std::string> State(char drive = 'C')
    {
        std::map<std::string, std::string> out;
        std::string root = DriveRoot(drive);
        for (auto& e : fs::recursive_directory_iterator(root)) {
            TNativeStat st = NativeStat(e.path().string());
            std::string text = e.is_regular_file() ? ReadNative(e.path().string()) : std::string("<dir>");
            out[e.path().string()] = Format("%s|%llu|%lld", text, st.Index, st.ModifiedNs);
        }
        return out;
    }
};

TEST_F(TModelJobsTest, ADeletionNeverTakesTheLastCopyOfAContent)
{
    struct {
        const char* Name;
        // Runs between building the plan and applying it.
        std::function<void(TModelJobsTest&)> Change;
        std::vector<std::string> Marked;
        std::vector<std::string> Kept;   // with "Can't delete file"
        std::vector<std::string> Deleted;
    } cases[] = {
        {"a same file stays", nullptr, {"C:\\d\\c"}, {}, {"C:\\d\\c"}},
        {"the last copy",
         [](TModelJobsTest& t) { fs::remove(t.Native("C:\\d\\a")), fs::remove(t.Native("C:\\d\\b")); },
         {"C:\\d\\c"},
         {"C:\\d\\c"},
         {}},
        {"changed since the plan",
         [](TModelJobsTest& t) { t.Write("C:\\d\\c", "DATA"); },
         {"C:\\d\\c"},
         {"C:\\d\\c"},
         {}},
        {"its same files are marked too",
         nullptr,
         {"C:\\d\\a", "C:\\d\\b", "C:\\d\\c"},
         {"C:\\d\\a", "C:\\d\\b", "C:\\d\\c"},
         {}},
        {"the others changed",
         [](TModelJobsTest& t) { t.Write("C:\\d\\a", "xxxx"), t.Write("C:\\d\\b", "yyyy"); },
         {"C:\\d\\c"},
         {"C:\\d\\c"},
         {}},
    };
    for (auto& c : cases) {
        for (bool dryRun : {true, false}) {
            SCOPED_TRACE(std::string(c.Name) + (dryRun ? " (dry run)" : ""));
            fs::remove_all(DriveRoot('C') + "/d");
            Write("C:\\d\\a", "data");
            Write("C:\\d\\b", "data");
            Write("C:\\d\\c", "data");
            NewPlan("C:\\d");
            for (auto& path : c.Marked) File(path)->MarkForDeletion();
            if (c.Change) c.Change(*this);
            auto bodies = [&] {
                std::set<unsigned long long> inodes;
                for (const char* p : {"C:\\d\\a", "C:\\d\\b", "C:\\d\\c"})
                    if (Exists(p)) inodes.insert(Inode(p));
                return static_cast<int64_t>(inodes.size());
            };
            int64_t bodiesBefore = bodies();
            TErrorLogCapture log;
            TLTWApplyResult result;
            Model->Apply(nullptr, nullptr, {dryRun}, &result);
            for (auto& path : c.Kept) {
                EXPECT_TRUE(Exists(path)) << path;
                EXPECT_TRUE(log.Contains(Format("Can't delete file \"%s\"", path))) << log.All();
            }
            for (auto& path : c.Deleted) EXPECT_EQ(Exists(path), dryRun) << path;
            EXPECT_EQ(result.Deleted, static_cast<int>(c.Deleted.size()));
            // What is freed is the data gone from the disk (four bytes a
            // file).
            if (!dryRun) {
                EXPECT_EQ(result.FreedBytes, 4 * (bodiesBefore - bodies()));
            }
        }
    }
}

// The same file that lets a deletion go on is another file of the drive,
// reached through its real folders: the name itself seen through a folder
// swapped for a link is none, nor is a copy outside the drive; a second
// link of the same data is one, and then nothing is freed.
TEST_F(TModelJobsTest, ADeletionCountsNoSameFileReachedThroughALink)
{
    std::string outside = Root + "/outside";
    fs::create_directories(outside);
    WriteNative(outside + "/c", "data");
    struct {
        const char* Name;
        std::function<void(TModelJobsTest&)> Change;
        bool Deleted;
        int64_t Freed;
    } cases[] = {
        {"the keeper's folder now leads to the file itself",
         [](TModelJobsTest& t) {
             fs::remove_all(t.Native("C:\\d\\s"));
             fs::create_directory_symlink(".", t.Native("C:\\d\\s"));
         },
         false, 0},
        {"the keeper's folder now leads out of the drive",
         [outside](TModelJobsTest& t) {
             fs::remove_all(t.Native("C:\\d\\s"));
             fs::create_directory_symlink(outside, t.Native("C:\\d\\s"));
         },
         false, 0},
        {"the keeper is a second link of the data",
         [](TModelJobsTest& t) {
             fs::remove(t.Native("C:\\d\\s\\c"));
             t.HardLink("C:\\d\\c", "C:\\d\\s\\c");
         },
         true, 0},
    };
    for (auto& c : cases) {
        // Wine makes no symbolic links.
        if (RunsUnderWine() && std::string(c.Name).find("folder now leads") != std::string::npos) continue;
        for (bool dryRun : {true, false}) {
            SCOPED_TRACE(std::string(c.Name) + (dryRun ? " (dry run)" : ""));
            fs::remove_all(DriveRoot('C') + "/d");
            Write("C:\\d\\c", "data");
            Write("C:\\d\\s\\c", "data");
            NewPlan("C:\\d");
            File("C:\\d\\c")->MarkForDeletion();
            c.Change(*this);
            TErrorLogCapture log;
            TLTWApplyResult result;
            Model->Apply(nullptr, nullptr, {dryRun}, &result);
            EXPECT_EQ(Exists("C:\\d\\c"), dryRun || !c.Deleted);
            EXPECT_EQ(result.Deleted, c.Deleted ? 1 : 0);
            EXPECT_EQ(log.Contains("Can't delete file \"C:\\d\\c\""), !c.Deleted) << log.All();
            EXPECT_EQ(result.FreedBytes, c.Freed);
            EXPECT_EQ(ReadNative(outside + "/c"), "data");
        }
    }
}

// Run by the super-user, a plan does not delete one user's file because
// another user holds a copy of it: the copy kept must be its owner's.
TEST_F(TModelJobsTest, ADeletionKeepsAFileWhoseOnlyCopiesBelongToOthers)
{
    if (NoOwners) GTEST_SKIP() << NoOwners;
    if (!Platform::RunsPrivileged()) GTEST_SKIP() << "needs the super-user";
    const uid_t owner = 12345, other = 12346;
    struct {
        const char* Name;
        uid_t KeeperOwner;
        bool Deleted;
    } cases[] = {
        {"the copy is the owner's", owner, true},
        {"the copy is another user's", other, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.Name);
        fs::remove_all(DriveRoot('C') + "/d");
        Write("C:\\d\\mine", "data");
        Write("C:\\d\\copy", "data");
        ASSERT_TRUE(ChangeOwner(Native("C:\\d\\mine"), owner));
        ASSERT_TRUE(ChangeOwner(Native("C:\\d\\copy"), c.KeeperOwner));
        NewPlan("C:\\d");
        File("C:\\d\\mine")->MarkForDeletion();
        File("C:\\d\\mine")->AddSameFile(File("C:\\d\\copy"));
        TErrorLogCapture log;
        TLTWApplyResult result;
        Model->Apply(nullptr, nullptr, {}, &result);
        EXPECT_EQ(Exists("C:\\d\\mine"), !c.Deleted);
        EXPECT_EQ(log.Contains("Can't delete file \"C:\\d\\mine\""), !c.Deleted) << log.All();
    }
}

// A plan's deletion does not reach the record's files nor a folder the
// settings exclude, even with a same file that stays.
TEST_F(TModelJobsTest, ADeletionLeavesTheBlockedPathsAlone)
{
    {
        THardLinkManager manager;
        manager.OpenDrive("C:", false);
        manager.GetContainer("C:", false)->Save();
    }
    SetExcludeDirs({{true, "C:\\x\\"}});
    for (const std::string& path : {MainFile(), std::string("C:\\x\\c")}) {
        for (bool dryRun : {true, false}) {
            SCOPED_TRACE(path + (dryRun ? " (dry run)" : ""));
            fs::remove_all(DriveRoot('C') + "/d");
            if (path == "C:\\x\\c") Write(path, "data");
            Write("C:\\d\\a", Read(path));
            std::string before = Read(path);
            NewPlan("C:\\d");
            File(path)->MarkForDeletion();
            File(path)->AddSameFile(File("C:\\d\\a"));
            TErrorLogCapture log;
            TLTWApplyResult result;
            Model->Apply(nullptr, nullptr, {dryRun}, &result);
            EXPECT_TRUE(Exists(path));
            EXPECT_EQ(result.Deleted, 0);
            EXPECT_TRUE(log.Contains(Format("Can't delete file \"%s\": it lies in a blocked folder", path)))
                << log.All();
            if (path == "C:\\x\\c") {
                EXPECT_EQ(Read(path), before);
            }
        }
    }
}

// "Freed" is the space the disk gains, foretold alike by the dry run: data
// released by links and deletions, less the copies that detaches made.
TEST_F(TModelJobsTest, FreedIsTheSpaceTheDiskGains)
{
    const std::string data(1000, 'f');
    auto entry = [](const char* name, const char* own, const std::vector<std::pair<const char*, const char*>>& same) {
        std::string text = Format("<file name=\"%s\" relationWithNone=\"%s\">", name, own);
        for (auto& [other, relation] : same)
            text += Format("<sameFile name=\"%s\" fullPath=\"C:\\z\\%s\" relation=\"%s\"/>", other, other, relation);
        return text + "</file>";
    };
    struct {
        const char* Name;
        std::vector<std::string> Links;   // "u=t": u made a second link of t
        std::string Files;
        int64_t Freed;
    } cases[] = {
        {"a copy linked", {}, entry("t", "NotLinkedFiles", {{"s", "LinkedFiles"}}), 1000},
        {"a copy deleted", {}, entry("t", "DeleteFile", {{"s", "NotLinkedFiles"}}), 1000},
        {"a second link deleted", {"t=s"}, entry("t", "DeleteFile", {{"s", "NotLinkedFiles"}}), 0},
        {"linked while its second link gets a copy",
         {"u=t"},
         entry("t", "NotLinkedFiles", {{"s", "LinkedFiles"}, {"u", "NotLinkedFiles"}}),
         0},
    };
    std::string plan = Root + "/freed.xml";
    for (auto& c : cases) {
        WriteNative(plan, "<MyComputer fileCount=\"1\"><folder name=\"C:\"><folder name=\"z\">" + c.Files +
                              "</folder></folder></MyComputer>");
        for (bool dryRun : {true, false}) {
            SCOPED_TRACE(std::string(c.Name) + (dryRun ? " (dry run)" : ""));
            fs::remove_all(DriveRoot('C') + "/z");
            Write("C:\\z\\s", data);
            Write("C:\\z\\t", data);
            for (auto& link : c.Links) {
                std::string target = "C:\\z\\" + link.substr(0, 1), source = "C:\\z\\" + link.substr(2);
                fs::remove(Native(target));
                HardLink(source, target);
            }
            auto bytes = [&] {
                std::set<unsigned long long> inodes;
                for (const char* p : {"C:\\z\\s", "C:\\z\\t", "C:\\z\\u"})
                    if (Exists(p)) inodes.insert(Inode(p));
                return static_cast<int64_t>(data.size() * inodes.size());
            };
            int64_t before = bytes();
            THardLinkManager manager;
            TLTWFileSystem model;
            LTWImportPlan(manager, model, plan, {dryRun});
            TLTWApplyResult result;
            LTWApplyPlan(model, {dryRun}, result);
            EXPECT_EQ(result.Failed, 0);
            EXPECT_EQ(result.FreedBytes, c.Freed);
            if (!dryRun) {
                EXPECT_EQ(before - bytes(), c.Freed);
            }
        }
    }
}

TEST_F(TModelJobsTest, ARootRunLinksNewNamesOnlyIntoFoldersOfTheSourcesOwner)
{
    if (NoOwners) GTEST_SKIP() << NoOwners;
    if (!Platform::RunsPrivileged()) GTEST_SKIP() << "needs the super-user";
    const uid_t user = 12345, other = 12346;
    struct {
        const char* Name;
        uid_t SourceOwner, FolderOwner;
        bool Linked;
    } cases[] = {
        {"the owner's own folder", user, user, true},        {"another user's folder", user, other, false},
        {"root's folder for a user's file", user, 0, false}, {"a user's folder for root's file", 0, user, false},
        {"root's folder for root's file", 0, 0, true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.Name);
        fs::remove_all(DriveRoot('C') + "/o");
        Write("C:\\o\\src\\file", "content of the source");
        Write("C:\\o\\src\\twin", "content of the source");
        MakeDir("C:\\o\\dest");
        ASSERT_TRUE(ChangeOwner(Native("C:\\o\\src"), c.SourceOwner));
        ASSERT_TRUE(ChangeOwner(Native("C:\\o\\src\\file"), c.SourceOwner));
        ASSERT_TRUE(ChangeOwner(Native("C:\\o\\src\\twin"), c.SourceOwner));
        ASSERT_TRUE(ChangeOwner(Native("C:\\o\\dest"), c.FolderOwner));
        NewPlan("C:\\o");
        bool created = false;
        File("C:\\o\\src\\file")->CreateLinkFile("C:\\o\\dest\\new", created);
        TLTWApplyResult result;
        Model->Apply(nullptr, nullptr, {}, &result);
        EXPECT_EQ(Exists("C:\\o\\dest\\new"), c.Linked);
        if (c.Linked) {
            EXPECT_EQ(Inode("C:\\o\\dest\\new"), Inode("C:\\o\\src\\file"));
        } else {
            bool refused = false;
            for (auto& r : result.Refused)
                refused |= r.Target == "C:\\o\\dest\\new" &&
                           r.Reason == "the target's folder does not belong to the source's owner";
            EXPECT_TRUE(refused);
        }
        // The twin's link frees its own data; the new name frees nothing.
        EXPECT_EQ(result.FreedBytes, static_cast<int64_t>(std::string("content of the source").size()));
        // The editor's check says the same before the plan is made.
        NewPlan("C:\\o");
        EXPECT_EQ(LTWCheckNewLink(File("C:\\o\\src\\file"), "C:\\o\\dest\\other").Allowed, c.Linked);
    }
}

// A link made by hand passes the checks a plan's link passes: the blocked
// paths (the record itself among them), the content, and a new name only
// where the source's owner could have made it.
TEST_F(TModelJobsTest, AHandLinkIsCheckedLikeAPlannedOne)
{
    Write("C:\\h\\src", "hand made");
    Write("C:\\h\\twin", "hand made");
    Write("C:\\h\\other", "HAND MADE");
    MakeDir("C:\\h\\foreign");
    // Another user's folder: only the super-user can make one.
    const bool owners = !NoOwners && Platform::RunsPrivileged();
    if (owners) {
        ASSERT_TRUE(ChangeOwner(Native("C:\\h\\foreign"), 12345));
    }
    {
        THardLinkManager manager;
        manager.OpenDrive("C:", false);
        manager.GetContainer("C:", false)->Save();
    }
    Write("C:\\Links\\copy", "hand made");
    SetExcludeDirs({{true, "C:\\Links\\"}});
    struct {
        std::string Target;
        int Made;
        std::string Reason;
    } cases[] = {
        {"C:\\h\\twin", hlrDone, ""},
        {"C:\\h\\twin", hlrRecordOnly, ""},
        {"C:\\h\\new", hlrDone, ""},
        {"C:\\h\\other", hlrNothingDone, "the files differ in content"},
        {"C:\\Links\\copy", hlrNothingDone, "the path lies in a blocked folder"},
        {"C:\\h\\..\\Links\\new", hlrNothingDone, "the path lies in a blocked folder"},
        {"C:\\h\\foreign\\new", hlrNothingDone,
         owners ? "the target's folder does not belong to the source's owner" : ""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.Target);
        if (c.Target == "C:\\h\\foreign\\new" && !owners) continue;
        THardLinkManager manager;
        TLTWPairOutcome out = LTWLinkPair(manager, c.Target, "C:\\h\\src", {});
        EXPECT_EQ(out.Made, c.Made);
        EXPECT_EQ(out.Reason, c.Reason);
        EXPECT_EQ(Exists(c.Target) && Inode(c.Target) == Inode("C:\\h\\src"), c.Made != hlrNothingDone);
    }
}

// One table of jobs, each run for real and as a dry run from the same
// start: the real run gives the expected disk and record, the dry run
// leaves every byte and time of the drive as it was (the record folder too,
// also on a drive that has none yet).
TEST_F(TModelJobsTest, EachJobGivesOneResultAndItsDryRunWritesNothing)
{
    struct TJob {
        const char* Name;
        bool FreshDrive;   // no record folder yet
        std::function<void(THardLinkManager&, const TLTWJobOptions&)> Run;
        std::set<std::string> Recorded;   // after the real run
        std::vector<std::pair<std::string, std::string>> OneFile, Apart;
    };
    auto link = [](THardLinkManager& m, const TLTWJobOptions& o) {
        TLTWFileSystem model;
        LTWBuildLinkPlan(m, model, "C:\\j", o);
        TLTWApplyResult r;
        LTWApplyPlan(model, o, r);
    };
    auto dropAll = [](THardLinkManager& m, const TLTWJobOptions& o) {
        TLTWFileSystem model;
        LTWBuildDropPlan(m, model, "C:", o);
        model.GetRoot()->DropLinks();
        TLTWApplyResult r;
        LTWApplyPlan(model, o, r);
    };
    auto detach = [](const std::string& path) {
        return [path](THardLinkManager& m, const TLTWJobOptions& o) {
            TLTWApplyResult r;
            auto outcomes = LTWDetachFiles(m, {path}, o, r);
            EXPECT_EQ(outcomes.front().Kind, TLTWDetachOutcome::dkDetached);
        };
    };
    auto pair = [](THardLinkManager& m, const TLTWJobOptions& o) {
        TLTWPairOutcome r = LTWLinkPair(m, "C:\\j\\b", "C:\\j\\a", o);
        EXPECT_EQ(r.Made, hlrDone) << r.Reason;
    };
    TJob jobs[] = {
        {"link a folder",
         true,
         link,
         {"C:\\j\\a", "C:\\j\\b", "C:\\j\\c", "C:\\j\\x", "C:\\j\\y"},
         {{"C:\\j\\a", "C:\\j\\c"}, {"C:\\j\\x", "C:\\j\\y"}},
         {}},
        {"link a pair by hand",
         true,
         pair,
         {"C:\\j\\a", "C:\\j\\b"},
         {{"C:\\j\\a", "C:\\j\\b"}},
         {{"C:\\j\\a", "C:\\j\\c"}}},
        {"drop every chain", false, dropAll, {}, {}, {{"C:\\j\\a", "C:\\j\\b"}, {"C:\\j\\b", "C:\\j\\c"}}},
        // The partner of a pair, alone in its chain afterwards, leaves the record too.
        {"detach one of two",
         false,
         detach("C:\\j\\x"),
         {"C:\\j\\a", "C:\\j\\b", "C:\\j\\c"},
         {{"C:\\j\\a", "C:\\j\\c"}},
         {{"C:\\j\\x", "C:\\j\\y"}}},
        {"detach one of two, spelled with a step up",
         false,
         detach("C:\\j\\..\\j\\x"),
         {"C:\\j\\a", "C:\\j\\b", "C:\\j\\c"},
         {{"C:\\j\\a", "C:\\j\\c"}},
         {{"C:\\j\\x", "C:\\j\\y"}}},
        {"detach one of three",
         false,
         detach("C:\\j\\a"),
         {"C:\\j\\b", "C:\\j\\c", "C:\\j\\x", "C:\\j\\y"},
         {{"C:\\j\\b", "C:\\j\\c"}},
         {{"C:\\j\\a", "C:\\j\\b"}}},
    };
    for (auto& job : jobs) {
        for (bool dryRun : {true, false}) {
            SCOPED_TRACE(std::string(job.Name) + (dryRun ? " (dry run)" : ""));
            fs::remove_all(DriveRoot('C'));
            fs::create_directories(DriveRoot('C'));
            Write("C:\\j\\a", "three of one");
            Write("C:\\j\\b", "three of one");
            Write("C:\\j\\c", "three of one");
            Write("C:\\j\\x", "two of another");
            Write("C:\\j\\y", "two of another");
            if (!job.FreshDrive) {
                THardLinkManager m;
                link(m, {});
            }
            auto before = State();
            {
                THardLinkManager manager;
                job.Run(manager, {dryRun});
            }
            if (dryRun) {
                EXPECT_EQ(State(), before);
                EXPECT_EQ(Exists("C:\\Links"), !job.FreshDrive);
                continue;
            }
            EXPECT_EQ(RecordPaths(MainFile()), job.Recorded);
            for (auto& [a, b] : job.OneFile) EXPECT_EQ(Inode(a), Inode(b)) << a << " " << b;
            for (auto& [a, b] : job.Apart) EXPECT_NE(Inode(a), Inode(b)) << a << " " << b;
            EXPECT_TRUE(Journals().empty());
            // Every recorded path shares its data with another.
            for (auto& p : job.Recorded) EXPECT_GE(LinkCountOf(p), 2u) << p;
        }
    }
}

}   // namespace

// What Apply did, in words: counts with their plurals, the freed bytes in
// a readable unit, and at most the asked number of reasons, the rest
// counted.
TEST(TApplySummaryTest, TellsCountsAndReasonsInWords)
{
    TLTWApplyResult many;
    many.Linked = 3;
    many.Groups = 2;
    many.Deleted = 1;
    many.FreedBytes = 1536;
    many.Skipped = {{"C:\\a", "C:\\b", "mode"}, {"C:\\c", "C:\\b", "owner"}};
    many.Refused = {{"C:\\d", "C:\\e", "the files differ in size"}};
    many.NotLinkable = {"C:\\f"};
    many.Failed = 1;
    many.Failures = {"File \"C:\\g\" changed"};
    TLTWApplyResult one;
    one.Detached = 1;
    struct TCase {
        const TLTWApplyResult& Result;
        bool DryRun;
        int Details;
        std::string Text;
    } cases[] = {
        {TLTWApplyResult(), false, 8, "Nothing was changed on the disk; freed 0 bytes."},
        {one, true, 8, "Would detach 1 file (each has its own copy of the data); would free 0 bytes."},
        {many, false, 3,
         "Linked 3 files in 2 groups and deleted 1 file; freed 1.5 KB.\n"
         "Not linked: 4 files or groups (the reasons are in the error log window).\n"
         "Failed: 1 step (see the error log window).\n"
         "\"C:\\d\" was not linked to \"C:\\e\": the files differ in size.\n"
         "\"C:\\a\" was not linked to \"C:\\b\": it differs from it in mode.\n"
         "\"C:\\c\" was not linked to \"C:\\b\": it differs from it in owner.\n"
         "... and 2 more."},
    };
    for (const TCase& c : cases) EXPECT_EQ(LTWApplySummary(c.Result, c.DryRun, c.Details), c.Text);
    EXPECT_EQ(LTWUnlinkedLines(many).back(),
              "The group of \"C:\\f\" was not linked: every file of it has as many links as the file system allows.");
    EXPECT_EQ(LTWBytesText(3 * 1048576 + 1048576 / 2), "3.5 MB");
}
