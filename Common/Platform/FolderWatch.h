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

// How a watch follows its folders: a watch per folder (open to every user,
// bounded by the system's per-user limit of watches), or one mark on the
// whole volume with the changes outside the folder filtered out (no limit
// on folders; needs administrator rights and a volume that identifies its
// folders by handle).
enum class TWatchMethod { Auto, PerFolder, WholeVolume };
// The method of watches made from now on. Auto (the default) takes the
// whole-volume mark where the process may place it and falls back to a
// watch per folder; the others insist (a watch that cannot use its method
// raises EOSError). Meant for tests and measurements.
void SetFolderWatchMethod(TWatchMethod method);
TWatchMethod FolderWatchMethod();
// How often folders that found no watch at the system's limit are tried
// again (30 seconds unless changed; for tests).
void SetFolderWatchRetryInterval(int milliseconds);
// Whether a whole-volume mark can watch `systemDir`; `why` says why not.
bool WholeVolumeWatchAvailable(const std::string& systemDir, std::string& why);

class TDirectoryWatch {
public:
    enum TWaitResult { wrTimeout, wrChanges, wrCancelled, wrFailed };

    // Watches `systemDir` (its path is kept as given, with a trailing
    // delimiter added). With subtree, every folder below is watched too,
    // folders that appear later included; mount points of other volumes
    // are left out. Raises EOSError when the folder cannot be watched (or
    // not by the method asked for).
    TDirectoryWatch(const std::string& systemDir, uint32_t filter, bool subtree,
                    TWatchMethod method = FolderWatchMethod());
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
    // Folders watched now (a whole-volume watch counts as one).
    int WatchedFolderCount() const;
    // PerFolder or WholeVolume: what this watch uses.
    TWatchMethod Method() const;

private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
};

}   // namespace Platform
