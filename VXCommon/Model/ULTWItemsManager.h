// The explorer model's interfaces: the planned relation of a file to
// another, the item interfaces the editor and the wizard steps use, the
// root "My Computer", the base of the model, and the link groups (which
// files shall end up as one set of hard links). The model over the file
// tree that implements them is in ULTWSystemAdapter.h.
#pragma once

#include "Common/Classes.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class THardLinkManager;
class TVXCustomFileItem;
class TVXFolderItem;
class TLTWFile;

// What a file is (or will be after Apply) with respect to another file.
// The keywords are also the values of the XML file.
enum class TFileRelation : uint8_t {
    CreateNewLink = 0,   // does not exist yet; will be created as a hard link
    LinkedFiles = 1,   // in the same link group as the other file
    NotLinkedFiles = 2,   // not linked with the other file
    DeleteFile = 3,   // will be deleted
    FileNotExists = 4   // does not exist and is not planned as a new link
};
const char* RelationKeyword(TFileRelation relation);
// Exact, case-sensitive match of the five keywords; anything else (a
// missing value included) reads as NotLinkedFiles.
TFileRelation RelationOfKeyword(const char* keyword);

// A new item id: one process-wide counter that starts at 1 and is raised
// before each use, so the first id handed out is 2. The root's id is 0.
int NewLTWId();

// Called once per processed file before it is processed: total files,
// current (from 1), the progress procedure, the file's tree item.
using TLTWItemCallback =
    std::function<void(int total, int current, const TProgressProc& onProgress, TVXCustomFileItem* item)>;

// The window that lists file-processing errors (or any stand-in for it).
class ILTWErrorList {
public:
    virtual ~ILTWErrorList() = default;
    virtual void AddLine(const std::string& text) = 0;
    virtual void AddException(const Exception& e) = 0;
};

// ---------------------------------------------------------------------------
// Apply: options and what it did

struct TLTWApplyOptions {
    // Makes the same decisions and counts, calls nothing that changes a
    // file or a record.
    bool DryRun = false;
};

// One step of Apply, planned (dry run) or carried out.
struct TLTWAction {
    enum TKind : uint8_t { akLink, akDetach, akDelete };
    TKind Kind;
    std::string Target;   // the path that changes
    std::string Source;   // akLink: the file whose data Target will share
    bool operator==(const TLTWAction&) const = default;
};

// A pair that was not linked, with the reason.
struct TLTWRefusal {
    std::string Target;
    std::string Source;
    std::string Reason;
};

struct TLTWApplyResult {
    std::vector<TLTWAction> Actions;   // in the order they were made (or would be)
    std::vector<TLTWRefusal> Refused;   // pairs the may-link test or the kernel turned down
    std::vector<std::string> NotLinkable;   // first path of each group whose every member is at the link limit
    // Members left apart because they differ from the rest of their group in
    // owner, group, mode, extended attributes or ACLs (Reason names which);
    // the members alike among themselves are still linked together.
    std::vector<TLTWRefusal> Skipped;
    // The message of each failed step (kernel errors, failed deletions), in
    // the order they came.
    std::vector<std::string> Failures;
    int Linked = 0;
    int Detached = 0;
    int Deleted = 0;
    int Failed = 0;   // kernel errors and failed deletions
    int Groups = 0;   // link groups that gained at least one link
    int64_t FreedBytes = 0;   // data bodies left without any link
};

// ---------------------------------------------------------------------------
// Interfaces

class ILTWFileSystemInternal;
class ILTWDirectory;

class ILTWFileSystemItem {
public:
    virtual ~ILTWFileSystemItem() = default;
    virtual int GetId() const = 0;
    virtual std::string GetFullPath() const = 0;
    virtual std::string GetName() const = 0;
    virtual void DropLinks() = 0;
    virtual TObject* GetObject() = 0;
};

class ILTWFile;

class ILTWDirectory : public ILTWFileSystemItem {
public:
    virtual ILTWFileSystemInternal* GetFileSystem() = 0;
    virtual bool HasRelations() = 0;
    virtual bool IsLoaded() const = 0;
    virtual ILTWDirectory* GetParent() const = 0;
    // Both take ownership of the item.
    virtual int AddDirectory(ILTWDirectory* directory) = 0;
    virtual int AddFile(ILTWFile* file) = 0;
    virtual int GetDirectoryCount() const = 0;
    virtual ILTWDirectory* GetDirectory(int index) const = 0;
    virtual ILTWDirectory* FindDirectory(const std::string& name) const = 0;
    virtual int GetFileCount() const = 0;
    virtual ILTWFile* GetFile(int index) const = 0;
    virtual ILTWFile* FindFile(const std::string& name) const = 0;
    virtual int GetTotalFileCount() const = 0;
    // Appends (name, object); with the flag only items that have relations.
    virtual void ListDirectories(bool onlyWithRelations, TStringList& list) = 0;
    virtual void ListFiles(bool onlyWithRelations, TStringList& list) = 0;
    virtual void Load(bool withChildren, bool deeper) = 0;
    virtual void InvalidateCache() = 0;
};

class TLTWItemGroup;

class ILTWFile : public ILTWFileSystemItem {
public:
    // Relation with respect to `other` (nullptr: the relation with none).
    virtual TFileRelation GetRelation(ILTWFile* other) = 0;
    virtual bool HasRelations() = 0;
    virtual bool Exists() = 0;
    virtual ILTWDirectory* GetParent() const = 0;
    virtual int64_t GetSize() = 0;
    virtual int GetSameFileCount(bool allItems) = 0;
    virtual int GetLinkedCount() const = 0;
    virtual bool IsOnSameDrive(const std::string& path) const = 0;
    virtual ILTWFile* CreateLinkFile(const std::string& path, bool& created) = 0;
    virtual double GetUpdateDate() = 0;
    virtual void ListSameFiles(TStringList& list) = 0;
    virtual void ListLinkedFiles(TStringList& list) = 0;
    virtual void LinkWith(ILTWFile* other) = 0;
    virtual void UnlinkFrom(ILTWFile* other) = 0;
    virtual void AddSameFile(ILTWFile* other) = 0;
    virtual void RemoveSameFile(ILTWFile* other) = 0;
    virtual void MarkForDeletion() = 0;
    virtual void CancelDeletion() = 0;
    virtual void LinkNew(ILTWFile* other) = 0;
    virtual TLTWItemGroup* GetGroup() const = 0;
    virtual void SetGroup(TLTWItemGroup* group) = 0;
};

// Used by the items; every pair operation does nothing unless both files
// lie on the same drive.
class ILTWFileSystemInternal {
public:
    virtual ~ILTWFileSystemInternal() = default;
    virtual void LinkFiles(ILTWFile* a, ILTWFile* b) = 0;
    virtual void UnlinkFiles(ILTWFile* a, ILTWFile* b) = 0;
    virtual void AddSameFile(ILTWFile* a, ILTWFile* b) = 0;
    virtual void RemoveSameFile(ILTWFile* a, ILTWFile* b) = 0;
    virtual void SetModified() = 0;
};

// The public interface: the wizard steps and the links editor use only
// this one and the item interfaces.
class ILTWFileSystem {
public:
    virtual ~ILTWFileSystem() = default;
    virtual ILTWDirectory* GetRoot() = 0;
    virtual TFileRelation GetRelation(ILTWFile* other, ILTWFile* file) = 0;
    virtual bool IsModified() const = 0;
    virtual TObject* GetObject() = 0;
    virtual void ListDrives(TStringList& list) = 0;
    virtual void ListDirectories(ILTWDirectory* directory, bool onlyWithRelations, TStringList& list) = 0;
    virtual void ListFiles(ILTWDirectory* directory, bool onlyWithRelations, TStringList& list) = 0;
    virtual void ListSameFiles(ILTWFile* file, TStringList& list) = 0;
    virtual void ListLinkedFiles(ILTWFile* file, TStringList& list) = 0;
    virtual void Apply(const TProgressProc& onProgress, const TLTWItemCallback& onItem,
                       const TLTWApplyOptions& options = {}, TLTWApplyResult* result = nullptr) = 0;
    virtual void ExploreFolder(ILTWFileSystemItem* item) = 0;
    virtual void SetHardLinkManager(THardLinkManager* manager) = 0;
    virtual void ExportToXML(const std::string& fileName, const TProgressProc& onProgress,
                             const TLTWItemCallback& onItem) = 0;
    virtual void ImportFromXML(const std::string& fileName, const TProgressProc& onProgress,
                               const TLTWItemCallback& onItem) = 0;
};

// ---------------------------------------------------------------------------
// Link groups

// One link group: entries keyed by the file id with the file (not owned),
// in the order they joined. A group has at least two members while it
// exists. The entries sit in one array (16 bytes a member).
class TLTWItemGroup : public TObject {
public:
    const char* ClassName() const override { return "TLTWItemGroup"; }
    int Count() const { return static_cast<int>(FItems.size()); }
    TLTWFile* Member(int index) const { return FItems[static_cast<size_t>(index)].File; }
    int Add(int id, TLTWFile* file);
    // The index of the first entry with that key at or after startIndex, or -1.
    int IndexOfKey(int id, int startIndex) const;
    bool HasKey(int id) const { return IndexOfKey(id, 0) >= 0; }
    void Delete(int index);

private:
    struct TEntry {
        int Id;
        TLTWFile* File;
    };
    std::vector<TEntry> FItems;
};

// Every link group of one model.
class TLTWItemGroupManager : public TObject {
public:
    explicit TLTWItemGroupManager(ILTWFileSystemInternal* fileSystem) : FFileSystem(fileSystem) {}
    const char* ClassName() const override { return "TLTWItemGroupManager"; }
    TLTWItemGroup* NewGroup();
    // Removes and frees the group.
    void DeleteGroup(TLTWItemGroup* group);
    int Count() const { return static_cast<int>(FGroups.size()); }
    TLTWItemGroup* Groups(int index) const { return FGroups[static_cast<size_t>(index)].get(); }

private:
    std::vector<std::unique_ptr<TLTWItemGroup>> FGroups;
    ILTWFileSystemInternal* FFileSystem;
};

// ---------------------------------------------------------------------------
// Root and base

// "My Computer": holds one directory per drive (or per top folder item); no
// files, no parent, no folder item.
class TLTWRootDirectory : public TObject, public ILTWDirectory {
public:
    explicit TLTWRootDirectory(ILTWFileSystemInternal* fileSystem) : FFileSystem(fileSystem) {}
    const char* ClassName() const override { return "TLTWRootDirectory"; }

    int GetId() const override { return 0; }
    std::string GetFullPath() const override { return ""; }
    std::string GetName() const override { return FName; }
    void DropLinks() override;
    TObject* GetObject() override { return this; }

    ILTWFileSystemInternal* GetFileSystem() override { return FFileSystem; }
    bool HasRelations() override;
    bool IsLoaded() const override { return true; }
    ILTWDirectory* GetParent() const override { return nullptr; }
    int AddDirectory(ILTWDirectory* directory) override;
    int AddFile(ILTWFile* file) override;   // "Root folder can not contain files"
    int GetDirectoryCount() const override { return static_cast<int>(FDrives.size()); }
    ILTWDirectory* GetDirectory(int index) const override;
    ILTWDirectory* FindDirectory(const std::string& name) const override;
    int GetFileCount() const override { return 0; }
    ILTWFile* GetFile(int index) const override;   // "Files are not supported"
    ILTWFile* FindFile(const std::string& name) const override;   // "Files are not supported"
    int GetTotalFileCount() const override;
    void ListDirectories(bool onlyWithRelations, TStringList& list) override;
    void ListFiles(bool, TStringList&) override {}
    void Load(bool withChildren, bool deeper) override;
    void InvalidateCache() override {}

private:
    std::string FName = "My Computer";
    ILTWFileSystemInternal* FFileSystem;
    std::vector<std::unique_ptr<ILTWDirectory>> FDrives;
};

// The root and the hard-link manager (not owned).
class TLTWFileSystemBase : public TObject, public ILTWFileSystemInternal, public ILTWFileSystem {
public:
    TLTWFileSystemBase();
    const char* ClassName() const override { return "TLTWFileSystemBase"; }

    ILTWDirectory* GetRoot() override { return FRoot.get(); }
    TObject* GetObject() override { return this; }
    void SetHardLinkManager(THardLinkManager* manager) override { FHardLinkManager = manager; }
    THardLinkManager* HardLinkManager() const { return FHardLinkManager; }
    // Recreates the root.
    virtual void Reset();

protected:
    std::unique_ptr<TLTWRootDirectory> FRoot;
    THardLinkManager* FHardLinkManager = nullptr;
};

// Drive strings compare without case; names below the drive as the file
// system compares them.
bool LTWSameName(const std::string& a, const std::string& b);
