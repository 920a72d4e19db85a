// Tests of the ini option store: sloppy files, disabled and duplicate
// sections, the set-value rule, path splitting, save only when modified,
// CR LF on disk, and reads and writes from several threads.
#include "Common/INITools.h"
#include "tests/support/TestSupport.h"

#include <atomic>
#include <thread>

using namespace TestSupport;

namespace {

struct TIniCase {
    const char* Name;
    const char* Input;
    const char* Saved;   // what Save writes after the load
};

const TIniCase IniCases[] = {
    {"SloppyBlanksAndOutsideLines", "junk before\n\n  [S]  \n  a = 1 \n\n\tb=2\t\n", "[S]\r\na=1\r\nb=2\r\n\r\n"},
    {"DisabledSectionDropped", "[A]\nx=1\n*[B]\ny=2\nplain\n[C]\nz=3\n", "[A]\r\nx=1\r\n\r\n[C]\r\nz=3\r\n\r\n"},
    {"DuplicateSectionsKept", "[S]\na=1\n[s]\na=2\n", "[S]\r\na=1\r\n\r\n[s]\r\na=2\r\n\r\n"},
    {"LaterLineOfSameNameReplaces", "[S]\na=1\nA=2\nb=3\n", "[S]\r\nA=2\r\nb=3\r\n\r\n"},
    {"EmptyValueRemovesName", "[S]\na=1\na=\nb=2\n", "[S]\r\nb=2\r\n\r\n"},
    {"LineWithoutEqualsKept", "[S]\nplain line\n", "[S]\r\nplain line\r\n\r\n"},
    {"SectionNameNotTrimmedInside", "[ S ]\nv=1\n", "[ S ]\r\nv=1\r\n\r\n"},
    {"CrLfAndCrOnly", "[S]\r\na=1\r\n[T]\rb=2\r", "[S]\r\na=1\r\n\r\n[T]\r\nb=2\r\n\r\n"},
    {"ValueKeepsInnerEquals", "[S]\nk = a=b \n", "[S]\r\nk=a=b\r\n\r\n"},
    {"EmptyFile", "", ""},
};

class TIniLoadSave : public ::testing::TestWithParam<TIniCase> {};

TEST_P(TIniLoadSave, LoadsAndWritesBack)
{
    TINIOptions ini;
    ini.LoadText(GetParam().Input);
    EXPECT_EQ(ini.SaveText(), GetParam().Saved);
}

INSTANTIATE_TEST_SUITE_P(Ini, TIniLoadSave, ::testing::ValuesIn(IniCases),
                         [](const auto& info) { return std::string(info.param.Name); });

struct TReadCase {
    const char* Path;
    const char* Expected;   // ReadStringDef with default "<def>"
};

TEST(IniRead, PathsAndNameMatching)
{
    TINIOptions ini;
    ini.LoadText("[S]\na=1\nFlag\n[A/B]\nC=abc\n[My Section]\nv=quoted\n[S]\na=second\n");
    const TReadCase cases[] = {
        {"S/a", "second"},   // the last section of a name wins
        {"s/A", "second"},   // names ignore case
        {"A/B/C", "abc"},   // all parts but the last form the section
        {"\"My Section\"/v", "quoted"},   // double quotes keep blanks in a part
        {"S a", "second"},   // blanks separate parts too
        {"S/missing", "<def>"},
        {"Nope/a", "<def>"},
    };
    for (const TReadCase& c : cases) EXPECT_EQ(ini.ReadStringDef(c.Path, "<def>"), c.Expected) << c.Path;
    // A line without "=" matches its whole text and has the empty value.
    TINIOptions flags;
    flags.LoadText("[S]\nFlag\n");
    EXPECT_TRUE(flags.ValueExists("S/flag"));
    EXPECT_EQ(flags.ReadStringDef("S/Flag", "<def>"), "");
    EXPECT_EQ(ini.ReadValueDef("Nope/a", "x"), "x");
}

TEST(IniRead, StrictReadsAndBadPathsRaise)
{
    TINIOptions ini;
    ini.LoadText("[S]\na=1\n");
    EXPECT_EQ(ini.ReadString("S/a"), "1");
    EXPECT_EQ(ini.ReadValue("S/a"), "1");
    try {
        ini.ReadString("T/a");
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.ClassName(), "Exception");
        EXPECT_EQ(e.Message(), "Failed to locate section for path \"T/a\"");
    }
    try {
        ini.ReadValue("S/b");
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Failed to locate value for path \"S/b\"");
    }
    for (const char* bad : {"OnlyOnePart", "", "   "}) {
        try {
            ini.ReadStringDef(bad, "");
            FAIL() << "no assertion for " << bad;
        } catch (const EAssertionFailed& e) {
            // The assertion adds the source location after the text.
            std::string text = Format("There are only form SectionName/ValueName supported in .ini options. "
                                      "\"%s\" is wrong",
                                      bad);
            EXPECT_EQ(e.Message().rfind(text, 0), 0u) << e.Message();
        }
    }
}

TEST(IniWrite, SetValueRuleAndSections)
{
    TINIOptions ini;
    ini.LoadText("[S]\na=1\n[D]\nx=first\n[D]\nx=second\n");
    EXPECT_FALSE(ini.Modified());
    ini.WriteValue("S/A", "2");   // replaces, keeps the line's place
    ini.WriteValue("S/b", "3");   // appends
    ini.WriteValue("D/x", "changed");   // goes to the last section of the name
    ini.WriteValue("New/v", "1");   // a missing section is appended at the end
    ini.WriteValue("S/b", "");   // the empty text removes the line
    EXPECT_EQ(ini.SaveText(), "[S]\r\nA=2\r\n\r\n[D]\r\nx=first\r\n\r\n[D]\r\nx=changed\r\n\r\n[New]\r\nv=1\r\n\r\n");
    EXPECT_EQ(ini.ReadStringDef("S/b", "default"), "default");
    EXPECT_TRUE(ini.Modified());
}

TEST(IniWrite, DeleteValueOrSection)
{
    TINIOptions ini;
    ini.LoadText("[S]\na=1\nb=2\n[T]\nc=3\n[T]\nd=4\n");
    ini.Delete("S/a");
    EXPECT_FALSE(ini.ValueExists("S/a"));
    EXPECT_TRUE(ini.Modified());
    ini.Delete("T");   // the first section of that name
    EXPECT_EQ(ini.SaveText(), "[S]\r\nb=2\r\n\r\n[T]\r\nd=4\r\n\r\n");
    TINIOptions untouched;
    untouched.LoadText("[S]\na=1\n");
    untouched.Delete("S/zz");
    untouched.Delete("Nothing");
    EXPECT_FALSE(untouched.Modified());
}

TEST(IniWrite, GetSectionAndPathHelpers)
{
    TINIOptions ini;
    ini.LoadText("[S]\na=1\nplain\n");
    auto section = ini.GetSection("s");
    ASSERT_NE(section, nullptr);
    ASSERT_EQ(section->Count(), 2);
    EXPECT_EQ(section->Strings(0), "a=1");
    section->Add("x=9");   // a copy: the store is unchanged
    EXPECT_FALSE(ini.ValueExists("S/x"));
    EXPECT_EQ(ini.GetSection("None"), nullptr);
    EXPECT_EQ(ini.PathDelimiter(), '/');
    EXPECT_EQ(ini.IncludeTrailingDelimiter(""), "");
    EXPECT_EQ(ini.IncludeTrailingDelimiter("A/"), "A/");
    EXPECT_EQ(ini.MakePath({"X"}), "X");
    EXPECT_EQ(ini.MakePath({"Checks", "LockChainedFiles"}), "Checks/LockChainedFiles");
    EXPECT_EQ(ini.MakePath({"A/", "B", "C"}), "A/B/C");
}

class TIniFileTest : public TTempDrivesTest {
protected:
    std::string File() const { return Root + "/config/options.ini"; }
};

TEST_F(TIniFileTest, SaveOnlyWhenModifiedAndCrLfOnDisk)
{
    TINIOptions ini;
    ini.SetFileName(File());
    ini.Load();   // a missing file leaves the store empty
    EXPECT_FALSE(ini.StorageExists());
    EXPECT_EQ(ini.SaveText(), "");
    ini.Save();   // nothing written
    EXPECT_FALSE(NativeExists(File()));

    ini.WriteValue("S/a", "1");
    ini.Save();
    EXPECT_EQ(ReadNative(File()), "[S]\r\na=1\r\n\r\n");
    EXPECT_FALSE(ini.Modified());
    EXPECT_TRUE(ini.StorageExists());

    // Not modified: an outside change of the file survives Save; a Load in
    // between does not count as a change.
    WriteNative(File(), "[S]\na=outside\n*[Off]\nz=1\n");
    ini.Load();
    EXPECT_EQ(ini.ReadString("S/a"), "outside");
    ini.Save();
    EXPECT_EQ(ReadNative(File()), "[S]\na=outside\n*[Off]\nz=1\n");

    // Any write, even of the same value, rewrites the file (dropping the
    // disabled section).
    ini.WriteValue("S/a", "outside");
    ini.Save();
    EXPECT_EQ(ReadNative(File()), "[S]\r\na=outside\r\n\r\n");
}

TEST_F(TIniFileTest, LoadKeepsModifiedAndFailedSaveKeepsIt)
{
    TINIOptions ini;
    ini.SetFileName(File());
    ini.WriteValue("S/a", "1");
    ini.Load();   // discards the change, keeps the flag
    EXPECT_FALSE(ini.ValueExists("S/a"));
    EXPECT_TRUE(ini.Modified());

    ini.SetFileName(Root + "/config/no/such/folder/options.ini");
    ini.WriteValue("S/a", "1");
    EXPECT_THROW(ini.Save(), EFCreateError);
    EXPECT_TRUE(ini.Modified());
}

TEST(IniThreads, ReadersAndWritersTogether)
{
    TINIOptions ini;
    ini.LoadText("[S]\nshared=0\n");
    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&ini, &failed, t] {
            std::string own = Format("T%d/v", t);
            for (int i = 0; i < 2000; ++i) {
                ini.WriteValue(own, IntToStr(i));
                if (ini.ReadString(own) != IntToStr(i)) failed = true;
                ini.WriteValue("S/shared", IntToStr(i));
                if (ini.ReadStringDef("S/shared", "").empty()) failed = true;
                ini.SaveText();
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_FALSE(failed);
    for (int t = 0; t < 4; ++t) EXPECT_EQ(ini.ReadString(Format("T%d/v", t)), "1999");
}

}   // namespace
