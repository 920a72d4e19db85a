// The change watcher: per drive a thread that turns the folder watch's
// "added" and "new name" records into the paths of linked files found at
// or below them, and the manager that starts one per watched drive.
#include "LintwellScheduler2/ULTWWatchChangesThread.h"

#include "Common/Platform/Platform.h"
#include "Common/Platform/Process.h"
#include "Common/WinTools.h"
#include "VXCommon/VXFileTree.h"
#include "VXCommon/VXHardLinksKernel.h"
#include "Common/VXLogs.h"

#include <mutex>
#include <unordered_set>

// ---------------------------------------------------------------------------
// TFTDirTree

void TFTDirTree::Clear()
{
    FSubtrees.clear();
    FFiles.clear();
}

// Drops any earlier contents, then records the path. Masks arrive as one string each and are split
// into lists before scanning.
void TFTDirTree::Build(const std::string& path, int depth, const TCallback& callback, const std::string& includeMasks,
                       const std::string& excludeMasks, int maxFiles, int maxSubfolders)
{
    Clear();
    FPath = path;
    // A depth of 0 leaves an empty tree holding only the path: nothing is listed and the callback
    // is never called.
    if (depth == 0) return;
    TStringList include, exclude;
    VXSplitMasks(includeMasks, include);
    VXSplitMasks(excludeMasks, exclude);
    Scan(depth, callback, include, exclude, maxFiles, maxSubfolders);
}

namespace {

// Returns at the first mask that matches; an empty mask list matches nothing.
bool MatchesAny(const std::string& name, const TStringList& masks)
{
    for (int i = 0; i < masks.Count(); ++i)
        if (VXMatchesMask(name, masks.Strings(i))) return true;
    return false;
}

}   // namespace

// A depth of -1 has no limit, and a depth of n lists this folder plus n-1 levels below it. A
// negative maxFiles or maxSubfolders means no limit; otherwise each limit counts per folder. The
// callback runs once on entry and again after each entry. A folder that cannot be listed stays
// empty without an error.
void TFTDirTree::Scan(int depth, const TCallback& callback, const TStringList& include, const TStringList& exclude,
                      int maxFiles, int maxSubfolders)
{
    if (callback) callback(this);
    std::vector<Platform::TDirEntry> entries;
    if (!Platform::ListDirectory(FPath, entries)) return;
    std::string base = IncludeTrailingPathDelimiter(FPath);
    int files = 0, folders = 0;
    for (const Platform::TDirEntry& e : entries) {
        if (e.Kind == Platform::TFileKind::Directory) {
            // Depth 2 lists this folder and gives each subfolder depth 1, which still lists its
            // files but takes no further subfolders.
            if ((maxSubfolders < 0 || folders < maxSubfolders) && (depth == -1 || depth > 1)) {
                if (maxSubfolders >= 0) ++folders;
                auto sub = std::make_unique<TFTDirTree>();
                // Subtree paths end with the delimiter.
                sub->FPath = base + e.Name + PathDelim;
                sub->Scan(depth == -1 ? -1 : depth - 1, callback, include, exclude, maxFiles, maxSubfolders);
                FSubtrees.push_back(std::move(sub));
            }
        } else if (e.Kind == Platform::TFileKind::Regular) {
            if (maxFiles < 0 || files < maxFiles) {
                // With no include masks every file not excluded is taken. With include masks a
                // file must match one of them and no exclude mask, so exclude wins. Entries that
                // are neither folders nor regular files are passed over.
                bool take = include.Count() == 0 ? !MatchesAny(e.Name, exclude)
                                                 : MatchesAny(e.Name, include) && !MatchesAny(e.Name, exclude);
                if (take) {
                    FFiles.push_back(std::make_unique<TFTDirFile>(base + e.Name));
                    // Only files actually taken count toward maxFiles, so skipped names do not use
                    // up the limit.
                    if (maxFiles >= 0) ++files;
                }
            }
        }
        if (callback) callback(this);
    }
}

// This folder's files come first, then each subtree depth-first in listing order.
void TFTDirTree::CollectFiles(std::vector<std::string>& list, bool recursive) const
{
    for (auto& f : FFiles) list.push_back(f->FileName);
    if (!recursive) return;
    for (auto& s : FSubtrees) s->CollectFiles(list, true);
}

// A folder gives true even when none of its files is linked, so callers also check whether
// anything was added. A missing path, a path of another kind, or a file with one link gives false.
bool CollectLinkedFilesUnder(const std::string& path, std::vector<std::string>& list)
{
    Platform::TFileInfo info;
    // Links are not followed: a symbolic link is neither folder nor file here.
    if (!Platform::GetFileInfo(path, info)) return false;
    if (info.Kind == Platform::TFileKind::Directory) {
        TFTDirTree tree;
        tree.Build(IncludeTrailingPathDelimiter(path), -1, nullptr, "*.*", "", -1, -1);
        std::vector<std::string> files;
        tree.CollectFiles(files, true);
        for (const std::string& f : files)
            if (LinkCount(f) > 1) list.push_back(f);
        return true;
    }
    if (info.Kind == Platform::TFileKind::Regular && info.LinkCount >= 2) {
        list.push_back(path);
        return true;
    }
    return false;
}

// ---------------------------------------------------------------------------
// TLTWWatchChangesThread

TLTWWatchChangesThread::TLTWWatchChangesThread(const std::string& root, TLTWWatchChangesManager* manager)
    : FRoot(root), FManager(manager)
{
    // The watch is registered before the thread starts, so the first wait already has an event
    // that the watch can set.
    FWatchId = manager->FolderWatches().AddWatch(root, Platform::fwFileName | Platform::fwDirName, &FWakeEvent, true);
    FThread = std::thread([this] { Execute(); });
}

TLTWWatchChangesThread::~TLTWWatchChangesThread()
{
    // Setting the event makes the wait return at once instead of at its timeout. The watch is
    // removed only after the join, so Process never looks it up while it is being removed.
    FTerminated = true;
    FWakeEvent.Set();
    if (FThread.joinable()) FThread.join();
    FManager->FolderWatches().RemoveWatch(FWatchId);
}

void TLTWWatchChangesThread::Execute()
{
    Platform::SetCurrentThreadName("LTWWatchChangesThread");
    try {
        while (!FTerminated) {
            // A timeout only loops back to test FTerminated; Process runs only when the event was
            // set.
            bool signalled = FWakeEvent.WaitFor(10000);
            if (signalled && !FTerminated) Process();
        }
    } catch (const std::exception& e) {
        // An exception ends this drive's loop for good, but the paths already pending can still be
        // taken.
        ErrorLog().LogFormat("Watching linked files on %s stopped: %s", FRoot, e.what());
    }
}

void TLTWWatchChangesThread::Process()
{
    TWatchElement* watch = FManager->FolderWatches().FindWatch(FWatchId);
    // The watch may already be removed; then there is nothing to read.
    if (!watch) return;
    // The records are copied out and cleared at once, so that the watch's
    // thread is not held up while the folders are scanned.
    std::vector<std::string> names;
    {
        std::unique_lock<std::shared_mutex> lock(watch->Lock());
        for (int i = 0; i < watch->ChangeCount(); ++i) {
            const TWEChangeItem& c = watch->Changes(i);
            // Only "added" and "renamed to" records are kept, because a new link shows up under a
            // new name; removals and other changes are ignored.
            if (c.Action == Platform::faAdded || c.Action == Platform::faRenamedNew) names.push_back(c.FileName);
        }
        watch->ClearChanges();
    }
    for (const std::string& name : names) {
        std::vector<std::string> found;
        // Folders are scanned without FLock held; the lock is taken only to append, so HasPending
        // and TakePending are not held up by the scan.
        if (!CollectLinkedFilesUnder(name, found) || found.empty()) continue;
        std::unique_lock<std::shared_mutex> lock(FLock);
        FPending.insert(FPending.end(), found.begin(), found.end());
    }
    // Any change in the overflow count since the last look triggers one search, however many
    // overflows there were in between.
    int overflows = watch->OverflowCount();
    if (overflows != FOverflowsSeen) {
        FOverflowsSeen = overflows;
        Rescan();
    }
}

void TLTWWatchChangesThread::Rescan()
{
    // The record is keyed by the drive without its trailing delimiter: "D:\" becomes "D:".
    std::string drive = ExcludeTrailingPathDelimiter(FRoot);
    ErrorLog().LogFormat("Changes on drive %s were lost (the system's queue of changes overflowed); the drive is "
                         "searched again for linked files",
                         drive);
    // Every name counts here, with a dot or without.
    TFTDirTree tree;
    tree.Build(FRoot, -1, nullptr, "", "", -1, -1);
    std::vector<std::string> files, found;
    tree.CollectFiles(files, true);
    // The tree is released as soon as its paths are copied out, before the record is read.
    tree.Clear();
    for (const std::string& f : files)
        if (LinkCount(f) > 1) found.push_back(f);
    size_t linked = found.size();
    try {
        // A look at the record as saved now; it writes nothing.
        THardLinkManager record;
        // In look-only mode the record is only read, never written.
        record.SetLookOnly(true);
        TChainedFilesContainer* container = record.GetContainer(drive, false);
        // Paths the record already holds are dropped, leaving only the new ones.
        std::erase_if(found, [&](const std::string& p) { return container->Find(p) != nullptr; });
    } catch (const Exception& e) {
        // All of them then: the executor passes over those recorded already.
        ErrorLog().LogFormat("The record of drive %s could not be read for the search: %s", drive, e.Message());
    } catch (const std::exception& e) {
        ErrorLog().LogFormat("The record of drive %s could not be read for the search: %s", drive, e.what());
    }
    InfoLog().LogFormat("The search of drive %s found %d linked files, %d of them not in the record", drive,
                        static_cast<int>(linked), static_cast<int>(found.size()));
    // Both counts are logged even when nothing is added.
    if (found.empty()) return;
    std::unique_lock<std::shared_mutex> lock(FLock);
    // Those waiting already (from the changes seen before the loss) once only.
    std::unordered_set<std::string> pending(FPending.begin(), FPending.end());
    for (const std::string& p : found)
        if (!pending.count(p)) FPending.push_back(p);
}

// A shared lock lets several readers test at once while Process and Rescan append under an
// exclusive lock.
bool TLTWWatchChangesThread::HasPending()
{
    std::shared_lock<std::shared_mutex> lock(FLock);
    return !FPending.empty();
}

std::string TLTWWatchChangesThread::TakePending()
{
    std::unique_lock<std::shared_mutex> lock(FLock);
    // Every pending path is taken in one comma text, and the list is emptied under the same lock,
    // so no path is lost or given twice between the two steps.
    std::string text = FPending.empty() ? std::string() : CommaTextOf(FPending);
    FPending.clear();
    return text;
}

// ---------------------------------------------------------------------------
// TLTWWatchChangesManager

TLTWWatchChangesManager::TLTWWatchChangesManager()
    : FHardLinkManager(std::make_unique<THardLinkManager>()), FFolderWatches(std::make_unique<TFolderWatchManager>())
{
}

// The threads go first: each joins and removes its own watch, so none is still processing when the
// remaining watches are cleared.
TLTWWatchChangesManager::~TLTWWatchChangesManager()
{
    FThreads.clear();
    FFolderWatches->ClearWatches();
}

void TLTWWatchChangesManager::StartWatching()
{
    TVXSettings& settings = FHardLinkManager->Settings();
    for (int i = 0; i < settings.DirCount(); ++i) {
        // Disabled settings folders are skipped. A failure for one folder is logged and the rest
        // are still added.
        if (!settings.DirEnabled(i)) continue;
        try {
            AddDrive(settings.DirPath(i));
        } catch (const Exception& e) {
            ErrorLog().LogException(e);
        } catch (const std::exception& e) {
            ErrorLog().LogException(e);
        }
    }
}

void TLTWWatchChangesManager::AddDrive(const std::string& path)
{
    std::string drive = ExtractFileDrive(path);
    // A path with no drive part cannot be watched and is reported to the user.
    if (drive.empty()) throw EUserMessage(DriveNotFoundText(path));
    std::string root = UpperCase(drive) + PathDelim;
    for (auto& t : FThreads)
        if (SameText(t->Root(), root)) return;
    FThreads.push_back(std::make_unique<TLTWWatchChangesThread>(root, this));
}

bool TLTWWatchChangesManager::HasChanges()
{
    for (auto& t : FThreads)
        if (t->HasPending()) return true;
    return false;
}

std::string TLTWWatchChangesManager::TakeChanges()
{
    // Each call gives the paths of only one drive, the first in start order that has any; callers
    // take again while HasChanges is true. "" when no drive has any.
    for (auto& t : FThreads)
        if (t->HasPending()) return t->TakePending();
    return "";
}
