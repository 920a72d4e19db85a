// Scenario tests of the linking commands on generated trees: `link` (and
// its dry run) with the record it writes read back by a reader built from
// the byte layout alone, `make-link`, `detach`, `list`, `rebuild`, `drives`,
// and the errors and usage exit codes.
#include "Common/LiteTools.h"
#include "tests/support/KernelTestSupport.h"
#include "tests/support/JsonReader.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

using namespace KernelTest;
using namespace TestSupport;

namespace {

// Kernel fixture plus a runner for the command-line program and a helper that counts listed
// entries.
class TCliKernelTest : public TKernelTest {
protected:
    TProcessResult Cli(const std::vector<std::string>& args) { return RunProgram(BuiltProgram("lintwell-cli"), args); }

    // Counts the entries of a list answer whose path equals the given one exactly. Tests use it to
    // show that a file is listed once, not once per spelling.
    static size_t CountListed(const TJson& list, const std::string& path)
    {
        size_t n = 0;
        for (const TJson* f : ListedFiles(list)) n += (*f)["path"].Text() == path;
        return n;
    }

    // Two groups of identical files (one with names that need care), two
    // chains of links with one content, a unique file, and two empty files
    // that are never linked.
    void MakeTree()
    {
        // Three copies of "first group" (11 bytes) in different folders, one of them with a space
        // in its name.
        Write("C:\\tree\\a\\one.txt", "first group");
        Write("C:\\tree\\b\\one copy.txt", "first group");
        Write("C:\\tree\\b\\deep\\one.txt", "first group");
        // Two 10,000-byte files that match, with non-ASCII names in both the folder and the file.
        Write("C:\\tree\\Ünïcode ✓\\päth.bin", std::string(10000, 'z'));
        Write("C:\\tree\\päth.bin", std::string(10000, 'z'));
        Write("C:\\tree\\unique.txt", "only once");
        // Zero-length files: the link command below must leave them apart.
        Write("C:\\tree\\empty1", "");
        Write("C:\\tree\\empty2", "");
        // Two chains of one content: they become one chain.
        Write("C:\\tree\\c1a", "chain data");
        // c1a/c1b and c2a/c2b are two link pairs that already exist and hold the same 10-byte
        // content.
        HardLink("C:\\tree\\c1a", "C:\\tree\\c\\c1b");
        Write("C:\\tree\\c2a", "chain data");
        HardLink("C:\\tree\\c2a", "C:\\tree\\c\\c2b");
    }
};

TEST_F(TCliKernelTest, LinkWritesARecordThatAnIndependentReaderParses)
{
    MakeTree();
    // The folder is given in native form, while the checks use drive form.
    auto r = Cli({"link", DriveRoot('C') + "/tree"});
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    // 5 files = 2 copies of "first group" + 1 päth.bin + c2a and c2b moved onto c1a's data. Freed
    // = 2 × 11 + 10000 + 10 = 10032. Merging the chains frees one 10-byte copy, though two names
    // are relinked.
    EXPECT_NE(r.Out.find("Linked 5 files in 3 groups; freed 10032 bytes"), std::string::npos) << r.Out;
    EXPECT_EQ(Inode("C:\\tree\\c1a"), Inode("C:\\tree\\c\\c2b"));
    // All four chain names now share one file.
    EXPECT_EQ(LinkCountOf("C:\\tree\\c2a"), 4u);
    EXPECT_EQ(Inode("C:\\tree\\a\\one.txt"), Inode("C:\\tree\\b\\one copy.txt"));
    EXPECT_EQ(Inode("C:\\tree\\a\\one.txt"), Inode("C:\\tree\\b\\deep\\one.txt"));
    EXPECT_EQ(Inode("C:\\tree\\Ünïcode ✓\\päth.bin"), Inode("C:\\tree\\päth.bin"));
    EXPECT_EQ(LinkCountOf("C:\\tree\\unique.txt"), 1u);
    // Empty files are never linked, even though their content matches.
    EXPECT_NE(Inode("C:\\tree\\empty1"), Inode("C:\\tree\\empty2"));

    // Every name that ends up in a link is recorded. The unique file and the empty files are not.
    std::set<std::string> linked = {"C:\\tree\\a\\one.txt",
                                    "C:\\tree\\b\\one copy.txt",
                                    "C:\\tree\\b\\deep\\one.txt",
                                    "C:\\tree\\Ünïcode ✓\\päth.bin",
                                    "C:\\tree\\päth.bin",
                                    "C:\\tree\\c1a",
                                    "C:\\tree\\c\\c1b",
                                    "C:\\tree\\c2a",
                                    "C:\\tree\\c\\c2b"};
    // The main record and its backup must both parse with ParseRecord, a reader built from the
    // byte layout alone.
    for (const std::string& file : {MainFile(), BackupFile()}) {
        TRecordImage image;
        ASSERT_TRUE(ParseRecord(Read(file), image)) << file;
        // Expected header values: version 4, the clean flag set, both reserved fields zero, the
        // end marker in place and no bytes after it.
        EXPECT_EQ(image.Version, 4);
        EXPECT_EQ(image.Clean, 1);
        EXPECT_EQ(image.ReservedA, 0);
        EXPECT_EQ(image.ReservedB, 0);
        EXPECT_EQ(image.Marker, EndMarker);
        EXPECT_EQ(image.Trailing, 0u);
        EXPECT_EQ(std::set<std::string>(image.Paths.begin(), image.Paths.end()), linked);
        // The size check on top of the set check rules out duplicate entries in the record.
        EXPECT_EQ(image.Paths.size(), linked.size());
    }
    // The batch ended with a header rewrite of both files, the backup last.
    EXPECT_EQ(ReadRecord(BackupFile()).WriteCount, ReadRecord(MainFile()).WriteCount + 1);
    // No temporary files from the writes are left behind.
    EXPECT_TRUE(TemporaryFiles().empty());

    // A second run finds nothing left to do.
    r = Cli({"link", "C:\\tree"});
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    // Everything is already linked, so the second run must change nothing.
    EXPECT_NE(r.Out.find("Linked 0 files in 0 groups"), std::string::npos) << r.Out;
}

TEST_F(TCliKernelTest, DryRunPlansTheSameLinksAndChangesNothing)
{
    MakeTree();
    auto before = Inode("C:\\tree\\b\\one copy.txt");
    // A drive path with a trailing delimiter is accepted.
    auto r = Cli({"link", "C:\\tree\\", "--dry-run"});
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    // Same counts as the real link, phrased as "Would".
    EXPECT_NE(r.Out.find("Would link 5 files in 3 groups; would free 10032 bytes"), std::string::npos) << r.Out;
    // Each planned link is printed with native paths. Here a/one.txt is expected as the source for
    // "one copy.txt".
    EXPECT_NE(
        r.Out.find("would link " + DriveRoot('C') + "/tree/b/one copy.txt => " + DriveRoot('C') + "/tree/a/one.txt"),
        std::string::npos)
        << r.Out;
    EXPECT_EQ(Inode("C:\\tree\\b\\one copy.txt"), before);
    // Only the links that existed before are multi-linked, so the dry run made none.
    EXPECT_EQ(MultiLinked(),
              (std::set<std::string>{"C:\\tree\\c1a", "C:\\tree\\c\\c1b", "C:\\tree\\c2a", "C:\\tree\\c\\c2b"}));
    // Neither the dry run nor a find nor an export writes the record or
    // makes its folder.
    auto found = Cli({"find", "C:\\tree"});
    ASSERT_EQ(found.ExitCode, 0) << found.Err;
    // The export target lies outside the drives, under the test root.
    auto exported = Cli({"export", "C:\\tree", Root + "/plan.xml"});
    ASSERT_EQ(exported.ExitCode, 0) << exported.Err;
    // C:\Links must not have been created by any of these three commands.
    EXPECT_FALSE(Exists("C:\\Links")) << "the record's folder was made";
}

TEST_F(TCliKernelTest, FindAndDryRunWorkOnADriveTheUserCannotWrite)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the program as another user";
    if (!std::filesystem::exists("/usr/bin/setpriv") || !std::filesystem::exists("/usr/bin/prlimit"))
        GTEST_SKIP() << "needs setpriv and prlimit (util-linux) to run as another user under a limit";
    MakeTree();
    // A throw-away user (ids without an account) owns the settings and
    // runtime folders; the drive's folders stay root's: read-only to it.
    const unsigned user = 61236;
    // The test root, config and run go to the user. The root's contents are not walked (continue),
    // so the drive folders under it stay root's and read-only to the user. config and run are
    // walked with lchown, which leaves link targets alone.
    for (const std::string& own : {Root, Root + "/config", Root + "/run"}) {
        ASSERT_EQ(::chown(own.c_str(), user, user), 0);
        if (own == Root) continue;
        for (auto& entry : std::filesystem::recursive_directory_iterator(own))
            ASSERT_EQ(::lchown(entry.path().c_str(), user, user), 0);
    }
    // prefix puts another program between setpriv and lintwell-cli, so a limit can apply to the
    // lowered user.
    auto asUser = [&](const std::vector<std::string>& args, const std::vector<std::string>& prefix = {}) {
        std::vector<std::string> all = {"--reuid=" + std::to_string(user), "--regid=" + std::to_string(user),
                                        "--clear-groups", "--"};
        all.insert(all.end(), prefix.begin(), prefix.end());
        all.push_back(BuiltProgram("lintwell-cli"));
        all.insert(all.end(), args.begin(), args.end());
        return RunProgram("/usr/bin/setpriv", all);
    };
    auto found = asUser({"find", "C:\\tree"});
    ASSERT_EQ(found.ExitCode, 0) << found.Err;
    EXPECT_NE(found.Out.find("Groups: 3"), std::string::npos) << found.Out;
    // A user at the limit of processes gets no second thread: the search
    // runs on one. (A leak checker, where one is built in, needs a thread
    // of its own at exit: it is left out of that run.)
    const char* asan = std::getenv("ASAN_OPTIONS");
    // Example: with ASAN_OPTIONS unset this gives "ASAN_OPTIONS=detect_leaks=0". With
    // "halt_on_error=1" it gives "ASAN_OPTIONS=halt_on_error=1:detect_leaks=0".
    std::string noLeakCheck =
        "ASAN_OPTIONS=" + std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "detect_leaks=0";
    // prlimit caps the number of processes at 1 for this run. env passes the built options into
    // the program's environment.
    found = asUser({"find", "C:\\tree"}, {"/usr/bin/prlimit", "--nproc=1", "--", "/usr/bin/env", noLeakCheck});
    ASSERT_EQ(found.ExitCode, 0) << found.Err;
    EXPECT_NE(found.Out.find("Groups: 3"), std::string::npos) << found.Out;
    auto planned = asUser({"link", "C:\\tree", "--dry-run"});
    ASSERT_EQ(planned.ExitCode, 0) << planned.Err;
    EXPECT_NE(planned.Out.find("Would link 5 files in 3 groups"), std::string::npos) << planned.Out;
    // The dry run under the lowered user must not have made the record folder either.
    EXPECT_FALSE(Exists("C:\\Links"));
}

TEST_F(TCliKernelTest, MakeLinkDetachListAndRebuild)
{
    Write("C:\\m\\a.txt", "same");
    Write("C:\\m\\b.txt", "same");
    Write("C:\\m\\alone.txt", "alone");
    // The target is given in native form and the source in drive form. Both resolve to files on
    // drive C.
    auto r = Cli({"make-link", DriveRoot('C') + "/m/b.txt", "--source", "C:\\m\\a.txt"});
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(Inode("C:\\m\\a.txt"), Inode("C:\\m\\b.txt"));
    // Without --source, and already linked, the answer is "already one file" with exit 0.
    r = Cli({"make-link", "C:\\m\\b.txt"});
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_NE(r.Out.find("already one file"), std::string::npos) << r.Out;
    // No twin for alone.txt exists, so make-link fails with exit 1.
    r = Cli({"make-link", "C:\\m\\alone.txt"});
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_NE(r.Err.find("No suitable files found for creating link to the \"C:\\m\\alone.txt\""), std::string::npos)
        << r.Err;

    r = Cli({"list", "C", "--json"});
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    {
        TJson list = ParseJson(r.Out);
        bool found = false;
        for (const TJson& chain : list["chains"].Array()) {
            // Looks for the chain that starts with a.txt. It must exist and have two links.
            if (chain["files"].Array()[0]["path"].Text() != "C:\\m\\a.txt") continue;
            found = true;
            EXPECT_EQ(chain["links"].Number(), 2) << r.Out;
        }
        EXPECT_TRUE(found) << r.Out;
        EXPECT_NE(CountListed(list, "C:\\m\\b.txt"), 0u) << r.Out;
    }

    // Detach gives b.txt its own file and keeps the content "same".
    r = Cli({"detach", "C:\\m\\b.txt"});
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_NE(Inode("C:\\m\\a.txt"), Inode("C:\\m\\b.txt"));
    EXPECT_EQ(Read("C:\\m\\b.txt"), "same");
    // a.txt keeps the data alone: it is in no chain any more, so the record
    // forgets it too, and listing shows no chain.
    EXPECT_EQ(RecordPaths(MainFile()), std::set<std::string>());
    r = Cli({"list", DriveRoot('C')});
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_NE(r.Out.find("Chains: 0"), std::string::npos) << r.Out;

    // Links made behind the program's back are found by a rebuild.
    HardLink("C:\\m\\alone.txt", "C:\\m\\other name.txt");
    // Rebuild is given the bare drive "C:". It must pick up the pair made outside the program.
    r = Cli({"rebuild", "C:"});
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(RecordPaths(MainFile()), (std::set<std::string>{"C:\\m\\alone.txt", "C:\\m\\other name.txt"}));
}

// Past the system's path limit the data-changing commands reach their files
// from the drive root relative to folder descriptors, as the search does,
// and still follow no symbolic link on the way.
TEST_F(TCliKernelTest, LinkDetachAndMakeLinkPastThePathLimit)
{
    // Forty folders of 200 characters: about 8,000 characters of path.
    TDeepFolder deep(DriveRoot('C') + "/deep", 40, std::string(200, 'd'));
    ASSERT_TRUE(deep.Made());
    Write("C:\\deep\\top.txt", "deep twin");
    deep.Write("x.txt", "deep twin");
    deep.Write("y.txt", "deep twin");
    // Drive-form prefix of the deepest folder, with a trailing delimiter for the file name.
    std::string below = "C:\\deep\\" + deep.Below('\\') + "\\";

    // x and y are linked onto top.txt: 2 files in 1 group.
    auto r = Cli({"link", "C:\\deep"});
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_NE(r.Out.find("Linked 2 files in 1 group"), std::string::npos) << r.Out;
    unsigned long long top = Inode("C:\\deep\\top.txt");
    EXPECT_EQ(deep.Inode("x.txt"), top);
    EXPECT_EQ(deep.Inode("y.txt"), top);
    EXPECT_EQ(RecordPaths(MainFile()), (std::set<std::string>{"C:\\deep\\top.txt", below + "x.txt", below + "y.txt"}));

    // Detach works on a path longer than one system call accepts.
    r = Cli({"detach", below + "x.txt"});
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_NE(deep.Inode("x.txt"), top);
    EXPECT_EQ(deep.Read("x.txt"), "deep twin");

    // make-link joins x.txt back onto top.txt.
    r = Cli({"make-link", below + "x.txt", "--source", "C:\\deep\\top.txt"});
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(deep.Inode("x.txt"), top);

    // A folder past the limit swapped for a symbolic link to a folder off
    // the drive: make-link refuses, and the file there keeps its own data.
    std::string outside = Root + "/outside";
    TestSupport::WriteNative(outside + "/z.txt", "deep twin");
    // The symbolic link is made relative to the deepest folder's descriptor, because its full path
    // is too long for a single call.
    ASSERT_EQ(::symlinkat(outside.c_str(), deep.Fd(), "s"), 0);
    // The target path passes through the link "s", so make-link must fail with exit 1.
    r = Cli({"make-link", below + "s\\z.txt", "--source", "C:\\deep\\top.txt"});
    EXPECT_EQ(r.ExitCode, 1) << r.Out;
    struct stat st;
    // lstat on z.txt: it still has one name and is not top.txt's inode, so nothing was linked
    // through "s".
    ASSERT_EQ(::lstat((outside + "/z.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_NE(st.st_ino, top);
}

// Names with colons (every Maildir file) and paths spelled with ".", ".."
// and doubled delimiters: one file keeps one entry through link, make-link,
// list and detach.
TEST_F(TCliKernelTest, ColonsAndOddSpellingsThroughLinkListAndDetach)
{
    // Maildir-style names with colons and commas.
    Write("C:\\Mail\\cur\\1.host:2,S", "mail");
    Write("C:\\Mail\\cur\\2.host:2,RS", "mail");
    Write("C:\\x\\c", "same");
    Write("C:\\x\\d", "same");
    auto r = Cli({"link", "C:\\Mail"});
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(Inode("C:\\Mail\\cur\\1.host:2,S"), Inode("C:\\Mail\\cur\\2.host:2,RS"));

    struct TCase {
        std::vector<std::string> Args;
        std::string Out;
    };
    // The order matters. The first case links c and d using "." and doubled delimiters. The second
    // names the same pair with ".." and a trailing delimiter, so it expects "already one file".
    // The third respells a mail file that was linked above.
    const TCase cases[] = {
        {{"make-link", "C:\\x\\.\\c", "--source", "C:\\x\\\\d"}, "linked " + DriveRoot('C') + "/x/c"},
        {{"make-link", "C:\\x\\y\\..\\c\\", "--source", DriveRoot('C') + "/x/./d"}, "already one file"},
        {{"make-link", "C:\\Mail\\\\cur\\.\\2.host:2,RS"}, "already one file"},
    };
    for (const auto& c : cases) {
        r = Cli(c.Args);
        EXPECT_EQ(r.ExitCode, 0) << c.Args[1] << ": " << r.Err;
        EXPECT_NE(r.Out.find(c.Out), std::string::npos) << c.Args[1] << ": " << r.Out;
    }
    EXPECT_EQ(Inode("C:\\x\\c"), Inode("C:\\x\\d"));
    std::set<std::string> recorded = {"C:\\Mail\\cur\\1.host:2,S", "C:\\Mail\\cur\\2.host:2,RS", "C:\\x\\c",
                                      "C:\\x\\d"};
    // Four entries in the record, so no spelling added a second entry for the same file.
    EXPECT_EQ(ReadRecord(MainFile()).Paths.size(), recorded.size());
    EXPECT_EQ(RecordPaths(MainFile()), recorded);

    // Pass 0 lists the record as the program wrote it. At the end of each pass the record is
    // overwritten with duplicate spellings, so pass 1 must still list each file once and in its
    // plain form.
    for (int run = 0; run < 2; ++run) {
        r = Cli({"list", "C", "--json"});
        ASSERT_EQ(r.ExitCode, 0) << r.Err;
        TJson list = ParseJson(r.Out);
        for (const char* p : {"C:\\Mail\\cur\\1.host:2,S", "C:\\x\\c"})
            EXPECT_EQ(CountListed(list, p), 1u) << p << "\n" << r.Out;
        for (const TJson* f : ListedFiles(list))
            EXPECT_EQ((*f)["path"].Text().find("\\.\\"), std::string::npos) << r.Out;
        // The second time from a record written with two spellings of one file.
        Write(MainFile(), RecordBytes({"C:\\x\\.\\c", "C:\\x\\c", "C:\\x\\\\d", "C:\\Mail\\cur\\1.host:2,S",
                                       "C:\\Mail\\cur\\2.host:2,RS"}));
    }

    // Detach is given a "." spelling of 1.host:2,S.
    r = Cli({"detach", "C:\\Mail\\.\\cur\\1.host:2,S"});
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_NE(Inode("C:\\Mail\\cur\\1.host:2,S"), Inode("C:\\Mail\\cur\\2.host:2,RS"));
    EXPECT_EQ(Read("C:\\Mail\\cur\\1.host:2,S"), "mail");
    // The detached mail name leaves the record.
    EXPECT_EQ(RecordPaths(MainFile()).count("C:\\Mail\\cur\\1.host:2,S"), 0u);
    r = Cli({"list", "C"});
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    // One chain remains: c and d. The other mail file is now alone.
    EXPECT_NE(r.Out.find("Chains: 1"), std::string::npos) << r.Out;
}

TEST_F(TCliKernelTest, OverlappingDriveTableIsRefused)
{
    ::setenv("LINTWELL_DRIVES", ("C=" + DriveRoot('C') + ",D=" + DriveRoot('C') + "/inner").c_str(), 1);
    // D's root lies inside C's root, so the whole table is refused with exit 1.
    auto r = Cli({"drives"});
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_NE(r.Err.find("The drive table from LINTWELL_DRIVES is refused: the root of drive D: (" + DriveRoot('C') +
                         "/inner) lies inside the root of drive C: (" + DriveRoot('C') + ")"),
              std::string::npos)
        << r.Err;
}

TEST_F(TCliKernelTest, DetachOfAMissingPathOrAFolderFails)
{
    Write("C:\\d\\a.txt", "x");
    // A missing file and a folder. Each must fail with exit 1 and print nothing on standard
    // output.
    struct {
        std::string Path;
        std::string Message;
    } cases[] = {
        {"C:\\d\\gone.txt", DriveRoot('C') + "/d/gone.txt does not exist"},
        {"C:\\d", DriveRoot('C') + "/d is a folder; detach takes one file"},
    };
    for (auto& c : cases) {
        auto r = Cli({"detach", c.Path});
        EXPECT_EQ(r.ExitCode, 1) << c.Path;
        EXPECT_NE(r.Err.find(c.Message), std::string::npos) << r.Err;
        EXPECT_EQ(r.Out, "") << c.Path;
    }
}

TEST_F(TCliKernelTest, DrivesShowTheirSettingsDirectories)
{
    // Gives D a settings folder and marks the drive disabled.
    SetDrive("D:\\Links\\", false);
    auto r = Cli({"drives", "--json"});
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    TJson doc = ParseJson(r.Out);
    std::map<std::string, TJson> drives;
    // Drives are indexed by their name, so the checks do not depend on output order.
    for (const TJson& d : doc["drives"].Array()) drives[d["drive"].Text()] = d;
    ASSERT_EQ(drives.count("C:"), 1u) << r.Out;
    ASSERT_EQ(drives.count("D:"), 1u) << r.Out;
    EXPECT_EQ(drives["C:"]["root"].Text(), DriveRoot('C'));
    // C keeps its default settings folder on its own drive.
    EXPECT_EQ(drives["C:"]["settingsDir"].Text(), "C:\\Links\\");
    EXPECT_TRUE(drives["C:"]["enabled"].Bool());
    EXPECT_EQ(drives["D:"]["settingsDir"].Text(), "D:\\Links\\");
    EXPECT_FALSE(drives["D:"]["enabled"].Bool());
}

TEST_F(TCliKernelTest, ErrorsAndUsage)
{
    Write("D:\\x.txt", "x");
    {
        // Loads the saved settings, drops D's entries and saves, all in a scope that ends before
        // any command runs.
        TVXSettings settings;
        settings.Load();
        settings.RemoveDirsOnDrive("D:");
        settings.Save();
    }
    struct TCase {
        std::vector<std::string> Args;
        int Code;
        std::string Err;
    };
    // Exit 1 for runtime errors and 2 for usage errors. Each case must print its message on
    // standard error.
    std::vector<TCase> cases = {
        {{"link", "D:\\"}, 1, "Run \"lintwell-cli settings --init\""},
        {{"detach", "D:\\x.txt"}, 1, "Drive \"D:\" is not listed in Linked folders list"},
        {{"link", "C:\\missing"}, 1, "Folder \"C:\\missing\" is not found"},
        {{"link"}, 2, "Usage: lintwell-cli link PATH [--dry-run] [--verbose] [--json]"},
        {{"link", "C:\\", "--bogus"}, 2, "unknown option --bogus"},
        {{"make-link", "/definitely/not/on/a/drive"}, 2, "not on any drive"},
        {{"list"}, 2, "expected one drive"},
        {{"list", "C:", "--wait", "soon"}, 2, "option --wait needs a number of seconds (0 or more), not \"soon\""},
        {{"list", "C:", "--wait=-1"}, 2, "option --wait needs a number of seconds"},
        {{"list", "C:", "--wait"}, 2, "option --wait needs a value"},
    };
    for (auto& c : cases) {
        auto r = Cli(c.Args);
        EXPECT_EQ(r.ExitCode, c.Code) << c.Args[0] << ": " << r.Err;
        EXPECT_NE(r.Err.find(c.Err), std::string::npos) << c.Args[0] << ": " << r.Err;
    }
    // With D set up but disabled, detach gives a different refusal than the unlisted case above.
    SetDrive("D:\\Links\\", false);
    auto r = Cli({"detach", "D:\\x.txt"});
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_NE(r.Err.find("is disabled in Linked folders list"), std::string::npos) << r.Err;
    // Without saved settings no drive is set up, whatever the defaults say.
    std::filesystem::remove(Root + "/config/Corvatek/Lintwell/Lintwell.ini");
    // The saved settings were removed, so linking C fails like an unset drive.
    r = Cli({"link", "C:\\"});
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_NE(r.Err.find("Run \"lintwell-cli settings --init\""), std::string::npos) << r.Err;
    // The failed link must not create that folder on C.
    EXPECT_FALSE(Exists("C:\\HardLinksSettings_E6BFB8D1-3B0A-442B-8DE3-F68C0A8521C9"));
}

TEST_F(TCliKernelTest, NamesHoldingANewlineStayOnOneLineInTextOutput)
{
    std::string base = DriveRoot('C') + "/nl";
    WriteNative(base + "/new\nline", "same");
    WriteNative(base + "/plain", "same");
    // --verbose prints each link made, with its paths.
    auto r = Cli({"link", base, "--verbose"});
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    // The expected form of the newline name: inside quotes, with the newline written as \n.
    std::string quoted = "\"" + base + "/new\\nline\"";
    EXPECT_NE(r.Out.find(quoted), std::string::npos) << r.Out;
    r = Cli({"list", "C:"});
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    // "same" is 4 bytes. Exactly one chain of two names, and the newline name stays on one line.
    EXPECT_EQ(r.Out, "2 recorded of 2 links, 4 bytes:\n  " + quoted + "\n  " + base + "/plain\nChains: 1\n");
}

// Another program holds the drive: the command says what it waits for and
// whom, then gives up after --wait SECONDS, or without the option goes on
// once the drive is free.
TEST_F(TCliKernelTest, ADriveInUseIsWaitedForAloudAndGivenUpAfterTheWait)
{
    Write("C:\\w\\a.txt", "same");
    Write("C:\\w\\b.txt", "same");
    // The first pass gives up after --wait 1. The second pass has no limit and outlasts the
    // helper.
    for (bool limited : {true, false}) {
        SCOPED_TRACE(limited ? "--wait 1" : "no limit");
        std::string ready = Root + (limited ? "/ready-limited" : "/ready-free");
        // The helper takes drive C's lock for 60 s in the first pass and 2 s in the second. It
        // creates the ready file once it holds the lock.
        int pid = StartProgram(BuiltProgram("lw_lockhelper"), {"lock-drive", "C", limited ? "60" : "2", ready});
        // Waits for the ready file, so the command starts only while the drive is really held.
        ASSERT_TRUE(WaitUntil([&] { return NativeExists(ready); }));
        std::vector<std::string> args = {"link", "C:\\w"};
        if (limited) args.insert(args.end(), {"--wait", "1"});
        auto r = Cli(args);
        // The waiting message must name the holder's program and process id.
        std::string holder = "waiting for drive C:, used by lw_lockhelper (process " + std::to_string(pid) + ")";
        EXPECT_NE(r.Err.find("lintwell-cli link: " + holder), std::string::npos) << r.Err;
        if (limited) {
            EXPECT_EQ(r.ExitCode, 1);
            EXPECT_NE(r.Err.find(holder + ", at most 1 second\n"), std::string::npos) << r.Err;
            EXPECT_NE(r.Err.find("lintwell-cli link: gave up waiting for drive C: after 1 second; it is used by "
                                 "lw_lockhelper (process " +
                                 std::to_string(pid) + ")"),
                      std::string::npos)
                << r.Err;
            // Giving up leaves both files as they were.
            EXPECT_NE(Inode("C:\\w\\a.txt"), Inode("C:\\w\\b.txt"));
            // The helper would hold the drive for a minute, so it is killed.
            KillProgram(pid);
        } else {
            EXPECT_EQ(r.ExitCode, 0) << r.Err;
            EXPECT_NE(r.Err.find("(no time limit; --wait SECONDS sets one)"), std::string::npos) << r.Err;
            EXPECT_EQ(Inode("C:\\w\\a.txt"), Inode("C:\\w\\b.txt"));
            // The helper released the drive after its 2 s and ended normally.
            EXPECT_EQ(WaitProgram(pid), 0);
        }
    }
}

TEST_F(TCliKernelTest, FindReportsTheLinksItMeetsAndOnlyLinkRecordsThem)
{
    Write("C:\\f\\a.txt", "linked twice");
    // a and b are one file before the search.
    HardLink("C:\\f\\a.txt", "C:\\f\\b.txt");
    Write("C:\\f\\c.txt", "linked twice");
    auto r = Cli({"find", "C:\\f", "--json"});
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    TJson found = ParseJson(r.Out);
    std::set<std::string> paths;
    for (const TJson& g : found["groups"].Array())
        for (const TJson& f : g["files"].Array()) paths.insert(f["path"].Text());
    EXPECT_EQ(paths.count("C:\\f\\c.txt"), 1u) << r.Out;
    // Both names of the existing link are counted as already linked.
    EXPECT_EQ(found["alreadyLinked"].Number(), 2) << r.Out;
    // A look writes nothing; linking records the links met and made.
    EXPECT_FALSE(Exists(MainFile()));
    r = Cli({"link", "C:\\f"});
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    // link records the pair it met (a, b) and the link it made (c).
    EXPECT_EQ(RecordPaths(MainFile()), (std::set<std::string>{"C:\\f\\a.txt", "C:\\f\\b.txt", "C:\\f\\c.txt"}));
}

TEST_F(TCliKernelTest, LinkSkipsFilesOfAnotherModeAndSaysWhich)
{
    // Two parts of one group: 0644 files link among themselves, the 0600
    // pair too, and the one 0640 file stays alone.
    for (const char* p : {"C:\\s\\a1", "C:\\s\\a2", "C:\\s\\b1", "C:\\s\\b2", "C:\\s\\c1"}) Write(p, "group data");
    // b1 and b2 get mode 0600, c1 gets 0640, and a1 and a2 get 0644: three modes in one content
    // group.
    for (const char* p : {"C:\\s\\b1", "C:\\s\\b2"}) ASSERT_EQ(::chmod(Native(p).c_str(), 0600), 0);
    ASSERT_EQ(::chmod(Native("C:\\s\\c1").c_str(), 0640), 0);
    ASSERT_EQ(::chmod(Native("C:\\s\\a1").c_str(), 0644), 0);
    ASSERT_EQ(::chmod(Native("C:\\s\\a2").c_str(), 0644), 0);
    auto r = Cli({"link", "C:\\s", "--json"});
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    TJson linked = ParseJson(r.Out);
    // 2 = a2 onto a1 and b2 onto b1. c1 has no partner of its mode.
    EXPECT_EQ(linked["linked"].Number(), 2) << r.Out;
    // The expected skip entry, built as a JSON object. std::find compares it with TJson equality.
    TJson skip;
    skip.V = std::map<std::string, TJson>{{"path", TJson{std::string("C:\\s\\c1")}},
                                          {"source", TJson{std::string("C:\\s\\a1")}},
                                          {"reason", TJson{std::string("mode")}}};
    const auto& skipped = linked["skipped"].Array();
    EXPECT_NE(std::find(skipped.begin(), skipped.end(), skip), skipped.end()) << r.Out;
    EXPECT_EQ(Inode("C:\\s\\a1"), Inode("C:\\s\\a2"));
    EXPECT_EQ(Inode("C:\\s\\b1"), Inode("C:\\s\\b2"));
    // Files of different modes are never linked, not even across the two pairs.
    EXPECT_NE(Inode("C:\\s\\a1"), Inode("C:\\s\\b1"));
    EXPECT_EQ(LinkCountOf("C:\\s\\c1"), 1u);
    // The text form counts them, and names them with --verbose.
    Write("C:\\t\\x1", "more");
    Write("C:\\t\\x2", "more");
    ASSERT_EQ(::chmod(Native("C:\\t\\x1").c_str(), 0644), 0);
    // 0604 against x1's 0644, so x2 is skipped.
    ASSERT_EQ(::chmod(Native("C:\\t\\x2").c_str(), 0604), 0);
    r = Cli({"link", "C:\\t", "--verbose"});
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_NE(r.Out.find("skipped " + DriveRoot('C') + "/t/x2: differs in mode from " + DriveRoot('C') + "/t/x1"),
              std::string::npos)
        << r.Out;
    // The summary counts the skip even though nothing was linked.
    EXPECT_NE(r.Out.find("Linked 0 files in 0 groups; freed 0 bytes (0.0 MiB); 1 skipped"), std::string::npos) << r.Out;
}

TEST_F(TCliKernelTest, FindAndLinkUnderALowLimitOnOpenFiles)
{
    // Folders and files the search keeps open on its two threads, and
    // descriptors waiting to be closed after a replace, must stay within a
    // low limit: every copy is still found and linked, none fails.
    const int folders = 150;
    // Three limits on open files, each with its own tree.
    for (int limit : {48, 64, 128}) {
        SCOPED_TRACE(limit);
        std::string top = "C:\\low" + std::to_string(limit);
        for (int d = 0; d < folders; ++d)
            for (int f = 0; f < 4; ++f)
                Write(top + "\\d" + std::to_string(d) + "\\f" + std::to_string(f), std::string(1500, "ab"[f % 2]));
        // The shell sets the limit, then exec's the program given as $0 with the remaining
        // arguments. The limit then applies to lintwell-cli itself.
        std::string limited = "ulimit -n " + std::to_string(limit) + " && exec \"$0\" \"$@\"";
        auto r = RunProgram("/bin/sh", {"-c", limited, BuiltProgram("lintwell-cli"), "find", top});
        ASSERT_EQ(r.ExitCode, 0) << r.Err;
        // 600 = 150 folders × 4 files, none of them linked before.
        EXPECT_NE(r.Out.find("Replaceable: " + std::to_string(folders * 4)), std::string::npos) << r.Out;
        r = RunProgram("/bin/sh", {"-c", limited, BuiltProgram("lintwell-cli"), "link", top});
        ASSERT_EQ(r.ExitCode, 0) << r.Err;
        // 598 = two groups of 300, each keeping one file as its source.
        EXPECT_NE(r.Out.find("Linked " + std::to_string(folders * 4 - 2) + " files in 2 groups"), std::string::npos)
            << r.Out.substr(r.Out.size() > 400 ? r.Out.size() - 400 : 0) << r.Err.substr(0, 400);
        // The last f3 shares its data with every f1 and f3: 150 × 2 = 300 names.
        EXPECT_EQ(LinkCountOf(top + "\\d" + std::to_string(folders - 1) + "\\f3"), static_cast<unsigned>(folders * 2));
    }
}

}   // namespace
