// The linked-file change watcher: one thread per drive that holds linked
// files watches the drive's root with its subfolders and, for every name
// that appears (created, moved in, renamed to), collects the files with
// more than one link at or below it. The command pool takes the collected
// paths, one drive at a time, as a comma text.
#pragma once

#include "Common/Classes.h"
#include "Common/EventTools.h"
#include "Common/FolderWatchTools.h"

#include <atomic>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

class THardLinkManager;

// What the command pool needs of the change watcher.
class IChangeSource {
public:
    virtual ~IChangeSource() = default;
    virtual bool HasChanges() = 0;
    // The waiting paths of the first drive that has some, as a comma text,
    // and that drive's list emptied; "" when none waits.
    virtual std::string TakeChanges() = 0;
};

class TFTDirFile : public TObject {
public:
    explicit TFTDirFile(std::string fileName) : FileName(std::move(fileName)) {}
    const char* ClassName() const override { return "TFTDirFile"; }
    std::string FileName;
};

// A folder and what lies below it, as far as a scan went.
class TFTDirTree : public TObject {
public:
    using TCallback = std::function<void(TFTDirTree*)>;
    const char* ClassName() const override { return "TFTDirTree"; }

    // Depth -1 and limits -1 mean unlimited; masks are comma texts of
    // file masks (the system's one matcher).
    void Build(const std::string& path, int depth, const TCallback& callback, const std::string& includeMasks,
               const std::string& excludeMasks, int maxFiles, int maxSubfolders);
    void CollectFiles(std::vector<std::string>& list, bool recursive) const;
    const std::string& Path() const { return FPath; }
    void Clear();

private:
    void Scan(int depth, const TCallback& callback, const TStringList& include, const TStringList& exclude,
              int maxFiles, int maxSubfolders);
    std::string FPath;
    std::vector<std::unique_ptr<TFTDirTree>> FSubtrees;
    std::vector<std::unique_ptr<TFTDirFile>> FFiles;
};

// The files with more than one link at or below a path; false when the path
// is gone or is a file with a single link.
bool CollectLinkedFilesUnder(const std::string& path, std::vector<std::string>& list);

class TLTWWatchChangesManager;

class TLTWWatchChangesThread {
public:
    // Adds the folder watch of the root (raises when it cannot be watched)
    // and starts the thread.
    TLTWWatchChangesThread(const std::string& root, TLTWWatchChangesManager* manager);
    ~TLTWWatchChangesThread();
    TLTWWatchChangesThread(const TLTWWatchChangesThread&) = delete;
    TLTWWatchChangesThread& operator=(const TLTWWatchChangesThread&) = delete;

    const std::string& Root() const { return FRoot; }
    bool HasPending();
    std::string TakePending();
    int64_t WatchId() const { return FWatchId; }

private:
    void Execute();
    void Process();
    // After the system dropped changes: every linked file of the drive that
    // its record lacks is taken as new.
    void Rescan();

    TLocalEvent FWakeEvent;
    std::string FRoot;
    TLTWWatchChangesManager* FManager;
    std::vector<std::string> FPending;
    std::shared_mutex FLock;
    int64_t FWatchId = -1;
    int FOverflowsSeen = 0;
    std::atomic<bool> FTerminated{false};
    std::thread FThread;
};

class TLTWWatchChangesManager : public IChangeSource {
public:
    // Creates the hard-link manager (which loads the program settings).
    TLTWWatchChangesManager();
    ~TLTWWatchChangesManager() override;

    // A watch for the drive of every enabled settings directory; failures
    // go to the error log and that entry is skipped.
    void StartWatching();
    // The root is the path's drive with a trailing delimiter; a drive
    // watched already is not watched twice.
    void AddDrive(const std::string& path);
    bool HasChanges() override;
    std::string TakeChanges() override;

    TFolderWatchManager& FolderWatches() { return *FFolderWatches; }
    THardLinkManager& HardLinkManager() { return *FHardLinkManager; }
    int ThreadCount() const { return static_cast<int>(FThreads.size()); }

private:
    std::unique_ptr<THardLinkManager> FHardLinkManager;
    std::unique_ptr<TFolderWatchManager> FFolderWatches;
    std::vector<std::unique_ptr<TLTWWatchChangesThread>> FThreads;
};
