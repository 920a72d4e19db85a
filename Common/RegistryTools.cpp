// registry.ini: the keys the programs read and write, kept in the ini
// format of the program's own store.
#include "Common/RegistryTools.h"

#include "Common/INITools.h"
#include "Common/Platform/Platform.h"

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

std::string ReadRegistryDefault(const std::string& keyPath)
{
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
