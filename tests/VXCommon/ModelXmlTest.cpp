// The plan's XML file: the writer's exact bytes, a round trip, a plan with
// the full lists of same files still read to the same model, names that no
// XML file can hold, and untrusted input that is refused before the model
// or the disk changes.
#include "tests/support/ModelTestSupport.h"

#include "VXCommon/Model/ULTWPlanXml.h"

#include <filesystem>
#include <functional>
#include <map>

using namespace TestSupport;

namespace {

class TModelXmlTest : public TModelTest {
protected:
    std::string PlanFile() const { return Root + "/plan.xml"; }
};

TEST_F(TModelXmlTest, AnEmptyModelWritesThreeLines)
{
    NewPlan();
    Model->ExportToXML(PlanFile(), nullptr, nullptr);
    EXPECT_EQ(ReadNative(PlanFile()),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<MyComputer fileCount=\"0\">\r\n</MyComputer>\r\n");
}

TEST_F(TModelXmlTest, TheWriterWritesEveryByteAsDesigned)
{
    Write("C:\\x\\a", "data");
    Write("C:\\x\\b \xC3\xA9", "data");
    NewPlan("C:\\x");
    int visited = 0;
    Model->ExportToXML(PlanFile(), nullptr, [&](int total, int current, const TProgressProc&, TVXCustomFileItem*) {
        EXPECT_EQ(total, 2);
        EXPECT_EQ(current, ++visited);
    });
    EXPECT_EQ(visited, 2);

    ILTWDirectory* drive = Model->GetRoot()->GetDirectory(0);
    auto* x = static_cast<TLTWDirectory*>(drive->FindDirectory("x")->GetObject());
    auto escaped = [](const std::string& name) {
        return name == "a" ? std::string("a") : std::string("b&#x0020;&#x00E9;");
    };
    std::string expected = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<MyComputer fileCount=\"2\">\r\n";
    expected += Format("  <folder id=\"%d\" name=\"C:\" fullPath=\"C:\">\r\n", drive->GetId());
    expected += Format("    <folder id=\"%d\" name=\"x\" fullPath=\"C:\\x\">\r\n", x->GetId());
    for (int i = 0; i < x->GetFileCount(); ++i) {
        TLTWFile* f = x->File(i);
        expected +=
            Format("      <file id=\"%d\" name=\"%s\" fullPath=\"C:\\x\\%s\" relationWithNone=\"NotLinkedFiles\">\r\n",
                   f->GetId(), escaped(f->GetName()), escaped(f->GetName()));
        // Each file names the group's first file (that one itself).
        std::vector<TLTWFile*> same;
        Model->ListSameFileObjects(f, same);
        ASSERT_EQ(same.size(), 2u);
        TLTWFile* s = same.front();
        expected +=
            Format("        <sameFile id=\"%d\" name=\"%s\" fullPath=\"C:\\x\\%s\" relation=\"LinkedFiles\" />\r\n",
                   s->GetId(), escaped(s->GetName()), escaped(s->GetName()));
        expected += "      </file>\r\n";
    }
    expected += "    </folder>\r\n  </folder>\r\n</MyComputer>\r\n";
    EXPECT_EQ(ReadNative(PlanFile()), expected);
}

TEST_F(TModelXmlTest, AReadPlanGivesBackGroupsAndMarksAndIsCheckedByteForByte)
{
    Write("C:\\r\\a", "same data");
    Write("C:\\r\\b", "same data");
    Write("C:\\r\\c", "same data");
    Write("C:\\r\\d", "same data");
    NewPlan("C:\\r");
    File("C:\\r\\d")->MarkForDeletion();
    Model->ExportToXML(PlanFile(), nullptr, nullptr);

    // One file changes between export and apply (same size, other bytes).
    Write("C:\\r\\c", "SAME DATA");
    NewPlan();
    Model->ImportFromXML(PlanFile(), nullptr, nullptr);
    EXPECT_TRUE(Model->IsModified());
    EXPECT_TRUE(Model->Untrusted());
    EXPECT_EQ(Relations("C:\\r\\a", {"C:\\r\\b", "C:\\r\\c"}),
              (std::vector<TFileRelation>{TFileRelation::LinkedFiles, TFileRelation::LinkedFiles}));
    EXPECT_EQ(File("C:\\r\\d")->GetRelation(nullptr), TFileRelation::DeleteFile);

    TLTWApplyResult result;
    Model->Apply(nullptr, nullptr, {}, &result);
    EXPECT_EQ(Read("C:\\r\\c"), "SAME DATA");
    EXPECT_NE(Inode("C:\\r\\c"), Inode("C:\\r\\a"));
    EXPECT_EQ(Inode("C:\\r\\a"), Inode("C:\\r\\b"));
    EXPECT_FALSE(Exists("C:\\r\\d"));
    ASSERT_EQ(result.Refused.size(), 1u);
    EXPECT_EQ(result.Refused[0].Target, "C:\\r\\c");
    EXPECT_EQ(result.Refused[0].Reason, "the files differ in content");
}

// Every relation among the files of the model (each with each, and with
// none), by path, and the number of link groups.
std::map<std::pair<std::string, std::string>, TFileRelation> RelationsOf(TLTWFileSystem& model, int& groups)
{
    std::vector<TLTWFile*> files;
    std::function<void(ILTWDirectory*)> walk = [&](ILTWDirectory* dir) {
        auto* d = static_cast<TLTWDirectory*>(dir->GetObject());
        for (int i = 0; i < d->GetDirectoryCount(); ++i) walk(d->Directory(i));
        for (int i = 0; i < d->GetFileCount(); ++i) files.push_back(d->File(i));
    };
    for (int i = 0; i < model.GetRoot()->GetDirectoryCount(); ++i) walk(model.GetRoot()->GetDirectory(i));
    std::map<std::pair<std::string, std::string>, TFileRelation> out;
    for (TLTWFile* a : files) {
        if (!a->HasRelations() && a->GetSameFileCount(false) < 2) continue;
        out[{a->ItemPath(), ""}] = a->GetRelation(nullptr);
        std::vector<TLTWFile*> same;
        model.ListSameFileObjects(a, same);
        for (TLTWFile* b : same) out[{a->ItemPath(), b->ItemPath()}] = a->GetRelation(b);
    }
    groups = model.GroupManager().Count();
    return out;
}

TEST_F(TModelXmlTest, APlanWithFullListsOfSameFilesReadsToTheSameModel)
{
    // Two link groups of one content, a file to delete, and a pair of
    // another content; later a planned new link of a file of the second group.
    for (const char* name : {"a", "b", "c", "d", "e"}) Write(std::string("C:\\f\\") + name, "one content");
    Write("C:\\f\\sub\\p", "two");
    Write("C:\\f\\q", "two");
    auto edit = [&](bool newLink) {
        NewPlan("C:\\f");
        File("C:\\f\\c")->UnlinkFrom(File("C:\\f\\a"));
        File("C:\\f\\d")->UnlinkFrom(File("C:\\f\\a"));
        File("C:\\f\\c")->LinkWith(File("C:\\f\\d"));
        File("C:\\f\\e")->MarkForDeletion();
        bool created = false;
        if (newLink) File("C:\\f\\c")->CreateLinkFile("C:\\f\\sub\\n", created);
    };
    edit(false);
    int groupsBefore = 0, groupsRead = 0;
    auto before = RelationsOf(*Model, groupsBefore);
    ASSERT_EQ(before.at({"C:\\f\\c", "C:\\f\\a"}), TFileRelation::NotLinkedFiles);

    // The file as the full lists give it: every file lists every member of
    // its group with that member's relation to it.
    std::string full = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<MyComputer fileCount=\"7\">\r\n";
    full += "<folder id=\"1\" name=\"C:\" fullPath=\"C:\"><folder id=\"2\" name=\"f\" fullPath=\"C:\\f\">\r\n";
    auto fileOf = [&](const std::string& path) {
        auto* f = static_cast<TLTWFile*>(File(path)->GetObject());
        std::string text = Format("<file id=\"%d\" name=\"%s\" fullPath=\"%s\" relationWithNone=\"%s\">\r\n",
                                  f->GetId(), f->GetName(), path, RelationKeyword(f->GetRelation(nullptr)));
        std::vector<TLTWFile*> same;
        Model->ListSameFileObjects(f, same);
        for (TLTWFile* x : same)
            text += Format("  <sameFile id=\"%d\" name=\"%s\" fullPath=\"%s\" relation=\"%s\" />\r\n", x->GetId(),
                           x->GetName(), x->ItemPath(), RelationKeyword(x->GetRelation(f)));
        return text + "</file>\r\n";
    };
    full += "<folder id=\"3\" name=\"sub\" fullPath=\"C:\\f\\sub\">\r\n" + fileOf("C:\\f\\sub\\p") + "</folder>\r\n";
    for (const char* name : {"a", "b", "c", "d", "e", "q"}) full += fileOf(std::string("C:\\f\\") + name);
    full += "</folder></folder></MyComputer>\r\n";
    WriteNative(PlanFile(), full);
    NewPlan();
    Model->ImportFromXML(PlanFile(), nullptr, nullptr);
    EXPECT_EQ(RelationsOf(*Model, groupsRead), before);
    EXPECT_EQ(groupsRead, groupsBefore);

    // The writer's own short lists read to the same model, a planned new
    // link included, and are shorter than the full ones.
    edit(true);
    before = RelationsOf(*Model, groupsBefore);
    ASSERT_EQ(before.at({"C:\\f\\sub\\n", "C:\\f\\d"}), TFileRelation::CreateNewLink);
    ASSERT_EQ(before.at({"C:\\f\\d", "C:\\f\\sub\\n"}), TFileRelation::LinkedFiles);
    Model->ExportToXML(PlanFile(), nullptr, nullptr);
    std::string text = ReadNative(PlanFile());
    size_t entries = 0;
    for (size_t at = text.find("<sameFile"); at != std::string::npos; at = text.find("<sameFile", at + 1)) ++entries;
    // One a file (the group's first names itself), d the first and c, c
    // the first and its new link n: 9 where the full lists hold 6 * 6 + 2 * 2.
    EXPECT_EQ(entries, 9u);
    NewPlan();
    Model->ImportFromXML(PlanFile(), nullptr, nullptr);
    EXPECT_EQ(RelationsOf(*Model, groupsRead), before);
    EXPECT_EQ(groupsRead, groupsBefore);
}

TEST_F(TModelXmlTest, ANameThatIsNotUtf8IsRefusedByNameAndNothingIsWritten)
{
#ifdef _WIN32
    GTEST_SKIP() << "Windows names are UTF-16: no name there fails to read as UTF-8";
#endif
    WriteNative(DriveRoot('C') + "/n/bad\xFF", "twin");
    Write("C:\\n\\good", "twin");
    NewPlan("C:\\n");
    EXPECT_NE(MessageOf<ELTWPlanError>([&] { Model->ExportToXML(PlanFile(), nullptr, nullptr); }).find("bad\\xFF"),
              std::string::npos);
    EXPECT_FALSE(NativeExists(PlanFile()));
    // A control character other than a line break or a tab cannot be
    // written as a reference an XML reader accepts.
    EXPECT_THROW(LTWEscapeName("a\x01z"), ELTWPlanError);
    EXPECT_EQ(LTWEscapeName("a\tx"), "a&#x0009;x");
}

TEST_F(TModelXmlTest, BadInputIsRefusedClearlyAndChangesNothing)
{
    {
        TVXSettings settings;
        settings.Load();
        settings.RemoveDirsOnDrive("D:");
        settings.Save();
    }
    Write("C:\\i\\a", "x");
    std::string deep = "<MyComputer fileCount=\"0\"><folder name=\"C:\">";
    for (int i = 0; i < 300; ++i) deep += "<folder name=\"f\">";
    for (int i = 0; i < 300; ++i) deep += "</folder>";
    deep += "</folder></MyComputer>";
    auto plan = [](const std::string& inner) {
        return "<?xml version=\"1.0\"?><MyComputer fileCount=\"1\"><folder name=\"C:\">" + inner +
               "</folder></MyComputer>";
    };
    struct {
        std::string Text;
        std::string Message;
    } cases[] = {
        {"this is not xml", "not well-formed XML"},
        {"<Other fileCount=\"1\"/>", "Wrong document"},
        {"<MyComputer/>", "the file count is missing or not a number"},
        {plan("<file name=\"a\" relationWithNone=\"linkedfiles\"></file>"), "unknown keyword"},
        {plan("<file name=\"a\"><sameFile fullPath=\"Q:\\i\\a\" relation=\"LinkedFiles\"/></file>"),
         "outside every drive"},
        {plan("<file name=\"a\"><sameFile fullPath=\"C:\\i\\..\\..\\a\" relation=\"LinkedFiles\"/></file>"),
         "relative step"},
        {plan("<folder name=\"..\"></folder>"), "is not a plain name"},
        {plan("<file name=\"a&#x0;b\"></file>"), "may not hold"},
        {plan("<file name=\"a&ext;\"></file>"), "unknown entity"},
        {"<MyComputer fileCount=\"1\"><folder name=\"D:\"></folder></MyComputer>", "not configured"},
        {deep, "nest too deep"},
        {"<!DOCTYPE MyComputer [<!ENTITY a \"aaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]><MyComputer fileCount=\"1\"/>",
         "document type"},
        {plan("<file name=\"" + std::string(2 * 1048576, 'a') + "\"></file>"), "longer than"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.Text.substr(0, 120));
        WriteNative(PlanFile(), c.Text);
        NewPlan();
        std::string message;
        try {
            Model->ImportFromXML(PlanFile(), nullptr, nullptr);
        } catch (const Exception& e) {
            message = e.Message();
        }
        EXPECT_NE(message.find(c.Message), std::string::npos) << message;
        EXPECT_EQ(Model->GetRoot()->GetDirectoryCount(), 0);
        EXPECT_FALSE(Model->IsModified());
    }
    // A huge file is read only as far as its first fault, on a drive and
    // outside every drive alike: at 1 TiB (sparse) a read of the whole
    // would not end.
    for (std::string huge : {Native("C:\\big.xml"), Root + "/huge-plan.xml"}) {
        WriteNative(huge, "<MyComputer fileCount=\"1\">");
        // Wine refuses a file that large (no sparse files there).
        if (RunsUnderWine()) continue;
        std::filesystem::resize_file(huge, 1ll << 40);
        NewPlan();
        std::string shown = huge == Native("C:\\big.xml") ? std::string("C:\\big.xml") : huge;
        EXPECT_NE(
            MessageOf<ELTWPlanError>([&] { Model->ImportFromXML(shown, nullptr, nullptr); }).find("not well-formed"),
            std::string::npos);
        EXPECT_EQ(Model->GetRoot()->GetDirectoryCount(), 0);
    }
}

}   // namespace
