// Scenario tests of the plan commands: link --json, export, import with
// its dry run, and an import whose file changed since the export; the
// jobs of the command line each run for real and dry.
#include "Common/LiteTools.h"
#include "tests/support/KernelTestSupport.h"
#include "tests/support/JsonReader.h"

#include <filesystem>
#include <map>
#include <sys/stat.h>

using namespace KernelTest;
using namespace TestSupport;

namespace {

class TCliPlanTest : public TKernelTest {
protected:
    TProcessResult Cli(const std::vector<std::string>& args) { return RunProgram(BuiltProgram("lintwell-cli"), args); }
};

TEST_F(TCliPlanTest, ExportedPlansImportAndTheDryRunMatchesTheRealRun)
{
    Write("C:\\t\\a", "first");
    Write("C:\\t\\b", "first");
    Write("C:\\t\\c", "first");
    Write("C:\\t\\x", "second!");
    Write("C:\\t\\y", "second!");
    auto r = Cli({"link", "C:\\t", "--dry-run", "--json"});
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    TJson planned = ParseJson(r.Out);
    EXPECT_TRUE(planned["dryRun"].Bool()) << r.Out;
    EXPECT_EQ(planned["linked"].Number(), 3) << r.Out;
    EXPECT_EQ(planned["groups"].Number(), 2) << r.Out;

    std::string plan = Root + "/plan.xml";
    r = Cli({"export", DriveRoot('C') + "/t", plan});
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_NE(ReadNative(plan).find("<MyComputer fileCount=\"5\">"), std::string::npos);

    // y changes (same size) after the export: its pair is refused.
    Write("C:\\t\\y", "SECOND!");
    auto dry = Cli({"import", plan, "--dry-run", "--json"});
    auto real = Cli({"import", plan, "--json"});
    EXPECT_EQ(real.ExitCode, 1);
    TJson dryDoc = ParseJson(dry.Out), realDoc = ParseJson(real.Out);
    EXPECT_TRUE(dryDoc["actions"] == realDoc["actions"]) << dry.Out << "\n" << real.Out;
    EXPECT_EQ(realDoc["linked"].Number(), 2) << real.Out;
    EXPECT_EQ(realDoc["groups"].Number(), 1) << real.Out;
    EXPECT_NE(real.Err.find("not linked"), std::string::npos) << real.Err;
    EXPECT_NE(real.Err.find("the files differ in content"), std::string::npos) << real.Err;
    EXPECT_EQ(Read("C:\\t\\y"), "SECOND!");
    EXPECT_NE(Inode("C:\\t\\x"), Inode("C:\\t\\y"));
    EXPECT_EQ(Inode("C:\\t\\a"), Inode("C:\\t\\c"));

    WriteNative(plan, "<MyComputer fileCount=\"1\"><folder name=\"..\"/></MyComputer>");
    r = Cli({"import", plan});
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_NE(r.Err.find("The plan cannot be read"), std::string::npos) << r.Err;
}

// A same file of a plan whose folder is missing or is a link to another
// folder is left out, and the import says so and fails.
TEST_F(TCliPlanTest, AnImportTellsOfTheEntriesItLeavesOut)
{
    Write("C:\\s\\src", "source");
    MakeDir("C:\\elsewhere");
    std::filesystem::create_directory_symlink(DriveRoot('C') + "/elsewhere", DriveRoot('C') + "/s/lnk");
    std::string plan = Root + "/left-out.xml";
    WriteNative(plan, "<MyComputer fileCount=\"1\"><folder name=\"C:\"><folder name=\"s\">"
                      "<file name=\"src\" relationWithNone=\"NotLinkedFiles\">"
                      "<sameFile name=\"n\" fullPath=\"C:\\s\\missing\\n\" relation=\"CreateNewLink\"/>"
                      "<sameFile name=\"n\" fullPath=\"C:\\s\\lnk\\n\" relation=\"CreateNewLink\"/>"
                      "</file></folder></folder></MyComputer>");
    for (bool dryRun : {true, false}) {
        SCOPED_TRACE(dryRun ? "dry run" : "real");
        std::vector<std::string> args = {"import", plan};
        if (dryRun) args.push_back("--dry-run");
        auto r = Cli(args);
        EXPECT_EQ(r.ExitCode, 1) << r.Out << r.Err;
        EXPECT_NE(r.Err.find("C:\\s\\missing\\n"), std::string::npos) << r.Err;
        EXPECT_NE(r.Err.find("C:\\s\\lnk\\n"), std::string::npos) << r.Err;
        EXPECT_NE(r.Out.find("2 failed"), std::string::npos) << r.Out;
        EXPECT_FALSE(Exists("C:\\elsewhere\\n"));
    }
}

// Each command for real and as a dry run from the same start: the real run
// gives the expected disk and record, the dry run leaves every byte and
// time of the drive as it was, also on a drive without a record folder.
TEST_F(TCliPlanTest, EachCommandGivesOneResultAndItsDryRunWritesNothing)
{
    namespace fs = std::filesystem;
    auto state = [&] {
        std::map<std::string, std::string> out;
        for (auto& e : fs::recursive_directory_iterator(DriveRoot('C'))) {
            struct stat st {};
            ::lstat(e.path().c_str(), &st);
            out[e.path().string()] =
                Format("%s|%llu|%lld.%ld", e.is_regular_file() ? ReadNative(e.path().string()) : std::string("<dir>"),
                       static_cast<unsigned long long>(st.st_ino), static_cast<long long>(st.st_mtim.tv_sec),
                       st.st_mtim.tv_nsec);
        }
        return out;
    };
    std::string plan = Root + "/jobs.xml";
    struct {
        const char* Name;
        bool Linked;   // starts from a linked tree with a record
        std::vector<std::string> Args;
        std::set<std::string> Recorded;
        std::vector<std::pair<std::string, std::string>> OneFile, Apart;
    } cases[] = {
        {"link",
         false,
         {"link", "C:\\j"},
         {"C:\\j\\a", "C:\\j\\b", "C:\\j\\x", "C:\\j\\y"},
         {{"C:\\j\\a", "C:\\j\\b"}},
         {}},
        {"import",
         false,
         {"import", plan},
         {"C:\\j\\a", "C:\\j\\b", "C:\\j\\x", "C:\\j\\y"},
         {{"C:\\j\\x", "C:\\j\\y"}},
         {}},
        // The partner left alone leaves the record with the detached path.
        {"detach",
         true,
         {"detach", "C:\\j\\x"},
         {"C:\\j\\a", "C:\\j\\b"},
         {{"C:\\j\\a", "C:\\j\\b"}},
         {{"C:\\j\\x", "C:\\j\\y"}}},
    };
    for (auto& c : cases) {
        for (bool dryRun : {true, false}) {
            SCOPED_TRACE(std::string(c.Name) + (dryRun ? " --dry-run" : ""));
            fs::remove_all(DriveRoot('C'));
            Write("C:\\j\\a", "first");
            Write("C:\\j\\b", "first");
            Write("C:\\j\\x", "second");
            Write("C:\\j\\y", "second");
            if (!fs::exists(plan)) {
                ASSERT_EQ(Cli({"export", "C:\\j", plan}).ExitCode, 0);
            }
            fs::remove_all(DriveRoot('C') + "/Links");
            if (c.Linked) {
                ASSERT_EQ(Cli({"link", "C:\\j"}).ExitCode, 0);
            }
            auto before = state();
            std::vector<std::string> args = c.Args;
            if (dryRun) args.push_back("--dry-run");
            auto r = Cli(args);
            ASSERT_EQ(r.ExitCode, 0) << r.Err;
            if (dryRun) {
                EXPECT_EQ(state(), before);
                continue;
            }
            EXPECT_EQ(RecordPaths(MainFile()), c.Recorded);
            for (auto& [a, b] : c.OneFile) EXPECT_EQ(Inode(a), Inode(b)) << a << " " << b;
            for (auto& [a, b] : c.Apart) EXPECT_NE(Inode(a), Inode(b)) << a << " " << b;
        }
    }
}

}   // namespace
