// The scan engine's walks over its drive tree: pointing it at a drive,
// finding folders and files, adding and re-reading folders, marking blocked
// folders, and the two operations that swap items for others of the same
// file: packing the tree into a fresh copy and rebuilding it from a list.
#include "VXCommon/VXFileTree.h"

#include "Common/LiteTools.h"
#include "Common/Platform/Platform.h"
#include "Common/VXLogs.h"

#include <algorithm>
#include <functional>
#include <unordered_map>

namespace {

// The folder names of a path below its drive ("D:\a\b\" -> a, b).
std::vector<std::string> SplitBelowDrive(const std::string& path)
{
    std::vector<std::string> names;
    size_t start = ExtractFileDrive(path).size();
    std::string current;
    for (size_t i = start; i < path.size(); ++i) {
        if (path[i] == PathDelim) {
            if (!current.empty()) names.push_back(current);
            current.clear();
        } else {
            current += path[i];
        }
    }
    if (!current.empty()) names.push_back(current);
    return names;
}

std::string WithoutDelimiter(const std::string& path)
{
    std::string p = path;
    while (p.size() > 2 && p.back() == PathDelim) p.pop_back();
    if (p.size() == 3 && p[1] == DriveDelim && p[2] == PathDelim) p.pop_back();
    return p;
}

}   // namespace

TVXFileScanEngine::TVXFileScanEngine(const TProgressProc& onProgress) : FOnProgress(onProgress)
{
    FCandidates = TVXDirItemsManager::Acquire(VXCandidateManager);
    FSameFiles = TVXDirItemsManager::Acquire(VXSameContentManager);
    FRoot = NewRoot("");
}

TVXFileScanEngine::~TVXFileScanEngine()
{
    delete FRoot;
    FSameFiles->Release();
    FCandidates->Release();
}

TVXDriveItem* TVXFileScanEngine::NewRoot(const std::string& name) const
{
    return new TVXDriveItem(nullptr, FNamesManager, FOnProgress, name);
}

void TVXFileScanEngine::SetProgress(const TProgressProc& onProgress)
{
    FOnProgress = onProgress;
    FRoot->SetOnProgress(onProgress);
}

void TVXFileScanEngine::SetDrive(const std::string& path)
{
    std::string drive = UpperCase(ExtractFileDrive(path));
    if (drive.empty()) throw Exception(Format("Wrong drive: \"%s\"", path));
    FRoot->SetName(drive);
    FRoot->ReadDirectory(nullptr);
}

void TVXFileScanEngine::ResetTree()
{
    std::string name = FRoot->GetName();
    delete FRoot;
    FRoot = nullptr;
    FRoot = NewRoot(name);
    if (!name.empty()) FRoot->ReadDirectory(nullptr);
}

TVXFolderItem* TVXFileScanEngine::FindFolderItem(const std::string& path)
{
    std::string p = ExcludeTrailingPathDelimiter(path);
    if (FRoot->GetName().empty() || !SameText(ExtractFileDrive(p), FRoot->GetName())) return nullptr;
    TVXFolderItem* folder = FRoot;
    for (const std::string& name : SplitBelowDrive(p)) {
        TVXCustomDirItem* child = folder->FindOrAddFolder(name);
        if (!child || !child->IsFullFolder()) return nullptr;
        folder = static_cast<TVXFolderItem*>(child);
    }
    return folder;
}

TVXFolderItem* TVXFileScanEngine::FindFolderAlong(const std::string& path)
{
    std::string target = WithoutDelimiter(path);
    if (Platform::SamePath(FRoot->PathRef(), target)) return FRoot;
    TVXFolderItem* folder = FRoot;
    for (;;) {
        TVXFolderItem* next = nullptr;
        for (int i = 0; i < folder->Count() && !next; ++i) {
            TVXCustomDirItem* raw = folder->RawItems(i);
            if (!raw->IsFolder()) continue;
            // Tested before the child is replaced, so that only folders on
            // the path are ever read.
            if (!Platform::IsSameOrBelow(target, static_cast<TVXCustomFolderItem*>(raw)->PathRef())) continue;
            TVXCustomDirItem* child = folder->Items(i);
            if (child->IsFullFolder()) next = static_cast<TVXFolderItem*>(child);
        }
        if (!next) return nullptr;
        if (Platform::SamePath(next->PathRef(), target)) return next;
        folder = next;
    }
}

bool TVXFileScanEngine::FindFile(IHardLinkOracle* manager, const std::string& path, int progressValue,
                                 bool rejectAtLimit, TVXFileItem*& item, TVXSearchMode mode)
{
    item = nullptr;
    LW_ASSERT(mode != smLink || manager != nullptr, "Link search needs the hard-link manager");
    // The template: its data is what other files are compared with.
    TVXFileItem templ(nullptr, nullptr, path);
    TVXFileItem* found = nullptr;

    std::function<bool(TVXCustomDirItem*)> test = [&](TVXCustomDirItem* it) -> bool {
        if (it->IsFullFolder()) {
            auto* folder = static_cast<TVXFolderItem*>(it);
            if (manager && manager->HasProgress() && folder->Parent() == FRoot)
                manager->Progress(folder, "Looking for link ...",
                                  Format("Looking for link to \"%s\" in folder\n%s", path, folder->PathRef() + ".."),
                                  {progressValue, 1});
            for (int i = 0; i < folder->Count(); ++i) {
                if (mode == smSelf) {
                    // Only the target and its folders; tested before a
                    // placeholder is replaced, so nothing else is read.
                    TVXCustomDirItem* raw = folder->RawItems(i);
                    std::string rawPath = raw->GetPath();
                    if (!Platform::IsSameOrBelow(path, rawPath)) continue;
                }
                if (test(folder->Items(i))) return true;
            }
            return false;
        }
        if (it->Kind() != TVXItemKind::File)
            throw Exception(Format("Unknown tree element class \"%s\"", it->ClassName()));
        auto* file = static_cast<TVXFileItem*>(it);
        std::string filePath = file->GetPath();
        if (mode == smSelf) {
            if (!Platform::SamePath(filePath, path)) return false;
        } else {
            if (Platform::SamePath(filePath, path)) return false;
            if (!file->IsSameContent(&templ)) return false;
            if (mode == smLink && !manager->IsSameFile(filePath, path)) return false;
            if (rejectAtLimit && file->IsAtLinkLimit()) return false;
        }
        found = file;
        return true;
    };

    if (mode == smSelf && !Platform::IsSameOrBelow(path, FRoot->PathRef())) return false;
    bool result = test(FRoot);
    item = found;
    return result;
}

void TVXFileScanEngine::FindFiles(const std::vector<std::string>& paths, std::vector<TVXFileItem*>& items)
{
    items.assign(paths.size(), nullptr);
    // The paths of each folder together, so that each folder is indexed once.
    std::unordered_map<std::string, std::vector<size_t>> byFolder;
    for (size_t i = 0; i < paths.size(); ++i) {
        if (!Platform::IsSameOrBelow(paths[i], FRoot->PathRef())) continue;
        byFolder[ExtractFileDir(paths[i])].push_back(i);
    }
    for (auto& [dir, members] : byFolder) {
        TVXFolderItem* folder = FindFolderAlong(dir);
        if (!folder) continue;
        // The first child of each name, as IndexOf finds it; where names
        // compare without case, IndexOf itself.
        std::unordered_map<std::string, int> byName;
        bool useMap = Platform::NamesCaseSensitive();
        if (useMap) {
            byName.reserve(static_cast<size_t>(folder->Count()));
            for (int k = folder->Count(); k-- > 0;) byName[folder->RawItems(k)->GetName()] = k;
        }
        for (size_t i : members) {
            std::string name = ExtractFileName(paths[i]);
            int index = -1;
            if (useMap) {
                auto it = byName.find(name);
                if (it != byName.end()) index = it->second;
            } else {
                index = folder->IndexOf(name);
            }
            if (index < 0) continue;
            TVXCustomDirItem* child = folder->Items(index);
            if (child->Kind() == TVXItemKind::File) items[i] = static_cast<TVXFileItem*>(child);
        }
    }
}

void TVXFileScanEngine::AddFolder(TVXCustomFolderItem* folder)
{
    std::string path = ExcludeTrailingPathDelimiter(folder->GetPath());
    std::string name = ExtractFileName(path);
    if (name.empty()) return;
    TVXFolderItem* parent = FindFolderAlong(ExcludeTrailingPathDelimiter(ExtractFilePath(path)));
    if (parent && parent->IndexOf(name) < 0) parent->AddPlaceholderFolder(name);
}

bool TVXFileScanEngine::ReadFolderFor(TVXCustomFileItem* file)
{
    TVXFolderItem* folder = FindFolderAlong(ExcludeTrailingPathDelimiter(ExtractFilePath(file->GetPath())));
    if (!folder) return false;
    folder->ReadDirectory(file);
    return true;
}

void TVXFileScanEngine::MarkBlockedPaths(const TStringList& paths)
{
    for (int i = 0; i < paths.Count(); ++i) FRoot->MarkBlocked(paths.Strings(i));
}

// ---------------------------------------------------------------------------
// Packing

namespace {

// The keys (low 32 bits of the size) of every readable, non-empty file of
// the part of the tree that is read already, outside the excluded folders,
// in walk order; reports each folder as CollectFiles does. Reads nothing:
// packing must not turn into a walk of the whole drive.
void CollectPackKeys(TVXFolderItem* folder, const TStringList* excludedDirs, std::vector<int32_t>& keys)
{
    const std::string& path = folder->PathRef();
    if (folder->OnProgress())
        folder->OnProgress()(folder, "Searching files by mask ...", "Find files by mask. Looking in folder \n" + path,
                             {});
    if (excludedDirs) {
        std::string withDelim = IncludeTrailingPathDelimiter(path);
        for (int i = 0; i < excludedDirs->Count(); ++i)
            if (Platform::SamePath(IncludeTrailingPathDelimiter(excludedDirs->Strings(i)), withDelim)) return;
    }
    for (int i = 0; i < folder->Count(); ++i) {
        TVXCustomDirItem* child = folder->RawItems(i);
        if (child->IsFullFolder()) {
            CollectPackKeys(static_cast<TVXFolderItem*>(child), excludedDirs, keys);
        } else if (child->Kind() == TVXItemKind::File) {
            auto* file = static_cast<TVXFileItem*>(child);
            if (!file->IsInfoLoaded() || file->ReadFailed() || file->GetSize() == 0) continue;
            keys.push_back(static_cast<int32_t>(static_cast<uint32_t>(file->GetSize())));
        }
    }
}

}   // namespace

// The copy is made in place, item by item: each item is replaced by a fresh
// copy of itself and freed at once, so the old and the new tree never both
// exist in full. Walks before and after check that the copy holds the same
// files in the same order with the same keys.
void TVXFileScanEngine::PackTree(const TStringList* excludedDirs, const std::vector<TVXResultList>& lists)
{
    std::vector<int32_t> oldKeys;
    CollectPackKeys(FRoot, excludedDirs, oldKeys);

    // Where the result lists hold which item.
    struct TRef {
        const TObject* Item;
        uint32_t List;
        int32_t Position;
        bool operator<(const TRef& other) const { return Item < other.Item; }
    };
    std::vector<TRef> refs;
    for (size_t l = 0; l < lists.size(); ++l) {
        if (auto* keyed = std::get_if<TIntKeyObjectList*>(&lists[l])) {
            if (*keyed)
                for (int i = 0; i < (*keyed)->Count(); ++i)
                    if ((*keyed)->Items(i)->Object)
                        refs.push_back({(*keyed)->Items(i)->Object, static_cast<uint32_t>(l), i});
        } else if (auto* plain = std::get_if<TObjectRefList*>(&lists[l])) {
            if (*plain)
                for (int i = 0; i < (*plain)->Count(); ++i)
                    if ((*plain)->Items(i)) refs.push_back({(*plain)->Items(i), static_cast<uint32_t>(l), i});
        }
    }
    std::sort(refs.begin(), refs.end());

    auto moved = [&](TVXCustomDirItem* old, TVXCustomDirItem* copy) {
        auto range = std::equal_range(refs.begin(), refs.end(), TRef{old, 0, 0});
        for (auto it = range.first; it != range.second; ++it) {
            if (copy->Kind() != TVXItemKind::File)
                throw Exception(Format("Item %d is %s", it->Position, copy->ClassName()));
            const TVXResultList& list = lists[it->List];
            if (auto* keyed = std::get_if<TIntKeyObjectList*>(&list)) (*keyed)->Items(it->Position)->Object = copy;
            else std::get<TObjectRefList*>(list)->SetItem(it->Position, copy);
        }
    };
    std::unique_ptr<TVXFolderItem> root(FRoot->CloneEmpty());
    root->TakeChildren(*FRoot);
    delete FRoot;
    FRoot = static_cast<TVXDriveItem*>(root.release());
    FRoot->RepackChildren(moved);

    std::vector<int32_t> newKeys;
    newKeys.reserve(oldKeys.size());
    CollectPackKeys(FRoot, excludedDirs, newKeys);
    if (newKeys.size() != oldKeys.size())
        throw ECheckError(Format("Wrong number of elements cloned. New: %d. Old: %d.", static_cast<int>(newKeys.size()),
                                 static_cast<int>(oldKeys.size())));
    for (size_t k = 0; k < newKeys.size(); ++k)
        if (newKeys[k] != oldKeys[k])
            throw Exception(Format("Cloned key is %d but source key is %d at index %d", newKeys[k], oldKeys[k],
                                   static_cast<int>(k)));
}

// ---------------------------------------------------------------------------
// Rebuilding from a list

TVXCustomFileItem* TVXFileScanEngine::PlaceItem(TVXCustomFileItem* item, std::unordered_set<TVXCustomFileItem*>& placed)
{
    if (placed.count(item)) return nullptr;
    // An item of this very tree sits at its own path already.
    const TVXCustomDirItem* top = item;
    while (top->Parent()) top = top->Parent();
    if (top == FRoot && item->Parent()) {
        placed.insert(item);
        return nullptr;
    }
    std::string path = item->GetPath();
    std::string fileName = ExtractFileName(path);
    std::string drive = ExtractFileDrive(path);
    if (fileName.empty() || drive.empty()) return nullptr;
    if (FRoot->GetName().empty() || !SameText(drive, FRoot->GetName())) return nullptr;

    TVXFolderItem* folder = FRoot;
    for (const std::string& name : SplitBelowDrive(ExtractFilePath(path))) {
        int index = folder->IndexOf(name);
        if (index < 0) index = folder->AddPlaceholderFolder(name);
        TVXCustomDirItem* child = folder->Items(index);
        if (!child->IsFullFolder()) return nullptr;   // a file holds the folder's name
        folder = static_cast<TVXFolderItem*>(child);
    }

    TVXCustomFileItem* result;
    int index = folder->IndexOf(fileName);
    if (index < 0) {
        auto* copy = static_cast<TVXCustomFileItem*>(item->Clone());
        copy->SetName(fileName);
        folder->Add(copy);
        result = copy;
    } else {
        TVXCustomDirItem* existing = folder->RawItems(index);
        if (existing == item) {
            placed.insert(item);
            return nullptr;
        }
        existing = folder->Items(index);
        if (!existing->IsFileItem()) return nullptr;   // a folder holds the file's name
        result = static_cast<TVXCustomFileItem*>(existing);
        // Takes over sums, size, flags, time and groups; keeps name and parent.
        std::string ownName = result->GetName();
        TVXCustomDirItem* ownParent = result->Parent();
        result->Assign(*item);
        result->SetName(ownName);
        result->SetParent(ownParent);
    }
    LW_ASSERT(!placed.count(result), "Tree item placed twice");
    placed.insert(result);

    if (item->SameGroup() >= 0) {
        std::vector<TVXCustomFileItem*> members;
        members.reserve(item->SameFileCount());
        for (int i = 0; i < item->SameFileCount(); ++i) members.push_back(item->SameFiles(i));
        for (size_t i = members.size(); i-- > 0;) {
            members[i]->JoinSameFiles(result);
            members[i]->RemoveFromSameFiles(item);
        }
    }
    return result;
}

void TVXFileScanEngine::RebuildFilesTree(TObjectRefList& mainList, const std::vector<TObjectRefList*>& otherLists,
                                         const TProgressProc& onProgress)
{
    if (onProgress) onProgress(this, "Rebuilding files tree ...", "Parsing files structure ...", {});
    try {
        std::unordered_set<TVXCustomFileItem*> placed;
        for (int i = 0; i < mainList.Count(); ++i) {
            auto* item = dynamic_cast<TVXCustomFileItem*>(mainList.Items(i));
            if (!item) continue;
            TVXCustomFileItem* replacement = PlaceItem(item, placed);
            if (!replacement) continue;
            for (TObjectRefList* other : otherLists) {
                if (!other || other == &mainList) continue;
                while (other->Remove(item) >= 0) {
                }
            }
            // Later entries of the same item follow it to its replacement.
            for (int j = 0; j < mainList.Count(); ++j)
                if (mainList.Items(j) == item) mainList.SetItem(j, replacement);
            delete item;
        }
    } catch (...) {
        if (onProgress) onProgress(this, "Rebuilding files tree ...", "Finished", {});
        throw;
    }
    if (onProgress) onProgress(this, "Rebuilding files tree ...", "Finished", {});
}
