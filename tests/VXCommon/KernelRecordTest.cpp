// Tests of the per-drive record files and the chained-files container: the
// exact bytes written, the load fall-backs (backup, empty start, rebuild),
// damaged files, batch marks, drive letters in paths, lookups, identity
// queries, the whole-drive rebuild and the block list.
#include "VXCommon/VXHardLinksKernel.h"

#include "Common/LiteTools.h"
#include "VXCommon/VXDriveLocks.h"
#include "tests/support/KernelTestSupport.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace KernelTest;
using namespace TestSupport;

namespace {

class TRecordTest : public TKernelTest {
protected:
    TChainedFilesContainer* Open(THardLinkManager& manager, const std::string& drive = "C:")
    {
        manager.OpenDrive(drive, false);
        return manager.GetContainer(drive, false);
    }

    static std::vector<std::string> Names(TChainedFilesContainer& c)
    {
        std::vector<std::string> out;
        for (int i = 0; i < c.Count(); ++i) out.push_back(c.Items(i)->Name());
        return out;
    }
};

TEST_F(TRecordTest, FirstLoadWritesTwoEmptyCleanFiles)
{
    THardLinkManager manager;
    TChainedFilesContainer* c = Open(manager);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->Count(), 0);
    for (const std::string& f : {MainFile(), BackupFile()}) {
        ASSERT_TRUE(Exists(f)) << f;
        auto image = ReadRecord(f);
        EXPECT_EQ(image.Version, 4);
        EXPECT_EQ(image.Clean, 1);
        EXPECT_EQ(image.ReservedA, 0);
        EXPECT_EQ(image.ReservedB, 0);
        EXPECT_TRUE(image.Paths.empty());
        EXPECT_EQ(image.Marker, EndMarker);
        EXPECT_EQ(image.Trailing, 0u);
    }
    EXPECT_EQ(Read(MainFile()), Read(BackupFile()));
}

TEST_F(TRecordTest, SaveWritesTheExactLayout)
{
    THardLinkManager manager;
    TChainedFilesContainer* c = Open(manager);
    c->Add("C:\\a\\b.txt");
    c->Add("C:\\Ünï cödé\\x y.bin");
    int64_t count = c->WriteCount();
    c->Save();
    std::string expected = RecordBytes({"C:\\a\\b.txt", "C:\\Ünï cödé\\x y.bin"}, 1, count + 1);
    EXPECT_EQ(Read(MainFile()), expected);
    EXPECT_EQ(Read(BackupFile()), expected);
    // The header is 21 bytes: version, flag, two lengths, write count.
    EXPECT_EQ(expected.substr(0, 4), std::string("\x04\0\0\0", 4));
    EXPECT_FALSE(c->Modified());
}

// Single removals between additions (as a run of links makes them) keep
// the survivors in list order, for the list, the lookups and the file.
TEST_F(TRecordTest, RemovalsBetweenAdditionsKeepTheListOrder)
{
    THardLinkManager manager;
    TChainedFilesContainer* c = Open(manager);
    // Each path with an index of the form 3k is removed once the next one is in.
    std::vector<std::string> expected;
    for (int i = 0; i < 40; ++i) {
        std::string path = Format("C:\\d\\f%02d", i);
        c->Add(path);
        if (i % 3 == 1) c->Remove(c->Find(Format("C:\\d\\f%02d", i - 1)));
        if (i % 3 != 0 || i == 39) expected.push_back(path);
    }
    ASSERT_EQ(c->Count(), static_cast<int>(expected.size()));
    for (int i = 0; i < c->Count(); ++i) {
        EXPECT_EQ(c->Items(i)->Name(), expected[static_cast<size_t>(i)]);
        EXPECT_EQ(c->Find(expected[static_cast<size_t>(i)]), c->Items(i));
    }
    EXPECT_EQ(c->Find("C:\\d\\f00"), nullptr);
    int64_t count = c->WriteCount();
    c->Save();
    EXPECT_EQ(Read(MainFile()), RecordBytes(expected, 1, count + 1));
}

TEST_F(TRecordTest, DamagedMainFallsBackToBackupAndRewritesBoth)
{
    Write(MainFile(), "garbage");
    Write(BackupFile(), RecordBytes({"C:\\one.txt", "C:\\two.txt"}));
    TErrorLogCapture log;
    THardLinkManager manager;
    TChainedFilesContainer* c = Open(manager);
    EXPECT_EQ(Names(*c), (std::vector<std::string>{"C:\\one.txt", "C:\\two.txt"}));
    EXPECT_TRUE(log.Contains("Failed to load file \"" + MainFile() + "\"")) << log.All();
    EXPECT_EQ(Read(MainFile()), Read(BackupFile()));
    EXPECT_EQ(ReadRecord(MainFile()).Paths, Names(*c));
}

TEST_F(TRecordTest, DirtyFilesAreRebuiltFromTheDrive)
{
    Write("C:\\data\\a.txt", "same");
    HardLink("C:\\data\\a.txt", "C:\\data\\deep\\b.txt");
    Write("C:\\data\\single.txt", "alone");
    Write(MainFile(), RecordBytes({"C:\\stale.txt"}, 0));
    Write(BackupFile(), RecordBytes({"C:\\stale.txt"}, 0));
    TErrorLogCapture log;
    THardLinkManager manager;
    TChainedFilesContainer* c = Open(manager);
    auto names = Names(*c);
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
              (std::set<std::string>{"C:\\data\\a.txt", "C:\\data\\deep\\b.txt"}));
    EXPECT_TRUE(log.Contains("Settings file has inconsistent data")) << log.All();
    EXPECT_EQ(ReadRecord(MainFile()).Clean, 1);
    EXPECT_EQ(ReadRecord(BackupFile()).Clean, 1);
    EXPECT_FALSE(c->Dirty());
}

TEST_F(TRecordTest, DirtyMainIsNeverMergedAfterFallingBackToTheBackup)
{
    Write(MainFile(), RecordBytes({"C:\\stale.txt"}, 0));
    Write(BackupFile(), RecordBytes({"C:\\good.txt"}));
    THardLinkManager manager;
    TChainedFilesContainer* c = Open(manager);
    EXPECT_EQ(Names(*c), (std::vector<std::string>{"C:\\good.txt"}));
    for (const std::string& f : {MainFile(), BackupFile()}) {
        EXPECT_EQ(ReadRecord(f).Paths, (std::vector<std::string>{"C:\\good.txt"})) << f;
        EXPECT_EQ(ReadRecord(f).Clean, 1) << f;
    }
    c->Add("C:\\more.txt");
    c->Save();
    EXPECT_EQ(RecordPaths(MainFile()), (std::set<std::string>{"C:\\good.txt", "C:\\more.txt"}));
}

TEST_F(TRecordTest, RecordFilesArePrivate)
{
    // An older record readable by everyone becomes private at the next save.
    Write(MainFile(), RecordBytes({"C:\\a.txt"}));
    Write(BackupFile(), RecordBytes({"C:\\a.txt"}));
    ::chmod(Native(MainFile()).c_str(), 0644);
    THardLinkManager manager;
    TChainedFilesContainer* c = Open(manager);
    c->Add("C:\\b.txt");
    c->Save();
    for (const std::string& f : {MainFile(), BackupFile()}) {
        struct stat st {};
        ASSERT_EQ(::stat(Native(f).c_str(), &st), 0) << f;
        EXPECT_EQ(st.st_mode & 07777, 0600u) << f;
    }
}

// A settings folder that is, or is reached through, a symbolic link, or
// that another user owns, could send the record files anywhere.
TEST_F(TRecordTest, UntrustedSettingsFoldersAreRefused)
{
    std::string elsewhere = Root + "/elsewhere";
    std::filesystem::create_directories(elsewhere + "/Links");
    struct TCase {
        std::string Dir;   // the drive's settings directory
        std::function<void()> Prepare;
        std::string Says;
    };
    std::vector<TCase> cases = {
        {"C:\\Links\\", [&] { std::filesystem::create_directory_symlink(elsewhere, Native("C:\\Links")); },
         "The settings directory \"C:\\Links\" of drive C: is refused: \"C:\\Links\" is a symbolic link"},
        {"C:\\Up\\Links\\", [&] { std::filesystem::create_directory_symlink(elsewhere, Native("C:\\Up")); },
         "is refused: \"C:\\Up\" is a symbolic link"},
    };
    // Open to others: anyone could put a journal there that names files to remove.
    for (mode_t mode : {0777, 0775, 01777}) {
        cases.push_back({"C:\\Open\\",
                         [&, mode] {
                             MakeDir("C:\\Open");
                             ASSERT_EQ(::chmod(Native("C:\\Open").c_str(), mode), 0);
                         },
                         "The settings directory \"C:\\Open\" of drive C: is refused: other users may write in it"});
    }
    // A folder on the way that others may rename in: they could move the
    // folder away right after the look and put theirs in its place.
    for (mode_t mode : {0777, 0770}) {
        cases.push_back({"C:\\Up\\Links\\",
                         [&, mode] {
                             MakeDir("C:\\Up\\Links");
                             ASSERT_EQ(::chmod(Native("C:\\Up").c_str(), mode), 0);
                         },
                         "The settings directory \"C:\\Up\\Links\" of drive C: is refused: other users may move it "
                         "away through \"C:\\Up\""});
    }
    if (::geteuid() == 0) {
        cases.push_back({"C:\\Up\\Links\\",
                         [&] {
                             MakeDir("C:\\Up\\Links");
                             ASSERT_EQ(::chown(Native("C:\\Up").c_str(), 4242, 4242), 0);
                         },
                         "other users may move it away through \"C:\\Up\" (it belongs to user id 4242"});
        cases.push_back({"C:\\Theirs\\",
                         [&] {
                             MakeDir("C:\\Theirs");
                             ASSERT_EQ(::chown(Native("C:\\Theirs").c_str(), 4242, 4242), 0);
                         },
                         "is refused: it belongs to another user (user id 4242)"});
    } else {
        std::cout << "[ NOTE ] the folder of another user is tried only as root\n";
    }
    for (auto& c : cases) {
        std::filesystem::remove_all(Native("C:\\Links"));
        std::filesystem::remove_all(Native("C:\\Up"));
        SetDrive(c.Dir, true);
        c.Prepare();
        THardLinkManager manager;
        std::string message = MessageOf<EUserMessage>([&] { manager.OpenDrive("C:", false); });
        EXPECT_NE(message.find(c.Says), std::string::npos) << message;
        EXPECT_TRUE(std::filesystem::is_empty(elsewhere + "/Links")) << c.Dir;
        EXPECT_EQ(manager.ContainerCount(), 0);
    }
    // Nor may others swap the drive root itself for a folder of theirs.
    {
        SetDrive("C:\\Links\\", true);
        struct stat rootSt {};
        ASSERT_EQ(::stat(Root.c_str(), &rootSt), 0);
        ASSERT_EQ(::chmod(Root.c_str(), 0777), 0);
        THardLinkManager manager;
        std::string message = MessageOf<EUserMessage>([&] { manager.OpenDrive("C:", false); });
        ASSERT_EQ(::chmod(Root.c_str(), rootSt.st_mode & 07777), 0);
        EXPECT_NE(message.find("other users may move it away through \"" + Root + "\""), std::string::npos) << message;
        EXPECT_EQ(manager.ContainerCount(), 0);
    }
    // A folder open to all with the sticky bit lets nobody move what is not
    // his: a private settings folder there is taken.
    SetDrive("C:\\Shared\\Links\\", true);
    MakeDir("C:\\Shared\\Links");
    ASSERT_EQ(::chmod(Native("C:\\Shared").c_str(), 01777), 0);
    ASSERT_EQ(::chmod(Native("C:\\Shared\\Links").c_str(), 0700), 0);
    THardLinkManager manager;
    EXPECT_NO_THROW(manager.OpenDrive("C:", false));
}

// The folder the program makes for the record is its user's alone, even
// under a umask that leaves new folders open to the group.
TEST_F(TRecordTest, SettingsFolderMadeHereIsPrivate)
{
    SetDrive("C:\\Fresh\\Links\\", true);
    mode_t old = ::umask(002);
    THardLinkManager manager;
    EXPECT_NO_THROW(manager.OpenDrive("C:", false));
    ::umask(old);
    for (const char* dir : {"C:\\Fresh", "C:\\Fresh\\Links"}) {
        struct stat st {};
        ASSERT_EQ(::stat(Native(dir).c_str(), &st), 0) << dir;
        EXPECT_EQ(st.st_mode & 022, 0u) << dir;
    }
    EXPECT_TRUE(Exists("C:\\Fresh\\Links\\" + std::string(KernelTest::MainName)));
}

// The journals in the settings folder name files to remove: only those
// this user wrote, and only names the link operations make beside their
// base file, are followed.
TEST_F(TRecordTest, ForeignOrStrayJournalLinesAreNotFollowed)
{
    const std::string guid = "{01234567-89ab-cdef-0123-456789abcdef}";
    auto field = [](const std::string& text) { return std::to_string(text.size()) + ":" + text + " "; };
    struct TCase {
        std::string Name;
        std::string Temp;   // the name the journal gives
        uint32_t Owner;   // of the journal
        mode_t Mode;
        std::string Says;   // "" : the leftover is removed
    };
    std::vector<TCase> cases = {
        {"own journal", "C:\\x\\a.txt_" + guid + ".$$$", ::geteuid(), 0600, ""},
        {"open to others", "C:\\x\\a.txt_" + guid + ".$$$", ::geteuid(), 0666, "is not this user's own"},
        {"name in another folder", "C:\\y\\a.txt_" + guid + ".$$$", ::geteuid(), 0600,
         "which is no temporary name beside \"C:\\x\\a.txt\""},
        {"no temporary name", "C:\\x\\b.txt", ::geteuid(), 0600, "which is no temporary name beside"},
    };
    if (::geteuid() == 0)
        cases.push_back({"another user's", "C:\\x\\a.txt_" + guid + ".$$$", 4242, 0600, "is not this user's own"});
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::filesystem::remove_all(DriveRoot('C') + "/x");
        std::filesystem::remove_all(DriveRoot('C') + "/y");
        Write("C:\\x\\a.txt", "data");
        // The leftover is another name of the base: a sweep removes it.
        MakeDir(ExtractFileDir(c.Temp));
        HardLink("C:\\x\\a.txt", c.Temp);
        std::string journal = "C:\\Links\\HardLinksJournal_" + guid + ".$$$";
        Write(journal, "+" + field("C:\\x\\a.txt") + field(c.Temp) + "\n");
        ASSERT_EQ(::chmod(Native(journal).c_str(), c.Mode), 0);
        ASSERT_EQ(::chown(Native(journal).c_str(), c.Owner, static_cast<gid_t>(-1)), 0);
        THardLinkManager manager;
        manager.OpenDrive("C:", false);
        if (c.Says.empty()) {
            EXPECT_FALSE(Exists(c.Temp));
            EXPECT_TRUE(manager.SweepReports().empty());
            EXPECT_FALSE(Exists(journal));
        } else {
            EXPECT_EQ(Read(c.Temp), "data");
            ASSERT_EQ(manager.SweepReports().size(), 1u);
            EXPECT_NE(manager.SweepReports()[0].find(c.Says), std::string::npos) << manager.SweepReports()[0];
        }
        EXPECT_EQ(Read("C:\\x\\a.txt"), "data");
        std::filesystem::remove(Native(journal));
    }
}

// A flipped byte inside a path would pass as another path and drop a chain:
// the sum beside each record file catches it, and the backup stands in.
TEST_F(TRecordTest, DamagedRecordFallsBackByItsCheckSum)
{
    Write("C:\\x\\a.txt", "linked");
    HardLink("C:\\x\\a.txt", "C:\\x\\b.txt");
    auto flip = [&](const std::string& file) {
        std::string bytes = Read(file);
        size_t at = bytes.find("a.txt");
        ASSERT_NE(at, std::string::npos);
        std::fstream f(Native(file), std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(static_cast<std::streamoff>(at));
        f.put('q');
    };
    struct TCase {
        std::string Name;
        bool MainDamaged, BackupDamaged;
        std::string Says;
    };
    const TCase cases[] = {
        {"main damaged", true, false, "Record file \"" + MainFile() + "\" does not match its check sum"},
        {"both damaged", true, true, "Record file \"" + BackupFile() + "\" does not match its check sum"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        {
            THardLinkManager manager;
            TChainedFilesContainer* container = Open(manager);
            container->Add("C:\\x\\a.txt");
            container->Add("C:\\x\\b.txt");
            container->Save();
        }
        ASSERT_TRUE(Exists(MainFile() + ".sum"));
        ASSERT_TRUE(Exists(BackupFile() + ".sum"));
        // The record keeps its own layout: the sum lives beside it.
        EXPECT_EQ(Read(MainFile()), Read(BackupFile()));
        if (c.MainDamaged) flip(MainFile());
        if (c.BackupDamaged) flip(BackupFile());
        TErrorLogCapture log;
        THardLinkManager manager;
        TChainedFilesContainer* container = Open(manager);
        auto names = Names(*container);
        // From the backup, or rebuilt from the drive: the chain is whole.
        EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
                  (std::set<std::string>{"C:\\x\\a.txt", "C:\\x\\b.txt"}));
        EXPECT_TRUE(log.Contains(c.Says)) << log.All();
        // Saved again whole, with fresh sums.
        EXPECT_EQ(RecordPaths(MainFile()), (std::set<std::string>{"C:\\x\\a.txt", "C:\\x\\b.txt"}));
    }
}

// A save killed half way leaves its temporary file; the next start removes it.
TEST_F(TRecordTest, KilledSavesLeftoversAreSwept)
{
    std::vector<std::string> leftovers = {MainFile() + ".tmp-0123456789ab", BackupFile() + ".tmp-ba9876543210",
                                          MainFile() + ".sum.tmp-00aa11bb22cc"};
    for (const std::string& f : leftovers) Write(f, "half a record");
    Write("C:\\Links\\notes.tmp-0123456789ab", "somebody's");
    THardLinkManager manager;
    Open(manager);
    for (const std::string& f : leftovers) EXPECT_FALSE(Exists(f)) << f;
    EXPECT_TRUE(Exists("C:\\Links\\notes.tmp-0123456789ab"));
}

TEST_F(TRecordTest, OversizedRecordIsRebuiltWithoutBeingRead)
{
    Write("C:\\x\\a.txt", "linked");
    HardLink("C:\\x\\a.txt", "C:\\x\\b.txt");
    // A sound header, then a length far past anything a record needs
    // (sparse: it takes no room on the disk).
    Write(MainFile(), RecordBytes({"C:\\stale.txt"}));
    std::filesystem::resize_file(Native(MainFile()), static_cast<uintmax_t>(MaxRecordFileSize) + 1);
    TErrorLogCapture log;
    THardLinkManager manager;
    TChainedFilesContainer* c = Open(manager);
    auto names = Names(*c);
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
              (std::set<std::string>{"C:\\x\\a.txt", "C:\\x\\b.txt"}));
    EXPECT_TRUE(log.Contains("more than any record needs (1073741824)")) << log.All();
    EXPECT_TRUE(log.Contains("Failed to load file \"" + MainFile() + "\"")) << log.All();
    EXPECT_LT(std::filesystem::file_size(Native(MainFile())), 4096u);
}

TEST_F(TRecordTest, OneFileHasOneEntryWhateverItsSpelling)
{
    // Written before paths were made canonical: two spellings of one file.
    Write(MainFile(), RecordBytes({"C:\\x\\.\\c", "C:\\x\\c", "C:\\x\\\\d", "C:\\y\\..\\x\\d"}));
    Write(BackupFile(), Read(MainFile()));
    THardLinkManager manager;
    TChainedFilesContainer* c = Open(manager);
    EXPECT_EQ(Names(*c), (std::vector<std::string>{"C:\\x\\c", "C:\\x\\d"}));
    TChainedFile* f = c->Add("C:\\z\\.\\e:2,S");
    EXPECT_EQ(f->Name(), "C:\\z\\e:2,S");
    EXPECT_EQ(c->Find("C:\\z\\\\e:2,S"), f);
    EXPECT_EQ(c->Find("C:\\x\\..\\x\\c"), c->Find("C:\\x\\c"));
    c->Save();
    EXPECT_EQ(ReadRecord(MainFile()).Paths, (std::vector<std::string>{"C:\\x\\c", "C:\\x\\d", "C:\\z\\e:2,S"}));
}

TEST_F(TRecordTest, PathsMoveToTheDriveOfTheSettingsDirectory)
{
    Write(MainFile(), RecordBytes({"D:\\a.txt", "x:\\dir\\b.txt"}));
    Write(BackupFile(), RecordBytes({"D:\\a.txt", "x:\\dir\\b.txt"}));
    THardLinkManager manager;
    TChainedFilesContainer* c = Open(manager);
    EXPECT_EQ(Names(*c), (std::vector<std::string>{"C:\\a.txt", "C:\\dir\\b.txt"}));
    EXPECT_NE(c->Find("C:\\a.txt"), nullptr);
}

TEST_F(TRecordTest, UnchangedMainIsNotReadAgainButAChangedOneIs)
{
    THardLinkManager manager;
    TChainedFilesContainer* c = Open(manager);
    // The backup changes: nothing is read while the main file keeps its age.
    Write(BackupFile(), RecordBytes({"C:\\from-backup.txt"}));
    manager.OpenDrive("C:", false);
    EXPECT_EQ(c->Count(), 0);
    // Another writer replaces the main file: it is read again.
    Write(MainFile(), RecordBytes({"C:\\from-main.txt"}));
    manager.OpenDrive("C:", false);
    EXPECT_EQ(Names(*c), (std::vector<std::string>{"C:\\from-main.txt"}));
}

// Damaged main files, each with a missing backup: the load raises "Failed to
// load file" for the main file and the record is rebuilt from the drive.
struct TDamageCase {
    const char* Name;
    std::string Bytes;
};

void PrintTo(const TDamageCase& c, std::ostream* out)
{
    *out << c.Name;
}

class TDamagedRecordTest : public TRecordTest, public ::testing::WithParamInterface<TDamageCase> {};

TEST_P(TDamagedRecordTest, RejectedAndRebuilt)
{
    Write("C:\\x\\a.txt", "linked");
    HardLink("C:\\x\\a.txt", "C:\\x\\b.txt");
    Write(MainFile(), GetParam().Bytes);
    TErrorLogCapture log;
    THardLinkManager manager;
    TChainedFilesContainer* c = Open(manager);
    EXPECT_TRUE(log.Contains("Failed to load file \"" + MainFile() + "\"")) << log.All();
    EXPECT_TRUE(log.Contains("File \"" + BackupFile() + "\" is not found")) << log.All();
    auto names = Names(*c);
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
              (std::set<std::string>{"C:\\x\\a.txt", "C:\\x\\b.txt"}));

    // LoadFromFile itself raises the linked-file error and leaves nothing.
    Write(MainFile(), GetParam().Bytes);
    try {
        c->LoadFromFile(MainFile());
        FAIL() << "no error";
    } catch (const ELinkedFileError& e) {
        EXPECT_EQ(e.Message(), "Failed to load file \"" + MainFile() + "\"");
    }
    EXPECT_EQ(c->Count(), 0);
    EXPECT_TRUE(c->FileAge().IsZero());
}

std::string WithReservedB()
{
    TByteWriter w;
    w.I32(4).U8(1).I32(0).I32(3).Raw("abc").I64(1).I32(0).Str(EndMarker);
    return w.Bytes;
}

std::string WithMarker(const std::string& marker)
{
    TByteWriter w;
    w.I32(4).U8(1).I32(0).I32(0).I64(1).I32(1).Str("C:\\a").Str(marker);
    return w.Bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TDamagedRecordTest,
    ::testing::Values(TDamageCase{"Version5",
                                  [] {
                                      std::string b = RecordBytes({});
                                      b[0] = 5;
                                      return b;
                                  }()},
                      TDamageCase{"ReservedB", WithReservedB()},
                      TDamageCase{"MarkerCase", WithMarker("{filesrawend_00B13145-D5A3-41B2-9A3F-5F0C7BC2BA48}")},
                      TDamageCase{"NoMarker", RecordBytes({"C:\\a"}).substr(0, RecordBytes({"C:\\a"}).size() - 54)},
                      TDamageCase{"CountTooLarge",
                                  [] {
                                      TByteWriter w;
                                      w.I32(4).U8(1).I32(0).I32(0).I64(1).I32(0x7FFFFFFF).Str("C:\\a");
                                      return w.Bytes;
                                  }()},
                      TDamageCase{"Truncated", RecordBytes({"C:\\a"}).substr(0, 10)},
                      TDamageCase{"Empty", std::string()}),
    [](const ::testing::TestParamInfo<TDamageCase>& info) { return std::string(info.param.Name); });

TEST_F(TRecordTest, ForeignReservedBlockIsReadAndRewrittenInOwnLayout)
{
    TByteWriter w;
    w.I32(4).U8(1).I32(5).Raw("12345").I32(0).I64(40).I32(1).Str("C:\\kept.txt").Str(EndMarker);
    Write(MainFile(), w.Bytes);
    Write(BackupFile(), w.Bytes);
    THardLinkManager manager;
    TChainedFilesContainer* c = Open(manager);
    EXPECT_EQ(Names(*c), (std::vector<std::string>{"C:\\kept.txt"}));
    auto image = ReadRecord(MainFile());
    EXPECT_EQ(image.ReservedA, 0);
    EXPECT_EQ(image.Paths, (std::vector<std::string>{"C:\\kept.txt"}));
    EXPECT_EQ(image.WriteCount, 41);
}

TEST_F(TRecordTest, BatchMarksRewriteBothHeaders)
{
    THardLinkManager manager;
    TChainedFilesContainer* c = Open(manager);
    c->Add("C:\\a.txt");
    manager.BeginDriveUpdate("C:");
    EXPECT_EQ(ReadRecord(MainFile()).Clean, 0);
    EXPECT_EQ(ReadRecord(BackupFile()).Clean, 0);
    manager.SaveDrive("C:");
    EXPECT_EQ(ReadRecord(MainFile()).Clean, 0);
    EXPECT_EQ(ReadRecord(BackupFile()).Paths, (std::vector<std::string>{"C:\\a.txt"}));
    // A load inside the batch keeps the list (the rewrite was our own).
    manager.OpenDrive("C:", false);
    EXPECT_EQ(c->Count(), 1);
    manager.EndDriveUpdate("C:");
    auto main = ReadRecord(MainFile());
    auto backup = ReadRecord(BackupFile());
    EXPECT_EQ(main.Clean, 1);
    EXPECT_EQ(backup.Clean, 1);
    EXPECT_EQ(backup.WriteCount, main.WriteCount + 1);
    EXPECT_EQ(main.Paths, (std::vector<std::string>{"C:\\a.txt"}));
    // A second EndUpdate changes nothing.
    std::string before = Read(MainFile());
    manager.EndDriveUpdate("C:");
    EXPECT_EQ(Read(MainFile()), before);
}

TEST_F(TRecordTest, BatchCutShortIsRebuiltByTheNextLoad)
{
    Write("C:\\d\\a.txt", "x");
    HardLink("C:\\d\\a.txt", "C:\\d\\b.txt");
    {
        THardLinkManager manager;
        TChainedFilesContainer* c = Open(manager);
        c->Add("C:\\gone.txt");
        manager.SaveDrive("C:");
        manager.BeginDriveUpdate("C:");
    }   // no EndUpdate: the process "ended" inside the batch
    THardLinkManager manager;
    TChainedFilesContainer* c = Open(manager);
    auto names = Names(*c);
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
              (std::set<std::string>{"C:\\d\\a.txt", "C:\\d\\b.txt"}));
    EXPECT_EQ(ReadRecord(MainFile()).Clean, 1);
}

TEST_F(TRecordTest, FindComparesNamesExactlyAndDriveLettersWithoutCase)
{
    THardLinkManager manager;
    TChainedFilesContainer* c = Open(manager);
    TChainedFile* f = c->Add("C:\\Dir\\a.txt");
    c->Add("C:\\Dir\\A.txt");
    EXPECT_EQ(c->Find("C:\\Dir\\a.txt"), f);
    EXPECT_EQ(c->Find("c:\\Dir\\a.txt"), f);
    EXPECT_NE(c->Find("C:\\Dir\\A.txt"), f);
    EXPECT_EQ(c->Find("C:\\dir\\a.txt"), nullptr);
    // Same byte sum, other path.
    EXPECT_EQ(c->Find("C:\\Dir\\t.axt"), nullptr);
    c->RemoveByName("C:\\Dir\\a.txt");
    EXPECT_EQ(c->Find("C:\\Dir\\a.txt"), nullptr);
    EXPECT_EQ(c->Count(), 1);
}

TEST_F(TRecordTest, IdentityQueriesDropMissingFiles)
{
    Write("C:\\a.txt", "data");
    HardLink("C:\\a.txt", "C:\\b.txt");
    HardLink("C:\\a.txt", "C:\\c.txt");
    Write("C:\\other.txt", "data");
    THardLinkManager manager;
    TChainedFilesContainer* c = Open(manager);
    for (auto p : {"C:\\a.txt", "C:\\b.txt", "C:\\gone.txt", "C:\\c.txt", "C:\\other.txt"}) c->Add(p);
    c->Save();
    TIntegerList same;
    EXPECT_EQ(c->ListSameId("C:\\a.txt", same, false), 2);
    EXPECT_EQ(c->Find("C:\\gone.txt"), nullptr);
    EXPECT_TRUE(c->Modified());
    ASSERT_EQ(same.Count(), 2);
    EXPECT_EQ(c->Items(same.Get(0))->Name(), "C:\\b.txt");
    EXPECT_EQ(c->Items(same.Get(1))->Name(), "C:\\c.txt");
    TIntegerList withSelf;
    EXPECT_EQ(c->ListSameId("C:\\a.txt", withSelf, true), 3);
    EXPECT_EQ(c->SameIdCount(c->Find("C:\\a.txt")), 3);
    EXPECT_TRUE(c->IsAlone(c->Find("C:\\other.txt")));
    EXPECT_TRUE(c->HaveSameId(c->Find("C:\\a.txt"), c->Find("C:\\c.txt")));

    // Every other link deleted: the survivor is alone.
    Platform::DeleteFile("C:\\b.txt");
    Platform::DeleteFile("C:\\c.txt");
    THardLinkManager fresh;
    TChainedFilesContainer* f = Open(fresh);
    std::vector<TChainedFile*> existing;
    f->CollectExisting(existing);
    EXPECT_EQ(existing.size(), 2u);   // a and other; b, c and the gone one are dropped
    EXPECT_TRUE(f->IsAlone(f->Find("C:\\a.txt")));
}

TEST_F(TRecordTest, RebuildKeepsOnlyMultiLinkedFilesAndNeverTheRecordFiles)
{
    Write("C:\\plain\\a.txt", "a");
    Write("C:\\plain\\b.txt", "a");
    THardLinkManager manager;
    TChainedFilesContainer* c = Open(manager);
    // The record files themselves have extra links: still never candidates.
    HardLink(MainFile(), "C:\\Links\\extra-main");
    c->Rebuild();
    EXPECT_EQ(Names(*c), (std::vector<std::string>{"C:\\Links\\extra-main"}));
    Platform::DeleteFile("C:\\Links\\extra-main");
    c->Rebuild();
    EXPECT_EQ(c->Count(), 0);
    EXPECT_FALSE(c->Dirty());
    EXPECT_TRUE(c->Modified());
}

TEST_F(TRecordTest, RebuildReportsProgress)
{
    Write("C:\\a.txt", "1");
    HardLink("C:\\a.txt", "C:\\b.txt");
    std::vector<std::string> captions;
    THardLinkManager manager([&](TObject*, const std::string& caption, const std::string&, const TProgressValues&) {
        captions.push_back(caption);
    });
    TChainedFilesContainer* c = Open(manager);
    captions.clear();
    c->Rebuild();
    ASSERT_FALSE(captions.empty());
    EXPECT_EQ(captions.front(), "Settings file is building from the directories data...");
    EXPECT_NE(std::find(captions.begin(), captions.end(), "Building file tree"), captions.end());
    EXPECT_NE(std::find(captions.begin(), captions.end(), "Searching for hard links ..."), captions.end());
}

TEST_F(TRecordTest, BlockedPathsHoldTheRecordFilesAndEnabledExclusionsOfTheDrive)
{
    SetExcludeDirs({{true, "C:\\Temp"}, {false, "C:\\Off\\"}, {true, "D:\\Temp\\"}, {true, "c:\\Lower\\"}});
    THardLinkManager manager;
    TChainedFilesContainer* c = Open(manager);
    TStringList list;
    c->AddBlockedPaths(list);
    std::vector<std::string> got;
    for (int i = 0; i < list.Count(); ++i) got.push_back(list.Strings(i));
    EXPECT_EQ(got, (std::vector<std::string>{MainFile(), BackupFile(), "C:\\Temp\\", "c:\\Lower\\"}));
}

TEST_F(TRecordTest, TwoContainersOfOneDriveShareTheLock)
{
    THardLinkManager first;
    THardLinkManager second;
    TChainedFilesContainer* a = Open(first);
    TChainedFilesContainer* b = Open(second);
    a->Lock();
    b->Lock();   // the same thread takes it again without blocking
    b->Unlock();
    a->Unlock();
    EXPECT_TRUE(a->DriveLock().WorkingEventSet());
    a->ResetWorkingEvent();
    EXPECT_FALSE(b->DriveLock().WorkingEventSet());
}

TEST_F(TRecordTest, ChangesOfAnotherWriterAreKeptWhenSaving)
{
    THardLinkManager mine;
    THardLinkManager theirs;
    TChainedFilesContainer* a = Open(mine);
    TChainedFilesContainer* b = Open(theirs);
    a->Add("C:\\mine.txt");
    b->Add("C:\\theirs.txt");
    b->Save();
    a->Add("C:\\mine2.txt");
    a->Save();
    EXPECT_EQ(RecordPaths(MainFile()), (std::set<std::string>{"C:\\mine.txt", "C:\\mine2.txt", "C:\\theirs.txt"}));
    // A removal made here survives a merge as well.
    b->RemoveByName("C:\\theirs.txt");
    b->Save();
    EXPECT_EQ(RecordPaths(MainFile()), (std::set<std::string>{"C:\\mine.txt", "C:\\mine2.txt"}));
}

}   // namespace
