// Watching a folder, and optionally everything below it, for changes of
// names and contents. The records carry the change's kind and its full
// system path; a lost batch (the system's queue overflowed) is reported as
// such. No system type appears here.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Platform {

// Filter flags, as the notify-filter of the design.
constexpr uint32_t fwFileName = 0x01;
constexpr uint32_t fwDirName = 0x02;
constexpr uint32_t fwAttributes = 0x04;
constexpr uint32_t fwSize = 0x08;
constexpr uint32_t fwLastWrite = 0x10;

// Actions of a change record.
constexpr int faAdded = 1;
constexpr int faRemoved = 2;
constexpr int faModified = 3;
constexpr int faRenamedOld = 4;
constexpr int faRenamedNew = 5;

struct TFolderChange {
    int Action = 0;
    std::string Path;   // the watched folder's path followed by the relative name
};

class TDirectoryWatch {
public:
    enum TWaitResult { wrTimeout, wrChanges, wrCancelled, wrFailed };

    // Watches `systemDir` (its path is kept as given, with a trailing
    // delimiter added). With subtree, every folder below is watched too,
    // folders that appear later included; mount points of other volumes
    // are left out. Raises EOSError when the folder cannot be watched.
    TDirectoryWatch(const std::string& systemDir, uint32_t filter, bool subtree);
    ~TDirectoryWatch();
    TDirectoryWatch(const TDirectoryWatch&) = delete;
    TDirectoryWatch& operator=(const TDirectoryWatch&) = delete;

    // Waits up to timeoutMs (-1 without limit) for changes and appends
    // their records in arrival order. wrChanges also when a batch was lost
    // (overflow set, possibly no records). wrFailed sets the last error.
    TWaitResult Wait(int timeoutMs, std::vector<TFolderChange>& changes, bool& overflow);
    // Ends a Wait under way and every later one (from any thread).
    void Cancel();
    // Texts worth one error-log line each (the system's watch limit was
    // reached, a name that cannot be a system path was skipped); each
    // kind of note is given once.
    std::vector<std::string> TakeNotes();
    // Folders watched now.
    int WatchedFolderCount() const;

private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
};

} // namespace Platform
