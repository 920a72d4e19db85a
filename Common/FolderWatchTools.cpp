// Folder watches with their wait threads: records are copied out of each
// batch at once under the watch's lock, then the client's event is set.
#include "Common/FolderWatchTools.h"

#include "Common/Platform/Platform.h"
#include "Common/Platform/Process.h"
#include "Common/VXLogs.h"

#include <mutex>

TFolderWatcherThread::TFolderWatcherThread(TWatchElement* watch) : FWatch(watch)
{
    // The thread starts inside the constructor and at once dereferences FWatch->FDirWatch, so the
    // watch's directory watch must already exist when this object is built; TWatchElement creates
    // it first for that reason.
    FThread = std::thread([this] { Execute(); });
}

TFolderWatcherThread::~TFolderWatcherThread()
{
    // Cancel makes the pending Wait return wrCancelled, which ends the loop in Execute; only then
    // can the join below finish.
    Stop();
    if (FThread.joinable()) FThread.join();
}

void TFolderWatcherThread::Stop()
{
    FWatch->FDirWatch->Cancel();
}

void TFolderWatcherThread::Execute()
{
    Platform::SetCurrentThreadName("FolderWatcherThread");
    Platform::TDirectoryWatch& watch = *FWatch->FDirWatch;
    try {
        for (;;) {
            std::vector<Platform::TFolderChange> changes;
            bool overflow = false;
            // Each wait is bounded to 10 s and a timeout just loops again, so the thread re-enters
            // Wait regularly. Notes are drained every round, including the round that ends in
            // cancellation or failure.
            auto result = watch.Wait(10000, changes, overflow);
            for (const std::string& note : watch.TakeNotes()) ErrorLog().LogText(note);
            if (result == Platform::TDirectoryWatch::wrCancelled) break;
            if (result == Platform::TDirectoryWatch::wrFailed) {
                ErrorLog().LogFormat("Folder watch of \"%s\" stopped: %s", FWatch->FPath,
                                     Platform::SystemErrorText(Platform::GetLastError()));
                break;
            }
            if (result == Platform::TDirectoryWatch::wrTimeout) continue;
            // A lost batch is counted even when it brought no records, and it still sets the
            // client's event, so the client learns it should rescan.
            if (overflow) ++FWatch->FOverflows;
            if (!changes.empty()) {
                // All records of a batch are added under one exclusive lock, so a client reading
                // under the shared lock sees either none or all of them.
                std::unique_lock<std::shared_mutex> lock(FWatch->FLock);
                for (auto& c : changes) FWatch->FChanges.push_back(std::make_unique<TWEChangeItem>(c.Action, c.Path));
            }
            // The event is set only after the lock above is released, so a woken client does not
            // block on it.
            if ((!changes.empty() || overflow) && FWatch->FClientEvent) FWatch->FClientEvent->Set();
        }
    } catch (const std::exception& e) {
        ErrorLog().LogFormat("Folder watch of \"%s\" stopped: %s", FWatch->FPath, e.what());
    }
    // Reached after cancellation, failure or an exception, so Running turns false however the loop
    // ended.
    FRunning = false;
}

TWatchElement::TWatchElement(int64_t id, const std::string& path, uint32_t filter, TLocalEvent* clientEvent,
                             bool watchSubtree)
    : FId(id), FPath(IncludeTrailingPathDelimiter(path)), FFilter(filter), FWatchSubtree(watchSubtree),
      FClientEvent(clientEvent)
{
    // The directory watch comes before the thread because Execute uses it. If it throws, no thread
    // has been started.
    FDirWatch = std::make_unique<Platform::TDirectoryWatch>(FPath, filter, watchSubtree);
    FThread = std::make_unique<TFolderWatcherThread>(this);
}

TWatchElement::~TWatchElement()
{
    FThread.reset();   // stops and joins before the records and the watch go
    std::unique_lock<std::shared_mutex> lock(FLock);
    FChanges.clear();
}

int64_t TFolderWatchManager::AddWatch(const std::string& path, uint32_t filter, TLocalEvent* clientEvent,
                                      bool watchSubtree)
{
    // FNextId moves on only after the element was built, so a constructor that throws neither adds
    // a watch nor uses up an id.
    int64_t id = FNextId;
    FWatches.push_back(std::make_unique<TWatchElement>(id, path, filter, clientEvent, watchSubtree));
    ++FNextId;
    return id;
}

TWatchElement* TFolderWatchManager::FindWatch(int64_t id) const
{
    for (auto& w : FWatches)
        if (w->Id() == id) return w.get();
    return nullptr;
}

void TFolderWatchManager::RemoveWatch(int64_t id)
{
    for (auto it = FWatches.begin(); it != FWatches.end(); ++it) {
        if ((*it)->Id() == id) {
            // Erasing destroys the element, whose destructor stops and joins its thread. The
            // return follows at once because the iterator is now invalid. An unknown id changes
            // nothing.
            FWatches.erase(it);
            return;
        }
    }
}

void TFolderWatchManager::ClearWatches()
{
    // Each watch's thread is stopped and joined in turn as its element is destroyed.
    FWatches.clear();
}
