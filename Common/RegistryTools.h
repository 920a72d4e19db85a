// The machine-wide registry of the two programs: registry.ini in the
// settings folder, one section per key path, a key's default value under
// the name "@". Read and written under one named mutex so that a writer
// never loses another's entry.
#pragma once

#include <string>

// The native path of registry.ini.
std::string RegistryFileName();
// The default value of a key; "" when the key or the file is missing.
std::string ReadRegistryDefault(const std::string& keyPath);
// Creates the key when missing and stores the value durably. Raises
// EFCreateError when the file cannot be written.
void WriteRegistryDefault(const std::string& keyPath, const std::string& value);
