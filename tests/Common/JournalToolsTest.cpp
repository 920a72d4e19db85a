// The command journal: what a reader keeps of a file cut short or damaged,
// and the file held by one process at a time, taken over once its holder
// is killed, with what it left open.
#include "Common/JournalTools.h"
#include "tests/support/TestSupport.h"

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace TestSupport;

namespace {

// Three commands are added: command 1 is ended and command 2 gets one progress record, so a full
// read leaves ids 2 and 3 open. The add record of id 3 comes last so that the damage cases below
// can cut into it without touching the others.
std::string ThreeCommands()
{
    return JournalSignature() + JournalAddRecord(1, "Command=GetInfo,Source=C:\\a") +
           JournalAddRecord(2, "Command=NewFileChanges,Target=\"C:\\b,C:\\c\"") + JournalProgressRecord(2, 1) +
           JournalEndRecord(1) + JournalAddRecord(3, "third");
}

}   // namespace

TEST(JournalReaderTest, KeepsTheSoundPartOfWhatItReads)
{
    const std::string whole = ThreeCommands();
    // Offset where the add record of id 3 starts. Keeping lastAt + 5 bytes leaves only the first
    // five bytes of that record, while everything before it stays whole.
    const size_t lastAt = whole.size() - JournalAddRecord(3, "third").size();
    // Each case gives the bytes to read, the ids expected open in order, the Done count expected
    // for id 2, and whether the reader must report damage.
    struct TCase {
        const char* Name;
        std::string Bytes;
        std::vector<uint64_t> Open;
        uint64_t DoneOfTwo;
        bool Damaged;
    } cases[] = {
        {"whole", whole, {2, 3}, 1, false},
        {"empty", "", {}, 0, false},
        {"signature only", JournalSignature(), {}, 0, false},
        {"no signature", "not a journal", {}, 0, true},
        {"last record cut short", whole.substr(0, whole.size() - 1), {2}, 1, true},
        {"last record's head only", whole.substr(0, lastAt + 5), {2}, 1, true},
        {"byte flipped in the last text",
         whole.substr(0, whole.size() - 6) + "X" + whole.substr(whole.size() - 5),
         {2},
         1,
         true},
        {"unknown kind", whole + std::string("Z") + std::string(20, '\0'), {2, 3}, 1, true},
        {"id added twice", whole + JournalAddRecord(3, "again"), {2, 3}, 1, true},
        {"length past the end",
         whole + JournalAddRecord(4, std::string(10, 'x')).substr(0, 17) + std::string(4, 'y'),
         {2, 3},
         1,
         true},
        {"end of an unknown id", whole + JournalEndRecord(9), {2, 3}, 1, false},
    };
    // Across the cases, the reader keeps every record before the first unsound one. A cut or
    // altered last record drops id 3. Trailing junk, a second add of id 3, or a length running
    // past the end each mark damage but keep ids 2 and 3. An end for an id that was never added is
    // not damage.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TJournalContent r = ReadCommandJournal(c.Bytes);
        std::vector<uint64_t> ids;
        for (auto& e : r.Open) ids.push_back(e.Id);
        EXPECT_EQ(ids, c.Open);
        EXPECT_EQ(r.Damaged, c.Damaged);
        // Only the bound is checked: ValidLength never points past the input.
        EXPECT_LE(r.ValidLength, c.Bytes.size());
        for (auto& e : r.Open) {
            // Id 2's text holds quotes and a comma list, so the exact match shows the text comes
            // back unchanged from the record.
            if (e.Id == 2) {
                EXPECT_EQ(e.Done, c.DoneOfTwo);
                EXPECT_EQ(e.Text, "Command=NewFileChanges,Target=\"C:\\b,C:\\c\"");
            }
        }
    }
}

class TCommandJournalTest : public TTempDrivesTest {};

TEST_F(TCommandJournalTest, AKilledHolderLeavesItsOpenCommandsToTheNext)
{
    const std::string folder = Root + "/journals";
    // The child writes one byte on this pipe after its records are in, so the parent's open
    // attempt cannot run before the child holds the file.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    int pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child leaves "second" (progress 1000) and "third" open, ends "first", signals, and then
    // pauses until it is killed, so it never closes the journal. Exit code 2 marks a failed open;
    // exit code 3 marks a failed add or pipe write.
    if (pid == 0) {
        TCommandJournal j;
        std::string error;
        if (!j.Open(folder, "test.journal", 0, error)) ::_exit(2);
        uint64_t a = j.Add("first"), b = j.Add("second"), c = j.Add("third");
        j.Progress(b, 1000);
        j.End(a);
        if (c == 0 || ::write(ready[1], "x", 1) != 1) ::_exit(3);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char x;
    ASSERT_EQ(::read(ready[0], &x, 1), 1);
    ::close(ready[0]);

    TCommandJournal held;
    std::string error;
    // While the child is alive, a second Open fails and its error text names the journal file.
    EXPECT_FALSE(held.Open(folder, "test.journal", 200, error));
    EXPECT_NE(error.find("test.journal"), std::string::npos) << error;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);

    // The child was killed without closing the journal, so this Open has to take the file over
    // from a dead holder.
    error.clear();
    TCommandJournal j;
    ASSERT_TRUE(j.Open(folder, "test.journal", 1000, error)) << error;
    EXPECT_EQ(error, "");
    // The commands the child left open come back in id order with their progress. "first" is
    // absent because it was ended.
    auto left = j.TakeLeftOpen();
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0].Text, "second");
    EXPECT_EQ(left[0].Done, 1000u);
    EXPECT_EQ(left[1].Text, "third");
    EXPECT_EQ(left[1].Done, 0u);
    // New ids follow the old ones; once nothing is open the file is only its signature.
    uint64_t next = j.Add("fourth");
    EXPECT_GT(next, left[1].Id);
    // Once the two inherited ids and the new one are all ended, the file holds nothing but its
    // signature, so ended records do not stay in the file.
    for (uint64_t id : {left[0].Id, left[1].Id, next}) EXPECT_TRUE(j.End(id));
    EXPECT_EQ(ReadNative(folder + "/test.journal"), JournalSignature());
}

TEST_F(TCommandJournalTest, ADamagedEndIsCutOffAndNamed)
{
    const std::string folder = Root + "/journals";
    Platform::ForceDirectoriesNative(folder);
    std::string whole = ThreeCommands();
    // The last three bytes are cut, which leaves the add record of id 3 unsound, so only id 2 is
    // left open.
    WriteNative(folder + "/test.journal", whole.substr(0, whole.size() - 3));
    TCommandJournal j;
    std::string error;
    // Open still succeeds on a damaged end, and it reports the damage through error.
    ASSERT_TRUE(j.Open(folder, "test.journal", 0, error));
    EXPECT_NE(error.find("damaged end"), std::string::npos) << error;
    EXPECT_EQ(j.TakeLeftOpen().size(), 1u);
    // What is appended now is read after the sound part, not lost behind the damage.
    uint64_t id = j.Add("after");
    // Close comes before the read-back, so the file is read as the journal leaves it.
    j.Close();
    TJournalContent r = ReadCommandJournal(ReadNative(folder + "/test.journal"));
    // No damage on re-read shows the unsound tail was cut off before "after" was appended. Without
    // that cut, the new record would sit behind bytes the reader stops at.
    EXPECT_FALSE(r.Damaged);
    ASSERT_EQ(r.Open.size(), 2u);
    EXPECT_EQ(r.Open[1].Id, id);
    EXPECT_EQ(r.Open[1].Text, "after");
}

TEST_F(TCommandJournalTest, AJournalOthersCouldHavePutThereIsNotRead)
{
    // A command planted in the journal would be carried out by its reader,
    // who may be root: the journal is read only from a folder of the
    // reader's own that nobody else may write in, and only when it is the
    // reader's own file.
    const std::string planted = JournalSignature() + JournalAddRecord(1, "Command=DropHardLinks,Source=C:\\a");
    // Each case sets the folder's mode and owner and the file's owner. Read says whether Open must
    // accept the planted journal. A group or other write bit, the sticky shared mode, or another
    // owner of the folder or the file must each make Open refuse.
    struct TCase {
        const char* Name;
        mode_t FolderMode;
        uid_t FolderOwner;
        uid_t FileOwner;
        bool Read;
    } cases[] = {
        {"private folder", 0700, 0, 0, true},
        {"folder others may write in", 0777, 0, 0, false},
        {"folder its group may write in", 0770, 0, 0, false},
        {"shared folder with the sticky bit", 01777, 0, 0, false},
        {"folder of another user", 0700, 65534, 0, false},
        {"file of another user", 0700, 0, 65534, false},
    };
    // chown to another uid needs the super-user. The skip comes before any folder is made.
    if (::geteuid() != 0) GTEST_SKIP() << "needs the super-user to give files to another user";
    int n = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // A new folder per case, so one case's modes and owners never carry into the next.
        const std::string folder = Root + Format("/journals%d", ++n);
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        WriteNative(folder + "/test.journal", planted);
        ASSERT_EQ(::chown((folder + "/test.journal").c_str(), c.FileOwner, 0), 0);
        ASSERT_EQ(::chmod(folder.c_str(), c.FolderMode), 0);
        ASSERT_EQ(::chown(folder.c_str(), c.FolderOwner, 0), 0);
        TCommandJournal j;
        std::string error;
        EXPECT_EQ(j.Open(folder, "test.journal", 0, error), c.Read) << error;
        if (c.Read) {
            EXPECT_EQ(j.TakeLeftOpen().size(), 1u);
        } else {
            // On refusal, the error names the file, nothing is taken over, and the file keeps the
            // planted bytes exactly, so a refused journal is neither read nor rewritten.
            EXPECT_NE(error.find("test.journal"), std::string::npos) << error;
            EXPECT_TRUE(j.TakeLeftOpen().empty());
            EXPECT_EQ(ReadNative(folder + "/test.journal"), planted);
        }
        ::chmod(folder.c_str(), 0700);
    }
}

TEST_F(TCommandJournalTest, AMissingFolderIsMadePrivateWhateverTheMask)
{
    // The parent "new" is missing as well, so Open has to create more than one level.
    const std::string folder = Root + "/new/journals";
    // With a zero mask, a folder created with loose bits would keep them, so the 0700 result shows
    // Open sets the mode itself. The mask is restored before any assertion, so a failure cannot
    // leave it at zero.
    mode_t mask = ::umask(0);
    TCommandJournal j;
    std::string error;
    bool opened = j.Open(folder, "test.journal", 0, error);
    ::umask(mask);
    ASSERT_TRUE(opened) << error;
    struct stat st;
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    // 07777 also keeps the setuid, setgid and sticky bits, so any extra bit fails the check.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
}
