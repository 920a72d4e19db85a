// The same-content groups by space to gain, the keep helpers (which file's
// data stays, under the safety rules of Apply) and the remembered pairs not
// to link: their file, and a round trip through a second scan.
#include "tests/support/ModelTestSupport.h"

#include "VXCommon/Model/ULTWIgnoredPairs.h"
#include "VXCommon/Model/ULTWSameGroups.h"
#include "VXCommon/Model/ULTWSystemAdapterJobs.h"

#include <algorithm>

#include <sys/stat.h>

using namespace TestSupport;

namespace {

class TModelGroupsTest : public TModelTest {
protected:
    // Sets a file's modification time (seconds since 1970).
    void SetTime(const std::string& path, time_t seconds)
    {
        ASSERT_TRUE(SetNativeModified(Native(path), seconds)) << path;
    }
    std::vector<std::string> Paths(const TLTWSameGroup& group)
    {
        std::vector<std::string> out;
        for (TLTWFile* m : group.Members) out.push_back(m->ItemPath());
        return out;
    }
};

TEST_F(TModelGroupsTest, GroupsAreListedByTheSpaceLinkingWouldFree)
{
    Write("C:\\g\\small1", std::string(1000, 's'));
    Write("C:\\g\\small2", std::string(1000, 's'));
    Write("C:\\g\\sub\\small3", std::string(1000, 's'));
    Write("C:\\g\\big1", std::string(5000, 'b'));
    Write("C:\\g\\big2", std::string(5000, 'b'));
    // Two names of one body and a copy: one copy to gain.
    Write("C:\\g\\mid1", std::string(4000, 'm'));
    HardLink("C:\\g\\mid1", "C:\\g\\mid2");
    Write("C:\\g\\mid3", std::string(4000, 'm'));
    Write("C:\\g\\alone", "alone");
    NewPlan("C:\\g");
    std::vector<TLTWSameGroup> groups = LTWListSameGroups(*Model);
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0].Gain, 5000);
    EXPECT_EQ(groups[1].Gain, 4000);
    EXPECT_EQ(groups[2].Gain, 2000);
    EXPECT_EQ(groups[2].Size, 1000);
    EXPECT_EQ(Paths(groups[2]), (std::vector<std::string>{"C:\\g\\small1", "C:\\g\\small2", "C:\\g\\sub\\small3"}));
}

TEST_F(TModelGroupsTest, ListingReportsEachFolderAndEndsWhenTheProgressRaises)
{
    for (const char* path : {"C:\\g\\a1", "C:\\g\\one\\a2", "C:\\g\\two\\a3", "C:\\g\\two\\b1"}) Write(path, "same");
    NewPlan("C:\\g");
    std::vector<int> done;
    TProgressProc record = [&](TObject*, const std::string&, const std::string&, const TProgressValues& values) {
        ASSERT_EQ(values.size(), 2u);
        EXPECT_EQ(values[1], 1);
        done.push_back(values[0]);
    };
    ASSERT_EQ(LTWListSameGroups(*Model, record).size(), 1u);
    // A share done after each folder (the drive, g and its two), then the end.
    ASSERT_EQ(done.size(), 5u);
    EXPECT_TRUE(std::is_sorted(done.begin(), done.end()));
    EXPECT_GT(done.front(), 0);
    EXPECT_EQ(done.back(), 9001);
    // Break: the procedure raises, the listing ends with it.
    int calls = 0;
    TProgressProc stop = [&](TObject*, const std::string&, const std::string&, const TProgressValues&) {
        ++calls;
        throw EUserMessage("Aborted by user");
    };
    EXPECT_THROW(LTWListSameGroups(*Model, stop), EUserMessage);
    EXPECT_EQ(calls, 1);
}

TEST_F(TModelGroupsTest, AFileChosenToKeepIsTheSourceUnlessItsLimitOrAccessForbids)
{
    struct {
        uint32_t A, B;
        bool KeepA, KeepB, AIsSource;
    } cases[] = {{1, 1, true, false, true},
                 {1, 1, false, true, false},
                 {5, 1, false, true, false},
                 {1023, 1, true, false, false},
                 {1, 1, true, true, true}};
    for (auto& c : cases) {
        TLTWSourceCandidate a{"C:\\a", c.A, c.KeepA}, b{"C:\\b", c.B, c.KeepB};
        EXPECT_EQ(LTWLinkSourceBefore(a, b), c.AIsSource) << c.A << " " << c.B << " " << c.KeepA << c.KeepB;
    }
}

// Each rule on one group of three (old, middle, new in three folders): the
// kept file's data is what all three share after Apply. A kept file whose
// mode differs from the others keeps its data alone; the rest are linked.
TEST_F(TModelGroupsTest, KeepRulesChooseWhoseDataStays)
{
    struct {
        const char* Name;
        TLTWKeepRule Rule;
        const char* Folder;
        const char* Kept;
        bool OwnMode;
    } cases[] = {
        {"newest", TLTWKeepRule::krNewest, "", "C:\\k\\new\\f", false},
        {"oldest", TLTWKeepRule::krOldest, "", "C:\\k\\old\\f", false},
        {"in folder", TLTWKeepRule::krInFolder, "C:\\k\\mid", "C:\\k\\mid\\f", false},
        {"newest, mode of its own", TLTWKeepRule::krNewest, "", "C:\\k\\new\\f", true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.Name);
#ifdef _WIN32
        // A mode there is only the read-only attribute: 0600 is no mode of its own.
        if (c.OwnMode) continue;
#endif
        std::filesystem::remove_all(Native("C:\\k"));
        Write("C:\\k\\old\\f", "kept content");
        Write("C:\\k\\mid\\f", "kept content");
        Write("C:\\k\\new\\f", "kept content");
        SetTime("C:\\k\\old\\f", 1000000000);
        SetTime("C:\\k\\mid\\f", 1100000000);
        SetTime("C:\\k\\new\\f", 1200000000);
        if (c.OwnMode) {
            ASSERT_EQ(::chmod(Native(c.Kept).c_str(), 0600), 0);
        }
        auto keptInode = Inode(c.Kept);
        NewPlan("C:\\k");
        std::vector<TLTWFile*> kept = LTWKeepInGroups(*Model, {File("C:\\k\\mid\\f")}, c.Rule, c.Folder);
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(kept[0]->ItemPath(), c.Kept);
        EXPECT_EQ(LTWKeptFileOf(*Model, File("C:\\k\\old\\f")), kept[0]);
        TLTWApplyResult result;
        Model->Apply(nullptr, nullptr, {}, &result);
        EXPECT_EQ(result.Failed, 0);
        EXPECT_EQ(Inode(c.Kept), keptInode);
        std::set<unsigned long long> bodies;
        for (const char* p : {"C:\\k\\old\\f", "C:\\k\\mid\\f", "C:\\k\\new\\f"}) bodies.insert(Inode(p));
        if (c.OwnMode) {
            EXPECT_EQ(bodies.size(), 2u);
            EXPECT_EQ(LinkCountOf(c.Kept), 1u);
            ASSERT_EQ(result.Skipped.size(), 1u);
            EXPECT_EQ(result.Skipped[0].Target, c.Kept);
        } else {
            EXPECT_EQ(bodies.size(), 1u);
        }
        Model.reset();
        Manager.reset();
    }
}

TEST_F(TModelGroupsTest, KeepInAFolderWithoutAMemberChangesNothing)
{
    Write("C:\\k\\a", "content");
    Write("C:\\k\\b", "content");
    NewPlan("C:\\k");
    EXPECT_TRUE(LTWKeepInGroups(*Model, {File("C:\\k\\a")}, TLTWKeepRule::krInFolder, "C:\\elsewhere").empty());
    EXPECT_EQ(LTWKeptFileOf(*Model, File("C:\\k\\a")), nullptr);
}

// The list file: what the writer writes reads back the same (names with
// commas, line breaks and non-ASCII bytes too); every malformed line is
// refused with its number; a file beyond the bound is refused unread.
TEST_F(TModelGroupsTest, IgnoreListFileReadsBackAndRefusesMalformedLines)
{
    std::vector<TLTWIgnoredPair> pairs = {
        {"\\a\\x,y.txt", "\\b\\line\nbreak", 12, -5, 77},
        {"\\caf\xc3\xa9", "\\d", 0, 45000000000000, 45000000000001},
    };
    EXPECT_EQ(TLTWIgnoredPairs::Parse(TLTWIgnoredPairs::Text(pairs, "C:"), "f"), pairs);

    const std::string head = "[IgnoredPairs]\r\n";
    struct {
        std::string Text;
        const char* Says;
    } bad[] = {
        {"Pair=1,2,5C61,3,5C62\n", "line 1 stands before the section"},
        {head + "junk\n", "line 2 is not a pair of files"},
        {head + "Pair=1,2,5C61,3\n", "line 2 does not hold five values"},
        {head + "Pair=1,2,5C61,3,5C62,4\n", "line 2 does not hold five values"},
        {head + "Pair=-1,2,5C61,3,5C62\n", "line 2 has no sound size"},
        {head + "Pair=1,2x,5C61,3,5C62\n", "line 2 has no sound time"},
        {head + "Pair=1,2,5c61,3,5C62\n", "line 2 has no sound hex path"},
        {head + "Pair=1,2,5C6,3,5C62\n", "line 2 has no sound hex path"},
        {head + "Pair=1,2,61,3,5C62\n", "line 2 names no path below a drive's root"},
        {head + "Pair=1,2,5C2E2E5C61,3,5C62\n", "line 2 names no path below a drive's root"},
        {head + "Pair=1,2,5C61,3,5C61\n", "line 2 names one file twice"},
        {head + head, "line 2 repeats the section"},
    };
    for (auto& c : bad) {
        try {
            TLTWIgnoredPairs::Parse(c.Text, "list.ini");
            ADD_FAILURE() << c.Text;
        } catch (const ELTWIgnoreListError& e) {
            EXPECT_NE(e.Message().find(c.Says), std::string::npos) << e.Message();
            EXPECT_NE(e.Message().find("\"list.ini\""), std::string::npos);
        }
    }

    std::string file = TLTWIgnoredPairs::FileNameOf("C:");
    WriteNative(file, head + std::string(TLTWIgnoredPairs::MaxFileBytes + 1, ';'));
    TLTWIgnoredPairs list("C:");
    EXPECT_THROW(list.Load(), ELTWIgnoreListError);

    // A list the bound cannot hold is saved without its oldest pairs, so
    // that it reads back.
    list.Clear();
    for (int i = 0; i < 300; ++i)
        list.Add({"\\" + std::to_string(i) + std::string(30000, 'k'), "\\" + std::to_string(i), 1, 2, 3});
    list.Save();
    TLTWIgnoredPairs again("C:");
    again.Load();
    ASSERT_FALSE(again.Pairs().empty());
    EXPECT_LT(again.Pairs().size(), 300u);
    EXPECT_EQ(again.Pairs().back().Dropped, "\\299");
}

// A pair the user dropped is remembered beside the settings, held back by
// the next scan (which says how many), and proposed again once a file of it
// changed.
TEST_F(TModelGroupsTest, DroppedPairIsHeldBackByTheNextScanUntilAFileChanges)
{
    Write("C:\\i\\a", "same bytes");
    Write("C:\\i\\b", "same bytes");
    Write("C:\\i\\c", "same bytes");
    auto scan = [&](TLTWScanCounters& counters) {
        Model.reset();
        Manager = std::make_unique<THardLinkManager>();
        Model = std::make_unique<TLTWFileSystem>();
        LTWBuildLinkPlan(*Manager, *Model, "C:\\i", {}, &counters);
    };
    TLTWScanCounters first;
    scan(first);
    EXPECT_EQ(first.HeldBack, 0);
    ILTWFile* a = File("C:\\i\\a");
    ILTWFile* b = File("C:\\i\\b");
    b->UnlinkFrom(a);
    LTWRememberDroppedPairs(*Model, {{a, b}});
    EXPECT_TRUE(NativeExists(TLTWIgnoredPairs::FileNameOf("C:")));
    // A pair outside the searched folder is not looked at.
    {
        TLTWIgnoredPairs list("C:");
        list.Load();
        list.Add({"\\o\\x", "\\o\\y", 10, 1, 2});
        list.Save();
    }

    TLTWScanCounters second;
    scan(second);
    EXPECT_EQ(second.HeldBack, 1);
    EXPECT_EQ(Model->HeldBack(), 1);
    EXPECT_EQ(Relations("C:\\i\\a", {"C:\\i\\b", "C:\\i\\c"}),
              (std::vector<TFileRelation>{TFileRelation::NotLinkedFiles, TFileRelation::LinkedFiles}));

    SetTime("C:\\i\\b", 1300000000);
    TLTWScanCounters third;
    scan(third);
    EXPECT_EQ(third.HeldBack, 0);
    EXPECT_EQ(Relations("C:\\i\\a", {"C:\\i\\b", "C:\\i\\c"}),
              (std::vector<TFileRelation>{TFileRelation::LinkedFiles, TFileRelation::LinkedFiles}));

    // Linked again by the user: the pair is forgotten.
    TLTWIgnoredPairs list("C:");
    list.Load();
    list.Add({"\\i\\a", "\\i\\b", 10, 1, 2});
    list.Save();
    LTWForgetLinkedPairs(*Model, File("C:\\i\\a"));
    list.Load();
    ASSERT_EQ(list.Pairs().size(), 1u);
    EXPECT_EQ(list.Pairs()[0].Kept, "\\o\\x");
}

TEST_F(TModelGroupsTest, ADamagedListHoldsNothingBackAndSaysWhy)
{
    Write("C:\\i\\a", "same bytes");
    Write("C:\\i\\b", "same bytes");
    WriteNative(TLTWIgnoredPairs::FileNameOf("C:"), "[IgnoredPairs]\nPair=broken\n");
    Manager = std::make_unique<THardLinkManager>();
    Model = std::make_unique<TLTWFileSystem>();
    TLTWScanCounters counters;
    LTWBuildLinkPlan(*Manager, *Model, "C:\\i", {}, &counters);
    EXPECT_EQ(counters.HeldBack, 0);
    EXPECT_NE(Model->IgnoreListError().find("line 2 does not hold five values"), std::string::npos)
        << Model->IgnoreListError();
    EXPECT_EQ(File("C:\\i\\a")->GetRelation(File("C:\\i\\b")), TFileRelation::LinkedFiles);
}

}   // namespace
