// The hard-link manager: the program settings, one chained-files container
// per drive opened on first use, the same-file search of a folder with the
// recording of links found on the way, the collection of a drive's
// recorded chains, and the record updates the link operations make.
#include "VXCommon/VXHardLinksKernel.h"

#include "Common/LiteTools.h"
#include "Common/WinTools.h"
#include "VXCommon/VXDriveLocks.h"
#include "Common/VXLogs.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

THardLinkManager::THardLinkManager(TProgressProc onProgress) : FOnProgress(std::move(onProgress))
{
    FKernelMutex = CreateKernelMutex();
    FSettings = std::make_unique<TVXSettings>();
    FSettings->Load();
    FContainers = std::make_unique<TRTHashedStringList>(false);
}

THardLinkManager::~THardLinkManager()
{
    ClearContainers();
}

void THardLinkManager::ClearContainers()
{
    FHeldSource.reset();
    for (int i = FContainers->Count() - 1; i >= 0; --i) delete FContainers->Objects(i);
    FContainers->Clear();
}

TChainedFilesContainer* THardLinkManager::ContainerAt(int index) const
{
    return static_cast<TChainedFilesContainer*>(FContainers->Objects(index));
}

TChainedFilesContainer* THardLinkManager::FindContainer(const std::string& drive) const
{
    int index = FContainers->IndexOf(drive);
    return index < 0 ? nullptr : ContainerAt(index);
}

void THardLinkManager::OpenDrive(const std::string& drive, bool lock)
{
    if (TChainedFilesContainer* container = FindContainer(drive)) {
        // Inside a batch of this process the record in memory stands; a
        // reload per link would cost a lock and a look at the record file.
        if (!container->InBatch()) container->Load();
        return;
    }
    int index = drive.empty() ? -1 : FSettings->IndexOfDrive(drive);
    if (index < 0) throw EUserMessage(Format("Drive \"%s\" is not listed in Linked folders list", drive));
    if (!FSettings->DirEnabled(index))
        throw EUserMessage(Format(
            "Drive \"%s\" is disabled in Linked folders list. You should enable it in the settings window.", drive));
    auto container = std::make_unique<TChainedFilesContainer>(this, FOnProgress, lock, true, index);
    FContainers->AddObject(drive, container.get());
    TChainedFilesContainer& opened = *container.release();
    // Removing what ended runs left is a change: a manager that only looks leaves it.
    if (!FLookOnly) SweepLeftovers(opened);
}

TChainedFilesContainer* THardLinkManager::GetContainer(const std::string& drive, bool lock)
{
    if (drive.empty()) return nullptr;
    TChainedFilesContainer* container = FindContainer(drive);
    if (!container) {
        if (FSettings->IndexOfDrive(drive) < 0) return nullptr;
        OpenDrive(drive, lock);
        container = FindContainer(drive);
        if (!container) return nullptr;
    }
    return container;
}

void THardLinkManager::SetOnProgress(const TProgressProc& onProgress)
{
    FOnProgress = onProgress;
    for (int i = 0; i < FContainers->Count(); ++i) ContainerAt(i)->SetProgress(FOnProgress);
}

TChainedFilesContainer* THardLinkManager::ContainerOfPath(const std::string& path)
{
    TChainedFilesContainer* container = GetContainer(ExtractFileDrive(path), false);
    if (!container) throw EUserMessage(Format("Settings directory for the file \"%s\" is not found", path));
    return container;
}

void THardLinkManager::Progress(TObject* sender, const std::string& caption, const std::string& message,
                                const TProgressValues& values)
{
    if (FOnProgress) FOnProgress(sender, caption, message, values);
}

// ---------------------------------------------------------------------------
// Files and the tree

bool THardLinkManager::IsSameFile(const std::string& a, const std::string& b)
{
    LW_ASSERT(!a.empty() && !b.empty(), "Empty file name");
    Platform::TFileInfo infoA, infoB;
    if (!Platform::GetFileInfo(a, infoA) || !Platform::GetFileInfo(b, infoB)) return false;
    if (infoA.Kind != Platform::TFileKind::Regular || infoB.Kind != Platform::TFileKind::Regular) return false;
    return infoA.Index == infoB.Index && infoA.Volume == infoB.Volume && infoA.LinkCount != 1 &&
           infoB.LinkCount == infoA.LinkCount;
}

bool THardLinkManager::FindFileInTree(const std::string& path, TVXSearchMode mode, bool rejectAtLimit,
                                      TVXFileItem*& item, int progressValue)
{
    item = nullptr;
    TChainedFilesContainer* container = ContainerOfPath(path);
    return container->ScanEngine().FindFile(this, path, progressValue, rejectAtLimit, item, mode);
}

bool THardLinkManager::IsAtLinkLimit(TVXFileItem* item)
{
    return item->IsAtLinkLimit();
}

void THardLinkManager::RefreshTreeFile(const std::string& path)
{
    TChainedFilesContainer* container = ContainerOfPath(path);
    TVXFileScanEngine& engine = container->ScanEngine();
    // Free-standing items name the folder and the file for the engine.
    TVXFolderItem folder(nullptr, nullptr, nullptr, ExtractFileDir(path));
    engine.AddFolder(&folder);
    // A path the tree holds already is known to it: re-reading its folder
    // (and every folder below) for each link made would cost a directory
    // walk per link and add nothing the link operations need.
    TVXFolderItem* parent = engine.FindFolderItem(ExtractFileDir(path));
    if (parent && parent->IndexOf(ExtractFileName(path)) >= 0) return;
    TVXFileItem file(nullptr, nullptr, path);
    engine.ReadFolderFor(&file);
}

void THardLinkManager::AddExcludedDirectories(const std::string& drive, TStringList& list)
{
    for (const TExcludedDir& dir : ParseExcludeDirsText(FSettings->ExcludeDirs())) {
        if (!dir.Enabled || dir.Path.empty()) continue;
        if (SameText(ExtractFileDrive(dir.Path), drive)) list.Add(IncludeTrailingPathDelimiter(dir.Path));
    }
}

// ---------------------------------------------------------------------------
// The record

void THardLinkManager::UpdateChains(const std::string& source, const std::string& target, bool save, int action)
{
    TChainedFilesContainer* container = ContainerOfPath(target);
    TChainedFile* sourceFile = source.empty() ? nullptr : container->Find(source);
    TChainedFile* targetFile = container->Find(target);
    if (action == caRemove) {
        if (targetFile) container->Remove(targetFile);
    } else if (action == caAdd) {
        if (!source.empty() && !sourceFile) container->Add(source);
        if (!targetFile) container->Add(target);
    } else {
        throw Exception("Unknown action");
    }
    if (save) container->Save();
}

namespace {

TChainedFilesContainer* RequiredContainer(THardLinkManager& manager, const std::string& drive)
{
    TChainedFilesContainer* container = manager.GetContainer(drive, false);
    LW_ASSERT(container != nullptr, "Container is not opened for the drive");
    return container;
}

}   // namespace

void THardLinkManager::SaveDrive(const std::string& drive)
{
    RequiredContainer(*this, drive)->Save();
}

void THardLinkManager::BeginDriveUpdate(const std::string& drive)
{
    RequiredContainer(*this, drive)->BeginUpdate();
}

void THardLinkManager::EndDriveUpdate(const std::string& drive)
{
    FHeldSource.reset();
    RequiredContainer(*this, drive)->EndUpdate();
}

// ---------------------------------------------------------------------------
// Searching and collecting

void THardLinkManager::FindSameFiles(const std::string& folder, TStringList& results, int64_t& totalSize,
                                     int& replaceable, int& alreadyLinked, int& scanned, TObjectRefList* linkedItems,
                                     TVXSkipCounts* skipped)
{
    totalSize = 0;
    replaceable = alreadyLinked = scanned = 0;
    std::string drive = ExtractFileDrive(folder);
    if (drive.empty()) throw EUserMessage(DriveNotFoundText(folder));
    OpenDrive(drive, false);
    TChainedFilesContainer* container = ContainerOfPath(folder);

    TStringList blocked;
    container->AddBlockedPaths(blocked);
    int index = container->SettingsIndex();
    std::string include = FSettings->IncludeMasksOf(index);
    std::string exclude = FSettings->ExcludeMasksOf(index);

    TIntKeyObjectList found(false);
    TObjectRefList linked;
    container->ScanEngine().SearchSameFiles(this, folder, linked, totalSize, replaceable, alreadyLinked, scanned,
                                            blocked, exclude, include, found, skipped);

    if (FOnProgress) FOnProgress(this, "Adding to the list ...", "Adding found files to the list", {});
    EnsureListRoom(results, found.Count());
    for (int i = 0; i < found.Count(); ++i) {
        auto* item = static_cast<TVXFileItem*>(found.Items(i)->Object);
        results.AddObject(item->GetPath(), item);
    }

    bool changed = RecordExistingLinks(*container, linked);
    if (changed) {
        if (FOnProgress) FOnProgress(this, "Saving ...", "Saving already linked files settings", {});
        container->Save();
    }
    if (linkedItems)
        for (int i = 0; i < linked.Count(); ++i) linkedItems->Add(linked.Items(i));
}

namespace {

// One data body among the members of one same-content group: the members
// that are names of it (same volume, inode and link count), in group order.
struct TBodyKey {
    int32_t SameGroup;
    uint64_t Volume;
    uint64_t Index;
    uint32_t Links;
    bool operator==(const TBodyKey&) const = default;
};
struct TBodyKeyHash {
    size_t operator()(const TBodyKey& k) const
    {
        uint64_t h = k.Volume * 0x9E3779B97F4A7C15ull ^ k.Index;
        h = (h ^ (h >> 29)) * 0xBF58476D1CE4E5B9ull ^ static_cast<uint64_t>(k.Links) << 32 ^
            static_cast<uint32_t>(k.SameGroup);
        return static_cast<size_t>(h ^ (h >> 31));
    }
};
struct TBody {
    std::vector<TVXCustomFileItem*> Members;
    bool Done = false;
};

}   // namespace

// Links that exist already join the record, so that they can be listed and
// dropped like the ones this program made: each linked file, and every
// member of its same-content group that is a name of the same data body
// (IsSameFile). Each path is looked at once and the members are grouped by
// data body, so that a chain of a thousand names costs a thousand looks,
// not a million. True when the record changed, or when recorded names of
// one body disagree in the identity the record read for them.
bool THardLinkManager::RecordExistingLinks(TChainedFilesContainer& container, TObjectRefList& linked)
{
    std::unordered_map<TBodyKey, TBody, TBodyKeyHash> bodies;
    std::unordered_map<const TVXCustomFileItem*, TBodyKey> bodyOf;
    std::unordered_set<int32_t> groupsRead;
    auto readGroup = [&](TVXCustomFileItem* item) {
        int32_t group = item->SameGroup();
        if (group < 0 || !groupsRead.insert(group).second) return;
        for (int k = 0; k < item->SameFileCount(); ++k) {
            TVXCustomFileItem* member = item->SameFiles(k);
            Platform::TFileInfo info;
            if (!Platform::GetFileInfo(member->GetPath(), info) || info.Kind != Platform::TFileKind::Regular) continue;
            TBodyKey key{group, info.Volume, info.Index, info.LinkCount};
            bodies[key].Members.push_back(member);
            bodyOf.emplace(member, key);
        }
    };

    bool changed = false;
    for (int i = 0; i < linked.Count(); ++i) {
        auto* linkedItem = static_cast<TVXFileItem*>(linked.Items(i));
        std::string linkedPath = linkedItem->GetPath();
        if (!container.Find(linkedPath)) {
            container.Add(linkedPath);
            changed = true;
        }
        readGroup(linkedItem);
        auto key = bodyOf.find(linkedItem);
        // A name with one link shares its body with nobody.
        if (key == bodyOf.end() || key->second.Links == 1) continue;
        TBody& body = bodies[key->second];
        if (body.Done) continue;
        body.Done = true;
        // Every other name of the body, in group order; the identities the
        // record holds for the names it had already must agree.
        std::vector<TChainedFile*> recorded;
        for (TVXCustomFileItem* member : body.Members) {
            if (member == linkedItem) continue;
            std::string memberPath = member->GetPath();
            if (TChainedFile* memberFile = container.Find(memberPath)) {
                recorded.push_back(memberFile);
            } else {
                container.Add(memberPath);
                changed = true;
            }
        }
        if (recorded.empty()) continue;
        TChainedFile* linkedFile = container.Find(linkedPath);
        for (TChainedFile* file : recorded) {
            try {
                if (!container.HaveSameId(linkedFile, file)) changed = true;
            } catch (const Exception& e) {
                ErrorLog().LogException(e);
            }
        }
    }
    return changed;
}

void THardLinkManager::CollectLinkedFiles(const std::string& path, TObjectRefList& items, TObjectRefList& allItems)
{
    std::string drive = ExtractFileDrive(path);
    if (drive.empty()) throw EUserMessage(DriveNotFoundText(path));
    OpenDrive(drive, false);
    TChainedFilesContainer* container = ContainerOfPath(path);

    std::vector<TChainedFile*> existing;
    container->CollectExisting(existing);
    if (FOnProgress) FOnProgress(this, "Adding to the list ...", "Adding found files to the list", {});

    // The item of each entry: the tree's, or a free-standing one when the
    // tree does not hold it; looked up for all entries at once, each folder
    // indexed once.
    std::vector<std::string> paths;
    paths.reserve(existing.size());
    for (TChainedFile* file : existing) paths.push_back(ReplaceDrive(file->Name(), drive));
    std::vector<TVXFileItem*> treeItems;
    container->ScanEngine().FindFiles(paths, treeItems);
    std::unordered_map<TChainedFile*, TVXFileItem*> itemOfFile;
    itemOfFile.reserve(existing.size());
    for (size_t i = 0; i < existing.size(); ++i) itemOfFile[existing[i]] = treeItems[i];
    auto itemOf = [&](TChainedFile* file) -> TVXFileItem* {
        TVXFileItem*& item = itemOfFile[file];
        if (!item) item = new TVXFileItem(nullptr, nullptr, ReplaceDrive(file->Name(), drive));
        return item;
    };

    // What the two lists hold, so that adding stays linear in the record.
    std::unordered_set<TObject*> inItems, inAll;
    inItems.reserve(static_cast<size_t>(items.Count()) + existing.size());
    inAll.reserve(static_cast<size_t>(allItems.Count()) + existing.size());
    for (int i = 0; i < items.Count(); ++i) inItems.insert(items.Items(i));
    for (int i = 0; i < allItems.Count(); ++i) inAll.insert(allItems.Items(i));

    std::vector<TChainedFile*> toRemove;
    int n = static_cast<int>(existing.size());
    for (int i = 0; i < n; ++i) {
        TChainedFile* file = existing[static_cast<size_t>(i)];
        int progressValue = static_cast<int>(static_cast<int64_t>(i) * 10000 / n);
        if (FOnProgress)
            FOnProgress(this, "Adding to the list ...", "Adding found files to the list", {progressValue, 1});
        TVXFileItem* item = itemOf(file);
        if (inItems.insert(item).second) items.Add(item);
        if (inAll.insert(item).second) allItems.Add(item);

        const std::vector<TChainedFile*>& same = container->SameIdFiles(file);
        for (size_t k = same.size(); k-- > 0;) {
            TChainedFile* other = same[k];
            if (other == file) continue;
            if (other->GetId() != file->GetId())
                throw ECheckError(Format("Id does not equals: %d (file %s) and %d (file %s)",
                                         static_cast<long long>(file->GetId()), file->Name(),
                                         static_cast<long long>(other->GetId()), other->Name()));
            TVXFileItem* otherItem = itemOf(other);
            if (inAll.insert(otherItem).second) allItems.Add(otherItem);
            try {
                item->JoinSameFiles(otherItem);
                otherItem->JoinSameFiles(item);
            } catch (const Exception& e) {
                ErrorLog().LogException(e);
            }
        }
        if (container->IsAlone(file) && !item->IsAlreadyLinked()) toRemove.push_back(file);
    }
    container->RemoveMany(toRemove);
}
