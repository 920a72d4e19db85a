// What the file tree's own sources share and nobody else uses: the path
// helpers of the walks and of the read-ahead.
#pragma once

#include "Common/ListTools.h"

#include <string>

namespace VXTreeInternal {

// Whether a folder is one of the excluded ones (entries with or without a
// trailing delimiter, compared as the system compares paths).
bool IsExcludedDir(const TStringList* excludedDirs, const std::string& folderPath);
// The path of a folder's child.
std::string ChildPath(const std::string& folderPath, const std::string& name);

}   // namespace VXTreeInternal
