// registry.ini: a key's default value is written where both programs find
// it, other keys survive a write, and a missing file reads as empty.
#include "Common/InteropTools.h"
#include "Common/RegistryTools.h"
#include "tests/support/TestSupport.h"

using namespace TestSupport;

class TRegistryTest : public TTempDrivesTest {};

TEST_F(TRegistryTest, DefaultValuesOfKeys)
{
    EXPECT_EQ(ReadRegistryDefault(ExecPathKey), "");
    WriteRegistryDefault(ExecPathAutoKey, "/opt/lintwell/bin/lintwell-cli executor");
    WriteRegistryDefault(ExecPathKey, "/opt/lintwell/bin/Lintwell");
    EXPECT_EQ(RegistryFileName(), Root + "/config/Corvatek/Lintwell/registry.ini");
    EXPECT_EQ(ReadRegistryDefault(ExecPathKey), "/opt/lintwell/bin/Lintwell");
    EXPECT_EQ(ReadRegistryDefault(ExecPathAutoKey), "/opt/lintwell/bin/lintwell-cli executor");
    std::string text = ReadNative(RegistryFileName());
    EXPECT_NE(text.find("[Software\\Corvatek\\Lintwell\\ExecPath]"), std::string::npos) << text;
    EXPECT_NE(text.find("@=/opt/lintwell/bin/Lintwell"), std::string::npos) << text;
}
