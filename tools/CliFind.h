// Output of the same-file search for the command line: every same-content
// group (paths, size, which members are already hard links) and the four
// counters, as text or as one JSON document. Shared by every command that
// reports a search.
#pragma once

#include "VXCommon/VXFileTree.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace Cli {

struct TFindCounters {
    int64_t TotalSize = 0;
    int Replaceable = 0;
    int AlreadyLinked = 0;
    int Scanned = 0;
    TVXSkipCounts Skipped;   // what the search's walk left out
};

// Prints the same-content groups that the given file items belong to
// (groups of fewer than two files are left out), members and groups sorted
// by path, then the counters and what the walk skipped (Skipped; in
// text only when anything was). JSON form:
// {"groups":[{"size":N,"files":[{"path":"D:\\a","native":"/x/a","linked":false},...]},...],
//  "scanned":N,"alreadyLinked":N,"totalSize":N,"replaceable":N,
//  "skipped":{"backslashNames":N,"unlistableFolders":N,"unreadableFiles":N}}
void PrintSameFileGroups(std::ostream& out, const std::vector<TVXCustomFileItem*>& items, const TFindCounters& counters,
                         bool json);

}   // namespace Cli
