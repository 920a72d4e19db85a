// Folder watching for the scheduler: a manager of watches, each with its
// own wait thread that collects change records (action and full path) and
// sets the client's event once records were added. Window-free; the
// system's change reads are the platform layer's.
#pragma once

#include "Common/EventTools.h"
#include "Common/Platform/FolderWatch.h"
#include "Common/SysUtils.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

// One change record: 1 added, 2 removed, 3 modified, 4 old name of a
// rename, 5 new name; the full path is the watch's path followed by the
// name relative to it.
class TWEChangeItem : public TObject {
public:
    TWEChangeItem(int action, std::string fileName) : Action(action), FileName(std::move(fileName)) {}
    const char* ClassName() const override { return "TWEChangeItem"; }
    int Action;
    std::string FileName;
};

class TWatchElement;

// The wait thread of one watch.
class TFolderWatcherThread {
public:
    explicit TFolderWatcherThread(TWatchElement* watch);
    ~TFolderWatcherThread();   // stops and joins
    void Stop();
    bool Running() const { return FRunning; }

private:
    void Execute();
    TWatchElement* FWatch;
    std::atomic<bool> FRunning{true};
    std::thread FThread;
};

class TWatchElement : public TObject {
public:
    // Opens the watch and starts its thread; raises EOSError when the
    // folder cannot be watched.
    TWatchElement(int64_t id, const std::string& path, uint32_t filter, TLocalEvent* clientEvent, bool watchSubtree);
    ~TWatchElement() override;
    const char* ClassName() const override { return "TWatchElement"; }

    int64_t Id() const { return FId; }
    const std::string& Path() const { return FPath; }
    // The client takes it shared while reading the records, exclusive while clearing them.
    std::shared_mutex& Lock() { return FLock; }
    int ChangeCount() const { return static_cast<int>(FChanges.size()); }
    const TWEChangeItem& Changes(int index) const { return *FChanges.at(static_cast<size_t>(index)); }
    void ClearChanges() { FChanges.clear(); }
    // Batches the system lost (its queue overflowed) since the watch began.
    int OverflowCount() const { return FOverflows; }
    bool Running() const { return FThread && FThread->Running(); }
    Platform::TDirectoryWatch& DirectoryWatch() { return *FDirWatch; }

private:
    friend class TFolderWatcherThread;
    int64_t FId;
    std::string FPath;
    uint32_t FFilter;
    bool FWatchSubtree;
    TLocalEvent* FClientEvent;
    std::shared_mutex FLock;
    std::vector<std::unique_ptr<TWEChangeItem>> FChanges;
    std::atomic<int> FOverflows{0};
    std::unique_ptr<Platform::TDirectoryWatch> FDirWatch;
    std::unique_ptr<TFolderWatcherThread> FThread;
};

class TFolderWatchManager : public TObject {
public:
    TFolderWatchManager() = default;
    ~TFolderWatchManager() override { ClearWatches(); }
    const char* ClassName() const override { return "TFolderWatchManager"; }

    // Raises EOSError when the folder cannot be watched; no watch is added then.
    int64_t AddWatch(const std::string& path, uint32_t filter, TLocalEvent* clientEvent, bool watchSubtree);
    TWatchElement* FindWatch(int64_t id) const;
    void RemoveWatch(int64_t id);
    void ClearWatches();
    int WatchCount() const { return static_cast<int>(FWatches.size()); }

private:
    std::vector<std::unique_ptr<TWatchElement>> FWatches;
    int64_t FNextId = 1;
};
