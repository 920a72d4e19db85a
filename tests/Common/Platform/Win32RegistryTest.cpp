// The Windows backend's registry: string values written, read, listed and
// deleted under a key of the test's own below the local machine hive,
// removed again afterwards.
#include "Common/Platform/Platform.h"
#include "Common/Platform/Registry.h"

#include <gtest/gtest.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

// Parent of every test key. Each test works in a random child key, so concurrent runs do not share
// values.
const std::string TestParent = "Software\\Corvatek\\LintwellTest";

class TWin32RegistryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Eight random bytes become 16 hex digits plus the NUL that snprintf writes, hence
        // hex[17]. Each call writes two digits and a NUL, which the next call overwrites.
        unsigned char bytes[8];
        Platform::RandomBytes(bytes, sizeof bytes);
        char hex[17];
        for (int i = 0; i < 8; ++i) std::snprintf(hex + 2 * i, 3, "%02X", bytes[i]);
        Key = TestParent + "\\" + hex;
    }
    // Values are deleted first, then the key, then the parent. The final read of the default value
    // must fail, showing that the key is gone.
    void TearDown() override
    {
        std::vector<std::string> names;
        if (Platform::RegistryListValues(Key, names))
            for (const auto& name : names) Platform::RegistryDeleteValue(Key, name);
        Platform::RegistryDeleteKey(Key);
        // Another run's key may still be there: then the parent stays.
        Platform::RegistryDeleteKey(TestParent);
        std::string value;
        EXPECT_FALSE(Platform::RegistryReadString(Key, "", value)) << "test key left behind";
    }
    // Sorted so the checks do not depend on the order the registry lists values in. The default
    // value appears as the empty name and sorts first.
    std::vector<std::string> Names()
    {
        std::vector<std::string> names;
        EXPECT_TRUE(Platform::RegistryListValues(Key, names)) << Platform::GetLastError();
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string Key;
};

TEST_F(TWin32RegistryTest, WriteReadListAndDeleteValues)
{
    ASSERT_TRUE(Platform::SystemRegistryAvailable());
    EXPECT_EQ(Platform::SystemRegistryName(), "HKEY_LOCAL_MACHINE");
    // The default value, a named one, text beyond the first buffer and
    // beyond ASCII; a second write replaces the first.
    const std::string longText(1000, 'x');
    struct TCase {
        std::string Name, Value;
    } cases[] = {
        {"", "C:\\Program Files\\Lintwell\\Lintwell.exe"},
        {"Second", "D:\\Fotos\\Grüße €.exe"},
        {"Long", longText},
        {"Empty", ""},
    };
    for (const auto& c : cases) ASSERT_TRUE(Platform::RegistryWriteString(Key, c.Name, c.Value)) << c.Name;
    ASSERT_TRUE(Platform::RegistryWriteString(Key, "Second", "D:\\Fotos\\Grüße €.exe"));
    for (const auto& c : cases) {
        // Seeded so that an empty expected value proves the read actually wrote it.
        std::string value = "stale";
        ASSERT_TRUE(Platform::RegistryReadString(Key, c.Name, value)) << c.Name;
        EXPECT_EQ(value, c.Value) << c.Name;
    }
    EXPECT_EQ(Names(), (std::vector<std::string>{"", "Empty", "Long", "Second"}));
    // Written where the design's 32-bit programs look, seen by the
    // system's own calls in that view only.
    std::wstring wideKey(Key.begin(), Key.end());
    // wideKey widens each char on its own, which suits this key because it holds only ASCII. The
    // key must open in the 32-bit view and fail to open in the 64-bit view.
    for (REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY}) {
        HKEY key = nullptr;
        LSTATUS status = ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, wideKey.c_str(), 0, KEY_QUERY_VALUE | view, &key);
        EXPECT_EQ(status == ERROR_SUCCESS, view == KEY_WOW64_32KEY) << status;
        if (status == ERROR_SUCCESS) ::RegCloseKey(key);
    }
    // Another party's value with a null character inside and none at the
    // end reads up to the first one.
    HKEY raw = nullptr;
    ASSERT_EQ(::RegOpenKeyExW(HKEY_LOCAL_MACHINE, wideKey.c_str(), 0, KEY_SET_VALUE | KEY_WOW64_32KEY, &raw),
              ERROR_SUCCESS);
    // Four two-byte characters with no terminator. sizeof data passes all eight bytes, so the
    // stored value keeps the inner NUL and lacks an ending one.
    const wchar_t data[] = {L'a', L'b', L'\0', L'c'};
    EXPECT_EQ(::RegSetValueExW(raw, L"Raw", 0, REG_SZ, reinterpret_cast<const BYTE*>(data), sizeof data),
              ERROR_SUCCESS);
    ::RegCloseKey(raw);
    std::string rawValue;
    EXPECT_TRUE(Platform::RegistryReadString(Key, "Raw", rawValue));
    EXPECT_EQ(rawValue, "ab");
    ASSERT_TRUE(Platform::RegistryDeleteValue(Key, "Raw"));

    ASSERT_TRUE(Platform::RegistryDeleteValue(Key, "Long"));
    ASSERT_TRUE(Platform::RegistryDeleteValue(Key, ""));
    std::string value;
    EXPECT_FALSE(Platform::RegistryReadString(Key, "Long", value));
    // A missing value is reported as ENOENT.
    EXPECT_EQ(Platform::GetLastError(), ENOENT);
    EXPECT_EQ(Names(), (std::vector<std::string>{"Empty", "Second"}));
}

TEST_F(TWin32RegistryTest, MissingKeysValuesAndBadNamesFail)
{
    std::string value;
    std::vector<std::string> names;
    // Length 3 keeps the NUL inside the string.
    const std::string nul("a\0b", 3);
    ASSERT_TRUE(Platform::RegistryWriteString(Key, "Present", "1"));
    struct TCase {
        const char* What;
        std::function<bool()> Call;
        int Error;
    } cases[] = {
        {"read from a missing key", [&] { return Platform::RegistryReadString(Key + "\\Missing", "", value); }, ENOENT},
        {"read a missing value", [&] { return Platform::RegistryReadString(Key, "Absent", value); }, ENOENT},
        {"delete a missing value", [&] { return Platform::RegistryDeleteValue(Key, "Absent"); }, ENOENT},
        {"list a missing key", [&] { return Platform::RegistryListValues(Key + "\\Missing", names); }, ENOENT},
        {"write to the hive itself", [&] { return Platform::RegistryWriteString("", "Name", "1"); }, EINVAL},
        {"write a null character", [&] { return Platform::RegistryWriteString(Key, "Name", nul); }, EINVAL},
        {"delete the hive itself", [&] { return Platform::RegistryDeleteKey(""); }, EINVAL},
    };
    for (const auto& c : cases) {
        // Cleared first, so each case's error code comes from its own call and not from the one
        // before.
        Platform::SetLastError(0);
        EXPECT_FALSE(c.Call()) << c.What;
        EXPECT_EQ(Platform::GetLastError(), c.Error) << c.What;
    }
    // No failing call changed the key: only Present remains.
    EXPECT_EQ(Names(), (std::vector<std::string>{"Present"}));
}

}   // namespace
