// The explorer model over the file tree: directories and files, link-group
// editing, the item map, Build/LinkAll and the lookup of a path in the
// model. Apply is in ULTWSystemAdapterApply.cpp, the XML file in
// ULTWSystemAdapterXml.cpp.
#include "VXCommon/Model/ULTWSystemAdapter.h"

#include "Common/LiteTools.h"
#include "Common/Platform/Platform.h"
#include "VXCommon/VXFileTree.h"

namespace {

// Joins with one delimiter between the parts. An empty parent path gives the bare name. A parent
// that already ends in the delimiter, as a drive root may, gets no second one. Example: parent
// "X", name "a" gives "X", the delimiter, then "a".
std::string JoinPath(const std::string& parentPath, const std::string& name)
{
    if (parentPath.empty()) return name;
    if (parentPath.back() == PathDelim) return parentPath + name;
    return parentPath + PathDelim + name;
}

// Reaches the concrete file through GetObject, and a null interface gives null. The static cast
// holds only for interfaces whose object is a TLTWFile.
TLTWFile* AsFile(ILTWFile* file)
{
    return file ? static_cast<TLTWFile*>(file->GetObject()) : nullptr;
}

std::string DriveOf(const std::string& path)
{
    return ExtractFileDrive(path);
}

// The topmost folder above the file below the model's root (its drive).
ILTWDirectory* TopDirectoryOf(ILTWFile* file)
{
    // Climbs while the grandparent exists, so it stops one level below the topmost directory.
    // Example: for a file in root > C: > a, it starts at a, steps to C:, and stops there because
    // C:'s parent has no parent.
    ILTWDirectory* dir = file->GetParent();
    while (dir && dir->GetParent() && dir->GetParent()->GetParent()) dir = dir->GetParent();
    return dir;
}

bool OnOneDrive(ILTWFile* a, ILTWFile* b)
{
    // Files below one drive folder need no paths made (Build and LinkAll
    // ask this for every pair of a group).
    ILTWDirectory* top = TopDirectoryOf(a);
    // Two files under one top directory are on one drive without building any path strings.
    if (top && top == TopDirectoryOf(b)) return true;
    // Otherwise the drive parts of the full paths are compared without case. Two different top
    // folders on one drive still count as one drive.
    return SameText(DriveOf(a->GetFullPath()), DriveOf(b->GetFullPath()));
}

}   // namespace

// ---------------------------------------------------------------------------
// Directory

TLTWDirectory::TLTWDirectory(TVXFolderItem* folderItem, ILTWDirectory* parent)
    : FFolderItem(folderItem), FId(NewLTWId()), FParent(parent)
{
}

std::string TLTWDirectory::GetFullPath() const
{
    // The path is rebuilt through every parent on each call, so its cost grows with the depth.
    return JoinPath(FParent ? FParent->GetFullPath() : std::string(), GetName());
}

std::string TLTWDirectory::GetName() const
{
    return FFolderItem->GetName();
}

void TLTWDirectory::DropLinks()
{
    // Each file leaves its own link group. DropLinks on a file also invalidates that file's
    // folder.
    for (auto& file : FFiles) file->DropLinks();
    for (auto& dir : FDirectories) dir->DropLinks();
    InvalidateCache();
}

bool TLTWDirectory::HasRelations()
{
    // The cached answer stays valid until InvalidateCache, which clears it here and in every
    // ancestor. A change at any depth therefore reaches every cache above it.
    if (FCacheValid) return FCachedHasRelations;
    bool has = false;
    // Stops at the first file or subdirectory with relations, so a hit near the top skips the rest
    // of the subtree.
    for (auto& file : FFiles)
        if (file->HasRelations()) {
            has = true;
            break;
        }
    if (!has)
        for (auto& dir : FDirectories)
            if (dir->HasRelations()) {
                has = true;
                break;
            }
    FCachedHasRelations = has;
    FCacheValid = true;
    return has;
}

template <class T>
T* TLTWDirectory::FindByName(const std::vector<std::unique_ptr<T>>& items, TNameIndex<T>& index,
                             const std::string& name)
{
    // A drive string compares without case (LTWSameName): looked for one by one.
    bool exact = Platform::NamesCaseSensitive() && !(name.size() == 2 && name[1] == ':');
    // With 16 children or fewer the linear scan is kept. The index is built once, on the first
    // exact look-up in a larger list.
    if (exact && !index.Built && items.size() > 16) {
        index.ByName.reserve(items.size());
        // emplace keeps the first item of a name, which is the same item the linear scan would
        // return.
        for (auto& item : items) index.ByName.emplace(item->GetName(), item.get());
        index.Built = true;
    }
    // Once built, the index answers by hash and never falls back to the scan for exact names.
    if (exact && index.Built) {
        auto found = index.ByName.find(name);
        return found == index.ByName.end() ? nullptr : found->second;
    }
    // Case-insensitive platforms and drive names compare through LTWSameName, one item at a time.
    for (auto& item : items)
        if (LTWSameName(item->GetName(), name)) return item.get();
    return nullptr;
}

template <class T>
void TLTWDirectory::AddToIndex(TNameIndex<T>& index, T* item)
{
    // An index not built yet is left alone. It is filled from all items on the next look-up, so no
    // name is lost.
    if (index.Built) index.ByName.emplace(item->GetName(), item);
}

int TLTWDirectory::AddDirectory(ILTWDirectory* directory)
{
    // Takes ownership of the directory object through unique_ptr and returns its new index.
    FDirectories.emplace_back(static_cast<TLTWDirectory*>(directory->GetObject()));
    AddToIndex(FDirectoryIndex, FDirectories.back().get());
    InvalidateCache();
    return static_cast<int>(FDirectories.size()) - 1;
}

int TLTWDirectory::AddFile(ILTWFile* file)
{
    // Takes ownership of the file. The file has already registered itself in the item map in its
    // constructor.
    FFiles.emplace_back(AsFile(file));
    AddToIndex(FFileIndex, FFiles.back().get());
    InvalidateCache();
    return static_cast<int>(FFiles.size()) - 1;
}

ILTWDirectory* TLTWDirectory::GetDirectory(int index) const
{
    // The checked access raises EListError. Directory(index) does no check.
    if (index < 0 || index >= GetDirectoryCount()) throw EListError(Format("List index out of bounds (%d)", index));
    return Directory(index);
}

ILTWDirectory* TLTWDirectory::FindDirectory(const std::string& name) const
{
    return FindByName(FDirectories, FDirectoryIndex, name);
}

ILTWFile* TLTWDirectory::GetFile(int index) const
{
    // Same check as GetDirectory, raising EListError for an index outside the file list.
    if (index < 0 || index >= GetFileCount()) throw EListError(Format("List index out of bounds (%d)", index));
    return File(index);
}

ILTWFile* TLTWDirectory::FindFile(const std::string& name) const
{
    return FindByName(FFiles, FFileIndex, name);
}

int TLTWDirectory::GetTotalFileCount() const
{
    int total = GetFileCount();
    // Counts only files already mirrored in the model, at every depth.
    for (auto& dir : FDirectories) total += dir->GetTotalFileCount();
    return total;
}

void TLTWDirectory::ListDirectories(bool onlyWithRelations, TStringList& list)
{
    for (auto& dir : FDirectories)
        if (!onlyWithRelations || dir->HasRelations()) list.AddObject(dir->GetName(), dir.get());
}

void TLTWDirectory::ListFiles(bool onlyWithRelations, TStringList& list)
{
    for (auto& file : FFiles)
        if (!onlyWithRelations || file->HasRelations()) list.AddObject(file->GetName(), file.get());
}

void TLTWDirectory::Load(bool withChildren, bool deeper)
{
    // Reads the folder from the tree first. Only entries whose names are not yet mirrored are
    // added, so a repeated Load adds only what is new.
    FFolderItem->ReadDirectory(nullptr);
    // GetFileSystem returns an interface. The cast reaches the object through TObject first.
    auto* fileSystem = static_cast<TLTWFileSystem*>(dynamic_cast<TObject*>(GetFileSystem()));
    // The names mirrored already, when names compare exactly: a folder of
    // many thousand files is then mirrored in linear time, not quadratic.
    bool useSets = Platform::NamesCaseSensitive() && FFiles.size() + FDirectories.size() > 16;
    std::unordered_set<std::string> directoryNames, fileNames;
    if (useSets) {
        for (auto& dir : FDirectories) directoryNames.insert(dir->GetName());
        for (auto& file : FFiles) fileNames.insert(file->GetName());
    }
    for (int i = 0; i < FFolderItem->Count(); ++i) {
        TVXCustomDirItem* entry = FFolderItem->Items(i);
        if (entry->IsFolder()) {
            bool known =
                useSets ? directoryNames.count(entry->GetName()) > 0 : FindDirectory(entry->GetName()) != nullptr;
            if (!known) {
                auto* dir = new TLTWDirectory(static_cast<TVXFolderItem*>(entry), this);
                AddDirectory(dir);
                // Adds the new name to the set, so a name listed twice in one read is not mirrored
                // twice.
                if (useSets) directoryNames.insert(dir->GetName());
            }
        } else {
            bool known = useSets ? fileNames.count(entry->GetName()) > 0 : FindFile(entry->GetName()) != nullptr;
            if (!known) {
                auto* file = new TLTWFile(static_cast<TVXCustomFileItem*>(entry), this, fileSystem);
                AddFile(file);
                if (useSets) fileNames.insert(file->GetName());
            }
        }
    }
    // Children load with withChildren set to deeper and deeper set to false. Load(true, true) on D
    // reads D, each child c through Load(true, false), and each grandchild through Load(false,
    // false): three levels.
    if (withChildren)
        for (auto& dir : FDirectories) dir->Load(deeper, false);
    // FLoaded is set only on the directory loaded with both flags. Its children, loaded with
    // deeper set to false, stay unmarked.
    if (withChildren && deeper) FLoaded = true;
}

void TLTWDirectory::InvalidateCache()
{
    FCacheValid = false;
    // Walks up to the root, since an ancestor's HasRelations depends on this subtree.
    if (FParent) FParent->InvalidateCache();
}

void TLTWDirectory::RestoreSameFiles()
{
    // Rebuilds the same-file relations of every file below, recursively.
    for (auto& file : FFiles) file->RestoreSameFiles();
    for (auto& dir : FDirectories) dir->RestoreSameFiles();
}

void TLTWDirectory::LinkSameFiles()
{
    for (auto& file : FFiles) file->LinkSameFiles();
    for (auto& dir : FDirectories) dir->LinkSameFiles();
}

// ---------------------------------------------------------------------------
// File

TLTWFile::TLTWFile(TVXCustomFileItem* fileItem, ILTWDirectory* parent, TLTWFileSystem* fileSystem)
    : FFileItem(fileItem), FFileSystem(fileSystem), FParent(parent), FId(NewLTWId())
{
    // The map is keyed by the file item. A second TLTWFile over the same item would replace the
    // first one's entry.
    FFileSystem->RegisterFile(this, FFileItem);
}

TLTWFile::~TLTWFile()
{
    // UnregisterFile raises ECheckError when the map holds another file for the item. Nothing may
    // leave a destructor, so it is caught here.
    try {
        FFileSystem->UnregisterFile(this, FFileItem);
    } catch (...) {
        // A consistency failure while tearing down has nobody left to tell.
    }
}

std::string TLTWFile::GetFullPath() const
{
    return JoinPath(FParent ? FParent->GetFullPath() : std::string(), GetName());
}

std::string TLTWFile::GetName() const
{
    // The name comes from the file item. ItemPath asks the item for its own path, while
    // GetFullPath builds the path through the model's parents.
    return FFileItem->FileName();
}

std::string TLTWFile::ItemPath() const
{
    return FFileItem->GetPath();
}

void TLTWFile::DropLinks()
{
    // This file leaves its group; the others stay linked among themselves.
    // A planned new link left without any existing member has no data to
    // share any more and is dropped (marked for deletion).
    if (!FGroup) return;
    // Other members are found by id, not by pointer.
    std::vector<TLTWFile*> others;
    for (int i = 0; i < FGroup->Count(); ++i)
        if (FGroup->Member(i)->GetId() != FId) others.push_back(FGroup->Member(i));
    // UnlinkFiles takes this file out. A group left with one member is dissolved there as well.
    FFileSystem->UnlinkFiles(others.front(), this);
    bool anyExists = false;
    for (TLTWFile* other : others)
        if (!other->NewLink()) anyExists = true;
    // When every remaining member is a planned new link, each is marked for deletion.
    if (!anyExists)
        for (TLTWFile* other : others) other->MarkForDeletion();
    FParent->InvalidateCache();
}

TFileRelation TLTWFile::GetRelation(ILTWFile* other)
{
    // The order of checks decides. A file that is missing on disk and not a planned link reports
    // FileNotExists, even if it is marked for deletion.
    if (!FNewLink && !Exists()) return TFileRelation::FileNotExists;
    if (FMarkedForDeletion) return TFileRelation::DeleteFile;
    if (FNewLink) return TFileRelation::CreateNewLink;
    if (!FGroup) return TFileRelation::NotLinkedFiles;
    // A file is a key of a group exactly when it points to that group.
    if (other && other->GetGroup() == FGroup) return TFileRelation::LinkedFiles;
    return TFileRelation::NotLinkedFiles;
}

bool TLTWFile::HasRelations()
{
    // A group of one is dissolved by UnlinkFiles, so the count test matches any real group.
    return FMarkedForDeletion || FNewLink || (FGroup && FGroup->Count() > 1);
}

bool TLTWFile::Exists()
{
    return FFileItem->Exists();
}

int64_t TLTWFile::GetSize()
{
    try {
        int64_t size = FFileItem->GetSize();
        // A failed read or a raised Exception gives 0 rather than an error.
        return FFileItem->ReadFailed() ? 0 : size;
    } catch (const Exception&) {
        return 0;
    }
}

int TLTWFile::GetSameFileCount(bool allItems)
{
    // With allItems, the whole same-content group of the item is counted, including members the
    // model never mirrored.
    if (allItems) return std::max(FFileItem->SameFileCount(), 1);
    std::vector<TLTWFile*> same;
    FFileSystem->ListSameFileObjects(this, same);
    int count = 0;
    for (TLTWFile* file : same)
        if (file->GetRelation(nullptr) != TFileRelation::DeleteFile) ++count;
    return std::max(count, 1);
}

int TLTWFile::GetLinkedCount() const
{
    // A file in no group counts as 1, itself alone.
    return FGroup ? FGroup->Count() : 1;
}

bool TLTWFile::IsOnSameDrive(const std::string& path) const
{
    return SameText(DriveOf(GetFullPath()), DriveOf(path));
}

ILTWFile* TLTWFile::CreateLinkFile(const std::string& path, bool& created)
{
    // FindOrCreateFile raises ELTWPlanError for a refused path before the model changes. `created`
    // reports whether folders or a file object were added.
    TLTWFile* file = FFileSystem->FindOrCreateFile(path, this, created);
    // The target is flagged as a new link before it joins the same-content and link groups of this
    // file.
    file->MarkAsNewLink();
    FFileSystem->AddSameFile(this, file);
    FFileSystem->LinkFiles(this, file);
    FFileSystem->SetModified();
    FParent->InvalidateCache();
    return file;
}

double TLTWFile::GetUpdateDate()
{
    try {
        double modified = FFileItem->GetModified();
        // A failed read or an exception gives the current time.
        return FFileItem->ReadFailed() ? Now() : modified;
    } catch (const Exception&) {
        return Now();
    }
}

void TLTWFile::ListSameFiles(TStringList& list)
{
    std::vector<TLTWFile*> same;
    FFileSystem->ListSameFileObjects(this, same);
    for (TLTWFile* file : same)
        if (file != this) list.AddObject(file->GetName(), file);
}

void TLTWFile::ListLinkedFiles(TStringList& list)
{
    if (!FGroup) return;
    for (int i = 0; i < FGroup->Count(); ++i) {
        TLTWFile* member = FGroup->Member(i);
        if (member != this) list.AddObject(member->GetName(), member);
    }
}

void TLTWFile::LinkWith(ILTWFile* other)
{
    // Linking clears a planned deletion. A file missing on disk becomes a planned new link.
    FMarkedForDeletion = false;
    FNewLink = !Exists();
    FFileSystem->LinkFiles(this, other);
    FParent->InvalidateCache();
    // Both parents are invalidated, because both files' HasRelations may change.
    other->GetParent()->InvalidateCache();
    FFileSystem->SetModified();
}

void TLTWFile::UnlinkFrom(ILTWFile* other)
{
    // A file missing on disk (a planned link) is marked for deletion instead, which drops it from
    // its group. An existing file is only taken out of the group.
    if (!Exists()) MarkForDeletion();
    else FFileSystem->UnlinkFiles(other, this);
    FParent->InvalidateCache();
    other->GetParent()->InvalidateCache();
    FFileSystem->SetModified();
}

void TLTWFile::AddSameFile(ILTWFile* other)
{
    FFileSystem->AddSameFile(this, other);
}

void TLTWFile::RemoveSameFile(ILTWFile* other)
{
    FFileSystem->RemoveSameFile(other, this);
}

void TLTWFile::MarkForDeletion()
{
    // DropLinks runs first, while the file still has its group. The flags are set afterwards.
    DropLinks();
    FMarkedForDeletion = true;
    FNewLink = false;
    FParent->InvalidateCache();
    FFileSystem->SetModified();
}

void TLTWFile::CancelDeletion()
{
    // Only the deletion flag is cleared. Links dropped by MarkForDeletion are not restored.
    FMarkedForDeletion = false;
    FParent->InvalidateCache();
    FFileSystem->SetModified();
}

void TLTWFile::LinkNew(ILTWFile* other)
{
    LinkWith(other);
    FFileSystem->SetModified();
}

void TLTWFile::RestoreSameFiles()
{
    // Restores the item's same-file relations into the model. Members without a mirrored file are
    // skipped.
    for (int i = 0; i < FFileItem->SameFileCount(); ++i) {
        TVXCustomFileItem* member = FFileItem->SameFiles(i);
        if (TLTWFile* other = FFileSystem->FindFile(member)) FFileSystem->AddSameFile(this, other);
    }
}

void TLTWFile::LinkSameFiles()
{
    std::vector<TLTWFile*> same;
    // The list includes the file itself, which LinkFiles ignores by its id check.
    FFileSystem->ListSameFileObjects(this, same);
    for (TLTWFile* other : same) FFileSystem->LinkFiles(this, other);
}

void TLTWFile::MarkAsNewLink()
{
    FMarkedForDeletion = false;
    FNewLink = true;
    FParent->InvalidateCache();
    FFileSystem->SetModified();
}

// ---------------------------------------------------------------------------
// File system

TLTWFileSystem::TLTWFileSystem() : FGroupManager(std::make_unique<TLTWItemGroupManager>(this))
{
}

TLTWFileSystem::~TLTWFileSystem()
{
    // Frees the groups, the tree and the item map in the order that ClearModel keeps.
    ClearModel();
}

void TLTWFileSystem::ClearModel()
{
    // Groups first, then the tree (each file leaves the item map), then the map.
    FGroupManager.reset();
    FRoot.reset();
    // Cleared last. Each file destructor has already removed its own entry while the tree was
    // freed.
    FItemMap.clear();
}

void TLTWFileSystem::Reset()
{
    ClearModel();
    FModified = false;
    FUntrusted = false;
    FImportSkipped = 0;
    // ClearModel left no group manager, so a new one is made before the model is used again.
    FGroupManager = std::make_unique<TLTWItemGroupManager>(this);
    TLTWFileSystemBase::Reset();
}

void TLTWFileSystem::LinkFiles(ILTWFile* a, ILTWFile* b)
{
    // A file is never linked to itself or across drives, and this call then does nothing.
    if (a->GetId() == b->GetId() || !OnOneDrive(a, b)) return;
    TLTWItemGroup* ga = a->GetGroup();
    TLTWItemGroup* gb = b->GetGroup();
    // Four cases by group membership: a joins b's group, a new group of two is made, b joins a's
    // group, or two groups merge. Two files already in one group change nothing.
    if (!ga && gb) {
        gb->Add(a->GetId(), AsFile(a));
        a->SetGroup(gb);
    } else if (!ga && !gb) {
        TLTWItemGroup* group = FGroupManager->NewGroup();
        group->Add(a->GetId(), AsFile(a));
        group->Add(b->GetId(), AsFile(b));
        a->SetGroup(group);
        b->SetGroup(group);
    } else if (ga && !gb) {
        ga->Add(b->GetId(), AsFile(b));
        b->SetGroup(ga);
    } else if (ga != gb) {
        // Groups are disjoint: no member of gb is a key of ga yet.
        for (int i = 0; i < gb->Count(); ++i) {
            TLTWFile* member = gb->Member(i);
            ga->Add(member->GetId(), member);
            member->SetGroup(ga);
        }
        FGroupManager->DeleteGroup(gb);
        b->SetGroup(ga);
    }
    // Both files are in a group again, so neither counts as having left one.
    AsFile(a)->SetLeftGroup(false);
    AsFile(b)->SetLeftGroup(false);
    SetModified();
}

void TLTWFileSystem::UnlinkFiles(ILTWFile* a, ILTWFile* b)
{
    if (a->GetId() == b->GetId() || !OnOneDrive(a, b)) return;
    TLTWItemGroup* group = a->GetGroup();
    // Does nothing unless both files share one group.
    if (!group || group != b->GetGroup()) return;
    int index = group->IndexOfKey(b->GetId(), 0);
    if (index >= 0) group->Delete(index);
    b->SetGroup(nullptr);
    // Marks b as taken out, so that Apply gives it its own copy.
    AsFile(b)->SetLeftGroup(true);
    // A file in no group keeps nothing for others.
    AsFile(b)->SetKeep(false);
    // Example: unlinking b from {a,b} leaves {a}. The group is dissolved, and both files end in no
    // group with no keep choice.
    if (group->Count() == 1) {
        group->Member(0)->SetKeep(false);
        group->Member(0)->SetGroup(nullptr);
        FGroupManager->DeleteGroup(group);
        a->SetGroup(nullptr);
    }
    SetModified();
}

void TLTWFileSystem::AddSameFile(ILTWFile* a, ILTWFile* b)
{
    if (!OnOneDrive(a, b)) return;
    TVXCustomFileItem* itemA = AsFile(a)->GetFileItem();
    TVXCustomFileItem* itemB = AsFile(b)->GetFileItem();
    // Two existing files declared same by hand, not by a comparison: from
    // now on Apply compares every pair byte for byte before linking it.
    bool compared = itemA->SameGroup() >= 0 && itemA->SameGroup() == itemB->SameGroup();
    // Only two existing file items make the plan untrusted. A relation to a planned link item does
    // not.
    if (!compared && itemA->Kind() == TVXItemKind::File && itemB->Kind() == TVXItemKind::File) FUntrusted = true;
    itemA->JoinSameFiles(itemB);
}

void TLTWFileSystem::RemoveSameFile(ILTWFile* a, ILTWFile* b)
{
    if (!OnOneDrive(a, b)) return;
    AsFile(a)->GetFileItem()->RemoveFromSameFiles(AsFile(b)->GetFileItem());
}

void TLTWFileSystem::ListSameFileObjects(ILTWFile* file, std::vector<TLTWFile*>& list)
{
    TVXCustomFileItem* item = AsFile(file)->GetFileItem();
    // Appends to the list without clearing it. The item's own entry is included when it is mapped.
    int count = item->SameFileCount();
    for (int i = 0; i < count; ++i)
        if (TLTWFile* found = FindFile(item->SameFiles(i))) list.push_back(found);
}

void TLTWFileSystem::ListGroupObjects(ILTWFile* file, std::vector<TLTWFile*>& list)
{
    TLTWItemGroup* group = file->GetGroup();
    if (!group) return;
    for (int i = 0; i < group->Count(); ++i) list.push_back(group->Member(i));
}

void TLTWFileSystem::RegisterFile(TLTWFile* file, TVXCustomFileItem* item)
{
    // Overwrites any earlier entry for the item.
    FItemMap[item] = file;
}

void TLTWFileSystem::UnregisterFile(TLTWFile* file, TVXCustomFileItem* item)
{
    auto it = FItemMap.find(item);
    // An item not in the map is ignored.
    if (it == FItemMap.end()) return;
    TLTWFile* removed = it->second;
    // The entry is erased before the id check, so a mismatch still leaves the map without it.
    FItemMap.erase(it);
    if (removed->GetId() != file->GetId()) throw ECheckError("Wrong record deleted");
}

TLTWFile* TLTWFileSystem::FindFile(TVXCustomFileItem* item) const
{
    auto it = FItemMap.find(item);
    return it == FItemMap.end() ? nullptr : it->second;
}

TLTWFile* TLTWFileSystem::FindOrCreateFile(const std::string& path, ILTWFile* source, bool& created)
{
    created = false;
    std::string drive = ExtractFileDrive(path);
    std::string name = ExtractFileName(path);
    std::string dirPart = ExtractFileDir(path);
    // Components below the drive.
    std::vector<std::string> parts;
    // The folder part after the drive. Example: drive, delimiter, "a", delimiter, "b", delimiter,
    // "f" gives parts "a" and "b".
    std::string rest = dirPart.size() > drive.size() ? dirPart.substr(drive.size()) : std::string();
    size_t start = 0;
    // `<=` keeps the last piece that has no trailing delimiter. `end > start` skips the empty
    // pieces that leading or doubled delimiters leave.
    while (start <= rest.size()) {
        size_t end = rest.find(PathDelim, start);
        if (end == std::string::npos) end = rest.size();
        if (end > start) parts.push_back(rest.substr(start, end - start));
        start = end + 1;
    }
    if (drive.empty() || name.empty()) throw ELTWPlanError(Format("Path \"%s\" names no file on a drive", path));
    for (const std::string& part : parts)
        if (part == "." || part == "..") throw ELTWPlanError(Format("Path \"%s\" holds a relative part", path));
    if (name == "." || name == "..") throw ELTWPlanError(Format("Path \"%s\" holds a relative part", path));

    // Only a drive that is a top directory of the root is accepted.
    ILTWDirectory* current = FRoot->FindDirectory(drive);
    if (!current) throw ELTWPlanError(Format("Drive of \"%s\" is not in the plan", path));
    // Check the whole path before changing the model, so that a refused
    // path leaves the model as it was.
    {
        // This pass walks only the tree's folder items. Model directories are made in the second
        // pass.
        auto* folder = static_cast<TLTWDirectory*>(current->GetObject())->GetFolderItem();
        for (const std::string& part : parts) {
            TVXCustomDirItem* child = folder->FindOrAddFolder(part);
            // A part that is missing, or not a full folder, refuses the whole path.
            if (!child || !child->IsFullFolder()) throw ELTWPlanError(Format("Folder of \"%s\" is not found", path));
            folder = static_cast<TVXFolderItem*>(child);
        }
    }
    for (const std::string& part : parts) {
        ILTWDirectory* next = current->FindDirectory(part);
        if (next) {
            // A known directory not read yet is read three levels deep, so later look-ups through
            // it find it read.
            if (!next->IsLoaded()) next->Load(true, true);
        } else {
            auto* folder = static_cast<TLTWDirectory*>(current->GetObject())->GetFolderItem();
            auto* child = static_cast<TVXFolderItem*>(folder->FindOrAddFolder(part));
            auto* dir = new TLTWDirectory(child, current);
            current->AddDirectory(dir);
            dir->Load(true, true);
            dir->InvalidateCache();
            // A new directory sets `created`, even when the file turns out to exist already.
            created = true;
            next = dir;
        }
        current = next;
    }
    if (ILTWFile* existing = current->FindFile(name)) return AsFile(existing);
    auto* dir = static_cast<TLTWDirectory*>(current->GetObject());
    TVXFolderItem* folder = dir->GetFolderItem();
    TVXCustomFileItem* item = nullptr;
    // The tree holds the name but the model does not, so the entry must be a file item.
    int index = folder->IndexOf(name);
    if (index >= 0) {
        TVXCustomDirItem* entry = folder->Items(index);
        if (!entry->IsFileItem()) throw ELTWPlanError(Format("\"%s\" is a folder, not a file", path));
        item = static_cast<TVXCustomFileItem*>(entry);
    } else {
        if (!source) throw ELTWPlanError(Format("File \"%s\" is not found", path));
        // With a source, a not-yet-existing file item that refers to the source's item is added to
        // the tree folder.
        item = new TVXNotExistFileItem(folder, nullptr, name, AsFile(source)->GetFileItem());
        folder->Add(item);
    }
    // The constructor registers the new file in the item map.
    auto* file = new TLTWFile(item, dir, this);
    dir->AddFile(file);
    return file;
}

namespace {

// RestoreSameFiles or LinkSameFiles over a directory, once per same-content
// group: the first member met joins or links every other member, so the
// others would only find each pair done already (a group of n files would
// cost n * n).
void ForEachGroupOnce(TLTWDirectory* dir, std::unordered_set<int32_t>& done, void (*action)(TLTWFile*))
{
    for (int i = 0; i < dir->GetFileCount(); ++i) {
        TLTWFile* file = dir->File(i);
        int32_t key = file->GetFileItem()->SameGroup();
        // A negative key means no same group, and such a file is always acted on. A key already in
        // `done` is skipped. Example: group 7 with files in two folders runs only for the first
        // file met.
        if (key >= 0 && !done.insert(key).second) continue;
        action(file);
    }
    // Files of this folder come before its subfolders, depth first.
    for (int i = 0; i < dir->GetDirectoryCount(); ++i) ForEachGroupOnce(dir->Directory(i), done, action);
}

void Mirror(TLTWDirectory* dir, TVXFolderItem* folder, TLTWFileSystem* fileSystem)
{
    // Only what the tree holds already: a placeholder is a part of the
    // drive nobody has read, which Load brings in when it is opened.
    for (int i = 0; i < folder->Count(); ++i) {
        // Only the full folders and the two file kinds below are mirrored. Other entries are left
        // out.
        TVXCustomDirItem* entry = folder->RawItems(i);
        if (entry->IsFullFolder()) {
            auto* sub = new TLTWDirectory(static_cast<TVXFolderItem*>(entry), dir);
            dir->AddDirectory(sub);
            Mirror(sub, static_cast<TVXFolderItem*>(entry), fileSystem);
        } else if (entry->Kind() == TVXItemKind::File || entry->Kind() == TVXItemKind::NotExistFile) {
            dir->AddFile(new TLTWFile(static_cast<TVXCustomFileItem*>(entry), dir, fileSystem));
        }
    }
}

}   // namespace

void TLTWFileSystem::Build(const std::vector<TVXFolderItem*>& folderItems)
{
    for (TVXFolderItem* folder : folderItems) {
        // One top directory per given folder, all under the root.
        auto* dir = new TLTWDirectory(folder, FRoot.get());
        FRoot->AddDirectory(dir);
        Mirror(dir, folder, this);
    }
    // One `done` set for all top folders, so a group that spans them is restored once.
    std::unordered_set<int32_t> done;
    for (int i = 0; i < FRoot->GetDirectoryCount(); ++i)
        ForEachGroupOnce(static_cast<TLTWDirectory*>(FRoot->GetDirectory(i)->GetObject()), done,
                         [](TLTWFile* file) { file->RestoreSameFiles(); });
}

void TLTWFileSystem::LinkAll()
{
    std::unordered_set<int32_t> done;
    // Same-content groups become link groups, once per group. Pairs on different drives are
    // skipped by LinkFiles.
    for (int i = 0; i < FRoot->GetDirectoryCount(); ++i)
        ForEachGroupOnce(static_cast<TLTWDirectory*>(FRoot->GetDirectory(i)->GetObject()), done,
                         [](TLTWFile* file) { file->LinkSameFiles(); });
}

void TLTWFileSystem::ExploreFolder(ILTWFileSystemItem* item)
{
    auto* dir = dynamic_cast<TLTWDirectory*>(item ? item->GetObject() : nullptr);
    // A null item, or one that is not a directory, opens nothing.
    if (!dir || !dir->GetFolderItem()) return;
    Platform::ShellExplore(dir->GetFolderItem()->GetPath());
}
