// The plan's XML file: the writer's exact bytes, a round trip, names that
// no XML file can hold, and untrusted input that is refused before the
// model or the disk changes.
#include "tests/VXCommon/ModelTestSupport.h"

#include "VXCommon/Model/ULTWPlanXml.h"

#include <filesystem>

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
        expected += Format("      <file id=\"%d\" name=\"%s\" fullPath=\"C:\\x\\%s\" relationWithNone=\"NotLinkedFiles\">\r\n",
                           f->GetId(), escaped(f->GetName()), escaped(f->GetName()));
        std::vector<TLTWFile*> same;
        Model->ListSameFileObjects(f, same);
        ASSERT_EQ(same.size(), 2u);
        for (TLTWFile* s : same)
            expected += Format("        <sameFile id=\"%d\" name=\"%s\" fullPath=\"C:\\x\\%s\" relation=\"LinkedFiles\" />\r\n",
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

TEST_F(TModelXmlTest, ANameThatIsNotUtf8IsRefusedByNameAndNothingIsWritten)
{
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
    // A file of 100 MB is refused before it is read.
    std::string big = Native("C:\\big.xml");
    WriteNative(big, "<");
    std::filesystem::resize_file(big, 100ll * 1048576);
    NewPlan();
    EXPECT_NE(MessageOf<ELTWPlanError>([&] { Model->ImportFromXML("C:\\big.xml", nullptr, nullptr); }).find("larger"),
              std::string::npos);
    // So is one outside every drive, checked on the opened file: at 1 TiB
    // (sparse) a read first would not end.
    std::string outside = Root + "/huge-plan.xml";
    WriteNative(outside, "<");
    std::filesystem::resize_file(outside, 1ll << 40);
    NewPlan();
    EXPECT_NE(MessageOf<ELTWPlanError>([&] { Model->ImportFromXML(outside, nullptr, nullptr); }).find("larger"),
              std::string::npos);
    EXPECT_EQ(Model->GetRoot()->GetDirectoryCount(), 0);
}

} // namespace
