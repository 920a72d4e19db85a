// Scenario tests of the plan commands: link --json, export, import with
// its dry run, and an import whose file changed since the export.
#include "Common/LiteTools.h"
#include "tests/VXCommon/KernelTestSupport.h"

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
    EXPECT_NE(r.Out.find("\"dryRun\":true"), std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find("\"linked\":3,\"groups\":2"), std::string::npos) << r.Out;

    std::string plan = Root + "/plan.xml";
    r = Cli({"export", DriveRoot('C') + "/t", plan});
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_NE(ReadNative(plan).find("<MyComputer fileCount=\"5\">"), std::string::npos);

    // y changes (same size) after the export: its pair is refused.
    Write("C:\\t\\y", "SECOND!");
    auto dry = Cli({"import", plan, "--dry-run", "--json"});
    auto real = Cli({"import", plan, "--json"});
    EXPECT_EQ(real.ExitCode, 1);
    auto actions = [](const std::string& out) { return out.substr(0, out.find("\"refused\"")); };
    EXPECT_EQ(actions(dry.Out).substr(dry.Out.find("\"actions\"")), actions(real.Out).substr(real.Out.find("\"actions\"")));
    EXPECT_NE(real.Out.find("\"linked\":2,\"groups\":1"), std::string::npos) << real.Out;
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

} // namespace
