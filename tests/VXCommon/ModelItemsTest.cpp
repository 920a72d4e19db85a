// The explorer model's items: ids, relations, link-group editing, the
// root's refusals, new links made by hand, the relation keywords, and
// opening a folder in the desktop's file manager.
#include "tests/support/ModelTestSupport.h"

#include "Common/Platform/Platform.h"

#include <chrono>
#include <thread>

using namespace TestSupport;

namespace {

using R = TFileRelation;

// Adds one helper to TModelTest; each test writes its own files on the test drive and calls
// NewPlan, which fills Model before File, Relations and the group checks can be used.
class TModelItemsTest : public TModelTest {
protected:
    // Three files of one content, one of them in a subfolder so the group spans two folders, plus
    // a fourth of other content that must stay out of every group.
    void ThreeSame()
    {
        Write("C:\\t\\a", "same");
        Write("C:\\t\\b", "same");
        Write("C:\\t\\sub\\c", "same");
        Write("C:\\t\\other", "different");
    }
};

TEST_F(TModelItemsTest, IdsStartAtTwoAndTheRootIsZero)
{
    NewPlan();
    EXPECT_EQ(Model->GetRoot()->GetId(), 0);
    EXPECT_EQ(Model->GetRoot()->GetName(), "My Computer");
    // The first item of a process: checked in a process of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // EXPECT_EXIT re-runs the block in a fresh process under the threadsafe style, so no id has
    // been handed out there yet: the first directory must get 2 and the next NewLTWId 3, and exit
    // code 0 means both held. In this process NewPlan has already used ids, so only the root's
    // fixed 0 can be checked here.
    EXPECT_EXIT(
        {
            TVXFolderItem folder(nullptr, nullptr, nullptr, "C:");
            auto* dir = new TLTWDirectory(&folder, Model->GetRoot());
            Model->GetRoot()->AddDirectory(dir);
            std::exit(dir->GetId() == 2 && NewLTWId() == 3 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    // Ids from earlier items are already taken here, so only that consecutive calls count up by
    // one is checked.
    int a = NewLTWId(), b = NewLTWId();
    EXPECT_EQ(b, a + 1);
    // The root holds only drives, and each of the three file calls throws an Exception whose text
    // is compared exactly.
    EXPECT_EQ(TestSupport::MessageOf<Exception>([&] { Model->GetRoot()->AddFile(nullptr); }),
              "Root folder can not contain files");
    EXPECT_EQ(TestSupport::MessageOf<Exception>([&] { Model->GetRoot()->GetFile(0); }), "Files are not supported");
    EXPECT_EQ(TestSupport::MessageOf<Exception>([&] { Model->GetRoot()->FindFile("x"); }), "Files are not supported");
}

TEST_F(TModelItemsTest, KeywordsReadExactly)
{
    struct {
        const char* Text;
        R Relation;
    } cases[] = {{"CreateNewLink", R::CreateNewLink},
                 {"LinkedFiles", R::LinkedFiles},
                 {"NotLinkedFiles", R::NotLinkedFiles},
                 {"DeleteFile", R::DeleteFile},
                 {"FileNotExists", R::FileNotExists},
                 {"linkedfiles", R::NotLinkedFiles},
                 {"", R::NotLinkedFiles},
                 {nullptr, R::NotLinkedFiles}};
    // Matching is case-sensitive: "linkedfiles", the empty text and a null pointer all fall back
    // to NotLinkedFiles.
    for (auto& c : cases) {
        EXPECT_EQ(RelationOfKeyword(c.Text), c.Relation) << (c.Text ? c.Text : "(none)");
        // The keyword round trip is checked only for texts that read as something other than the
        // fallback. NotLinkedFiles itself is skipped too, since the fallback gives no proof that
        // the text was read.
        if (c.Text && RelationOfKeyword(c.Text) != R::NotLinkedFiles) {
            EXPECT_STREQ(RelationKeyword(c.Relation), c.Text);
        }
    }
}

TEST_F(TModelItemsTest, BuildAndLinkAllMakeOneGroupPerContentAndUnlinkDissolvesIt)
{
    ThreeSame();
    NewPlan("C:\\t");
    EXPECT_TRUE(Model->IsModified());
    // The four files give one group: the three of one content; "other" has no partner and forms
    // none.
    EXPECT_EQ(Model->GroupManager().Count(), 1);
    const std::vector<std::string> all = {"C:\\t\\a", "C:\\t\\b", "C:\\t\\sub\\c"};
    for (auto& p : all) {
        // The linked count includes the file itself: three members give 3 for each.
        EXPECT_EQ(File(p)->GetLinkedCount(), 3) << p;
        EXPECT_EQ(File(p)->GetSameFileCount(false), 3) << p;
        EXPECT_TRUE(File(p)->HasRelations()) << p;
    }
    EXPECT_EQ(Relations("C:\\t\\a", {"C:\\t\\b", "C:\\t\\sub\\c"}), (std::vector<R>{R::LinkedFiles, R::LinkedFiles}));
    // A null partner asks for the file's own relation, which is NotLinkedFiles when it is not
    // marked.
    EXPECT_EQ(File("C:\\t\\a")->GetRelation(nullptr), R::NotLinkedFiles);
    // The root's drive directory is "C:", paths below it are system paths.
    EXPECT_EQ(File("C:\\t\\sub\\c")->GetFullPath(), "C:\\t\\sub\\c");
    EXPECT_TRUE(Model->GetRoot()->HasRelations());

    // Taking b out leaves a and c linked: a's count drops to 2 and b has no relations left.
    File("C:\\t\\b")->UnlinkFrom(File("C:\\t\\a"));
    EXPECT_EQ(Relations("C:\\t\\a", {"C:\\t\\b", "C:\\t\\sub\\c"}),
              (std::vector<R>{R::NotLinkedFiles, R::LinkedFiles}));
    EXPECT_EQ(File("C:\\t\\a")->GetLinkedCount(), 2);
    EXPECT_FALSE(File("C:\\t\\b")->HasRelations());
    // With c gone too, a is alone and its group is dissolved, so the manager holds none and the
    // root reports no relations.
    File("C:\\t\\sub\\c")->UnlinkFrom(File("C:\\t\\a"));
    EXPECT_EQ(Model->GroupManager().Count(), 0);
    EXPECT_EQ(Relations("C:\\t\\a", {"C:\\t\\b", "C:\\t\\sub\\c"}),
              (std::vector<R>{R::NotLinkedFiles, R::NotLinkedFiles}));
    EXPECT_EQ(File("C:\\t\\a")->GetLinkedCount(), 1);
    EXPECT_FALSE(Model->GetRoot()->HasRelations());
}

TEST_F(TModelItemsTest, JoiningTwoGroupsLeavesOneAndDeletionLeavesTheRestLinked)
{
    for (auto* p : {"C:\\g\\a1", "C:\\g\\a2", "C:\\g\\b1", "C:\\g\\b2"}) Write(p, "one content");
    NewPlan("C:\\g");
    // Split into two groups of two, then join them again.
    File("C:\\g\\b1")->UnlinkFrom(File("C:\\g\\a1"));
    File("C:\\g\\b2")->UnlinkFrom(File("C:\\g\\a1"));
    File("C:\\g\\b1")->LinkWith(File("C:\\g\\b2"));
    ASSERT_EQ(Model->GroupManager().Count(), 2);
    // Linking one member of each merges both groups into one of four, shared by every member.
    File("C:\\g\\a1")->LinkWith(File("C:\\g\\b1"));
    ASSERT_EQ(Model->GroupManager().Count(), 1);
    TLTWItemGroup* group = File("C:\\g\\a1")->GetGroup();
    for (auto* p : {"C:\\g\\a1", "C:\\g\\a2", "C:\\g\\b1", "C:\\g\\b2"}) EXPECT_EQ(File(p)->GetGroup(), group) << p;
    EXPECT_EQ(group->Count(), 4);

    // The mark makes a2's own relation DeleteFile and drops a1's linked count to 3; a2's two
    // same-file counts differ by exactly the marked file.
    File("C:\\g\\a2")->MarkForDeletion();
    EXPECT_EQ(File("C:\\g\\a2")->GetRelation(nullptr), R::DeleteFile);
    EXPECT_EQ(File("C:\\g\\a1")->GetLinkedCount(), 3);
    EXPECT_EQ(File("C:\\g\\a2")->GetSameFileCount(false), 3);
    EXPECT_EQ(File("C:\\g\\a2")->GetSameFileCount(true), 4);
    // Cancelling restores the plain own relation.
    File("C:\\g\\a2")->CancelDeletion();
    EXPECT_EQ(File("C:\\g\\a2")->GetRelation(nullptr), R::NotLinkedFiles);
}

TEST_F(TModelItemsTest, PairsAcrossDrivesChangeNoGroupButMarkTheModel)
{
    Write("C:\\x\\a", "same");
    Write("C:\\x\\b", "same");
    Write("D:\\y\\a", "same");
    NewPlan("C:\\x");
    // NewPlan covered only C:\x, so D: is opened and its scanned root is attached to the model's
    // root by hand.
    Manager->OpenDrive("D:", false);
    auto* d = new TLTWDirectory(Manager->GetContainer("D:", false)->ScanEngine().Root(), Model->GetRoot());
    Model->GetRoot()->AddDirectory(d);
    ILTWFile* onD = File("D:\\y\\a");
    ILTWFile* onC = File("C:\\x\\a");
    onD->MarkForDeletion();
    // Across drives no group is formed and the deletion mark is cleared, yet the C: file's linked
    // count still rises to 2.
    onD->LinkWith(onC);
    EXPECT_EQ(onD->GetGroup(), nullptr);
    EXPECT_EQ(onD->GetRelation(nullptr), R::NotLinkedFiles);   // the deletion mark was cleared
    EXPECT_EQ(onC->GetLinkedCount(), 2);
    EXPECT_FALSE(onD->IsOnSameDrive("C:\\x\\a"));
}

TEST_F(TModelItemsTest, ANewLinkMadeByHandIsCreatedByApply)
{
    Write("C:\\n\\a", "data");
    Write("C:\\n\\b", "data");
    NewPlan("C:\\n");
    // The folder exists on disk but not in the model; CreateLinkFile is expected to accept it.
    MakeDir("C:\\new folder");
    bool created = false;
    ILTWFile* made = File("C:\\n\\a")->CreateLinkFile("C:\\new folder\\copy", created);
    EXPECT_TRUE(created);
    EXPECT_EQ(made->GetRelation(nullptr), R::CreateNewLink);
    EXPECT_EQ(made->GetFullPath(), "C:\\new folder\\copy");
    EXPECT_EQ(File("C:\\n\\a")->GetRelation(made), R::LinkedFiles);
    // A path whose folder is neither in the model nor on disk is refused
    // and leaves the model as it was.
    int before = Model->GetRoot()->GetTotalFileCount();
    // A folder found neither in the model nor on disk throws ELTWPlanError, and the total file
    // count shows that no item was left behind.
    EXPECT_THROW(File("C:\\n\\a")->CreateLinkFile("C:\\n\\nowhere\\copy", created), ELTWPlanError);
    EXPECT_EQ(Model->GetRoot()->GetTotalFileCount(), before);

    TLTWApplyResult result;
    Model->Apply(nullptr, nullptr, {}, &result);
    EXPECT_FALSE(Model->IsModified());
    EXPECT_EQ(Inode("C:\\new folder\\copy"), Inode("C:\\n\\a"));
    EXPECT_EQ(Inode("C:\\n\\b"), Inode("C:\\n\\a"));
    // Two links: b joined to a by the plan, and the new name made from a.
    EXPECT_EQ(result.Linked, 2);
}

TEST_F(TModelItemsTest, ApplyOfAnUnmodifiedModelDoesNothing)
{
    Write("C:\\u\\a", "data");
    Write("C:\\u\\b", "data");
    NewPlan("C:\\u");
    // The first Apply links a and b, so the later steps start from one body.
    Model->Apply(nullptr, nullptr);
    ASSERT_EQ(Inode("C:\\u\\a"), Inode("C:\\u\\b"));
    // Unchanged since: no callback, no kernel call.
    int calls = 0;
    File("C:\\u\\b")->UnlinkFrom(File("C:\\u\\a"));
    Model->Apply(nullptr, [&](int, int, const TProgressProc&, TVXCustomFileItem*) { ++calls; });
    // Undoing the link makes the model modified again, and Apply reports through the item callback
    // twice.
    EXPECT_EQ(calls, 2);
    EXPECT_NE(Inode("C:\\u\\a"), Inode("C:\\u\\b"));   // b left the group: it got its own data
    EXPECT_EQ(Read("C:\\u\\b"), "data");
    calls = 0;
    // That Apply left the model unmodified, so this one reaches no item at all.
    Model->Apply(nullptr, [&](int, int, const TProgressProc&, TVXCustomFileItem*) { ++calls; });
    EXPECT_EQ(calls, 0);
}

TEST_F(TModelItemsTest, ExploreFolderRunsTheDesktopOpenerOnDirectoriesOnly)
{
#ifdef _WIN32
    GTEST_SKIP() << "stands in for the desktop's opener found on PATH; Windows opens folders with explorer.exe";
#endif
    Write("C:\\e\\a", "x");
    Write("C:\\e\\b", "x");
    NewPlan("C:\\e");
    std::vector<std::string> command;
    // On this platform the command is the desktop opener followed by the native path of the
    // folder.
    ASSERT_TRUE(Platform::ShellExploreCommand("C:\\e", command));
    EXPECT_EQ(command, (std::vector<std::string>{"xdg-open", Native("C:\\e")}));

    // A stand-in opener on PATH records what it was given.
    std::string bin = Root + "/bin", log = Root + "/opened";
    // A shell script on PATH stands in for the opener and writes its first argument to the log
    // file.
    WriteNative(bin + "/xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > " + log + "\n");
    ASSERT_EQ(::chmod((bin + "/xdg-open").c_str(), 0755), 0);
    std::string oldPath = Platform::GetEnv("PATH");
    ::setenv("PATH", (bin + ":" + oldPath).c_str(), 1);
    // Only a directory starts the opener: the file and the root must leave the log empty.
    Model->ExploreFolder(File("C:\\e\\a"));   // a file: nothing
    Model->ExploreFolder(Model->GetRoot());   // the root: nothing
    ILTWDirectory* drive = Model->GetRoot()->GetDirectory(0);
    Model->ExploreFolder(drive->FindDirectory("e"));
    // The opener runs in the background; its file fills after it appears.
    WaitUntil([&] { return NativeExists(log) && ReadNative(log) == Native("C:\\e"); }, 4000);
    ::setenv("PATH", oldPath.c_str(), 1);
    ASSERT_TRUE(NativeExists(log));
    EXPECT_EQ(ReadNative(log), Native("C:\\e"));
}

}   // namespace

TEST_F(TModelItemsTest, LoadOfALargeFolderMirrorsEachEntryOnce)
{
    // More entries than the lookup by list handles: names go through a set.
    for (int i = 0; i < 40; ++i) Write(Format("C:\\t\\f%02d.txt", i), Format("content %d", i % 20));
    MakeDir("C:\\t\\sub");
    NewPlan("C:\\t");
    // The drive's directory under the root is found by the name "C:", and "t" below it.
    ILTWDirectory* dir = Model->GetRoot()->FindDirectory("C:")->FindDirectory("t");
    ASSERT_NE(dir, nullptr);
    EXPECT_EQ(dir->GetFileCount(), 40);
    // Two names that differ only in case are two files here.
    Write("C:\\t\\NEW", "a");
    Write("C:\\t\\new", "b");
    MakeDir("C:\\t\\Later");
    // Reloading twice after the new entries must add each new name once and never duplicate the 40
    // names already there.
    dir->Load(false, false);
    dir->Load(false, false);
    // The two directories are "sub" from before and "Later" added since.
    EXPECT_EQ(dir->GetDirectoryCount(), 2);
    ASSERT_NE(dir->FindDirectory("Later"), nullptr);
    int newFiles = 0;
    for (int i = 0; i < dir->GetFileCount(); ++i)
        if (SameText(dir->GetFile(i)->GetName(), "new")) ++newFiles;
    // Whatever the case handling, the 40 original files are still there exactly once.
    EXPECT_EQ(dir->GetFileCount() - newFiles, 40);
#ifdef _WIN32
    // Windows names are case-insensitive, so NEW and new are one file there.
    EXPECT_EQ(newFiles, 1);   // one name whatever its case there
#else
    EXPECT_EQ(newFiles, 2);
#endif
}
