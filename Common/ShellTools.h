// Special folders (the shell folder identifiers in use: 35 for the
// machine-wide application data, 26 for the user's).
#pragma once

#include <string>

constexpr int CSIDL_APPDATA = 26;
constexpr int CSIDL_COMMON_APPDATA = 35;

// The folder as a system path when it lies on a drive, else as a native
// path; CheckMsg "Failed to find folder path" for an unknown identifier.
std::string GetShellFolderPath(int identifier);
