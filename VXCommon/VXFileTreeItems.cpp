// The tree items of the same-file search: folders that read their entries
// lazily through placeholders, and file items that learn their size, link
// state and time on demand and cache them in a flag byte, and join the
// candidate and same-content groups. Reading and comparing file data is in
// VXFileTreeContent.cpp, the per-thread scopes in VXFileTreeScopes.cpp.
#include "VXCommon/VXFileTree.h"
#include "VXCommon/VXFileTreeInternal.h"

#include "Common/LiteTools.h"
#include "Common/Platform/Platform.h"
#include "VXCommon/VXHardLinksKernelNames.h"
#include "Common/VXLogs.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace {
// Days from 0001-01-01 to 1970-01-01, plus one (the day number of a time stamp).
constexpr int64_t UnixEpochDate = 719163;
// Day numbers of 1601-01-01 and 30828-01-01: the range a file time can take.
constexpr int64_t FirstFileTimeDate = 584389;
constexpr int64_t LastFileTimeDate = 11258842;
// Day number of 1899-12-30, the zero of a date-time.
constexpr int64_t DateTimeDelta = 693594;
// Milliseconds in one day; it splits a millisecond count into a day and a time of day.
constexpr int64_t MsPerDay = 86400000;

// Floors toward minus infinity on both divisions. For example, modifiedNs = -1 gives ms = -1, days
// = -1 and date 719162, and Time = -1 + 86400000 = 86399999, which is the last millisecond before
// the epoch day.
TVXTimeStamp ToTimeStamp(int64_t modifiedNs)
{
    int64_t ms = modifiedNs / 1000000;
    if (modifiedNs % 1000000 < 0) --ms;
    int64_t days = ms / MsPerDay;
    if (ms % MsPerDay < 0) --days;
    int64_t date = UnixEpochDate + days;
    // Dates outside the file-time range are rejected through CheckMsg before any field is stored.
    CheckMsg(date >= FirstFileTimeDate && date < LastFileTimeDate, "Failed to convert file time");
    TVXTimeStamp stamp;
    stamp.Time = static_cast<int32_t>(ms - days * MsPerDay);
    stamp.Date = static_cast<int32_t>(date);
    return stamp;
}

}   // namespace

namespace VXTreeInternal {

// A null or empty list excludes nothing, and empty entries are skipped. A delimiter is appended to
// entries that lack one, so "D:\a" and "D:\a\" both match the folder D:\a.
bool IsExcludedDir(const TStringList* excludedDirs, const std::string& folderPath)
{
    if (!excludedDirs || excludedDirs->Count() == 0) return false;
    std::string withDelim = IncludeTrailingPathDelimiter(folderPath);
    for (int i = 0; i < excludedDirs->Count(); ++i) {
        const std::string& entry = excludedDirs->Strings(i);
        if (entry.empty()) continue;
        if (entry.back() == PathDelim ? Platform::SamePath(entry, withDelim)
                                      : Platform::SamePath(entry + PathDelim, withDelim))
            return true;
    }
    return false;
}

// Adds a delimiter only when the folder path does not already end in one. For example, "C:\" with
// "x" gives "C:\x", and "C:\a" with "x" gives "C:\a\x".
std::string ChildPath(const std::string& folderPath, const std::string& name)
{
    std::string path;
    path.reserve(folderPath.size() + 1 + name.size());
    path = folderPath;
    if (path.empty() || path.back() != PathDelim) path += PathDelim;
    path += name;
    return path;
}

}   // namespace VXTreeInternal

using namespace VXTreeInternal;

namespace {

// Holds a group manager for the length of one item operation.
class TManagerRef {
public:
    // Acquires on construction and releases on scope exit, so the manager exists for the operation
    // even when no tree holds a reference.
    explicit TManagerRef(uint8_t kind) : FManager(TVXDirItemsManager::Acquire(kind)) {}
    ~TManagerRef() { FManager->Release(); }
    // Copying is forbidden, so each Acquire is matched by exactly one Release.
    TManagerRef(const TManagerRef&) = delete;
    TManagerRef& operator=(const TManagerRef&) = delete;
    TVXDirItemsManager* operator->() const { return FManager; }

private:
    TVXDirItemsManager* FManager;
};

}   // namespace

// ---------------------------------------------------------------------------
// TVXCustomDirItem

TVXCustomDirItem::TVXCustomDirItem(TVXCustomDirItem* parent, TVXItemNamesManager*, const std::string& name)
    : FName(name), FParent(parent)
{
}

void TVXCustomDirItem::Assign(const TVXCustomDirItem& source)
{
    FName = source.FName;
    FParent = source.FParent;
}

void TVXCustomDirItem::SetName(const std::string& name)
{
    FName = name;
}

// Built from the parent folder's cached path. An item without a folder parent returns its name as
// stored, which FileName then treats as a full path.
std::string TVXCustomDirItem::GetPath() const
{
    if (FParent && FParent->IsFolder())
        return ChildPath(static_cast<const TVXCustomFolderItem*>(FParent)->PathRef(), FName);
    return FName;
}

std::string TVXCustomDirItem::FileName() const
{
    return FParent ? FName : ExtractFileName(FName);
}

// ---------------------------------------------------------------------------
// TVXCustomFolderItem

TVXCustomFolderItem::TVXCustomFolderItem(TVXCustomDirItem* parent, TVXItemNamesManager* names,
                                         const TProgressProc& onProgress, const std::string& name)
    : TVXCustomDirItem(parent, names, name), FOnProgress(onProgress)
{
}

// Path cache, progress handler and blocked flag are copied only when the source is a folder; other
// sources give just name and parent.
void TVXCustomFolderItem::Assign(const TVXCustomDirItem& source)
{
    TVXCustomDirItem::Assign(source);
    if (source.IsFolder()) {
        auto& folder = static_cast<const TVXCustomFolderItem&>(source);
        FPath = folder.FPath;
        FOnProgress = folder.FOnProgress;
        FBlocked = folder.FBlocked;
    }
}

void TVXCustomFolderItem::SetName(const std::string& name)
{
    // The cached path is emptied so the next PathRef builds it again from the new name.
    TVXCustomDirItem::SetName(name);
    FPath.clear();
}

const std::string& TVXCustomFolderItem::PathRef() const
{
    // Computed once and cached. The returned reference stays valid as long as the folder lives and
    // its name does not change.
    if (FPath.empty()) FPath = TVXCustomDirItem::GetPath();
    return FPath;
}

void TVXCustomFolderItem::CollectFiles(TIntKeyObjectList& result, const TStringList* excludedDirs,
                                       const TStringList& includeMasks, const TStringList* excludeMasks)
{
    TVXKeyedFiles files;
    CollectFiles(files, excludedDirs, includeMasks, excludeMasks);
    // Flattens the keyed list into the integer-keyed list, keeping the walk order.
    for (const TVXKeyedFile& f : files) result.Add(f.Key, f.Item);
}

void TVXCustomFolderItem::MarkBlocked(const std::string& path)
{
    if (FBlocked) return;
    // The folder is marked when the path lies at or below it. Once set, the flag is never cleared
    // here.
    if (Platform::IsSameOrBelow(path, PathRef())) FBlocked = true;
}

// ---------------------------------------------------------------------------
// TVXFolderItem

TVXFolderItem::TVXFolderItem(TVXCustomDirItem* parent, TVXItemNamesManager* names, const TProgressProc& onProgress,
                             const std::string& name)
    : TVXCustomFolderItem(parent, names, onProgress, name)
{
}

// Built by IndexOf on demand. Indexed counts how many items are already in ByName, so items
// appended later are added on the next lookup without a rebuild.
struct TVXFolderItem::TNameIndex {
    std::unordered_map<std::string, int> ByName;
    size_t Indexed = 0;   // FItems[0, Indexed) are in ByName
};

TVXFolderItem::~TVXFolderItem()
{
    ClearItems();
}

// Must run whenever items are removed or shift position, because stored positions would then be
// stale. Appends and in-place replacements keep it valid.
void TVXFolderItem::DropNameIndex()
{
    FNameIndex.reset();
}

void TVXFolderItem::ClearItems()
{
    DropNameIndex();
    // The folder owns its children and deletes each one, placeholders included.
    for (TVXCustomDirItem* item : FItems) delete item;
    FItems.clear();
}

void TVXFolderItem::Assign(const TVXCustomDirItem& source)
{
    TVXCustomFolderItem::Assign(source);
    // Self-assignment and sources that are not full folders copy only the folder state, without
    // children.
    if (!source.IsFullFolder() || &source == this) return;
    auto& folder = static_cast<const TVXFolderItem&>(source);
    ClearItems();
    FItems.reserve(folder.FItems.size());
    // A deep copy: each child is cloned and given this folder as its parent.
    for (TVXCustomDirItem* child : folder.FItems) {
        TVXCustomDirItem* copy = child->Clone();
        copy->SetParent(this);
        FItems.push_back(copy);
    }
}

TVXCustomDirItem* TVXFolderItem::Clone() const
{
    std::unique_ptr<TVXFolderItem> copy(CloneEmpty());
    copy->Assign(*this);
    return copy.release();
}

TVXFolderItem* TVXFolderItem::CloneEmpty() const
{
    // Same folder state as the original but no children, ready for TakeChildren or Assign.
    auto* copy = new TVXFolderItem(FParent, nullptr, FOnProgress, FName);
    copy->TVXCustomFolderItem::Assign(*this);
    return copy;
}

void TVXFolderItem::TakeChildren(TVXFolderItem& other)
{
    // Own children are deleted first. The other folder is left empty with no name index, because
    // its old positions describe items it no longer holds.
    ClearItems();
    FItems.swap(other.FItems);
    other.DropNameIndex();
    for (TVXCustomDirItem* child : FItems) child->SetParent(this);
}

// Replaces each child in its own slot, so positions and names are unchanged and the name index
// stays valid. A full folder gets an empty clone that takes over its children before the old one
// is freed, then recurses. So each item exists in only one copy at a time.
void TVXFolderItem::RepackChildren(const std::function<void(TVXCustomDirItem*, TVXCustomDirItem*)>& moved)
{
    for (size_t i = 0; i < FItems.size(); ++i) {
        TVXCustomDirItem* old = FItems[i];
        if (old->IsFullFolder()) {
            auto* oldFolder = static_cast<TVXFolderItem*>(old);
            std::unique_ptr<TVXFolderItem> copy(oldFolder->CloneEmpty());
            copy->SetParent(this);
            copy->TakeChildren(*oldFolder);
            FItems[i] = copy.release();
            delete old;
            static_cast<TVXFolderItem*>(FItems[i])->RepackChildren(moved);
            continue;
        }
        // Cloning a file item joins the copy to the original's groups through Assign. Deleting the
        // old item below then takes the original out of them through its destructor.
        std::unique_ptr<TVXCustomDirItem> copy(old->Clone());
        copy->SetParent(this);
        // Called while the old pointer still names a live item, so result lists can be matched on
        // it and pointed at the copy.
        if (old->IsFileItem()) moved(old, copy.get());
        FItems[i] = copy.release();
        delete old;
    }
}

void TVXFolderItem::LeaveCandidateGroups()
{
    // Full folders, drives and file items are visited. Placeholders are skipped, since a
    // placeholder folder's own call throws, and so are non-existing file items.
    for (TVXCustomDirItem* child : FItems) {
        TVXItemKind kind = child->Kind();
        if (kind == TVXItemKind::Folder || kind == TVXItemKind::Drive || kind == TVXItemKind::File)
            child->LeaveCandidateGroups();
    }
}

void TVXFolderItem::Purge()
{
    // A blocked folder keeps everything below it, discarded files included.
    if (FBlocked) return;
    bool any = false;
    // Discarded files are nulled during a reverse walk and erased in one pass, which keeps the
    // purge linear in the number of children.
    for (size_t i = FItems.size(); i-- > 0;) {
        TVXCustomDirItem* child = FItems[i];
        TVXItemKind kind = child->Kind();
        if (kind == TVXItemKind::Folder || kind == TVXItemKind::Drive) {
            static_cast<TVXFolderItem*>(child)->Purge();
        } else if (kind == TVXItemKind::File && static_cast<TVXFileItem*>(child)->IsDiscarded()) {
            delete child;
            FItems[i] = nullptr;
            any = true;
        }
    }
    if (any) {
        // Positions shift after the erase, so the name index is dropped.
        DropNameIndex();
        FItems.erase(std::remove(FItems.begin(), FItems.end(), nullptr), FItems.end());
    }
}

// Without a template, each new entry becomes a placeholder. With a template, new folders are read
// in full at once, and a new file is kept only when its size and 4 KiB sum match the template's. A
// listing prepared ahead of time for this path is used instead of a fresh one.
void TVXFolderItem::ReadDirectory(TVXCustomFileItem* templ)
{
    std::vector<Platform::TDirEntry> entries;
    const std::string& path = PathRef();
    TVXListingScope::TListing ahead;
    bool listed;
    int error = 0;
    if (TVXListingScope::Take(path, ahead)) {
        listed = ahead.Read;
        error = ahead.Error;
        entries = std::move(ahead.Entries);
    } else {
        listed = Platform::ListDirectory(path, entries);
        if (!listed) error = Platform::GetLastError();
    }
    if (!listed) {
        // A folder that is gone has no entries; other failures are worth a line.
        if (error != ENOENT && error != ENOTDIR) {
            ErrorLog().LogText(Format("Failed to read folder \"%s\". %s", path, Platform::SystemErrorText(error)));
            TVXSkipScope::Count(TVXSkipReason::UnlistableFolder);
        }
        return;
    }
    // Children that were there before the read, by name, for the lookups
    // (a first read has none and needs no lookups at all).
    size_t known = FItems.size();
    // Covers only the children present before this read. A name found in this listing is not
    // looked up among the children the same read appends.
    std::unordered_map<std::string, int> byName;
    // Used only for more than 16 known children on a system where names compare with case.
    // Otherwise lookups go through SameFileName.
    bool useMap = known > 16 && Platform::NamesCaseSensitive();
    if (useMap) {
        byName.reserve(known);
        // Filled back to front, so a name held twice maps to its lowest index, the same child the
        // linear scan finds.
        for (size_t i = known; i-- > 0;) byName[FItems[i]->GetName()] = static_cast<int>(i);
    }
    auto indexOf = [&](const std::string& name) -> int {
        if (known == 0) return -1;
        if (useMap) {
            auto it = byName.find(name);
            return it == byName.end() ? -1 : it->second;
        }
        for (size_t i = 0; i < known; ++i)
            if (Platform::SameFileName(FItems[i]->GetName(), name)) return static_cast<int>(i);
        return -1;
    };
    // Reserved only without a template, because then every new entry is added; a template read
    // keeps few of them.
    if (!templ) FItems.reserve(FItems.size() + entries.size());

    for (const Platform::TDirEntry& entry : entries) {
        if (entry.Unaddressable) {
            // Once per folder read: a re-read with a template sees it again.
            if (!templ) {
                ErrorLog().LogText(Format("Skipped \"%s\" in folder \"%s\": a name holding a backslash cannot be "
                                          "part of a path",
                                          entry.Name, path));
                TVXSkipScope::Count(TVXSkipReason::BackslashName);
            }
            continue;
        }
        int index = indexOf(entry.Name);
        if (entry.Kind == Platform::TFileKind::Directory) {
            if (index < 0) {
                std::unique_ptr<TVXCustomFolderItem> folder;
                // A template read builds a real folder and reads it at once. Otherwise a
                // placeholder records that it should be read once it is materialized.
                if (templ) folder.reset(new TVXFolderItem(this, nullptr, FOnProgress, entry.Name));
                else folder.reset(new TVXNullFolderItem(this, nullptr, FOnProgress, entry.Name));
                folder->ReadDirectory(templ);
                FItems.push_back(folder.release());
            } else if (templ) {
                // Items turns a placeholder into a real folder, so a template read reaches folders
                // that have not been opened yet.
                TVXCustomDirItem* child = Items(index);
                if (child->IsFolder()) static_cast<TVXCustomFolderItem*>(child)->ReadDirectory(templ);
            }
            // Without a template a known folder is not read again: its
            // reader reads it when it needs it (reading the whole subtree
            // again on every read made opening a drive of a million files
            // list every folder of it).
        } else if (entry.Kind == Platform::TFileKind::Regular) {
            // The link operations' temporary names are never files of the tree.
            if (index >= 0 || IsKernelTemporaryName(entry.Name)) continue;
            if (!templ) {
                FItems.push_back(new TVXNullFileItem(this, nullptr, entry.Name));
                continue;
            }
            std::unique_ptr<TVXFileItem> file(new TVXFileItem(this, nullptr, entry.Name));
            try {
                // The size comes first and loads the file's information. The 4 KiB sum is read
                // only when both sizes match and neither read failed. A rejected file is freed by
                // the smart pointer when the iteration ends.
                if (file->GetSize() == templ->GetSize() && !file->ReadFailed() && !templ->ReadFailed() &&
                    file->GetCrc4K() == templ->GetCrc4K())
                    FItems.push_back(file.release());
            } catch (const Exception& e) {
                // One unreadable file does not stop the read of its folder.
                ErrorLog().LogException(e);
            }
        }
        // Anything else (links, devices, other volumes) never takes part.
    }
}

// Goes through Items, so placeholders are materialized along the way. Progress is reported before
// the exclusion check, so excluded folders are reported too.
void TVXFolderItem::CollectFiles(TVXKeyedFiles& result, const TStringList* excludedDirs,
                                 const TStringList& includeMasks, const TStringList* excludeMasks)
{
    const std::string& path = PathRef();
    if (FOnProgress)
        FOnProgress(this, "Searching files by mask ...", "Find files by mask. Looking in folder \n" + path, {});
    if (IsExcludedDir(excludedDirs, path)) return;
    // The folder is held open while its files' information is read.
    Platform::TScanDirectory handle;
    // The folder is opened once, at the first file whose information is missing. If opening fails,
    // GetSize below reads each file by its path.
    bool tried = false;
    for (int i = 0; i < Count(); ++i) {
        TVXCustomDirItem* child = Items(i);
        if (child->IsFolder()) {
            static_cast<TVXCustomFolderItem*>(child)->CollectFiles(result, excludedDirs, includeMasks, excludeMasks);
            continue;
        }
        auto* file = static_cast<TVXCustomFileItem*>(child);
        if (!file->MatchesMasks(includeMasks, excludeMasks)) continue;
        try {
            if (file->Kind() == TVXItemKind::File && !file->IsInfoLoaded()) {
                if (!tried) {
                    tried = true;
                    handle.Open(path);
                }
                if (handle.IsOpen()) static_cast<TVXFileItem*>(file)->GetSizeIn(handle);
            }
            // Loads the information by path if the handle did not. A thrown error is logged, and
            // the file is then skipped by the check below.
            file->GetSize();
        } catch (const Exception& e) {
            ErrorLog().LogException(e);
        }
        if (!file->IsInfoLoaded() || file->ReadFailed()) continue;
        int64_t size = file->GetSize();
        // The key is the low 32 bits of the size. For example, 4294967297 bytes gives key 1. Files
        // of size zero are left out.
        if (size != 0) result.push_back({static_cast<int32_t>(static_cast<uint32_t>(size)), file});
    }
}

// Each folder contributes one entry holding its matching files whose information is not loaded
// yet. Subfolders are added before their parent, because the parent's entry is appended after the
// loop.
void TVXFolderItem::ListUnreadFiles(std::vector<TUnreadFiles>& result, const TStringList* excludedDirs,
                                    const TStringList& includeMasks, const TStringList* excludeMasks)
{
    const std::string& path = PathRef();
    if (FOnProgress)
        FOnProgress(this, "Searching files by mask ...", "Find files by mask. Looking in folder \n" + path, {});
    if (IsExcludedDir(excludedDirs, path)) return;
    TUnreadFiles own{this, {}};
    for (int i = 0; i < Count(); ++i) {
        TVXCustomDirItem* child = Items(i);
        if (child->IsFolder()) {
            if (auto* folder = dynamic_cast<TVXFolderItem*>(child))
                folder->ListUnreadFiles(result, excludedDirs, includeMasks, excludeMasks);
            continue;
        }
        auto* file = static_cast<TVXCustomFileItem*>(child);
        // Only plain file items without loaded information count. Non-existing items and files
        // already read are skipped before the mask test.
        if (file->Kind() != TVXItemKind::File || file->IsInfoLoaded()) continue;
        if (!file->MatchesMasks(includeMasks, excludeMasks)) continue;
        own.Files.push_back(static_cast<TVXFileItem*>(file));
    }
    if (!own.Files.empty()) result.push_back(std::move(own));
}

// Descends into every child folder that holds the path. For example, for D:\a\b\c with no child b
// under D:\a, D:\a stays unmarked, because it does not lie at or below D:\a\b. For D:\a\b it would
// be marked.
void TVXFolderItem::MarkBlocked(const std::string& path)
{
    if (FBlocked) return;
    bool taken = false;
    for (TVXCustomDirItem* child : FItems) {
        if (!child->IsFolder()) continue;
        auto* folder = static_cast<TVXCustomFolderItem*>(child);
        if (Platform::IsSameOrBelow(path, folder->PathRef())) {
            folder->MarkBlocked(path);
            taken = true;
        }
    }
    // Only the path's own folder (or the path itself) is marked: when the
    // tree holds no folder of the path yet, none of its files is here to be
    // spared, and marking an ancestor would keep every discarded file below
    // it in memory.
    if (!taken && Platform::IsSameOrBelow(path, PathRef()) &&
        Platform::IsSameOrBelow(PathRef(), ExtractFileDir(ExcludeTrailingPathDelimiter(path))))
        FBlocked = true;
}

void TVXFolderItem::SetOnProgress(const TProgressProc& onProgress)
{
    FOnProgress = onProgress;
    // Every folder child, placeholders included, gets the handler through its own SetOnProgress.
    for (TVXCustomDirItem* child : FItems)
        if (child->IsFolder()) static_cast<TVXCustomFolderItem*>(child)->SetOnProgress(onProgress);
}

// Never materializes, so a walk can test a child's path without reading the child's folder or
// file.
TVXCustomDirItem* TVXFolderItem::RawItems(int index) const
{
    if (index < 0 || index >= Count()) throw EListError(Format("List index out of bounds (%d)", index));
    return FItems[static_cast<size_t>(index)];
}

TVXCustomDirItem* TVXFolderItem::Items(int index)
{
    TVXCustomDirItem* item = RawItems(index);
    TVXItemKind kind = item->Kind();
    // A placeholder is replaced in its slot by the full item, which is returned.
    if (kind == TVXItemKind::NullFolder || kind == TVXItemKind::NullFile) return Materialize(index);
    return item;
}

// The full item keeps the placeholder's name and position, so the name index stays valid. Any
// pointer to the placeholder is dangling afterwards.
TVXCustomDirItem* TVXFolderItem::Materialize(int index)
{
    TVXCustomDirItem* placeholder = FItems[static_cast<size_t>(index)];
    TVXCustomDirItem* full;
    if (placeholder->Kind() == TVXItemKind::NullFolder)
        full = static_cast<TVXNullFolderItem*>(placeholder)->Materialize();
    else full = static_cast<TVXNullFileItem*>(placeholder)->Materialize();
    FItems[static_cast<size_t>(index)] = full;
    delete placeholder;
    return full;
}

int TVXFolderItem::IndexOf(const std::string& name) const
{
    // For more than 16 items on a case-sensitive system, the lazy map is extended by the items
    // appended since the last call. emplace keeps the first index of a repeated name, matching the
    // scan below.
    if (FItems.size() > 16 && Platform::NamesCaseSensitive()) {
        if (!FNameIndex) FNameIndex = std::make_unique<TNameIndex>();
        TNameIndex& index = *FNameIndex;
        for (; index.Indexed < FItems.size(); ++index.Indexed)
            index.ByName.emplace(FItems[index.Indexed]->GetName(), static_cast<int>(index.Indexed));
        auto found = index.ByName.find(name);
        return found == index.ByName.end() ? -1 : found->second;
    }
    for (size_t i = 0; i < FItems.size(); ++i)
        if (Platform::SameFileName(FItems[i]->GetName(), name)) return static_cast<int>(i);
    return -1;
}

// Returns the index of any child with this name, folder or file, without adding one. A new
// placeholder is marked to be read when it is materialized.
int TVXFolderItem::AddPlaceholderFolder(const std::string& name)
{
    int index = IndexOf(name);
    if (index >= 0) return index;
    std::unique_ptr<TVXNullFolderItem> folder(new TVXNullFolderItem(this, nullptr, FOnProgress, name));
    folder->ReadDirectory(nullptr);
    FItems.push_back(folder.release());
    return Count() - 1;
}

TVXCustomDirItem* TVXFolderItem::FindOrAddFolder(const std::string& name)
{
    int index = IndexOf(name);
    // An existing child is returned materialized even when it is a file; callers check
    // IsFullFolder.
    if (index >= 0) return Items(index);
    // Only a real directory of this volume, never a link to one.
    Platform::TFileInfo child, self;
    if (!Platform::GetFileInfo(ChildPath(PathRef(), name), child) || child.Kind != Platform::TFileKind::Directory)
        return nullptr;
    // The volume check is skipped when this folder's own information cannot be read.
    if (Platform::GetFileInfo(PathRef(), self) && self.Kind == Platform::TFileKind::Directory &&
        self.Volume != child.Volume)
        return nullptr;
    return Items(AddPlaceholderFolder(name));
}

// Names are not checked for duplicates. The name index is kept, because IndexOf adds appended
// items to it on its next lookup.
int TVXFolderItem::Add(TVXCustomDirItem* item)
{
    item->SetParent(this);
    FItems.push_back(item);
    return Count() - 1;
}

// Ownership passes to the caller. The index is dropped because every later child moves down by
// one.
TVXCustomDirItem* TVXFolderItem::Extract(int index)
{
    TVXCustomDirItem* item = RawItems(index);
    DropNameIndex();
    FItems.erase(FItems.begin() + index);
    return item;
}

// ---------------------------------------------------------------------------
// TVXDriveItem

void TVXDriveItem::SetName(const std::string& name)
{
    // The name can be set once. After that, only the same text compared without case is accepted:
    // "c:" after "C:" passes, "D:" throws.
    if (!FName.empty() && !SameText(FName, name)) throw Exception(Format("Wrong drive: \"%s\"", name));
    TVXFolderItem::SetName(name);
}

TVXCustomDirItem* TVXDriveItem::Clone() const
{
    // Cloned through the drive's CloneEmpty, so the copy is a drive item as well.
    std::unique_ptr<TVXFolderItem> copy(CloneEmpty());
    copy->Assign(*this);
    return copy.release();
}

TVXFolderItem* TVXDriveItem::CloneEmpty() const
{
    auto* copy = new TVXDriveItem(FParent, nullptr, FOnProgress, FName);
    copy->TVXCustomFolderItem::Assign(*this);
    return copy;
}

// ---------------------------------------------------------------------------
// TVXNullFolderItem

void TVXNullFolderItem::Assign(const TVXCustomDirItem& source)
{
    TVXCustomFolderItem::Assign(source);
    // The read request is copied only from another placeholder folder.
    if (source.Kind() == TVXItemKind::NullFolder)
        FReadRequested = static_cast<const TVXNullFolderItem&>(source).FReadRequested;
}

TVXCustomDirItem* TVXNullFolderItem::Clone() const
{
    std::unique_ptr<TVXNullFolderItem> copy(new TVXNullFolderItem(FParent, nullptr, FOnProgress, FName));
    copy->Assign(*this);
    return copy.release();
}

void TVXNullFolderItem::LeaveCandidateGroups()
{
    throw EDeprectated();
}

// Lists nothing here; it only records that the folder should be read when it is materialized.
void TVXNullFolderItem::ReadDirectory(TVXCustomFileItem* templ)
{
    LW_ASSERT(templ == nullptr, "A folder placeholder reads no template");
    FReadRequested = true;
}

void TVXNullFolderItem::CollectFiles(TVXKeyedFiles&, const TStringList*, const TStringList&, const TStringList*)
{
    throw EDeprectated();
}

TVXFolderItem* TVXNullFolderItem::Materialize() const
{
    std::unique_ptr<TVXFolderItem> folder(new TVXFolderItem(FParent, nullptr, FOnProgress, FName));
    // The flag survives, so a blocked placeholder stays blocked once read.
    if (FBlocked) folder->MarkBlocked(folder->PathRef());
    // The listing happens only when a read was requested, so a placeholder never asked to read
    // becomes an empty folder.
    if (FReadRequested) folder->ReadDirectory(nullptr);
    return folder.release();
}

// ---------------------------------------------------------------------------
// TVXCustomFileItem

TVXCustomFileItem::TVXCustomFileItem(TVXCustomDirItem* parent, TVXItemNamesManager* names, const std::string& name)
    : TVXCustomDirItem(parent, names, name)
{
}

// Instance is used rather than Acquire, so freeing an item never creates a manager.
TVXCustomFileItem::~TVXCustomFileItem()
{
    // A file kept open for it must not be taken for a later item's.
    TVXFolderHandleScope::DropFile(this);
    // No manager means no group left to leave.
    if (FCandidateGroup >= 0)
        if (TVXDirItemsManager* m = TVXDirItemsManager::Instance(VXCandidateManager))
            m->RemoveFromGroup(FCandidateGroup, this);
    if (FSameGroup >= 0)
        if (TVXDirItemsManager* m = TVXDirItemsManager::Instance(VXSameContentManager))
            m->RemoveFromGroup(FSameGroup, this);
}

void TVXCustomFileItem::Assign(const TVXCustomDirItem& source)
{
    TVXCustomDirItem::Assign(source);
    AssignState(source);
}

void TVXCustomFileItem::AssignState(const TVXCustomDirItem& source)
{
    // Joins the source's groups. AddToGroup keeps an existing membership, so an equal index
    // changes nothing.
    if (!source.IsFileItem() || &source == this) return;
    auto& file = static_cast<const TVXCustomFileItem&>(source);
    // Leave groups of the own that the source is not in, so that no group
    // keeps an item whose index names another group.
    if (FCandidateGroup != file.FCandidateGroup) LeaveCandidateGroups();
    if (FSameGroup != file.FSameGroup) LeaveSameGroup();
    if (file.FCandidateGroup >= 0) {
        TManagerRef m(VXCandidateManager);
        FCandidateGroup = m->AddToGroup(file.FCandidateGroup, this);
    }
    if (file.FSameGroup >= 0) {
        TManagerRef m(VXSameContentManager);
        FSameGroup = m->AddToGroup(file.FSameGroup, this);
    }
}

// The index is reset even when no manager exists any more.
void TVXCustomFileItem::LeaveCandidateGroups()
{
    if (FCandidateGroup < 0) return;
    if (TVXDirItemsManager* m = TVXDirItemsManager::Instance(VXCandidateManager))
        m->RemoveFromGroup(FCandidateGroup, this);
    FCandidateGroup = -1;
}

void TVXCustomFileItem::LeaveSameGroup()
{
    if (FSameGroup < 0) return;
    if (TVXDirItemsManager* m = TVXDirItemsManager::Instance(VXSameContentManager))
        m->RemoveFromGroup(FSameGroup, this);
    FSameGroup = -1;
}

// Takes the other item out of this item's same-content group. The other item's own index field is
// left as it is.
void TVXCustomFileItem::RemoveFromSameFiles(TVXCustomFileItem* other)
{
    if (FSameGroup < 0) return;
    if (TVXDirItemsManager* m = TVXDirItemsManager::Instance(VXSameContentManager))
        m->RemoveFromGroup(FSameGroup, other);
}

namespace {
// Returns 0 when there is no group, no manager, or an index beyond the manager's groups.
int GroupSizeOf(uint8_t kind, int32_t index)
{
    if (index < 0) return 0;
    TVXDirItemsManager* m = TVXDirItemsManager::Instance(kind);
    if (!m || index >= m->GroupCount()) return 0;
    return m->GroupSize(index);
}

// Throws EListError for any missing group or manager and for a position outside the live members.
TVXCustomFileItem* GroupMember(uint8_t kind, int32_t index, int position)
{
    TVXDirItemsManager* m = TVXDirItemsManager::Instance(kind);
    if (index < 0 || !m || index >= m->GroupCount() || position < 0 || position >= m->GroupSize(index))
        throw EListError(Format("List index out of bounds (%d)", position));
    return m->GroupItem(index, position);
}

// True when there is no group at all, or when the item is the group's only live member.
bool IsSingleIn(uint8_t kind, int32_t index, const TVXCustomFileItem* item)
{
    int n = GroupSizeOf(kind, index);
    if (n == 0) return true;
    return n == 1 && TVXDirItemsManager::Instance(kind)->GroupItem(index, 0) == item;
}
}   // namespace

int TVXCustomFileItem::CandidateCount() const
{
    return GroupSizeOf(VXCandidateManager, FCandidateGroup);
}
// The position counts live members only, because GroupItem compacts the group first.
TVXCustomFileItem* TVXCustomFileItem::Candidates(int index) const
{
    return GroupMember(VXCandidateManager, FCandidateGroup, index);
}
int TVXCustomFileItem::SameFileCount() const
{
    return GroupSizeOf(VXSameContentManager, FSameGroup);
}
TVXCustomFileItem* TVXCustomFileItem::SameFiles(int index) const
{
    return GroupMember(VXSameContentManager, FSameGroup, index);
}
bool TVXCustomFileItem::IsSingleCandidate() const
{
    return IsSingleIn(VXCandidateManager, FCandidateGroup, this);
}
bool TVXCustomFileItem::IsSingleSameFile() const
{
    return IsSingleIn(VXSameContentManager, FSameGroup, this);
}

namespace {

// Joins `other` (and `self`) into self's group of one manager, creating the
// group from other's key when self has none, and merges other's own group in.
// `selfGroup` / `otherGroup` are the two items' index fields of that kind.
void JoinGroupOf(uint8_t kind, TVXCustomFileItem* self, int32_t& selfGroup, TVXCustomFileItem* other,
                 int32_t& otherGroup)
{
    // Holds the manager for the whole join, so a group made here lives at least as long as the
    // call.
    TManagerRef m(kind);
    // A self without a group takes the other's own group if that group still holds it. Otherwise a
    // new group is keyed from the other's sum, and a same-content group's key stays pending.
    if (selfGroup < 0) selfGroup = m->FindOrCreateGroupFor(other);
    else m->AddToGroup(selfGroup, other);
    m->AddToGroup(selfGroup, self);
    // When the other has a group of its own, it is emptied into self's group, and both index
    // fields name the result.
    if (otherGroup >= 0 && otherGroup != selfGroup) {
        int merged = m->MergeGroups(selfGroup, otherGroup);
        selfGroup = merged;
        otherGroup = merged;
    }
    // The other is a member now: its index names the group (else it would
    // stay behind in the group when it is freed).
    if (otherGroup < 0) otherGroup = selfGroup;
}

}   // namespace

void TVXCustomFileItem::JoinCandidates(TVXCustomFileItem* other)
{
    JoinGroupOf(VXCandidateManager, this, FCandidateGroup, other, other->FCandidateGroup);
}

// After the first call both items share one group, so the second call mostly finds them already
// members.
void TVXCustomFileItem::JoinCandidatesBoth(TVXCustomFileItem* other)
{
    JoinCandidates(other);
    other->JoinCandidates(this);
}

void TVXCustomFileItem::JoinSameFiles(TVXCustomFileItem* other)
{
    JoinGroupOf(VXSameContentManager, this, FSameGroup, other, other->FSameGroup);
}

// ---------------------------------------------------------------------------
// TVXFileItem

TVXFileItem::TVXFileItem(TVXCustomDirItem* parent, TVXItemNamesManager* names, const std::string& name)
    : TVXCustomFileItem(parent, names, name)
{
}

void TVXFileItem::Assign(const TVXCustomDirItem& source)
{
    TVXCustomFileItem::Assign(source);
    // Sums, size, flags and time are copied only from another plain file item.
    if (source.Kind() != TVXItemKind::File || &source == this) return;
    auto& file = static_cast<const TVXFileItem&>(source);
    FCrc4K = file.FCrc4K;
    FCrc256K = file.FCrc256K;
    FSize = file.FSize;
    FFlags = file.FFlags;
    FWriteTime = file.FWriteTime;
}

TVXCustomDirItem* TVXFileItem::Clone() const
{
    std::unique_ptr<TVXFileItem> copy(new TVXFileItem(FParent, nullptr, FName));
    copy->Assign(*this);
    return copy.release();
}

namespace {
// A file the search can use: a regular file this process may read.
bool UsableInfo(const Platform::TFileInfo& info)
{
    // Sets the last error, so callers reading it report why the file was refused: EINVAL for
    // anything that is not a regular file, EACCES for one that cannot be read.
    if (info.Kind != Platform::TFileKind::Regular) {
        // Replaced by a link, a folder or a device since it was listed.
        Platform::SetLastError(EINVAL);
        return false;
    }
    if (!Platform::CanRead(info)) {
        Platform::SetLastError(EACCES);
        return false;
    }
    return true;
}
}   // namespace

bool TVXFileItem::ReadInfo(Platform::TFileInfo& info) const
{
    // Through the folder reached from the drive root: a folder swapped for
    // a link since it was listed is not looked into.
    if (!FParent || !FParent->IsFolder()) return Platform::GetFileInfo(GetPath(), info) && UsableInfo(info);
    Platform::TScanDirectory folder;
    return folder.Open(static_cast<const TVXCustomFolderItem*>(FParent)->PathRef()) &&
           folder.GetFileInfo(FName, info) && UsableInfo(info);
}

void TVXFileItem::ApplyInfo(const Platform::TFileInfo& info)
{
    // The multi-link flag is only ever set here, never cleared. A time outside the range throws
    // before the size and the loaded flag are stored.
    FFlags |= ffExists;
    if (info.LinkCount > 1) FFlags |= ffMultiLinked;
    FWriteTime = ToTimeStamp(info.ModifiedNs);
    FSize = info.Size;
    FFlags |= ffInfoLoaded;
}

void TVXFileItem::LoadInfo()
{
    if (FFlags & ffInfoLoaded) return;
    Platform::TFileInfo info;
    if (!ReadInfo(info)) {
        // Existence is recorded apart from failure, so a path that exists but cannot be used still
        // counts as existing while the item is marked failed.
        if (Platform::FileExists(GetPath())) FFlags |= ffExists;
        else FFlags &= static_cast<uint8_t>(~ffExists);
        MarkFailed();
        return;
    }
    ApplyInfo(info);
}

int TVXFileItem::CheckStreams()
{
    return CheckStreams(nullptr);
}

int TVXFileItem::CheckStreams(Platform::TScanDirectory* folder)
{
    Platform::TFileInfo info;
    bool read;
    // An open folder handle avoids opening the parent folder again for each file.
    if (folder) {
        read = folder->GetFileInfo(FName, info) && UsableInfo(info);
    } else {
        read = ReadInfo(info);
    }
    return TakeStreams(read, info, read ? 0 : Platform::GetLastError());
}

// Returns 1 on success and 0 on failure. A file that has vanished is logged but not counted as
// skipped.
int TVXFileItem::TakeStreams(bool read, const Platform::TFileInfo& info, int error)
{
    if (!read) {
        MarkFailed();
        ErrorLog().LogText(Format("Error %s: \"%s\"", Platform::SystemErrorText(error), GetPath()));
        // A file removed since the listing is no loss worth counting.
        if (error != ENOENT) TVXSkipScope::Count(TVXSkipReason::UnreadableFile);
        return 0;
    }
    ApplyInfo(info);
    if (ReadFailed()) return 0;
    // One data stream, whose length is the size.
    return 1;
}

// A failed read leaves the size 0 and the information marked loaded, so the file is not read
// again. The multi-stream flag then marks it as unusable.
int64_t TVXFileItem::GetSize()
{
    if (FFlags & ffInfoLoaded) return FSize;
    int check = CheckStreams();
    if (ReadFailed()) FSize = 0;
    FFlags |= ffInfoLoaded;
    if (check != 1) SetMultiStream(true);
    return FSize;
}

int64_t TVXFileItem::GetSizeIn(Platform::TScanDirectory& folder)
{
    if (FFlags & ffInfoLoaded) return FSize;
    int check = CheckStreams(&folder);
    if (ReadFailed()) FSize = 0;
    FFlags |= ffInfoLoaded;
    if (check != 1) SetMultiStream(true);
    return FSize;
}

// Takes information read elsewhere, checks here that it is usable, and then applies the same rules
// as GetSize.
int64_t TVXFileItem::TakeSizeInfo(bool read, const Platform::TFileInfo& info, int error)
{
    if (FFlags & ffInfoLoaded) return FSize;
    if (read && !UsableInfo(info)) {
        read = false;
        error = Platform::GetLastError();
    }
    int check = TakeStreams(read, info, error);
    if (ReadFailed()) FSize = 0;
    FFlags |= ffInfoLoaded;
    if (check != 1) SetMultiStream(true);
    return FSize;
}

bool TVXFileItem::IsMultiStream()
{
    if (!(FFlags & ffInfoLoaded)) GetSize();
    return (FFlags & ffMultiStream) != 0;
}

void TVXFileItem::SetMultiStream(bool flag)
{
    if (flag) FFlags |= ffMultiStream;
    else FFlags &= static_cast<uint8_t>(~ffMultiStream);
}

// A name passes when any include mask matches and no exclude mask does. With no include masks,
// nothing passes.
bool TVXFileItem::MatchesMasks(const TStringList& includeMasks, const TStringList* excludeMasks)
{
    std::string own;
    const std::string& name = FParent ? FName : (own = ExtractFileName(FName));
    for (int i = includeMasks.Count() - 1; i >= 0; --i) {
        if (!VXMatchesMask(name, includeMasks.Strings(i))) continue;
        if (!excludeMasks) return true;
        for (int j = excludeMasks->Count() - 1; j >= 0; --j)
            if (VXMatchesMask(name, excludeMasks->Strings(j))) return false;
        return true;
    }
    return false;
}

double TVXFileItem::GetModified()
{
    LoadInfo();
    // Gives days since 1899-12-30 plus the fraction of the day. For example, Date 719163 with Time
    // 43200000 gives 25569.5. A failed read or a zero date yields the current time.
    if (!ReadFailed() && FWriteTime.Date != 0)
        return static_cast<double>(FWriteTime.Date - DateTimeDelta) + static_cast<double>(FWriteTime.Time) / MsPerDay;
    return Now();
}

bool TVXFileItem::Exists()
{
    try {
        LoadInfo();
        return (FFlags & ffExists) && !ReadFailed();
    } catch (const Exception&) {
        return Platform::FileExists(GetPath());
    }
}

// Read anew on each call, never cached. A failure marks the item failed and throws.
uint32_t TVXFileItem::LinkCount()
{
    Platform::TFileInfo info;
    if (!ReadInfo(info)) {
        MarkFailed();
        throw EFOpenError(Format("Failed to open file \"%s\"", GetPath()));
    }
    return info.LinkCount;
}

bool TVXFileItem::IsAtLinkLimit()
{
    // True at or above VXLinkLimit links, or when the item is already marked failed.
    return LinkCount() >= VXLinkLimit || ReadFailed();
}

bool TVXFileItem::IsAlreadyLinked()
{
    // GetSize loads the information, and with it the multi-link flag, on first use.
    GetSize();
    return (FFlags & ffMultiLinked) && !ReadFailed();
}

// ---------------------------------------------------------------------------
// TVXNotExistFileItem

TVXNotExistFileItem::TVXNotExistFileItem(TVXCustomDirItem* parent, TVXItemNamesManager* names, const std::string& name,
                                         TVXCustomFileItem* templ)
    : TVXCustomFileItem(parent, names, name), FTemplate(templ)
{
    LW_ASSERT(templ != nullptr, "Template file item is not assigned");
}

void TVXNotExistFileItem::Assign(const TVXCustomDirItem& source)
{
    TVXCustomFileItem::Assign(source);
    if (source.Kind() != TVXItemKind::NotExistFile || &source == this) return;
    auto& file = static_cast<const TVXNotExistFileItem&>(source);
    FTemplate = file.FTemplate;
    FDiscarded = file.FDiscarded;
}

TVXCustomDirItem* TVXNotExistFileItem::Clone() const
{
    // A reference to the names manager is held during construction and released on both the normal
    // and the throwing path.
    TVXItemNamesManager* names = TVXItemNamesManager::Acquire();
    std::unique_ptr<TVXNotExistFileItem> copy;
    try {
        copy.reset(new TVXNotExistFileItem(FParent, names, FName, FTemplate));
        copy->Assign(*this);
    } catch (...) {
        names->Release();
        throw;
    }
    names->Release();
    return copy.release();
}

void TVXNotExistFileItem::SetMultiStream(bool flag)
{
    // Stores nothing; it only asserts that the stream state agrees with the template's.
    LW_ASSERT(flag == FTemplate->IsMultiStream(), "New file stream count must be equal to template file stream count.");
}

bool TVXNotExistFileItem::Exists()
{
    return Platform::FileExists(GetPath());
}

// ---------------------------------------------------------------------------
// TVXNullFileItem

TVXCustomDirItem* TVXNullFileItem::Clone() const
{
    return new TVXNullFileItem(FParent, nullptr, FName);
}

TVXFileItem* TVXNullFileItem::Materialize() const
{
    // A placeholder file becomes a plain file item with the same parent and name, its information
    // still unread.
    return new TVXFileItem(FParent, nullptr, FName);
}

int64_t TVXNullFileItem::GetSize()
{
    // A placeholder file answers no file query. Callers must first materialize it through Items.
    throw EDeprectated();
}
uint16_t TVXNullFileItem::GetCrc4K()
{
    throw EDeprectated();
}
uint16_t TVXNullFileItem::GetCrc256K()
{
    throw EDeprectated();
}
bool TVXNullFileItem::IsSameContent(TVXCustomFileItem*)
{
    throw EDeprectated();
}
bool TVXNullFileItem::MatchesMasks(const TStringList&, const TStringList*)
{
    throw EDeprectated();
}
bool TVXNullFileItem::IsMultiStream()
{
    throw EDeprectated();
}
void TVXNullFileItem::SetMultiStream(bool)
{
    throw EDeprectated();
}
double TVXNullFileItem::GetModified()
{
    throw EDeprectated();
}
bool TVXNullFileItem::Exists()
{
    throw EDeprectated();
}
bool TVXNullFileItem::IsInfoLoaded() const
{
    throw EDeprectated();
}
bool TVXNullFileItem::ReadFailed() const
{
    throw EDeprectated();
}
void TVXNullFileItem::MarkDiscarded()
{
    throw EDeprectated();
}

// ---------------------------------------------------------------------------
// TVXItemNamesManager

namespace {
TVXItemNamesManager* GNamesManager = nullptr;
}

TVXItemNamesManager::TVXItemNamesManager() : FNames(std::make_unique<TRTHashedStringList>(false))
{
    // Names are stored and compared with case, so names that differ only in case stay separate
    // entries.
    FNames->CaseSensitive = true;
}

TVXItemNamesManager* TVXItemNamesManager::Acquire()
{
    // Created on first Acquire. Each Acquire must be matched by one Release.
    if (!GNamesManager) GNamesManager = new TVXItemNamesManager();
    ++GNamesManager->FRefCount;
    return GNamesManager;
}

TVXItemNamesManager* TVXItemNamesManager::Instance()
{
    // Returns the current manager without taking a reference, or null when none is held.
    return GNamesManager;
}

void TVXItemNamesManager::Release()
{
    if (--FRefCount > 0) return;
    // The global slot is cleared only when it still points at this manager.
    if (GNamesManager == this) GNamesManager = nullptr;
    delete this;
}
