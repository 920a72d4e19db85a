// Scenario tests of `lintwell-cli settings`: on a machine without the
// settings file, --init writes the detected settings directories of both
// temporary drives and every switch on; without --init nothing is written.
#include "Common/INITools.h"
#include "Common/LiteTools.h"
#include "tests/support/JsonReader.h"
#include "tests/support/TestSupport.h"

#include <algorithm>
#include <cstdlib>

using namespace TestSupport;

namespace {

const char* const DirName = "HardLinksSettings_E6BFB8D1-3B0A-442B-8DE3-F68C0A8521C9";

class TCliSettingsTest : public TTempDrivesTest {
protected:
    // The settings file is expected under the test root's config folder, and the tests check
    // whether a command created it rather than trusting the exit code alone.
    std::string IniNative() const { return Root + "/config/Corvatek/Lintwell/Lintwell.ini"; }
    TProcessResult Cli(const std::vector<std::string>& args) { return RunProgram(BuiltProgram("lintwell-cli"), args); }
};

TEST_F(TCliSettingsTest, InitWritesBothDrivesAndAllSwitches)
{
    ASSERT_FALSE(NativeExists(IniNative()));
    TProcessResult r = Cli({"settings", "--init"});
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    ASSERT_TRUE(NativeExists(IniNative()));

    TINIOptions ini;
    ini.SetFileName(IniNative());
    ini.Load();
    // The folder list is not plain text: it must be hex digits only, and HexToStr followed by
    // ParseCommaText yields entries of the form path=True, one per drive.
    std::string checkList = ini.ReadString("ChainedDir/CheckList");
    // Stored as hex of the comma text.
    EXPECT_EQ(checkList.find_first_not_of("0123456789ABCDEF"), std::string::npos) << checkList;
    std::vector<std::string> dirs = ParseCommaText(HexToStr(checkList));
    std::vector<std::string> expected = {std::string("C:\\") + DirName + "\\=True",
                                         std::string("D:\\") + DirName + "\\=True"};
    EXPECT_EQ(dirs, expected);
    // With an empty default, a missing key fails the comparison just as a value other than True
    // does.
    for (const char* name : {"MarkReadOnlyChainedFiles", "LockChainedFiles", "EnableShadowService",
                             "AddIconToSystemTray", "RegisterInCleanUpManager", "AddToShellFolderMenu"})
        EXPECT_EQ(ini.ReadStringDef(std::string("Checks/") + name, ""), "True") << name;
    EXPECT_NE(HexToStr(ini.ReadString("ChainedDir/ExcludeDirs")).find("C:\\tmp\\"), std::string::npos);

    // The listing shows what was saved.
    r = Cli({"settings"});
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    // The listing prints the state, two spaces and the folder path, and pads each switch name to a
    // column before its value; a saved file must not be reported as unsaved.
    EXPECT_NE(r.Out.find(std::string("enabled  D:\\") + DirName), std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find("AddToShellFolderMenu       True"), std::string::npos) << r.Out;
    EXPECT_EQ(r.Out.find("not saved yet"), std::string::npos) << r.Out;
}

TEST_F(TCliSettingsTest, ShowWithoutInitWritesNothing)
{
    TProcessResult r = Cli({"settings", "--json"});
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_FALSE(NativeExists(IniNative()));
    TJson shown = ParseJson(r.Out);
    EXPECT_FALSE(shown["saved"].Bool()) << r.Out;
    const auto& dirs = shown["dirs"].Array();
    EXPECT_TRUE(std::any_of(dirs.begin(), dirs.end(), [](const TJson& d) { return d["include"].Text() == "*.*"; }))
        << r.Out;
    const auto& excluded = shown["excludeDirs"].Array();
    EXPECT_TRUE(std::any_of(excluded.begin(), excluded.end(), [](const TJson& d) {
        return d["path"].Text() == "C:\\tmp\\" && d["enabled"].Bool();
    })) << r.Out;
}

TEST_F(TCliSettingsTest, InitCarriesOnOverADamagedFileAndNamesDrivesLeftOut)
{
    // CheckList holds G, which is not a hex digit, so decoding that key fails whenever the file is
    // read.
    WriteNative(IniNative(), "[ChainedDir]\r\nCheckList=4G4B\r\n");
    // Without --init the damage is an error that names the file and the key.
    TProcessResult shown = Cli({"settings"});
    EXPECT_EQ(shown.ExitCode, 1);
    EXPECT_NE(shown.Err.find(IniNative()), std::string::npos) << shown.Err;
    EXPECT_NE(shown.Err.find("ChainedDir/CheckList"), std::string::npos) << shown.Err;
    EXPECT_EQ(shown.Err.find("EConvertError"), std::string::npos) << "class names are for the log: " << shown.Err;

    // E: maps to a folder that does not exist: no hard links there.
    ::setenv("LINTWELL_DRIVES", (std::string(std::getenv("LINTWELL_DRIVES")) + ",E=" + Root + "/missing").c_str(), 1);
    TProcessResult r = Cli({"settings", "--init"});
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    // With --init the damaged key becomes a warning on standard error, D: is still written, and
    // the plain listing afterwards succeeds because the file was rewritten.
    EXPECT_NE(r.Err.find("ChainedDir/CheckList"), std::string::npos) << r.Err;
    EXPECT_NE(r.Err.find("drive E: left out: hard links cannot be made there (cannot create a file: "),
              std::string::npos)
        << r.Err;
    EXPECT_NE(r.Out.find(std::string("enabled  D:\\") + DirName), std::string::npos) << r.Out;
    EXPECT_EQ(Cli({"settings"}).ExitCode, 0);
}

TEST_F(TCliSettingsTest, ErrorsAndUsage)
{
    // An unexpected file in the settings folder makes --init refuse that folder, fail with 1 and
    // leave no settings file.
    Write(std::string("C:\\") + DirName + "\\foreign.txt", "");
    TProcessResult r = Cli({"settings", "--init"});
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_NE(r.Err.find(std::string("Tried to select not Settings Folder: C:\\") + DirName), std::string::npos)
        << r.Err;
    EXPECT_FALSE(NativeExists(IniNative()));

    // An unknown option and an extra positional argument are both usage errors with exit code 2.
    EXPECT_EQ(Cli({"settings", "--bogus"}).ExitCode, 2);
    EXPECT_EQ(Cli({"settings", "extra"}).ExitCode, 2);
}

}   // namespace
