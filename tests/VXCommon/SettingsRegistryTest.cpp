// The programs' registry: a key's default value is written where both
// programs find it (registry.ini, or the system's hive on Windows), other
// keys survive a write, and a missing file or key reads as empty.
#include "Common/InteropTools.h"
#include "Common/Platform/Process.h"
#include "Common/Platform/Registry.h"
#include "Common/RegistryTools.h"
#include "tests/support/TestSupport.h"

using namespace TestSupport;

class TRegistryTest : public TTempDrivesTest {};

TEST_F(TRegistryTest, DefaultValuesOfKeys)
{
    if (Platform::SystemRegistryAvailable()) GTEST_SKIP() << "the keys live in the system's hive here";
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

// Where the system has a registry the keys go there, never to a file.
TEST_F(TRegistryTest, SystemHiveHoldsTheKeys)
{
    if (!Platform::SystemRegistryAvailable()) {
        EXPECT_EQ(RegistryLocation(), RegistryFileName());
        GTEST_SKIP() << "no system registry here";
    }
    const std::string key = "Software\\Corvatek\\LintwellTest\\Settings" + std::to_string(Platform::CurrentProcessId());
    EXPECT_EQ(RegistryLocation(), "HKEY_LOCAL_MACHINE");
    EXPECT_TRUE(RegistryOnlyOwnerMayWrite());
    EXPECT_EQ(ReadRegistryDefault(key), "");
    WriteRegistryDefault(key, "C:\\Program Files\\Lintwell\\Lintwell.exe");
    EXPECT_EQ(ReadRegistryDefault(key), "C:\\Program Files\\Lintwell\\Lintwell.exe");
    std::string value;
    EXPECT_TRUE(Platform::RegistryReadString(key, "", value));
    EXPECT_EQ(value, "C:\\Program Files\\Lintwell\\Lintwell.exe");
    EXPECT_FALSE(NativeExists(RegistryFileName()));
    EXPECT_TRUE(Platform::RegistryDeleteValue(key, ""));
    EXPECT_TRUE(Platform::RegistryDeleteKey(key));
    Platform::RegistryDeleteKey("Software\\Corvatek\\LintwellTest");
}
