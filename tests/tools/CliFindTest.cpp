// Scenario tests of `lintwell-cli find`: the real program on generated trees
// (tests/support/make-tree.py) must report exactly the groups of identical
// files of the ground truth, in JSON and as text.
#include "Common/LiteTools.h"
#include "tests/support/JsonReader.h"
#include "tests/support/TestSupport.h"

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using TestSupport::TJson;
using TestSupport::TJsonReader;

using TGroups = std::set<std::set<std::string>>;

// Test fixture over the temporary drives. It runs the built command-line program and the tree
// generator. It turns the JSON of both into sets of path sets, so neither the order of groups nor
// the order of paths inside a group affects a comparison.
class CliFindTest : public TTempDrivesTest {
protected:
    // Puts the command word "find" before the given arguments. The result carries the exit code
    // and both output streams.
    TestSupport::TProcessResult Find(const std::vector<std::string>& args)
    {
        std::vector<std::string> all = {"find"};
        all.insert(all.end(), args.begin(), args.end());
        return TestSupport::RunProgram(TestSupport::BuiltProgram("lintwell-cli"), all);
    }
    // A tree from the tests' own generator (tests/support/make-tree.py)
    // and its ground truth.
    TJson MakeTree(const std::vector<std::string>& args)
    {
        std::string truthPath = Root + "/truth.json";
        std::vector<std::string> all = {"python3", std::string(LW_SOURCE_DIR) + "/tests/support/make-tree.py"};
        all.insert(all.end(), args.begin(), args.end());
        all.insert(all.end(), {"--truth", truthPath});
        // The generator is found on the PATH through /usr/bin/env. A failed run is only an EXPECT,
        // so the test still goes on to read the truth file and report what it finds there.
        auto made = TestSupport::RunProgram("/usr/bin/env", all);
        EXPECT_EQ(made.ExitCode, 0) << made.Err;
        return TJsonReader(TestSupport::ReadNative(truthPath)).Read();
    }
    // Each truth group becomes the set of its paths as the generator wrote them, relative to the
    // tree. Equal TGroups then mean the same grouping, in any order.
    static TGroups TruthGroups(const TJson& truth)
    {
        TGroups expected;
        for (const TJson& g : truth["groups"].Array()) {
            std::set<std::string> paths;
            for (const TJson& p : g["paths"].Array()) paths.insert(p.Text());
            expected.insert(paths);
        }
        return expected;
    }
    // The groups of a JSON answer as native paths relative to `base`.
    static TGroups GroupsOf(const TJson& doc, const std::string& base)
    {
        // lexically_relative only works on the strings and never touches the disk. So base must be
        // spelled as the program prints native paths. Example: base "/r/D/corpus3" and native
        // "/r/D/corpus3/a/x" give "a/x".
        TGroups groups;
        for (const TJson& g : doc["groups"].Array()) {
            std::set<std::string> paths;
            for (const TJson& f : g["files"].Array())
                paths.insert(fs::path(f["native"].Text()).lexically_relative(base).string());
            groups.insert(paths);
        }
        return groups;
    }
};

}   // namespace

TEST_F(CliFindTest, CorpusGroupsEqualTheGroundTruth)
{
    // Two seeds give two different trees. Each seed gets its own corpus folder, so the two passes
    // share no files.
    for (const char* seed : {"3", "11"}) {
        std::string corpus = DriveRoot('D') + "/corpus" + seed;
        TJson truth = MakeTree({"corpus", corpus, "--files", "300", "--seed", seed});
        // --all keeps the drive's default exclude masks (see DriveMasksApplyUnlessAll) from
        // dropping generated files.
        auto run = Find({corpus, "--json", "--all"});
        ASSERT_EQ(run.ExitCode, 0) << run.Err;
        TJson doc = TJsonReader(run.Out).Read();
        TGroups expected = TruthGroups(truth);
        // An empty truth would match an empty answer, so a generator that made no groups would
        // pass unnoticed without this check.
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(GroupsOf(doc, corpus), expected) << "seed " << seed;
        // Folders listed in another order give the same output, byte for byte.
        for (const char* order : {"reversed", "shuffled:7"}) {
            ::setenv("LINTWELL_LISTING_ORDER", order, 1);
            // The faults build runs with LINTWELL_LISTING_ORDER set for this run only. The
            // variable is removed before the assertions, so a failure cannot leak it into later
            // runs. The output must equal the first run's byte for byte, so neither grouping nor
            // printed order may depend on listing order.
            auto other = TestSupport::RunProgram(TestSupport::BuiltProgram("lintwell-cli-faults"),
                                                 {"find", corpus, "--json", "--all"});
            ::unsetenv("LINTWELL_LISTING_ORDER");
            ASSERT_EQ(other.ExitCode, 0) << other.Err;
            EXPECT_EQ(other.Out, run.Out) << "seed " << seed << ", listing " << order;
        }
        // Sizes as the truth has them; counters that hang together.
        std::map<std::string, double> sizeOfFirst;
        // Keyed by the first path the truth lists for each group. The answer's groups are looked
        // up by their smallest relative path (std::set order). A group whose key is missing reads
        // the map's default of 0 and fails the size check.
        for (const TJson& g : truth["groups"].Array()) sizeOfFirst[g["paths"].Array()[0].Text()] = g["size"].Number();
        for (const TJson& g : doc["groups"].Array()) {
            std::set<std::string> paths;
            for (const TJson& f : g["files"].Array())
                paths.insert(fs::path(f["native"].Text()).lexically_relative(corpus).string());
            EXPECT_EQ(g["size"].Number(), sizeOfFirst[*paths.begin()]);
        }
        const TJson& summary = truth["summary"];
        // Empty files are not counted as scanned. Example: 300 files of which 5 are empty must
        // give "scanned" 295.
        EXPECT_EQ(doc["scanned"].Number(), summary["files"].Number() - summary["empty_files"].Number());
        EXPECT_EQ(doc["totalSize"].Number(), summary["bytes"].Number());
        // Every file that already had another hard link name in the tree counts once here.
        EXPECT_EQ(doc["alreadyLinked"].Number(), summary["files_with_extra_hardlink_names"].Number());
    }
}

TEST_F(CliFindTest, LargeClusterOfNearTwinsKeepsOnlyTheTrueCopies)
{
    // 4,000 files of one size with equal first 4 KiB (one candidate group),
    // a few true copies among them; once with random tails, once differing
    // only in the last bytes (the 256 KiB sums collide in droves).
    for (const char* vary : {"tail", "end"}) {
        std::string tree = DriveRoot('D') + "/cluster-" + vary;
        // 4,000 near twins plus 6 true copies of some of them.
        TJson truth =
            MakeTree({"cluster", tree, "--files", "4000", "--copies", "6", "--size", "12000", "--vary", vary});
        auto run = Find({tree, "--json", "--all"});
        ASSERT_EQ(run.ExitCode, 0) << run.Err;
        TJson doc = TJsonReader(run.Out).Read();
        TGroups expected = TruthGroups(truth);
        EXPECT_EQ(expected.size(), 6u) << vary;
        EXPECT_EQ(GroupsOf(doc, tree), expected) << vary;
        // 4006 = the 4,000 generated files + the 6 copies.
        EXPECT_EQ(doc["scanned"].Number(), 4006) << vary;
        // 12 = six groups of two files, none of them linked before the run.
        EXPECT_EQ(doc["replaceable"].Number(), 12) << vary;
    }
}

TEST_F(CliFindTest, FilesTheUserCannotReadAreNotScanned)
{
    // The program runs as a throw-away user (ids without an account) that
    // owns the test's folders; one twin belongs to another such user and
    // only its owner may read it.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the program as another user";
    if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "needs setpriv (util-linux) to run as another user";
    // Numeric ids with no account. "other" owns what the user must not read.
    const unsigned user = 61234, other = 61235;
    Write("D:\\u\\a.txt", "twin");
    Write("D:\\u\\b.txt", "twin");
    Write("D:\\u\\secret.txt", "twin");
    Write("D:\\u\\shared.txt", "twin");
    // The test root and everything under it go to the user. lchown changes a symbolic link itself,
    // not its target. The other owner is set afterwards on the few entries that must differ.
    ASSERT_EQ(::lchown(Root.c_str(), user, user), 0);
    for (auto& entry : fs::recursive_directory_iterator(Root)) ASSERT_EQ(::lchown(entry.path().c_str(), user, user), 0);
    ASSERT_EQ(::chown(Native("D:\\u\\secret.txt").c_str(), other, other), 0);
    // Owned by the other user and 0600: the run user cannot read it. It must show up in
    // unreadableFiles, not in a group.
    ASSERT_EQ(::chmod(Native("D:\\u\\secret.txt").c_str(), 0600), 0);
    // Readable by others: taken although another user owns it.
    ASSERT_EQ(::chown(Native("D:\\u\\shared.txt").c_str(), other, other), 0);
    // 0604 grants read to others, so the user may read it even though it does not own it.
    ASSERT_EQ(::chmod(Native("D:\\u\\shared.txt").c_str(), 0604), 0);
    // A folder the user may not list: skipped and counted.
    Write("D:\\u\\locked\\inside.txt", "twin");
    ASSERT_EQ(::chown(Native("D:\\u\\locked").c_str(), other, other), 0);
    // 0700 and owned by the other user: the run user can neither list nor enter it, so inside.txt
    // is never seen.
    ASSERT_EQ(::chmod(Native("D:\\u\\locked").c_str(), 0700), 0);

    // setpriv sets the real and effective ids to the throw-away user and clears the supplementary
    // groups, so the program keeps none of root's rights. The folder is passed in drive form.
    auto run = TestSupport::RunProgram(
        "/usr/bin/setpriv", {"--reuid=" + std::to_string(user), "--regid=" + std::to_string(user), "--clear-groups",
                             "--", TestSupport::BuiltProgram("lintwell-cli"), "find", "D:\\u", "--json", "--all"});
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    TJson doc = TJsonReader(run.Out).Read();
    EXPECT_EQ(GroupsOf(doc, DriveRoot('D') + "/u"), (TGroups{{"a.txt", "b.txt", "shared.txt"}}));
    // Three readable twins of "twin" (4 bytes): 3 scanned, 3 × 4 = 12 bytes in all.
    EXPECT_EQ(doc["scanned"].Number(), 3);
    EXPECT_EQ(doc["totalSize"].Number(), 12);
    EXPECT_EQ(doc["skipped"]["unreadableFiles"].Number(), 1);
    EXPECT_EQ(doc["skipped"]["unlistableFolders"].Number(), 1);
    // No name in this tree holds a backslash, so that counter must stay 0.
    EXPECT_EQ(doc["skipped"]["backslashNames"].Number(), 0);
}

TEST_F(CliFindTest, NamesNoSystemPathCanHoldAreSkippedAndCounted)
{
    Write("D:\\s\\a.txt", "twin");
    Write("D:\\s\\b.txt", "twin");
    // Legal names here, but a backslash is the delimiter of system paths:
    // the file and the folder (with what it holds) are left out.
    TestSupport::WriteNative(DriveRoot('D') + "/s/back\\slash.txt", "twin");
    // The folder name holds a backslash too. Its file c.txt is never reached, so the Skipped line
    // counts two names (the file and the folder), not three.
    fs::create_directories(DriveRoot('D') + "/s/dir\\name");
    TestSupport::WriteNative(DriveRoot('D') + "/s/dir\\name/c.txt", "twin");
    // Text output, no --json: the exact lines below are the expected format.
    auto run = Find({"D:\\s", "--all"});
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    // "twin" is 4 bytes, so two files make 8 bytes in total, and both are counted as replaceable.
    EXPECT_EQ(run.Out, "2 files of 4 bytes:\n"
                       "  D:\\s\\a.txt\n"
                       "  D:\\s\\b.txt\n"
                       "Groups: 1\n"
                       "Files scanned: 2\n"
                       "Already linked: 0\n"
                       "Total size: 8\n"
                       "Replaceable: 2\n"
                       "Skipped: 2 (2 names holding a backslash; each is named in the error log)\n");
}

// The drive's top level is read when the drive is opened, before the
// search proper: what is skipped there is counted with the rest.
TEST_F(CliFindTest, NamesSkippedAtTheDrivesTopLevelAreCounted)
{
    Write("D:\\s\\a.txt", "twin");
    Write("D:\\s\\b.txt", "twin");
    // Written by its native path, so the backslash is an ordinary name character on Linux.
    TestSupport::WriteNative(DriveRoot('D') + "/top\\name.txt", "twin");
    auto run = Find({"D:\\", "--json", "--all"});
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    TJson doc = TJsonReader(run.Out).Read();
    // Only a.txt and b.txt are scanned. The top-level name is counted under backslashNames
    // instead.
    EXPECT_EQ(doc["scanned"].Number(), 2);
    EXPECT_EQ(doc["skipped"]["backslashNames"].Number(), 1);
}

TEST_F(CliFindTest, TreesDeeperThanThePathLimitAreSearched)
{
    // Forty folders of 200 characters: about 8,000 characters of path, twice
    // what a single system call accepts.
    std::string top = DriveRoot('D') + "/deep";
    // 40 levels of 200 'd' characters each. Made() is checked before anything is written into the
    // chain.
    TestSupport::TDeepFolder deep(top, 40, std::string(200, 'd'));
    ASSERT_TRUE(deep.Made());
    Write("D:\\deep\\top.txt", "deep twin");
    deep.Write("x.txt", "deep twin");
    deep.Write("y.txt", "deep twin");
    auto run = Find({"D:\\deep", "--json", "--all"});
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    TJson doc = TJsonReader(run.Out).Read();
    // Below('/') is used here as the relative path from top to the deepest folder, matching how
    // GroupsOf relativises.
    std::string below = deep.Below('/') + "/";
    EXPECT_EQ(GroupsOf(doc, top), (TGroups{{"top.txt", below + "x.txt", below + "y.txt"}}));
    // No folder was counted as unlistable, so the long path was walked rather than given up on.
    EXPECT_EQ(doc["skipped"]["unlistableFolders"].Number(), 0);
}

TEST_F(CliFindTest, TextOutputMarksLinksAndPrintsCounters)
{
    Write("D:\\data\\a.txt", "twin content");
    Write("D:\\data\\sub\\b.txt", "twin content");
    Write("D:\\data\\solo.txt", "nothing like it");
    // a.txt and sub/a-link.txt become one file before the search runs.
    HardLink("D:\\data\\a.txt", "D:\\data\\sub\\a-link.txt");
    auto run = Find({"D:\\data"});
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    // "twin content" is 12 bytes. Scanned is 4: three twins plus solo.txt. Total size is 3 × 12 +
    // 15 ("nothing like it") = 51. Replaceable is 1: the two linked names are already one file,
    // leaving b.txt.
    EXPECT_EQ(run.Out, "3 files of 12 bytes:\n"
                       "  [linked] D:\\data\\a.txt\n"
                       "  [linked] D:\\data\\sub\\a-link.txt\n"
                       "  D:\\data\\sub\\b.txt\n"
                       "Groups: 1\n"
                       "Files scanned: 4\n"
                       "Already linked: 2\n"
                       "Total size: 51\n"
                       "Replaceable: 1\n");

    // Native paths work as well, and JSON names both forms.
    auto json = Find({DriveRoot('D') + "/data", "--json"});
    ASSERT_EQ(json.ExitCode, 0) << json.Err;
    TJson doc = TJsonReader(json.Out).Read();
    ASSERT_EQ(doc["groups"].Array().size(), 1u);
    const TJson& first = doc["groups"].Array()[0]["files"].Array()[0];
    EXPECT_EQ(first["path"].Text(), "D:\\data\\a.txt");
    // The same file in native form, under the drive's root folder.
    EXPECT_EQ(first["native"].Text(), DriveRoot('D') + "/data/a.txt");
    EXPECT_TRUE(first["linked"].Bool());
    EXPECT_EQ(doc["replaceable"].Number(), 1);
}

TEST_F(CliFindTest, DriveMasksApplyUnlessAll)
{
    // The first-run settings give the drive the default exclude masks.
    Write("D:\\m\\x.tmp", "temporary twin");
    Write("D:\\m\\y.tmp", "temporary twin");
    Write("D:\\m\\p.dat", "kept twin");
    Write("D:\\m\\q.dat", "kept twin");
    // Without --all the default masks leave out the .tmp pair here, and only the .dat pair is
    // reported.
    auto masked = Find({"D:\\m", "--json"});
    ASSERT_EQ(masked.ExitCode, 0) << masked.Err;
    EXPECT_EQ(GroupsOf(TJsonReader(masked.Out).Read(), DriveRoot('D') + "/m"), (TGroups{{"p.dat", "q.dat"}}));
    auto all = Find({"D:\\m", "--json", "--all"});
    ASSERT_EQ(all.ExitCode, 0) << all.Err;
    EXPECT_EQ(GroupsOf(TJsonReader(all.Out).Read(), DriveRoot('D') + "/m"),
              (TGroups{{"p.dat", "q.dat"}, {"x.tmp", "y.tmp"}}));
}

TEST_F(CliFindTest, NamesThatAreNotUtf8OrHoldANewlineSurviveBothOutputs)
{
    const std::string base = DriveRoot('D') + "/n";
    // Four awkward names for one content. The first holds bytes that are not valid UTF-8, the
    // second is valid UTF-8, the third holds a newline and the fourth starts with a double quote.
    const std::vector<std::string> names = {"bad\xff\xfename", "caf\xc3\xa9", "new\nline", "\"quoted"};
    for (const std::string& name : names) TestSupport::WriteNative(base + "/" + name, "same bytes");
    auto json = Find({base, "--json"});
    ASSERT_EQ(json.ExitCode, 0) << json.Err;
    // Well-formed UTF-8 is kept; other bytes become \udcXX.
    EXPECT_NE(json.Out.find("bad\\udcff\\udcfename"), std::string::npos) << json.Out;
    EXPECT_NE(json.Out.find("caf\xc3\xa9"), std::string::npos) << json.Out;
    TJson doc = TJsonReader(json.Out).Read();
    // After the reader parses the escapes, the group must yield exactly the bytes written, so
    // every name round-trips.
    EXPECT_EQ(GroupsOf(doc, base), (TGroups{{names.begin(), names.end()}}));

    auto text = Find({base});
    ASSERT_EQ(text.ExitCode, 0) << text.Err;
    // A name with a newline is printed as a quoted string. Its backslashes are doubled and the
    // newline is written as \n.
    EXPECT_NE(text.Out.find("  \"D:\\\\n\\\\new\\nline\"\n"), std::string::npos) << text.Out;
    // A leading double quote alone does not cause quoting.
    EXPECT_NE(text.Out.find("  D:\\n\\\"quoted\n"), std::string::npos) << text.Out;
    EXPECT_NE(text.Out.find("  D:\\n\\caf\xc3\xa9\n"), std::string::npos) << text.Out;
}

TEST_F(CliFindTest, DoubleDashEndsTheOptions)
{
    Write("D:\\--all\\a", "twin");
    Write("D:\\--all\\b", "twin");
    // Saves the working directory so it can be restored after the relative run.
    char previous[4096];
    ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(::chdir(DriveRoot('D').c_str()), 0);
    // "--" ends option parsing, so "--all" is read as the folder of that name, relative to the
    // working directory.
    auto run = Find({"--json", "--", "--all"});   // the folder "--all", relative
    // Restored before any ASSERT, so a failing check cannot return early and leave the test
    // process in the drive folder.
    ASSERT_EQ(::chdir(previous), 0);
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    EXPECT_EQ(GroupsOf(TJsonReader(run.Out).Read(), DriveRoot('D') + "/--all"), (TGroups{{"a", "b"}}));
}

TEST_F(CliFindTest, AFolderOfAnotherFileSystemIsNamedAsSuch)
{
    std::string mountPoint = DriveRoot('D') + "/mnt";
    fs::create_directories(mountPoint);
    // Mounts a 1 MiB tmpfs over a folder inside drive D. This needs the rights to mount, so the
    // test is skipped when mounting fails.
    auto mounted = TestSupport::RunProgram("/bin/mount", {"-t", "tmpfs", "-o", "size=1m", "lintwell-test", mountPoint});
    if (mounted.ExitCode != 0) GTEST_SKIP() << "cannot mount a file system here: " << mounted.Err;
    auto run = Find({"D:\\mnt"});
    // Unmounted before the results are checked, so a failed expectation still leaves no mount
    // behind.
    auto unmounted = TestSupport::RunProgram("/bin/umount", {mountPoint});
    EXPECT_EQ(unmounted.ExitCode, 0) << unmounted.Err;
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_NE(run.Err.find("Folder \"D:\\mnt\" is on another file system than drive D:"), std::string::npos) << run.Err;
}

TEST_F(CliFindTest, AnUnusableDriveListIsExplained)
{
    // Keeps the fixture's drive list so it can be put back after the one run.
    std::string previous = std::getenv("LINTWELL_DRIVES");
    ::setenv("LINTWELL_DRIVES", ("junk,Q=,1=/x,E=" + Root + "/nowhere").c_str(), 1);
    auto run = TestSupport::RunProgram(TestSupport::BuiltProgram("lintwell-cli"), {"drives"});
    ::setenv("LINTWELL_DRIVES", previous.c_str(), 1);
    // Each bad entry gives its own line, prefixed with the variable name. Three are malformed; the
    // E: entry is well formed but names a folder that does not exist.
    for (const std::string& line : std::vector<std::string>{
             "\"junk\" is left out: no \"=\" between drive letter and folder",
             "\"Q=\" is left out: no folder after \"=\"", "\"1=/x\" is left out: the drive must be one letter A to Z",
             "drive E: folder \"" + Root + "/nowhere\" does not exist"})
        EXPECT_NE(run.Err.find("LINTWELL_DRIVES: " + line), std::string::npos) << line << "\n" << run.Err;
}

TEST_F(CliFindTest, BadFoldersAreRefused)
{
    auto missing = Find({"D:\\nowhere"});
    // A missing folder is a runtime error (exit 1).
    EXPECT_EQ(missing.ExitCode, 1);
    EXPECT_NE(missing.Err.find("Folder \"D:\\nowhere\" is not found"), std::string::npos) << missing.Err;
    auto outside = Find({"/"});
    // A path on no drive, like a missing folder argument, is a usage error (exit 2).
    EXPECT_EQ(outside.ExitCode, 2);
    auto none = Find({});
    EXPECT_EQ(none.ExitCode, 2);
}
