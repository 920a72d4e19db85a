// The keys the programs read and write: in the system registry where there
// is one, else in registry.ini, kept in the ini format of the program's own
// store.
#include "Common/RegistryTools.h"

#include "Common/INITools.h"
#include "Common/Platform/Platform.h"
#include "Common/Platform/Process.h"
#include "Common/Platform/Registry.h"
#include "Common/SysUtils.h"

namespace {

constexpr const char* RegistryMutexName = "LintwellRegistry0B9E2F6C1D7A4E5B8C3F9A2D6E1B7C40";

std::string ValuePath(const std::string& keyPath)
{
    return keyPath + "/@";
}

}   // namespace

std::string RegistryFileName()
{
    return Platform::MachineSettingsDirNative() + "/Corvatek/Lintwell/registry.ini";
}

std::string RegistryLocation()
{
    if (Platform::SystemRegistryAvailable()) return Platform::SystemRegistryName();
    return RegistryFileName();
}

bool RegistryOnlyOwnerMayWrite()
{
    // The system's hive takes an administrator to write.
    if (Platform::SystemRegistryAvailable()) return true;
    return Platform::OnlyOwnerMayWrite(RegistryFileName());
}

std::string ReadRegistryDefault(const std::string& keyPath)
{
    if (Platform::SystemRegistryAvailable()) {
        std::string value;
        // A missing key or value, or one that is no string, reads as empty.
        if (!Platform::RegistryReadString(keyPath, "", value)) return "";
        return value;
    }
    Platform::TNamedMutex mutex(RegistryMutexName);
    mutex.Acquire();
    try {
        TINIOptions ini;
        ini.SetFileName(RegistryFileName());
        ini.Load();
        std::string value = ini.ReadStringDef(ValuePath(keyPath), "");
        mutex.Release();
        return value;
    } catch (...) {
        mutex.Release();
        throw;
    }
}

void WriteRegistryDefault(const std::string& keyPath, const std::string& value)
{
    if (Platform::SystemRegistryAvailable()) {
        if (!Platform::RegistryWriteString(keyPath, "", value)) {
            int code = Platform::GetLastError();
            throw EFCreateError(Format("Cannot write registry key \"%s\". %s",
                                       Platform::SystemRegistryName() + "\\" + keyPath,
                                       Platform::SystemErrorText(code)));
        }
        return;
    }
    Platform::TNamedMutex mutex(RegistryMutexName);
    mutex.Acquire();
    try {
        Platform::ForceDirectoriesNative(Platform::MachineSettingsDirNative() + "/Corvatek/Lintwell");
        TINIOptions ini;
        ini.SetFileName(RegistryFileName());
        ini.Load();
        ini.WriteValue(ValuePath(keyPath), value);
        ini.Save();
        mutex.Release();
    } catch (...) {
        mutex.Release();
        throw;
    }
}
