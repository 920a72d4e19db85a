// Tests of the hard-link operations on real files: making links with and
// without a named source, the link limit, links across drives, dropping
// links (read-only files, chains of three, vanished files), the drive map
// of the manager, the same-file search with the recording of existing links,
// and the collection of a drive's chains.
#include "VXCommon/VXHardLinksKernel.h"

#include "Common/LiteTools.h"
#include "VXCommon/VXDriveLocks.h"
#include "tests/support/KernelTestSupport.h"

#include <sys/stat.h>

using namespace KernelTest;
using namespace TestSupport;

namespace {

// Fixture over TKernelTest that adds two helpers for reading back what a manager left on disk.
class TLinksTest : public TKernelTest {
protected:
    // Opens the drive through a new manager rather than the one under test, so the set holds what
    // that manager loads for the drive; a set also makes the comparisons ignore the record's
    // order.
    std::set<std::string> Recorded(char drive = 'C')
    {
        THardLinkManager fresh;
        std::string d = std::string(1, drive) + ":";
        fresh.OpenDrive(d, false);
        TChainedFilesContainer* c = fresh.GetContainer(d, false);
        std::set<std::string> out;
        for (int i = 0; i < c->Count(); ++i) out.insert(c->Items(i)->Name());
        return out;
    }

    // Adds a non-fatal failure naming the path when the file is missing, but still returns the
    // result so the caller's checks run.
    TestSupport::TNativeStat Stat(const std::string& systemPath)
    {
        TestSupport::TNativeStat st = TestSupport::NativeStat(Native(systemPath));
        EXPECT_TRUE(st.Exists) << systemPath;
        return st;
    }
};

TEST_F(TLinksTest, MakeLinkToANewTargetWithANamedSource)
{
    Write("C:\\src\\a.bin", "payload");
    THardLinkManager manager;
    // In these tests MakeLink returns 1 when a new link was made, 2 when the files already shared
    // their data and 0 when nothing was done.
    EXPECT_EQ(manager.MakeLink("C:\\new.bin", true, "C:\\src\\a.bin"), 1);
    EXPECT_EQ(Inode("C:\\new.bin"), Inode("C:\\src\\a.bin"));
    EXPECT_EQ(Read("C:\\new.bin"), "payload");
    // The target is replaced without any temporary name left beside it.
    EXPECT_EQ(TemporaryFiles(), std::vector<std::string>{});
    EXPECT_EQ(Recorded(), (std::set<std::string>{"C:\\src\\a.bin", "C:\\new.bin"}));
}

TEST_F(TLinksTest, MakeLinkFindsATwinAndReplacesTheTarget)
{
    Write("C:\\a\\one.txt", "same content");
    Write("C:\\b\\two.txt", "same content");
    // Differs from the twins only in the case of its last byte, so it shows that the twin search
    // compares bytes exactly and two.txt can pair only with one.txt.
    Write("C:\\b\\other.txt", "same contenT");
    std::string before = std::to_string(Inode("C:\\b\\two.txt"));
    THardLinkManager manager;
    EXPECT_EQ(manager.MakeLink("C:\\b\\two.txt", true), 1);
    EXPECT_EQ(Inode("C:\\b\\two.txt"), Inode("C:\\a\\one.txt"));
    // Two names now share one.txt's data: one.txt and two.txt.
    EXPECT_EQ(LinkCountOf("C:\\a\\one.txt"), 2u);
    EXPECT_EQ(Read("C:\\b\\two.txt"), "same content");
    EXPECT_EQ(TemporaryFiles(), std::vector<std::string>{});
    EXPECT_EQ(Recorded(), (std::set<std::string>{"C:\\a\\one.txt", "C:\\b\\two.txt"}));
}

TEST_F(TLinksTest, MakeLinkOnOneFileOnlyRecords)
{
    Write("C:\\a.txt", "x");
    HardLink("C:\\a.txt", "C:\\b.txt");
    auto inode = Inode("C:\\a.txt");
    THardLinkManager manager;
    // The files are already linked: the result is 2, the data stays where it was and only the
    // record gains both names.
    EXPECT_EQ(manager.MakeLink("C:\\b.txt", true, "C:\\a.txt"), 2);
    EXPECT_EQ(Inode("C:\\b.txt"), inode);
    EXPECT_EQ(Recorded(), (std::set<std::string>{"C:\\a.txt", "C:\\b.txt"}));
}

TEST_F(TLinksTest, MakeLinkWithoutTwinDoesNothing)
{
    Write("C:\\a.txt", "unique");
    Write("C:\\b.txt", "other!");
    TErrorLogCapture log;
    THardLinkManager manager;
    EXPECT_EQ(manager.MakeLink("C:\\a.txt", true), 0);
    EXPECT_TRUE(log.Contains("No suitable files found for creating link to the \"C:\\a.txt\"")) << log.All();
    EXPECT_EQ(LinkCountOf("C:\\a.txt"), 1u);
}

// full.bin ends with 1 + 1022 = 1023 names and is refused as a source; almost.bin, at 1 + 1020 + 1
// = 1022 names, is still accepted and reaches 1023.
TEST_F(TLinksTest, LinkLimitStopsAtOneThousandTwentyThree)
{
    Write("C:\\src\\full.bin", "data");
    Write("C:\\src\\almost.bin", "data");
    for (int i = 0; i < 1022; ++i) HardLink("C:\\src\\full.bin", "C:\\many\\f" + std::to_string(i));
    for (int i = 0; i < 1020; ++i) HardLink("C:\\src\\almost.bin", "C:\\many\\a" + std::to_string(i));
    Write("C:\\t1.bin", "data");
    Write("C:\\t2.bin", "data");
    TErrorLogCapture log;
    THardLinkManager manager;
    ASSERT_EQ(LinkCountOf("C:\\src\\full.bin"), 1023u);
    EXPECT_EQ(manager.MakeLink("C:\\t1.bin", false, "C:\\src\\full.bin"), 0);
    EXPECT_TRUE(log.Contains("Linked file \"C:\\src\\full.bin\" has reached the maximum number of hard links "
                             "allowed by file system. Link from \"C:\\t1.bin\" will not be created"))
        << log.All();
    EXPECT_EQ(LinkCountOf("C:\\t1.bin"), 1u);
    ASSERT_EQ(LinkCountOf("C:\\src\\almost.bin"), 1021u);
    HardLink("C:\\src\\almost.bin", "C:\\many\\last");   // 1022 links: still a source
    EXPECT_EQ(manager.MakeLink("C:\\t2.bin", false, "C:\\src\\almost.bin"), 1);
    // t2.bin joins almost.bin's data, which has 1022 names, giving 1023.
    EXPECT_EQ(LinkCountOf("C:\\t2.bin"), 1023u);
}

TEST_F(TLinksTest, LinkAcrossDrivesFailsAndKeepsTheTarget)
{
    Write("C:\\src.txt", "shared");
    Write("D:\\dst.txt", "shared");
    THardLinkManager manager;
    // The call is expected to throw EUserMessage, after which D:\dst.txt must keep its data, its
    // single link and no temporary file on D.
    try {
        manager.MakeLink("D:\\dst.txt", true, "C:\\src.txt");
        FAIL() << "no error";
    } catch (const EUserMessage& e) {
        EXPECT_EQ(e.Message(), "Failed to create hard link to the file \"D:\\dst.txt\"");
    }
    EXPECT_EQ(Read("D:\\dst.txt"), "shared");
    EXPECT_EQ(LinkCountOf("D:\\dst.txt"), 1u);
    EXPECT_EQ(TemporaryFiles('D'), std::vector<std::string>{});
}

TEST_F(TLinksTest, DropLinkOfAVanishedFileOnlyUpdatesTheRecord)
{
    Write("C:\\a.txt", "x");
    HardLink("C:\\a.txt", "C:\\b.txt");
    {
        THardLinkManager manager;
        EXPECT_EQ(manager.MakeLink("C:\\b.txt", true, "C:\\a.txt"), 2);
    }
    ::unlink(Native("C:\\b.txt").c_str());
    THardLinkManager manager;
    // The name no longer exists, so DropLink returns 2 and only takes b.txt out of the record.
    EXPECT_EQ(manager.DropLink("C:\\b.txt", true), 2);
    EXPECT_EQ(Recorded(), (std::set<std::string>{"C:\\a.txt"}));
}

TEST_F(TLinksTest, DropLinkOfAReadOnlyFileKeepsModeTimeAndTheOtherLinks)
{
    Write("C:\\a.doc", "document");
    HardLink("C:\\a.doc", "C:\\b.doc");
    HardLink("C:\\a.doc", "C:\\c.doc");
    ::chmod(Native("C:\\a.doc").c_str(), 0444);
#ifdef _WIN32
    const long nanoseconds = 123456700;   // Windows keeps 100 ns steps
#else
    const long nanoseconds = 123456789;
#endif
    // The time set is 1000000000 s plus the nanoseconds, later compared as 1000000000 * 1000000000
    // + nanoseconds in ModifiedNs.
    ASSERT_TRUE(SetNativeModified(Native("C:\\a.doc"), 1000000000, nanoseconds));
    std::vector<std::string> captions, messages;
    // The progress callback keeps every caption with its message, so the copy's report can be
    // found afterwards.
    THardLinkManager manager([&](TObject*, const std::string& c, const std::string& m, const TProgressValues&) {
        captions.push_back(c);
        messages.push_back(m);
    });
    EXPECT_EQ(manager.MakeLink("C:\\b.doc", true, "C:\\a.doc"), 2);
    EXPECT_EQ(manager.MakeLink("C:\\c.doc", true, "C:\\a.doc"), 2);
    auto shared = Inode("C:\\a.doc");
    // A result of 1 goes with b.doc getting a copy of its own: a new inode with one link that
    // keeps the read-only mode, the modification time and the content.
    EXPECT_EQ(manager.DropLink("C:\\b.doc", true), 1);
    TestSupport::TNativeStat st = Stat("C:\\b.doc");
    EXPECT_NE(st.Index, shared);
    EXPECT_EQ(st.Links, 1u);
    EXPECT_EQ(st.Mode, 0444u);
    EXPECT_EQ(st.ModifiedNs, 1000000000LL * 1000000000LL + nanoseconds);
    EXPECT_EQ(Read("C:\\b.doc"), "document");
    // The other two still share their data and their mode is untouched.
    EXPECT_EQ(Inode("C:\\c.doc"), shared);
    EXPECT_EQ(LinkCountOf("C:\\a.doc"), 2u);
    EXPECT_EQ(Stat("C:\\a.doc").Mode, 0444u);
    EXPECT_EQ(TemporaryFiles(), std::vector<std::string>{});
    EXPECT_EQ(Recorded(), (std::set<std::string>{"C:\\a.doc", "C:\\c.doc"}));
    auto it = std::find(captions.begin(), captions.end(), "Copying ...");
    ASSERT_NE(it, captions.end());
    // The message is looked up at the index of the "Copying ..." caption, since the two vectors
    // are filled in step.
    EXPECT_EQ(messages[static_cast<size_t>(it - captions.begin())], "Copied 89 percents. Copied 0 of 0 kilobytes");
}

TEST_F(TLinksTest, DrivesAreFoundWithoutCaseAndRefusedWhenUnlistedOrDisabled)
{
    THardLinkManager manager;
    manager.OpenDrive("C:", false);
    // The drive name is matched without case: "c:" and "C:" give the same container, and only one
    // container exists.
    EXPECT_EQ(manager.GetContainer("c:", false), manager.GetContainer("C:", false));
    EXPECT_EQ(manager.ContainerCount(), 1);
    // GetContainer returns nullptr for a drive that isn't listed, whereas OpenDrive throws for it.
    EXPECT_EQ(manager.GetContainer("E:", false), nullptr);
    try {
        manager.OpenDrive("E:", false);
        FAIL();
    } catch (const EUserMessage& e) {
        EXPECT_EQ(e.Message(), "Drive \"E:\" is not listed in Linked folders list");
    }
    // With D disabled, even a GetContainer call on a fresh manager throws.
    SetDrive("D:\\Links\\", false);
    THardLinkManager second;
    try {
        second.GetContainer("D:", false);
        FAIL();
    } catch (const EUserMessage& e) {
        EXPECT_EQ(e.Message(),
                  "Drive \"D:\" is disabled in Linked folders list. You should enable it in the settings window.");
    }
    // The unary plus turns each capture-free lambda into a plain function pointer, so both fit in
    // one initializer list of the same type.
    for (auto call : {+[](THardLinkManager& m) { m.MakeLink("relative.txt", true); },
                      +[](THardLinkManager& m) { m.DropLink("relative.txt", true); }}) {
        try {
            call(manager);
            FAIL();
        } catch (const EUserMessage& e) {
            // rfind at position 0 is a prefix test, so the message may carry more text after this
            // sentence.
            EXPECT_EQ(e.Message().rfind("Drive string is not found in \"relative.txt\". The path lies on no drive", 0),
                      0u)
                << e.Message();
        }
    }
    try {
        // Action 7 is expected to be rejected with a plain Exception, not EUserMessage.
        manager.UpdateChains("", "C:\\x", false, 7);
        FAIL();
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Unknown action");
    }
    // A source on a drive without settings directory.
    Write("C:\\t.txt", "t");
    try {
        manager.MakeLink("C:\\t.txt", true, "E:\\s.txt");
        FAIL();
    } catch (const EUserMessage& e) {
        EXPECT_EQ(e.Message(), "Settings directory for the file \"E:\\s.txt\" is not found");
    }
    // Every manager keeps the kernel mutex's name alive.
    Platform::TNamedMutex probe(KernelMutexName);
    // The mutex already exists because the managers of this test are still alive.
    EXPECT_TRUE(probe.ExistedAlready());
}

TEST_F(TLinksTest, FindSameFilesRecordsExistingLinks)
{
    Write("C:\\f\\a.txt", "twin data");
    Write("C:\\f\\b.txt", "twin data");
    Write("C:\\f\\c.txt", "linked data");
    HardLink("C:\\f\\c.txt", "C:\\g\\c2.txt");
    Write("C:\\f\\d.txt", "linked data");
    Write("C:\\f\\single.txt", "single");
    std::vector<std::string> captions;
    THardLinkManager manager(
        [&](TObject*, const std::string& c, const std::string&, const TProgressValues&) { captions.push_back(c); });
    TStringList results;
    int64_t total = 0;
    int replaceable = 0, linked = 0, scanned = 0;
    manager.FindSameFiles("C:\\f", results, total, replaceable, linked, scanned);
    std::set<std::string> found;
    for (int i = 0; i < results.Count(); ++i) found.insert(results.Strings(i));
    // a and b are plain twins, while d has the same content as c.txt, which already has two names;
    // c.txt is not listed because it is linked already.
    EXPECT_EQ(found, (std::set<std::string>{"C:\\f\\a.txt", "C:\\f\\b.txt", "C:\\f\\d.txt"}));
    EXPECT_EQ(replaceable, 3);
    // Five files lie under C:\f (a, b, c, d, single); c2.txt lies in C:\g and is not scanned.
    EXPECT_EQ(scanned, 5);
    EXPECT_EQ(linked, 1);
    // The total is the sum of the five scanned sizes: 9 + 9 + 11 + 11 + 6 = 46 bytes.
    EXPECT_EQ(total, 9 + 9 + 11 + 11 + 6);
    // c.txt is a link already: recorded, with c2 outside the folder once it
    // is known as the same file.
    auto rec = Recorded();
    EXPECT_TRUE(rec.count("C:\\f\\c.txt")) << rec.size();
    EXPECT_NE(std::find(captions.begin(), captions.end(), "Adding to the list ..."), captions.end());
}

TEST_F(TLinksTest, FindSameFilesRecordsEveryNameOfEachChainOfOneContent)
{
    // Two data bodies of one content (three names and two), and a copy of
    // the same content with one name: the record gets the five names of the
    // two chains, not the copy, and a second search changes nothing.
    Write("C:\\f\\x1", "same data");
    HardLink("C:\\f\\x1", "C:\\f\\x2");
    HardLink("C:\\f\\x1", "C:\\f\\sub\\x3");
    Write("C:\\f\\y1", "same data");
    HardLink("C:\\f\\y1", "C:\\f\\sub\\y2");
    Write("C:\\f\\z", "same data");
    int64_t writes = 0;
    for (int run = 0; run < 2; ++run) {
        THardLinkManager manager;
        TStringList results;
        int64_t total = 0;
        int replaceable = 0, linked = 0, scanned = 0;
        manager.FindSameFiles("C:\\f", results, total, replaceable, linked, scanned);
        // linked counts the five names of the two chains (x1, x2, x3, y1, y2); z is a copy with
        // one name, and the six files scanned include it.
        EXPECT_EQ(linked, 5);
        EXPECT_EQ(scanned, 6);
        TChainedFilesContainer* c = manager.GetContainer("C:", false);
        // The write count of the first run is the baseline: an unchanged count in the second run
        // means no save happened.
        if (run == 0) writes = c->WriteCount();
        else EXPECT_EQ(c->WriteCount(), writes) << "the second search saved the record again";
    }
    EXPECT_EQ(Recorded(),
              (std::set<std::string>{"C:\\f\\x1", "C:\\f\\x2", "C:\\f\\sub\\x3", "C:\\f\\y1", "C:\\f\\sub\\y2"}));
}

TEST_F(TLinksTest, FirstSearchOfADriveWithoutRecordFindsWhatLaterOnesFind)
{
    // The record folder lies in the searched tree, between two twins in
    // path order, beside a file with two links; the record written as the
    // drive is first opened has the twins' 4 KiB sum (they hold its bytes
    // reversed, taken from a fresh record of drive D).
    SetDrive("D:\\rec\\", true);
    {
        THardLinkManager other;
        other.OpenDrive("D:", false);
    }
    std::string record = Read(std::string("D:\\rec\\") + MainName);
    // The reversed record bytes have the record's size, and the assertion below makes sure they
    // differ from it.
    std::string twin(record.rbegin(), record.rend());
    ASSERT_NE(twin, record);
    Write("C:\\t\\a\\x.bin", twin);
    Write("C:\\t\\c\\y.bin", twin);
    Write("C:\\t\\b\\linked", "two names");
    HardLink("C:\\t\\b\\linked", "C:\\t\\linked too");
    // C's settings folder lies inside the searched tree, and the assertion that follows ensures
    // that no record exists there yet.
    SetDrive("C:\\t\\b\\", true);
    ASSERT_FALSE(Exists(std::string("C:\\t\\b\\") + MainName));
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run == 0 ? "first search, no record" : "second search");
        THardLinkManager manager;
        TStringList results;
        int64_t total = 0;
        int replaceable = 0, linked = 0, scanned = 0;
        manager.FindSameFiles("C:\\t", results, total, replaceable, linked, scanned);
        // The exact vector also fixes the order, with y.bin ahead of x.bin, and it must be the
        // same on both runs.
        EXPECT_EQ(StringsOf(results), (std::vector<std::string>{"C:\\t\\c\\y.bin", "C:\\t\\a\\x.bin"}));
        EXPECT_EQ(replaceable, 2);
        EXPECT_EQ(linked, 2);
    }
    EXPECT_EQ(Recorded(), (std::set<std::string>{"C:\\t\\b\\linked", "C:\\t\\linked too"}));
}
TEST_F(TLinksTest, CollectLinkedFilesGivesChainsAndDropsLonelyEntries)
{
    Write("C:\\a.txt", "1");
    HardLink("C:\\a.txt", "C:\\sub\\b.txt");
    Write("C:\\lonely.txt", "2");
    {
        THardLinkManager manager;
        manager.OpenDrive("C:", false);
        TChainedFilesContainer* c = manager.GetContainer("C:", false);
        // The record gets a chain of two, a file with one name and a path that doesn't exist, then
        // is saved before a new manager reads it.
        c->Add("C:\\a.txt");
        c->Add("C:\\sub\\b.txt");
        c->Add("C:\\lonely.txt");
        c->Add("C:\\missing.txt");
        c->Save();
    }
    THardLinkManager manager;
    TObjectRefList items, all;
    manager.CollectLinkedFiles("C:\\", items, all);
    std::set<std::string> paths;
    for (int i = 0; i < all.Count(); ++i) paths.insert(static_cast<TVXFileItem*>(all.Items(i))->GetPath());
    // all holds an item for every existing recorded path, including lonely.txt, while missing.txt
    // gets none.
    EXPECT_EQ(paths, (std::set<std::string>{"C:\\a.txt", "C:\\sub\\b.txt", "C:\\lonely.txt"}));
    auto* a = static_cast<TVXFileItem*>(items.Items(0));
    EXPECT_EQ(a->GetPath(), "C:\\a.txt");
    // The first item is a.txt, which counts both names of its chain.
    EXPECT_EQ(a->SameFileCount(), 2);
    TChainedFilesContainer* c = manager.GetContainer("C:", false);
    // Entries with no other name, or no file at all, are dropped from the container, while chain
    // members stay.
    EXPECT_EQ(c->Find("C:\\lonely.txt"), nullptr);
    EXPECT_EQ(c->Find("C:\\missing.txt"), nullptr);
    EXPECT_NE(c->Find("C:\\sub\\b.txt"), nullptr);
    // The tree takes the free-standing items over.
    c->RebuildTree(all, {&items}, nullptr);
}

}   // namespace
