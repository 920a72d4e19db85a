// Win32 backend: string values under HKEY_LOCAL_MACHINE, where the programs
// record which programs to start (writing there takes an administrator,
// so only one may choose what the programs start).
#include "Common/Platform/win32/Win32Internal.h"

#include "Common/Platform/Registry.h"

namespace Platform {

using namespace Win32;

namespace {

const HKEY Hive = HKEY_LOCAL_MACHINE;
// The 32-bit programs of the design, and the installer that records the
// command executor, see the hive's 32-bit view on 64-bit Windows; a 64-bit
// build shares their keys by using that view too (ignored on 32-bit).
const REGSAM View = KEY_WOW64_32KEY;

// A key closed on destruction.
class TKey {
public:
    TKey() = default;
    ~TKey()
    {
        if (FKey) ::RegCloseKey(FKey);
    }
    TKey(const TKey&) = delete;
    TKey& operator=(const TKey&) = delete;
    HKEY* Out() { return &FKey; }
    HKEY Get() const { return FKey; }

private:
    HKEY FKey = nullptr;
};

bool Result(LSTATUS status)
{
    if (status == ERROR_SUCCESS) return true;
    return FailWin32(static_cast<DWORD>(status));
}

// A key below the hive must be named; "" would be the hive itself.
bool ValidKeyPath(const std::string& keyPath)
{
    return !keyPath.empty() && keyPath.find('\0') == std::string::npos;
}

bool OpenKey(const std::string& keyPath, REGSAM access, TKey& key)
{
    if (!ValidKeyPath(keyPath)) return Fail(EINVAL);
    return Result(::RegOpenKeyExW(Hive, Wide(keyPath).c_str(), 0, access | View, key.Out()));
}

}   // namespace

bool SystemRegistryAvailable()
{
    return true;
}

std::string SystemRegistryName()
{
    return "HKEY_LOCAL_MACHINE";
}

bool RegistryReadString(const std::string& keyPath, const std::string& valueName, std::string& value)
{
    TKey key;
    if (!OpenKey(keyPath, KEY_QUERY_VALUE, key)) return false;
    std::wstring name = Wide(valueName);
    // The value may grow between the size query and the read: ask again.
    std::vector<wchar_t> buffer(MAX_PATH + 1);
    for (int attempt = 0; attempt < 8; ++attempt) {
        DWORD type = 0;
        DWORD bytes = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
        LSTATUS status =
            ::RegQueryValueExW(key.Get(), name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &bytes);
        if (status == ERROR_MORE_DATA) {
            buffer.resize(bytes / sizeof(wchar_t) + 2);
            continue;
        }
        if (status != ERROR_SUCCESS) return Result(status);
        if (type != REG_SZ && type != REG_EXPAND_SZ) return Fail(EINVAL);
        // The stored data need not end with a null character, and what
        // another party stored may hold one inside: the text ends there,
        // as every reader of a C string sees it.
        size_t length = bytes / sizeof(wchar_t);
        for (size_t i = 0; i < length; ++i)
            if (buffer[i] == L'\0') length = i;
        value = Narrow(buffer.data(), length);
        return true;
    }
    return Fail(EBUSY);
}

bool RegistryWriteString(const std::string& keyPath, const std::string& valueName, const std::string& value)
{
    if (!ValidKeyPath(keyPath) || value.find('\0') != std::string::npos) return Fail(EINVAL);
    TKey key;
    if (!Result(::RegCreateKeyExW(Hive, Wide(keyPath).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                  KEY_SET_VALUE | View, nullptr, key.Out(), nullptr)))
        return false;
    std::wstring data = Wide(value);
    DWORD bytes = static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t));
    if (!Result(::RegSetValueExW(key.Get(), Wide(valueName).c_str(), 0, REG_SZ,
                                 reinterpret_cast<const BYTE*>(data.c_str()), bytes)))
        return false;
    // Durable before the caller goes on, as registry.ini is.
    return Result(::RegFlushKey(key.Get()));
}

bool RegistryDeleteValue(const std::string& keyPath, const std::string& valueName)
{
    TKey key;
    if (!OpenKey(keyPath, KEY_SET_VALUE, key)) return false;
    return Result(::RegDeleteValueW(key.Get(), Wide(valueName).c_str()));
}

bool RegistryListValues(const std::string& keyPath, std::vector<std::string>& names)
{
    names.clear();
    TKey key;
    if (!OpenKey(keyPath, KEY_QUERY_VALUE, key)) return false;
    DWORD longest = 0;
    if (!Result(::RegQueryInfoKeyW(key.Get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &longest,
                                   nullptr, nullptr, nullptr)))
        return false;
    std::vector<wchar_t> name(longest + 1);
    for (DWORD index = 0;;) {
        DWORD length = static_cast<DWORD>(name.size());
        LSTATUS status = ::RegEnumValueW(key.Get(), index, name.data(), &length, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS) return true;
        if (status == ERROR_MORE_DATA) {
            // A longer name was added meanwhile.
            name.resize(name.size() * 2 + 64);
            if (name.size() > 65536) return Fail(ENAMETOOLONG);
            continue;
        }
        if (status != ERROR_SUCCESS) return Result(status);
        names.push_back(Narrow(name.data(), length));
        ++index;
    }
}

bool RegistryDeleteKey(const std::string& keyPath)
{
    if (!ValidKeyPath(keyPath)) return Fail(EINVAL);
    return Result(::RegDeleteKeyExW(Hive, Wide(keyPath).c_str(), View, 0));
}

}   // namespace Platform
