// The explorer model's root, link groups, relation keywords and item ids.
#include "VXCommon/Model/ULTWItemsManager.h"

#include "Common/Platform/Platform.h"
#include "VXCommon/Model/ULTWSystemAdapter.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace {

// Indexed by the value of TFileRelation, so the order of these keywords must match the enum's
// values from CreateNewLink (0) to FileNotExists (4).
const char* const RelationKeywords[] = {"CreateNewLink", "LinkedFiles", "NotLinkedFiles", "DeleteFile",
                                        "FileNotExists"};

// Atomic, so calls made at the same time on different threads still each get a different id.
std::atomic<int> GLTWLastId{1};

}   // namespace

const char* RelationKeyword(TFileRelation relation)
{
    return RelationKeywords[static_cast<int>(relation)];
}

TFileRelation RelationOfKeyword(const char* keyword)
{
    // The bound 5 is the number of keywords, so a new relation needs both the array and this bound
    // raised.
    if (keyword)
        for (int i = 0; i < 5; ++i)
            if (std::strcmp(keyword, RelationKeywords[i]) == 0) return static_cast<TFileRelation>(i);
    return TFileRelation::NotLinkedFiles;
}

int NewLTWId()
{
    return ++GLTWLastId;
}

bool LTWSameName(const std::string& a, const std::string& b)
{
    // A drive string ("C:") compares without case, any other name as the
    // file system compares names.
    if (a.size() == 2 && b.size() == 2 && a[1] == ':' && b[1] == ':') return SameText(a, b);
    return Platform::SameFileName(a, b);
}

// ---------------------------------------------------------------------------
// Link groups

int TLTWItemGroup::Add(int id, TLTWFile* file)
{
    FItems.push_back({id, file});
    // The new entry is always last, so the third member added gets index 2.
    return Count() - 1;
}

int TLTWItemGroup::IndexOfKey(int id, int startIndex) const
{
    // A negative start counts as 0; passing a found index plus one finds the next entry with the
    // same id.
    for (size_t i = static_cast<size_t>(std::max(startIndex, 0)); i < FItems.size(); ++i)
        if (FItems[i].Id == id) return static_cast<int>(i);
    return -1;
}

void TLTWItemGroup::Delete(int index)
{
    // Deleting shifts the later entries down by one, so an index held past this call may name
    // another member.
    if (index < 0 || index >= Count()) throw EListError(Format("List index out of bounds (%d)", index));
    FItems.erase(FItems.begin() + index);
}

TLTWItemGroup* TLTWItemGroupManager::NewGroup()
{
    // The manager owns the group; the returned pointer stays valid until DeleteGroup is called for
    // it or the manager goes.
    FGroups.push_back(std::make_unique<TLTWItemGroup>());
    return FGroups.back().get();
}

void TLTWItemGroupManager::DeleteGroup(TLTWItemGroup* group)
{
    // A pointer that is not one of this manager's groups is ignored.
    for (auto it = FGroups.begin(); it != FGroups.end(); ++it)
        if (it->get() == group) {
            FGroups.erase(it);
            return;
        }
}

// ---------------------------------------------------------------------------
// Root

void TLTWRootDirectory::DropLinks()
{
    for (auto& drive : FDrives) drive->DropLinks();
}

bool TLTWRootDirectory::HasRelations()
{
    for (auto& drive : FDrives)
        if (drive->HasRelations()) return true;
    return false;
}

int TLTWRootDirectory::AddDirectory(ILTWDirectory* directory)
{
    // The root takes ownership; the result is the drive's position, so the second drive added gets
    // 1.
    FDrives.emplace_back(directory);
    return static_cast<int>(FDrives.size()) - 1;
}

int TLTWRootDirectory::AddFile(ILTWFile* file)
{
    // The root never owns files: free what was handed over, then refuse.
    delete file;
    throw Exception("Root folder can not contain files");
}

ILTWDirectory* TLTWRootDirectory::GetDirectory(int index) const
{
    if (index < 0 || index >= GetDirectoryCount()) throw EListError(Format("List index out of bounds (%d)", index));
    return FDrives[static_cast<size_t>(index)].get();
}

ILTWDirectory* TLTWRootDirectory::FindDirectory(const std::string& name) const
{
    for (auto& drive : FDrives)
        if (LTWSameName(drive->GetName(), name)) return drive.get();
    return nullptr;
}

ILTWFile* TLTWRootDirectory::GetFile(int) const
{
    throw Exception("Files are not supported");
}

ILTWFile* TLTWRootDirectory::FindFile(const std::string&) const
{
    throw Exception("Files are not supported");
}

int TLTWRootDirectory::GetTotalFileCount() const
{
    int total = 0;
    for (auto& drive : FDrives) total += drive->GetTotalFileCount();
    return total;
}

void TLTWRootDirectory::ListDirectories(bool, TStringList& list)
{
    for (auto& drive : FDrives) list.Add(drive->GetName());
}

void TLTWRootDirectory::Load(bool withChildren, bool deeper)
{
    // `deeper` becomes each drive's withChildren, and the drives always load without going deeper.
    if (!withChildren) return;
    for (auto& drive : FDrives) drive->Load(deeper, false);
}

// ---------------------------------------------------------------------------
// Base

TLTWFileSystemBase::TLTWFileSystemBase() : FRoot(std::make_unique<TLTWRootDirectory>(this))
{
}

void TLTWFileSystemBase::Reset()
{
    // The old root is freed with every drive directory it owns, so any pointer to its items is no
    // longer valid.
    FRoot = std::make_unique<TLTWRootDirectory>(this);
}
