// The system registry under the local machine hive, where the two programs
// record which programs to start. Key paths are backslash-separated below
// the hive ("Software\Corvatek\Lintwell\ExecPath"); the value name ""
// is a key's default value. Values are strings.
//
// Windows has the registry itself. The POSIX build has none
// (SystemRegistryAvailable is false and every call fails with ENOSYS): there
// the programs keep the same keys in registry.ini through the program's own
// ini store, which lies above this layer (Common/RegistryTools).
#pragma once

#include <string>
#include <vector>

namespace Platform {

bool SystemRegistryAvailable();
// The hive in words, for messages ("HKEY_LOCAL_MACHINE").
std::string SystemRegistryName();
// A string value. False + last error: ENOENT when the key or the value is
// missing, EINVAL when the value is not a string.
bool RegistryReadString(const std::string& keyPath, const std::string& valueName, std::string& value);
// Creates the key (and the keys above it) when missing and stores the value.
bool RegistryWriteString(const std::string& keyPath, const std::string& valueName, const std::string& value);
// ENOENT when the key or the value is missing.
bool RegistryDeleteValue(const std::string& keyPath, const std::string& valueName);
// The names of the key's values ("" for the default value), in the
// system's order.
bool RegistryListValues(const std::string& keyPath, std::vector<std::string>& names);
// Removes a key that has no sub-keys, with its values.
bool RegistryDeleteKey(const std::string& keyPath);

}   // namespace Platform
