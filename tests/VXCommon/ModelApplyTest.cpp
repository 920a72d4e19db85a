// Apply: the dry run plans exactly the pairs the real run makes (link
// limit included), the choice of source, deletions, and a Break raised by
// the progress procedure half-way.
#include "tests/support/ModelTestSupport.h"

using namespace TestSupport;

namespace {

class TModelApplyTest : public TModelTest {
protected:
    // Identical files in three groups; a body one link short of the limit
    // with three copies (the source hands over once it is full); two bodies
    // of one content that are both at the limit (not linkable). The extra
    // links lie outside the searched folder.
    void MakeCorpus()
    {
        Write("C:\\p\\a\\one", "group one");
        Write("C:\\p\\b\\one", "group one");
        Write("C:\\p\\c\\one", "group one");
        Write("C:\\p\\two1", std::string(5000, 'y'));
        Write("C:\\p\\two2", std::string(5000, 'y'));
        Write("C:\\p\\full\\body", "nearly full");
        for (int i = 1; i < 1021; ++i) HardLink("C:\\p\\full\\body", "C:\\out\\l" + std::to_string(i));
        for (int i = 1; i <= 3; ++i) Write("C:\\p\\copy" + std::to_string(i), "nearly full");
        Write("C:\\p\\max\\x", "at the limit");
        Write("C:\\p\\max\\y", "at the limit");
        for (int i = 1; i < 1023; ++i) {
            HardLink("C:\\p\\max\\x", "C:\\out\\x" + std::to_string(i));
            HardLink("C:\\p\\max\\y", "C:\\out\\y" + std::to_string(i));
        }
    }

    TLTWApplyResult Run(bool dryRun)
    {
        NewPlan("C:\\p");
        TLTWApplyResult result;
        Model->Apply(nullptr, nullptr, {dryRun}, &result);
        return result;
    }
};

TEST_F(TModelApplyTest, DryRunPlansExactlyThePairsTheRealRunMakes)
{
    MakeCorpus();
    auto before = MultiLinked();
    TLTWApplyResult planned = Run(true);
    EXPECT_EQ(MultiLinked(), before);   // nothing changed
    EXPECT_TRUE(Model->IsModified());

    TLTWApplyResult made = Run(false);
    EXPECT_EQ(planned.Actions, made.Actions);
    EXPECT_EQ(planned.Linked, made.Linked);
    EXPECT_EQ(planned.Groups, made.Groups);
    EXPECT_EQ(planned.FreedBytes, made.FreedBytes);
    EXPECT_EQ(planned.NotLinkable, made.NotLinkable);
    EXPECT_EQ(made.Failed, 0);
    for (const TLTWAction& a : made.Actions) {
        ASSERT_EQ(a.Kind, TLTWAction::akLink);
        EXPECT_EQ(Inode(a.Target), Inode(a.Source)) << a.Target;
    }

    // The nearly full body takes two copies; the third heads the rest
    // (itself alone), so it stays apart.
    EXPECT_EQ(LinkCountOf("C:\\p\\full\\body"), 1023u);
    EXPECT_EQ(LinkCountOf("C:\\p\\copy3"), 1u);
    EXPECT_EQ(Inode("C:\\p\\copy1"), Inode("C:\\p\\full\\body"));
    // Both bodies at the limit: reported alike by plan and result, untouched.
    ASSERT_EQ(made.NotLinkable.size(), 1u);
    EXPECT_NE(made.NotLinkable[0].find("C:\\p\\max\\"), std::string::npos);
    EXPECT_NE(Inode("C:\\p\\max\\x"), Inode("C:\\p\\max\\y"));
    // Groups: one, two, and the nearly full body.
    EXPECT_EQ(made.Linked, 2 + 1 + 2);
    EXPECT_EQ(made.Groups, 3);
    EXPECT_EQ(made.FreedBytes, 2 * 9 + 5000 + 2 * 11);

    // Nothing is left to do.
    TLTWApplyResult again = Run(true);
    EXPECT_TRUE(again.Actions.empty());
}

TEST_F(TModelApplyTest, TheSourceIsTheBodyWithMostLinksThatCanTakeMore)
{
    struct {
        uint32_t A, B;
        bool AIsSource;
    } cases[] = {{1, 1, true}, {2, 1, true}, {1, 3, false}, {1023, 2, false}, {1022, 5, true}, {1023, 1023, true}};
    for (auto& c : cases) {
        TLTWSourceCandidate a{"C:\\a", c.A}, b{"C:\\b", c.B};
        EXPECT_EQ(LTWLinkSourceBefore(a, b), c.AIsSource) << c.A << " " << c.B;
        EXPECT_FALSE(LTWLinkSourceBefore(a, a));
    }
}

TEST_F(TModelApplyTest, MayLinkNamesEveryReasonToRefuse)
{
    Write("C:\\m\\a", "content");
    Write("C:\\m\\same", "content");
    Write("C:\\m\\other", "CONTENT");
    Write("C:\\m\\longer", "content!");
    Write("D:\\m\\a", "content");
    MakeDir("C:\\m\\dir");
    Write("C:\\Links\\inside", "content");
    // Windows under wine makes no symbolic links: that case is left out there.
    std::error_code linkError;
    std::filesystem::create_directory_symlink(Native("C:\\m"), Native("C:\\lnk"), linkError);
    if (linkError && !RunsUnderWine()) FAIL() << "no symbolic link: " << linkError.message();
    TStringList blocked;
    blocked.Add("C:\\Links\\");
    struct {
        const char* Target;
        bool Compare;
        std::string Reason;
    } cases[] = {
        {"C:\\m\\same", true, ""},
        {"C:\\m\\other", false, ""},   // equal size, content not compared
        {"C:\\m\\other", true, "the files differ in content"},
        {"C:\\m\\longer", false, "the files differ in size"},
        {"D:\\m\\a", false, "the files lie on different drives"},
        {"C:\\m\\dir", false, "the target is not a regular file"},
        {"C:\\m\\new", false, ""},   // a new link in an existing folder
        {"C:\\m\\no\\new", false, "the target's folder does not exist"},
        {"C:\\Links\\inside", false, "the path lies in a blocked folder"},
        {"C:\\lnk\\same", false, "a folder on the way is not a real folder of the drive"},
    };
    for (auto& c : cases) {
        if (linkError && std::string(c.Target).rfind("C:\\lnk", 0) == 0) continue;
        EXPECT_EQ(LTWMayLink(c.Target, "C:\\m\\a", c.Compare, blocked), c.Reason) << c.Target;
    }
    EXPECT_EQ(LTWMayLink("C:\\m\\same", "C:\\m\\gone", false, blocked), "the source does not exist");
}

TEST_F(TModelApplyTest, FilesDeclaredSameByHandAreComparedBeforeTheyAreLinked)
{
    Write("C:\\h\\a", "aaaa");
    Write("C:\\h\\b", "bbbb");
    NewPlan("C:\\h");
    EXPECT_FALSE(Model->Untrusted());
    File("C:\\h\\a")->AddSameFile(File("C:\\h\\b"));
    File("C:\\h\\b")->LinkWith(File("C:\\h\\a"));
    EXPECT_TRUE(Model->Untrusted());
    TLTWApplyResult result;
    Model->Apply(nullptr, nullptr, {}, &result);
    EXPECT_EQ(result.Linked, 0);
    ASSERT_EQ(result.Refused.size(), 1u);
    EXPECT_EQ(result.Refused[0].Reason, "the files differ in content");
    EXPECT_EQ(Read("C:\\h\\a"), "aaaa");
    EXPECT_EQ(Read("C:\\h\\b"), "bbbb");
}

TEST_F(TModelApplyTest, DeletionRemovesTheFileAndItsRecordEntry)
{
    Write("C:\\d\\a", "data");
    Write("C:\\d\\b", "data");
    Write("C:\\d\\c", "data");
    NewPlan("C:\\d");
    File("C:\\d\\c")->MarkForDeletion();
    TLTWApplyResult result;
    Model->Apply(nullptr, nullptr, {}, &result);
    EXPECT_FALSE(Exists("C:\\d\\c"));
    EXPECT_EQ(Inode("C:\\d\\a"), Inode("C:\\d\\b"));
    EXPECT_EQ(result.Deleted, 1);
    EXPECT_EQ(RecordPaths(MainFile()), (std::set<std::string>{"C:\\d\\a", "C:\\d\\b"}));
}

TEST_F(TModelApplyTest, DroppedLinksLeaveNoPathOfTheChainInTheRecord)
{
    Write("C:\\p\\a", "data");
    Write("C:\\p\\b", "data");
    NewPlan("C:\\p");
    Model->Apply(nullptr, nullptr);
    ASSERT_EQ(RecordPaths(MainFile()), (std::set<std::string>{"C:\\p\\a", "C:\\p\\b"}));
    // The path that keeps the data is the chain's last link: it is in no chain any more.
    Model->GetRoot()->DropLinks();
    TLTWApplyResult result;
    Model->Apply(nullptr, nullptr, {}, &result);
    EXPECT_EQ(result.Detached, 1);
    EXPECT_NE(Inode("C:\\p\\a"), Inode("C:\\p\\b"));
    EXPECT_EQ(Read("C:\\p\\a"), "data");
    EXPECT_EQ(RecordPaths(MainFile()), std::set<std::string>());
}

TEST_F(TModelApplyTest, BreakHalfWayLeavesTheDriveWholeAndTheRecordEqualToTheDisk)
{
    for (int g = 0; g < 6; ++g)
        for (int k = 0; k < 3; ++k) Write(Format("C:\\b\\g%d\\f%d", g, k), Format("content %d", g));
    NewPlan("C:\\b");
    int calls = 0;
    TProgressProc progress = [&](TObject*, const std::string&, const std::string&, const TProgressValues&) {
        if (++calls == 8) throw EUserMessage("Aborted by user");
    };
    auto onItem = [](int, int, const TProgressProc& p, TVXCustomFileItem*) { p(nullptr, "Applying", "", {}); };
    EXPECT_EQ(MessageOf<EUserMessage>([&] { Model->Apply(progress, onItem); }), "Aborted by user");
    EXPECT_TRUE(Model->IsModified());
    std::set<std::string> linked = MultiLinked();
    EXPECT_FALSE(linked.empty());
    EXPECT_LT(linked.size(), 18u);
    EXPECT_EQ(RecordPaths(MainFile()), linked);
    EXPECT_EQ(RecordPaths(BackupFile()), linked);
    EXPECT_EQ(ReadRecord(MainFile()).Clean, 1);
    for (int g = 0; g < 6; ++g)
        for (int k = 0; k < 3; ++k) EXPECT_EQ(Read(Format("C:\\b\\g%d\\f%d", g, k)), Format("content %d", g));
}

}   // namespace
