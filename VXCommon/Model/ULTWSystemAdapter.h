// The explorer model over the file tree: directories and files that wrap
// the tree's folder and file items, the map from a file item to its
// explorer file, building the model from a search result, Apply (which
// turns the plan into kernel calls, or only reports them in a dry run) and
// the XML export and import of the plan.
#pragma once

#include "VXCommon/Model/ULTWItemsManager.h"

#include <unordered_map>
#include <unordered_set>

namespace Platform {
struct TFileInfo;
}

class TVXCustomFileItem;
class TVXFolderItem;
class TLTWFileSystem;

// Raised for a plan that cannot be read (import) or written (export).
LW_DECLARE_EXCEPTION(ELTWPlanError, Exception);

class ILTWPhysicalItemInternal {
public:
    virtual ~ILTWPhysicalItemInternal() = default;
    virtual void RestoreSameFiles() = 0;
    virtual void LinkSameFiles() = 0;
};

class ILTWPhysicalDirectoryInternal {
public:
    virtual ~ILTWPhysicalDirectoryInternal() = default;
    virtual TVXFolderItem* GetFolderItem() const = 0;
};

// Extends the item interface, so that a file carries one table for both.
class ILTWPhysicalFileInternal : public ILTWPhysicalItemInternal {
public:
    virtual TVXCustomFileItem* GetFileItem() const = 0;
    virtual void MarkAsNewLink() = 0;
};

class ILTWFileSystemLookup {
public:
    virtual ~ILTWFileSystemLookup() = default;
    // The explorer files of the file item's same-content group that are in
    // the item map, the file itself included, in the group's order.
    virtual void ListSameFileObjects(ILTWFile* file, std::vector<TLTWFile*>& list) = 0;
    // The members of the file's link group, itself included.
    virtual void ListGroupObjects(ILTWFile* file, std::vector<TLTWFile*>& list) = 0;
    virtual void RegisterFile(TLTWFile* file, TVXCustomFileItem* item) = 0;
    virtual void UnregisterFile(TLTWFile* file, TVXCustomFileItem* item) = 0;
    virtual TLTWFile* FindFile(TVXCustomFileItem* item) const = 0;
    // Raises ELTWPlanError (model unchanged) for a path whose drive has no
    // drive directory or whose folder is neither in the model nor on disk.
    virtual TLTWFile* FindOrCreateFile(const std::string& path, ILTWFile* source, bool& created) = 0;
};

class ILTWFileSystemBuilder {
public:
    virtual ~ILTWFileSystemBuilder() = default;
    virtual void Build(const std::vector<TVXFolderItem*>& folderItems) = 0;
    virtual void LinkAll() = 0;
};

// ---------------------------------------------------------------------------

class TLTWDirectory : public TObject,
                      public ILTWDirectory,
                      public ILTWPhysicalItemInternal,
                      public ILTWPhysicalDirectoryInternal {
public:
    TLTWDirectory(TVXFolderItem* folderItem, ILTWDirectory* parent);
    const char* ClassName() const override { return "TLTWDirectory"; }

    int GetId() const override { return FId; }
    std::string GetFullPath() const override;
    std::string GetName() const override;
    void DropLinks() override;
    TObject* GetObject() override { return this; }

    ILTWFileSystemInternal* GetFileSystem() override { return FParent->GetFileSystem(); }
    bool HasRelations() override;
    bool IsLoaded() const override { return FLoaded; }
    ILTWDirectory* GetParent() const override { return FParent; }
    int AddDirectory(ILTWDirectory* directory) override;
    int AddFile(ILTWFile* file) override;
    int GetDirectoryCount() const override { return static_cast<int>(FDirectories.size()); }
    ILTWDirectory* GetDirectory(int index) const override;
    ILTWDirectory* FindDirectory(const std::string& name) const override;
    int GetFileCount() const override { return static_cast<int>(FFiles.size()); }
    ILTWFile* GetFile(int index) const override;
    ILTWFile* FindFile(const std::string& name) const override;
    int GetTotalFileCount() const override;
    void ListDirectories(bool onlyWithRelations, TStringList& list) override;
    void ListFiles(bool onlyWithRelations, TStringList& list) override;
    void Load(bool withChildren, bool deeper) override;
    void InvalidateCache() override;

    void RestoreSameFiles() override;
    void LinkSameFiles() override;
    TVXFolderItem* GetFolderItem() const override { return FFolderItem; }

    TLTWDirectory* Directory(int index) const { return FDirectories[static_cast<size_t>(index)].get(); }
    TLTWFile* File(int index) const { return FFiles[static_cast<size_t>(index)].get(); }

private:
    // The first child of each name, for folders of many children where
    // names compare exactly (built on the first look-up).
    template <class T>
    struct TNameIndex {
        std::unordered_map<std::string, T*> ByName;
        bool Built = false;
    };
    template <class T>
    static T* FindByName(const std::vector<std::unique_ptr<T>>& items, TNameIndex<T>& index, const std::string& name);
    template <class T>
    static void AddToIndex(TNameIndex<T>& index, T* item);

    std::vector<std::unique_ptr<TLTWDirectory>> FDirectories;
    std::vector<std::unique_ptr<TLTWFile>> FFiles;
    mutable TNameIndex<TLTWDirectory> FDirectoryIndex;
    mutable TNameIndex<TLTWFile> FFileIndex;
    TVXFolderItem* FFolderItem;   // not owned
    bool FCachedHasRelations = false;
    bool FCacheValid = false;
    int FId;
    // Set once Load has read three levels: a path looked up through this
    // directory again (as every entry of an imported plan is) finds it
    // read and does not read it again.
    bool FLoaded = false;
    ILTWDirectory* FParent;
};

class TLTWFile : public TObject, public ILTWFile, public ILTWPhysicalFileInternal {
public:
    // Registers itself in the file system's item map; leaves it when freed.
    TLTWFile(TVXCustomFileItem* fileItem, ILTWDirectory* parent, TLTWFileSystem* fileSystem);
    ~TLTWFile() override;
    const char* ClassName() const override { return "TLTWFile"; }

    int GetId() const override { return FId; }
    std::string GetFullPath() const override;
    std::string GetName() const override;
    void DropLinks() override;
    TObject* GetObject() override { return this; }

    TFileRelation GetRelation(ILTWFile* other) override;
    bool HasRelations() override;
    bool Exists() override;
    ILTWDirectory* GetParent() const override { return FParent; }
    int64_t GetSize() override;
    int GetSameFileCount(bool allItems) override;
    int GetLinkedCount() const override;
    bool IsOnSameDrive(const std::string& path) const override;
    ILTWFile* CreateLinkFile(const std::string& path, bool& created) override;
    double GetUpdateDate() override;
    void ListSameFiles(TStringList& list) override;
    void ListLinkedFiles(TStringList& list) override;
    void LinkWith(ILTWFile* other) override;
    void UnlinkFrom(ILTWFile* other) override;
    void AddSameFile(ILTWFile* other) override;
    void RemoveSameFile(ILTWFile* other) override;
    void MarkForDeletion() override;
    void CancelDeletion() override;
    void LinkNew(ILTWFile* other) override;
    TLTWItemGroup* GetGroup() const override { return FGroup; }
    void SetGroup(TLTWItemGroup* group) override { FGroup = group; }

    void RestoreSameFiles() override;
    void LinkSameFiles() override;
    TVXCustomFileItem* GetFileItem() const override { return FFileItem; }
    void MarkAsNewLink() override;

    bool MarkedForDeletion() const { return FMarkedForDeletion; }
    bool NewLink() const { return FNewLink; }
    // Taken out of a link group by UnlinkFiles (and in none since): of two
    // paths that share data but are to stay apart, this one gets the copy.
    bool LeftGroup() const { return FLeftGroup; }
    void SetLeftGroup(bool left) { FLeftGroup = left; }
    // Chosen by the user as the file whose data its link group keeps: Apply
    // links the others to it when the safety rules let it be the source.
    bool Keep() const { return FKeep; }
    void SetKeep(bool keep) { FKeep = keep; }
    // Planned for nothing any more (after Apply, as the disk has it); the
    // model records no change for it.
    void ClearPlan() { FMarkedForDeletion = FNewLink = FLeftGroup = FKeep = false; }
    // The wrapped item's path (the path every kernel call names).
    std::string ItemPath() const;

private:
    TVXCustomFileItem* FFileItem;   // not owned
    TLTWItemGroup* FGroup = nullptr;
    TLTWFileSystem* FFileSystem;
    ILTWDirectory* FParent;
    int FId;
    bool FMarkedForDeletion = false;
    bool FNewLink = false;
    bool FLeftGroup = false;
    bool FKeep = false;
};

// ---------------------------------------------------------------------------

class TLTWFileSystem : public TLTWFileSystemBase, public ILTWFileSystemLookup, public ILTWFileSystemBuilder {
public:
    TLTWFileSystem();
    ~TLTWFileSystem() override;
    const char* ClassName() const override { return "TLTWFileSystem"; }

    // ILTWFileSystem
    TFileRelation GetRelation(ILTWFile* other, ILTWFile* file) override { return file->GetRelation(other); }
    bool IsModified() const override { return FModified; }
    void ListDrives(TStringList& list) override { FRoot->ListDirectories(false, list); }
    void ListDirectories(ILTWDirectory* directory, bool onlyWithRelations, TStringList& list) override
    {
        directory->ListDirectories(onlyWithRelations, list);
    }
    void ListFiles(ILTWDirectory* directory, bool onlyWithRelations, TStringList& list) override
    {
        directory->ListFiles(onlyWithRelations, list);
    }
    void ListSameFiles(ILTWFile* file, TStringList& list) override { file->ListSameFiles(list); }
    void ListLinkedFiles(ILTWFile* file, TStringList& list) override { file->ListLinkedFiles(list); }
    void Apply(const TProgressProc& onProgress, const TLTWItemCallback& onItem, const TLTWApplyOptions& options = {},
               TLTWApplyResult* result = nullptr) override;
    void ExploreFolder(ILTWFileSystemItem* item) override;
    void ExportToXML(const std::string& fileName, const TProgressProc& onProgress,
                     const TLTWItemCallback& onItem) override;
    void ImportFromXML(const std::string& fileName, const TProgressProc& onProgress,
                       const TLTWItemCallback& onItem) override;

    // ILTWFileSystemInternal
    void LinkFiles(ILTWFile* a, ILTWFile* b) override;
    void UnlinkFiles(ILTWFile* a, ILTWFile* b) override;
    void AddSameFile(ILTWFile* a, ILTWFile* b) override;
    void RemoveSameFile(ILTWFile* a, ILTWFile* b) override;
    void SetModified() override { FModified = true; }

    // ILTWFileSystemLookup
    void ListSameFileObjects(ILTWFile* file, std::vector<TLTWFile*>& list) override;
    void ListGroupObjects(ILTWFile* file, std::vector<TLTWFile*>& list) override;
    void RegisterFile(TLTWFile* file, TVXCustomFileItem* item) override;
    void UnregisterFile(TLTWFile* file, TVXCustomFileItem* item) override;
    TLTWFile* FindFile(TVXCustomFileItem* item) const override;
    TLTWFile* FindOrCreateFile(const std::string& path, ILTWFile* source, bool& created) override;

    // ILTWFileSystemBuilder
    void Build(const std::vector<TVXFolderItem*>& folderItems) override;
    void LinkAll() override;

    void Reset() override;
    TLTWItemGroupManager& GroupManager() { return *FGroupManager; }
    int ItemMapCount() const { return static_cast<int>(FItemMap.size()); }

    // Called by the importer before each top-level folder with its name.
    std::function<void(TObject* sender, const std::string& folderName)> OnFolderImport;
    // The file-processing error list of Apply (may be none).
    void SetErrorList(ILTWErrorList* errors) { FErrorList = errors; }
    // Set by the importer (the plan came from outside) and by a same-file
    // relation made by hand between two existing files: Apply then compares
    // every pair byte for byte right before linking it.
    bool Untrusted() const { return FUntrusted; }
    // Same-file entries of the imported plan that were left out (their
    // path is refused; each was told to the error list).
    int ImportSkipped() const { return FImportSkipped; }
    // A plan proposed by a scan: the pairs the user takes apart in it are
    // remembered, so that the next scan of the drive does not propose them.
    bool RemembersDroppedPairs() const { return FRemembersDroppedPairs; }
    void SetRemembersDroppedPairs(bool remembers) { FRemembersDroppedPairs = remembers; }
    // Pairs the scans of this plan left apart because the user had dropped
    // them before, and what kept a drive's list from being read (empty when
    // it was read).
    int HeldBack() const { return FHeldBack; }
    void AddHeldBack(int pairs) { FHeldBack += pairs; }
    const std::string& IgnoreListError() const { return FIgnoreListError; }
    void SetIgnoreListError(const std::string& error) { FIgnoreListError = error; }

private:
    friend class TLTWApplyRun;
    friend class TLTWXmlImporter;

    void ClearModel();

    bool FModified = false;
    bool FUntrusted = false;
    int FImportSkipped = 0;
    bool FRemembersDroppedPairs = false;
    int FHeldBack = 0;
    std::string FIgnoreListError;
    std::unique_ptr<TLTWItemGroupManager> FGroupManager;
    std::unordered_map<const TVXCustomFileItem*, TLTWFile*> FItemMap;
    ILTWErrorList* FErrorList = nullptr;
};

// ---------------------------------------------------------------------------
// The two decisions every front end shares (through Apply).

// Every condition under which `target` may become a hard link of `source`:
// "" when it may, else the reason. Both must be regular files on one drive
// and one volume, outside the blocked paths, of one size; with
// compareContent their bytes are compared as well. A target that does not
// exist yet (a new link) needs its folder on the source's drive, and that
// folder must belong to the source's owner when the process runs with the
// super-user's rights. No
// folder on the way may be a symbolic link; `realFolders` (optional)
// remembers the folders found real during one Apply. `sourceInfo` and
// `targetInfo` (optional) are looks at the two paths taken earlier in the
// same Apply, used instead of looking again (the kernel looks at both once
// more on the descriptors it links).
std::string LTWMayLink(const std::string& target, const std::string& source, bool compareContent,
                       const TStringList& blocked, std::unordered_set<std::string>* realFolders = nullptr,
                       const Platform::TFileInfo* sourceInfo = nullptr,
                       const Platform::TFileInfo* targetInfo = nullptr);

// Whether a path is one of the blocked paths (a folder entry ends with a
// delimiter and blocks everything below it).
bool LTWIsBlocked(const std::string& path, const TStringList& blocked);

// A candidate for the file every other member of a link group is linked to.
struct TLTWSourceCandidate {
    std::string Path;
    uint32_t Links;   // links of its data body as Apply expects them at this point
    bool Keep = false;   // the user chose it as the file whose data stays
};
// The one ordering of link sources: a body that can take more links before
// one at the link limit, then the file the user chose to keep, then the
// body with more links (existing chains grow), then the path.
bool LTWLinkSourceBefore(const TLTWSourceCandidate& a, const TLTWSourceCandidate& b);
