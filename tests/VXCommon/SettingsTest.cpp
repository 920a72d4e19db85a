// Tests of the program settings: first-run defaults on temporary drives,
// directories and their masks, switches and histories, the excluded-
// directories text, saving with a backup, hand-edited files, and the
// settings mutex seen from another process.
#include "VXCommon/SettingsU.h"

#include "Common/LiteTools.h"
#include "Common/VXLogs.h"
#include "tests/support/TestSupport.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

using namespace TestSupport;
namespace fs = std::filesystem;

namespace {

// Expected first-run directories: the settings folder name under each drive root, ending in the
// backslash that DirPath returns.
const std::string DefaultDirC = std::string("C:\\") + SettingsDirName + "\\";
const std::string DefaultDirD = std::string("D:\\") + SettingsDirName + "\\";

class TSettingsTest : public TTempDrivesTest {
protected:
    // Native paths of the settings file and its backup, so tests can write or inspect them
    // directly instead of going through drive letters.
    std::string IniNative() const { return Root + "/config/Corvatek/Lintwell/Lintwell.ini"; }
    std::string BakNative() const { return Root + "/config/Corvatek/Lintwell/Lintwell.bak"; }
    void WriteIni(const std::string& text) { WriteNative(IniNative(), text); }
    // Whether another thread can take the settings mutex right now.
    static bool MutexFreeForOthers()
    {
        // TryAcquire with a zero timeout returns at once. A successful take is released right
        // away, so the probe never leaves the mutex held for a later check.
        return std::async(std::launch::async,
                          [] {
                              Platform::TNamedMutex m(SettingsMutexName);
                              bool taken = m.TryAcquire(0);
                              if (taken) m.Release();
                              return taken;
                          })
            .get();
    }
};

// D:\TMP is made to exist so that it shows up among the default excluded directories; a default
// root folder that does not exist would not be listed.
TEST_F(TSettingsTest, FirstRunDefaultsWithoutWriting)
{
    Write("D:\\TMP\\x", "");   // one of the default excluded root folders
    TVXSettings settings;
    EXPECT_EQ(settings.IniFileName(), IniNative());
    EXPECT_TRUE(fs::is_directory(Root + "/config/Corvatek/Lintwell"));
    settings.Load();
    ASSERT_EQ(settings.DirCount(), 2);
    EXPECT_EQ(settings.DirPath(0), DefaultDirC);
    EXPECT_EQ(settings.DirPath(1), DefaultDirD);
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(settings.DirEnabled(i));
        EXPECT_EQ(settings.IncludeMasksOf(i), "*.*");
        EXPECT_EQ(settings.ExcludeMasksOf(i), "*.$*,*.tmp,$*.*,tmp*.*,*.ini");
    }
    for (int k = 0; k < VXOptionCount; ++k) EXPECT_TRUE(settings.Option(k)) << k;
    auto excluded = ParseExcludeDirsText(settings.ExcludeDirs());
    // TMPDIR is C:\tmp\, which also is the drive root's "tmp" folder: once.
    std::vector<TExcludedDir> expected = {{true, "C:\\tmp\\"}, {true, "D:\\TMP\\"}};
    EXPECT_EQ(excluded, expected);
    EXPECT_EQ(settings.ExcludeDirs(), TVXSettings::DefaultExcludeDirsText());
    // The candidates are not created, and nothing is written until Save.
    EXPECT_FALSE(Exists(DefaultDirC));
    EXPECT_FALSE(NativeExists(IniNative()));
    // Load only computes the defaults in memory, so Modified stays true and a later Save will
    // write them; the mutex taken by Load is free again afterwards.
    EXPECT_TRUE(settings.Modified());
    EXPECT_TRUE(MutexFreeForOthers());
}

// A drive mapped to a missing folder (E:) is left out, so only two directories remain. D:\MyLinks
// holds the backup file, so it counts as an existing settings folder and wins over the default
// name.
TEST_F(TSettingsTest, DetectionPrefersExistingSettingsFolderAndDropsDrivesWithoutLinks)
{
    // E: maps to a folder that does not exist: hard links cannot be made.
    std::string drives = std::getenv("LINTWELL_DRIVES");
    ::setenv("LINTWELL_DRIVES", (drives + ",E=" + Root + "/missing").c_str(), 1);
    // The drive table is read again so the changed mapping takes effect before the settings are
    // built.
    Platform::ReloadDriveTable();
    Write("D:\\zzz\\other.txt", "");
    Write(std::string("D:\\MyLinks\\") + SettingsBackupFileName, "x");
    TVXSettings settings;
    settings.Load();
    ASSERT_EQ(settings.DirCount(), 2);
    EXPECT_EQ(settings.DirPath(0), DefaultDirC);
    EXPECT_EQ(settings.DirPath(1), "D:\\MyLinks\\");
}

TEST_F(TSettingsTest, ForeignDefaultFolderFailsLoggedAndReleasesMutex)
{
    // A foreign file inside the default C: folder makes it no settings folder, so Load must raise
    // instead of adopting it.
    Write(DefaultDirC + "foreign.txt", "");
    auto sink = std::make_shared<TMemoryLog>();
    sink->SetActive(true);
    // The memory sink is attached before Load and removed before its lines are read, so it catches
    // exactly the error written during the failed Load.
    ErrorLogComposite()->AddSink(sink);
    TVXSettings settings;
    try {
        settings.Load();
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Tried to select not Settings Folder: " + DefaultDirC);
    }
    ErrorLogComposite()->RemoveSink(sink);
    bool logged = false;
    for (const std::string& line : sink->Lines())
        logged = logged || line.find("Tried to select not Settings Folder") != std::string::npos;
    EXPECT_TRUE(logged);
    // Even a Load that raises leaves the settings mutex free.
    EXPECT_TRUE(MutexFreeForOthers());
}

TEST_F(TSettingsTest, IsSettingsDirAndProbeDir)
{
    MakeDir("C:\\Empty");
    Write("C:\\Foreign\\a.txt", "");
    Write(std::string("C:\\Main\\") + SettingsFileName, "");
    Write(std::string("C:\\Backup\\") + SettingsBackupFileName, "");
    struct {
        const char* Dir;
        bool AllowNew;
        bool Expected;
    } cases[] = {
        {"C:\\Missing\\", true, true}, {"C:\\Empty", true, true},     {"C:\\Foreign\\", true, false},
        {"C:\\Missing", false, false}, {"C:\\Empty\\", false, false}, {"C:\\Main", false, true},
        {"C:\\Backup\\", false, true}, {"C:\\Main\\", true, true},
    };
    // With AllowNew, a missing or empty folder passes, with or without the trailing backslash.
    // Without it, the folder must hold the settings file or its backup. A folder with other files
    // fails either way.
    for (auto& c : cases) EXPECT_EQ(TVXSettings::IsSettingsDir(c.Dir, c.AllowNew), c.Expected) << c.Dir;

    EXPECT_TRUE(TVXSettings::ProbeDir("C:\\"));
    EXPECT_TRUE(TVXSettings::ProbeDir("C:\\Empty"));
    EXPECT_FALSE(TVXSettings::ProbeDir("C:\\Missing"));
    EXPECT_FALSE(TVXSettings::ProbeDir("Q:\\"));
    // ProbeDir is true for an existing folder on a known drive and false for a missing folder or
    // an unmapped drive.
    EXPECT_TRUE(fs::is_empty(Native("C:\\Empty")));   // every probe file is gone
}

TEST_F(TSettingsTest, DirectoriesKeepTheirMasks)
{
    // An existing file with an empty section yields no directories, unlike the first-run defaults.
    WriteIni("[ChainedDir]\r\n");
    TVXSettings settings;
    settings.Load();
    ASSERT_EQ(settings.DirCount(), 0);
    settings.SetDir(true, "C:\\One\\");
    settings.SetDir(false, "D:\\Two, with blank\\");
    settings.SetIncludeMasksOf(0, "*.jpg,*.png");
    settings.SetExcludeMasksOf(1, "*.bak");
    // Drive lookup ignores case: "d:" finds D:\Two, with blank\, and an unlisted drive gives -1.
    EXPECT_EQ(settings.IndexOfDrive("d:"), 1);
    EXPECT_EQ(settings.IndexOfDrive("E:"), -1);

    // A second directory on a drive replaces the first; it gets the defaults.
    settings.SetDir(true, "c:\\Other\\");
    ASSERT_EQ(settings.DirCount(), 2);
    EXPECT_EQ(settings.DirPath(0), "c:\\Other\\");
    EXPECT_EQ(settings.IncludeMasksOf(0), "*.*");

    // Back to the first directory, in another order: its masks are still there.
    settings.ClearDirs();
    EXPECT_EQ(settings.DirCount(), 0);
    settings.SetDir(false, "D:\\Two, with blank\\");
    settings.SetDir(true, "C:\\One\\");
    // After ClearDirs the masks are found again by path, not by index: C:\One is now at index 1
    // and D:\Two at index 0.
    EXPECT_EQ(settings.IncludeMasksOf(1), "*.jpg,*.png");
    EXPECT_EQ(settings.ExcludeMasksOf(0), "*.bak");
    EXPECT_FALSE(settings.DirEnabled(0));

    settings.RemoveDirsOnDrive("C:\\anything");
    ASSERT_EQ(settings.DirCount(), 1);
    EXPECT_EQ(settings.ExcludeMasksOf(0), "*.bak");
    settings.RemoveDirsOnDrive("no drive");   // names no drive: nothing goes
    EXPECT_EQ(settings.DirCount(), 1);
    settings.SetDirEnabled(0, true);
    EXPECT_TRUE(settings.DirEnabled(0));

    // Everything survives a save and a fresh load, quoting included.
    settings.SetDir(true, "C:\\One\\");
    settings.Save();
    TVXSettings again;
    again.Load();
    ASSERT_EQ(again.DirCount(), 2);
    EXPECT_EQ(again.DirPath(0), "D:\\Two, with blank\\");
    EXPECT_TRUE(again.DirEnabled(0));
    EXPECT_EQ(again.ExcludeMasksOf(0), "*.bak");
    EXPECT_EQ(again.IncludeMasksOf(1), "*.jpg,*.png");
    // A fresh Load of what was just saved is not modified; the path with a comma and blank comes
    // back intact through the quoting.
    EXPECT_FALSE(again.Modified());
}

TEST_F(TSettingsTest, NoExcludeMasksStaysAChoice)
{
    // Emptied exclusion masks must not turn back into the defaults when the
    // directory is set again or the file is loaded anew.
    WriteIni("[ChainedDir]\r\n");
    TVXSettings settings;
    settings.Load();
    settings.SetDir(true, "D:\\Data\\");
    // An empty exclusion list is a kept value. It is neither replaced by the defaults on SetDir
    // nor dropped on save.
    settings.SetExcludeMasksOf(0, "");
    settings.ClearDirs();
    settings.SetDir(true, "D:\\Data\\");
    EXPECT_EQ(settings.ExcludeMasksOf(0), "");
    settings.Save();
    TVXSettings again;
    again.Load();
    EXPECT_EQ(again.ExcludeMasksOf(0), "");
    EXPECT_EQ(again.IncludeMasksOf(0), "*.*");
}

TEST_F(TSettingsTest, HandEditedPlainCommaTextLoadsUnchanged)
{
    // The CheckList here is plain comma text, not hex. Each entry is path=boolean, the boolean
    // word's case does not matter, and quotes keep the blank inside the second entry.
    WriteIni("[ChainedDir]\r\nCheckList=C:\\Links\\=true,\"D:\\My Links\\=False\"\r\n");
    TVXSettings settings;
    settings.Load();
    ASSERT_EQ(settings.DirCount(), 2);
    EXPECT_EQ(settings.DirPath(0), "C:\\Links\\");
    EXPECT_TRUE(settings.DirEnabled(0));
    EXPECT_EQ(settings.DirPath(1), "D:\\My Links\\");
    EXPECT_FALSE(settings.DirEnabled(1));
    EXPECT_EQ(settings.IncludeMasksOf(1), "*.*");
    // Keys that were never written read as their defaults.
    for (int k = 0; k < VXOptionCount; ++k) EXPECT_FALSE(settings.Option(k));
    EXPECT_EQ(settings.ExcludeDirs(), "");
    EXPECT_EQ(settings.IncludeMasksHistory(), "*.*");
    // The default exclude-mask history is one comma-text item that holds commas, so it is quoted.
    EXPECT_EQ(settings.ExcludeMasksHistory(), "\"*.$*,*.tmp,$*.*,tmp*.*,*.ini\"");
}

TEST_F(TSettingsTest, OptionsHistoriesAndErrors)
{
    WriteIni("[Checks]\r\nLockChainedFiles=True\r\n");
    TVXSettings settings;
    settings.Load();
    EXPECT_FALSE(settings.Modified());
    EXPECT_TRUE(settings.Option(okLockChainedFiles));
    // Setting an option to the value it already has writes nothing, so Modified stays false; a
    // real change is stored as "True" in the Checks section.
    settings.SetOption(okLockChainedFiles, true);   // unchanged: nothing written
    EXPECT_FALSE(settings.Modified());
    settings.SetOption(okAddToShellFolderMenu, true);
    EXPECT_TRUE(settings.Modified());
    EXPECT_TRUE(settings.Option(okAddToShellFolderMenu));
    EXPECT_EQ(settings.Options().ReadString("Checks/AddToShellFolderMenu"), "True");
    // Indexes 6 and -1 lie outside the accepted option indexes and raise ENotImplemented, not a
    // range error.
    EXPECT_THROW(settings.Option(6), ENotImplemented);
    EXPECT_THROW(settings.SetOption(-1, true), ENotImplemented);

    settings.SetExcludeMasksHistory("\"*.a,*.b\",*.c");
    EXPECT_EQ(settings.ExcludeMasksHistory(), "\"*.a,*.b\",*.c");
    settings.SetIncludeMasksHistory("*.txt");
    EXPECT_EQ(settings.IncludeMasksHistory(), "*.txt");

    try {
        // An empty drive trips an assertion whose message starts with "Empty drive", followed by
        // the source location.
        settings.IndexOfDrive("");
        FAIL() << "no assertion";
    } catch (const EAssertionFailed& e) {
        EXPECT_EQ(e.Message().rfind("Empty drive", 0), 0u) << e.Message();
    }
    // With no directories loaded, index 0 raises the string list's index error.
    EXPECT_THROW(settings.DirPath(0), EStringListError);
}

TEST_F(TSettingsTest, SaveTwiceKeepsFirstContentAsBackup)
{
    TVXSettings settings;
    settings.Load();
    // The first Save has no earlier file, so no backup appears. The second Save keeps the previous
    // content as the .bak, and no temporary file is left beside them.
    settings.Save();
    std::string first = ReadNative(IniNative());
    EXPECT_NE(first.find("[ChainedDir]\r\nCheckList="), std::string::npos);
    EXPECT_FALSE(NativeExists(BakNative()));
    settings.SetOption(okLockChainedFiles, false);
    settings.Save();
    std::string second = ReadNative(IniNative());
    EXPECT_NE(second, first);
    EXPECT_NE(second.find("LockChainedFiles=False"), std::string::npos);
    EXPECT_EQ(ReadNative(BakNative()), first);
    // Only the two files remain beside each other.
    int files = 0;
    for (auto& e : fs::directory_iterator(Root + "/config/Corvatek/Lintwell")) files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 2);
    EXPECT_FALSE(settings.Modified());
    EXPECT_TRUE(MutexFreeForOthers());
}

TEST_F(TSettingsTest, StoredValuesAreHexOfCommaText)
{
    WriteIni("");
    TVXSettings settings;
    settings.Load();
    settings.SetDir(true, "C:\\L\\");
    settings.SetExcludeDirs("0001TC:\\x\\");
    // List values are stored as hex of their comma text. The excluded-directories text is a
    // four-digit count, one T/F flag per entry, then the paths.
    EXPECT_EQ(settings.Options().ReadString("ChainedDir/CheckList"), StrToHex("C:\\L\\=True"));
    EXPECT_EQ(settings.Options().ReadString("ChainedDir/ExcludeDirs"), StrToHex("0001TC:\\x\\"));
    EXPECT_EQ(settings.ExcludeDirs(), "0001TC:\\x\\");
    settings.ClearDirs();
    settings.Save();   // an empty list removes the value
    TVXSettings again;
    again.Load();
    EXPECT_FALSE(again.Options().ValueExists("ChainedDir/CheckList"));
    EXPECT_EQ(again.DirCount(), 0);
}

TEST_F(TSettingsTest, ASymlinkedSettingsFileIsReadThroughAndSavedWhereItPoints)
{
    if (RunsUnderWine()) GTEST_SKIP() << "wine makes no symbolic links for Windows programs";
    std::string real = Root + "/kept/elsewhere.ini";
    WriteNative(real, "[Checks]\r\nLockChainedFiles=True\r\n");
    std::filesystem::create_directories(std::filesystem::path(IniNative()).parent_path());
    // The relative link climbs three levels from the settings folder back to Root, then into kept.
    std::filesystem::create_symlink("../../../kept/elsewhere.ini", IniNative());
    TVXSettings settings;
    settings.Load();
    // Option 1 is LockChainedFiles and option 0 is MarkReadOnlyChainedFiles, as the saved line
    // below shows.
    EXPECT_TRUE(settings.Option(1));   // read through the link, not first-run defaults
    EXPECT_FALSE(settings.Option(0));
    settings.SetOption(0, true);
    settings.Save();
    // Save writes through the link, so the link stays and the target file changes; the backup
    // receives the old content beside the link.
    EXPECT_TRUE(std::filesystem::is_symlink(IniNative()));
    EXPECT_NE(ReadNative(real).find("MarkReadOnlyChainedFiles=True"), std::string::npos);
    EXPECT_EQ(ReadNative(BakNative()), "[Checks]\r\nLockChainedFiles=True\r\n");
}

TEST_F(TSettingsTest, DamagedOrHandEditedListValues)
{
    // Lower-case hex is hand-edited plain text and never raises; neither does
    // a lower-case count in the excluded directories.
    WriteIni("\xEF\xBB\xBF[ChainedDir]\r\nExcludeDirs=0001tC:\\x\\\r\nCheckList=433a5c583d54727565\r\n");
    {
        TVXSettings settings;
        settings.Load();   // the byte order mark does not hide the section
        EXPECT_EQ(ParseExcludeDirsText(settings.ExcludeDirs()).size(), 1u);
        EXPECT_EQ(settings.DirCount(), 1);
        // A count written in lower-case hex ("000a") must not raise when parsed.
        WriteIni("[ChainedDir]\r\nExcludeDirs=000aTC:\\x\\\r\n");
        settings.Load();
        EXPECT_NO_THROW(ParseExcludeDirsText(settings.ExcludeDirs()));
    }
    // Digits and capitals that are no hex pairs: the error names file and key.
    WriteIni("[ChainedDir]\r\nCheckList=4G4B\r\n");
    TVXSettings settings;
    // Digits and capitals that do not form hex pairs make Load raise EConvertError, and its
    // message must name both the file and the key. The mutex must be free afterwards.
    std::string message = MessageOf<EConvertError>([&] { settings.Load(); });
    EXPECT_NE(message.find(IniNative()), std::string::npos) << message;
    EXPECT_NE(message.find("ChainedDir/CheckList"), std::string::npos) << message;
    EXPECT_TRUE(MutexFreeForOthers());
}

TEST_F(TSettingsTest, ManyEntriesOfOneDriveLoadInOnePassAndTheLastWins)
{
    // 20,000 entries over two drives: the last of each drive counts.
    std::vector<std::string> entries;
    for (int i = 0; i < 20000; ++i) entries.push_back(Format("%s:\\L%d\\=True", i % 2 ? "D" : "C", i));
    WriteIni("[ChainedDir]\r\nCheckList=" + StrToHex(CommaTextOf(entries)) + "\r\n");
    TVXSettings settings;
    settings.Load();
    ASSERT_EQ(settings.DirCount(), 2);
    EXPECT_EQ(settings.DirPath(0), "C:\\L19998\\");
    EXPECT_EQ(settings.DirPath(1), "D:\\L19999\\");
    EXPECT_EQ(settings.IncludeMasksOf(1), "*.*");
}

TEST(ExcludeDirsText, BuildAndParse)
{
    std::vector<TExcludedDir> dirs = {{true, "C:\\tmp\\"}, {false, "D:\\With blank\\"}, {true, "D:\\a,b\\"}};
    std::string text = BuildExcludeDirsText(dirs);
    // "0003" is the count and "TFT" the flags. Paths with a blank or comma are quoted.
    EXPECT_EQ(text, "0003TFTC:\\tmp\\,\"D:\\With blank\\\",\"D:\\a,b\\\"");
    EXPECT_EQ(ParseExcludeDirsText(text), dirs);
    EXPECT_EQ(BuildExcludeDirsText({}), "0000");
    struct {
        const char* Text;
        size_t Count;
    } damaged[] = {
        {"", 0},
        {"00", 0},
        {"zz01TC:\\x", 0},
        {"0000", 0},
        {"0002T", 0},
        {"0002TFC:\\x\\", 1},
        {"0001TC:\\x\\,D:\\y\\", 1},
    };
    // A count that is too short or not hex gives nothing, and so does a flag run shorter than the
    // count. With "0002TF" only one path follows, so one entry results. A count of one with two
    // paths keeps only the first.
    for (auto& d : damaged) EXPECT_EQ(ParseExcludeDirsText(d.Text).size(), d.Count) << d.Text;
}

TEST_F(TSettingsTest, LoadWaitsForTheMutexHeldByAnotherProcess)
{
    std::string ready = Root + "/ready";
    // The helper takes the named mutex, holds it for up to 60 seconds and creates the ready file
    // once it holds it.
    int pid = StartProgram(BuiltProgram("lw_lockhelper"), {"hold-mutex", SettingsMutexName, "60", ready});
    ASSERT_TRUE(WaitUntil([&] { return NativeExists(ready); }));
    // The loader says when it is about to wait; only then can the wait be seen.
    std::promise<void> aboutToWait;
    auto announced = aboutToWait.get_future();
    auto load = std::async(std::launch::async, [&aboutToWait] {
        TVXSettings settings;
        // The promise is set just before Load, so the 300 ms timeout measures Load waiting rather
        // than thread start-up.
        aboutToWait.set_value();
        settings.Load();
        return settings.DirCount();
    });
    ASSERT_EQ(announced.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(load.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    KillProgram(pid);   // a holder that dies hands the mutex on
    ASSERT_EQ(load.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // After the holder dies, Load completes with the two first-run default directories.
    EXPECT_EQ(load.get(), 2);
}

}   // namespace
