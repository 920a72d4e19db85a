// The machine-wide registry of the two programs: the system registry's
// local machine hive where there is one (Windows); else registry.ini in
// the settings folder, one section per key path, a key's default value
// under the name "@", read and written under one named mutex so that a
// writer never loses another's entry.
#pragma once

#include <string>

// The native path of registry.ini.
std::string RegistryFileName();
// Where the keys are, for messages: the hive's name or registry.ini's path.
std::string RegistryLocation();
// Whether a program named there may be started: only its owner (or, for
// the system's hive, an administrator) may change what it says. False +
// last error (EACCES) when others may.
bool RegistryOnlyOwnerMayWrite();
// The default value of a key; "" when the key or the file is missing.
std::string ReadRegistryDefault(const std::string& keyPath);
// Creates the key when missing and stores the value durably. Raises
// EFCreateError when the file or the key cannot be written.
void WriteRegistryDefault(const std::string& keyPath, const std::string& value);
