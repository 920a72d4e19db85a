// The same-file search: a lazily read in-memory tree of one drive (folders,
// files and their cheap placeholders) with cached sizes, link state and
// check sums; the two process-wide group managers that tie files into
// candidate groups and same-content groups; and the scan engine that walks
// the tree, finds files with identical content and packs the tree after.
#pragma once

#include "Common/Classes.h"
#include "Common/ListTools.h"
#include "Common/Platform/Platform.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

namespace Platform {
struct TFileInfo;
class TScanDirectory;
}   // namespace Platform

class TVXCustomDirItem;
class TVXCustomFolderItem;
class TVXFolderItem;
class TVXDriveItem;
class TVXCustomFileItem;
class TVXFileItem;
class TVXItemNamesManager;

// What an item is, for type tests on the hot paths (cheaper than a cast).
enum class TVXItemKind : uint8_t {
    Folder,   // TVXFolderItem
    Drive,   // TVXDriveItem
    NullFolder,   // TVXNullFolderItem
    File,   // TVXFileItem
    NotExistFile,   // TVXNotExistFileItem
    NullFile   // TVXNullFileItem
};

// TVXFileItem flag bits (FFlags).
constexpr uint8_t ffCrc4KValid = 0x01;   // FCrc4K computed
constexpr uint8_t ffCrc256KValid = 0x02;   // FCrc256K computed
constexpr uint8_t ffInfoLoaded = 0x04;   // size, time and link state read
constexpr uint8_t ffDiscarded = 0x08;   // dropped by the search; Purge removes it
constexpr uint8_t ffMultiLinked = 0x10;   // more than one hard link when read
constexpr uint8_t ffMultiStream = 0x20;   // the data stream's length differs from the size
constexpr uint8_t ffExists = 0x40;   // the file was found
constexpr uint8_t ffFailed = 0x80;   // opening or reading the file failed

// Bytes of the two check sums.
constexpr int64_t VXCrc4KBytes = 4096;
constexpr int64_t VXCrc256KBytes = 262144;
// Chunk of the byte comparison.
constexpr int64_t VXCompareChunk = 262144;
// The calling thread's two buffers of VXCompareChunk bytes for comparing
// file data, made on first use and never zeroed (a page never read into
// costs no memory). The search and the check before a link is made share
// them, so a run holds one pair per thread.
uint8_t* VXCompareBufferA();
uint8_t* VXCompareBufferB();
// A file with this many hard links or more is never used as a link source.
constexpr uint32_t VXLinkLimit = 1023;

// Last write time as the file system gives it (UTC): milliseconds of the
// day and the day number (days since 0001-01-01, plus one).
struct TVXTimeStamp {
    int32_t Time = 0;
    int32_t Date = 0;
};

// A collected file with its sort key (low 32 bits of the size, later the
// 4 KiB check sum). The engine's work lists are vectors of these.
struct TVXKeyedFile {
    int32_t Key;
    TVXCustomFileItem* Item;
};
using TVXKeyedFiles = std::vector<TVXKeyedFile>;

// ---------------------------------------------------------------------------
// Tree items

class TVXCustomDirItem : public TObject {
public:
    TVXCustomDirItem(TVXCustomDirItem* parent, TVXItemNamesManager* names, const std::string& name);
    TVXCustomDirItem(const TVXCustomDirItem&) = delete;
    TVXCustomDirItem& operator=(const TVXCustomDirItem&) = delete;
    const char* ClassName() const override { return "TVXCustomDirItem"; }
    virtual TVXItemKind Kind() const = 0;

    // Copies name and parent.
    virtual void Assign(const TVXCustomDirItem& source);
    virtual void SetName(const std::string& name);
    // A new item of the same class (deep for folders), with the same parent.
    virtual TVXCustomDirItem* Clone() const = 0;
    // Full path: the parent folder's path, a delimiter unless that path ends
    // with one, and the own name; the own name when there is no parent.
    virtual std::string GetPath() const;
    virtual void LeaveCandidateGroups() = 0;

    const std::string& GetName() const { return FName; }
    // The last part of the name (a free-standing file item holds a full path).
    std::string FileName() const;
    TVXCustomDirItem* Parent() const { return FParent; }
    void SetParent(TVXCustomDirItem* parent) { FParent = parent; }

    bool IsFolder() const { return Kind() <= TVXItemKind::NullFolder; }
    bool IsFullFolder() const { return Kind() == TVXItemKind::Folder || Kind() == TVXItemKind::Drive; }
    bool IsFileItem() const { return Kind() >= TVXItemKind::File; }

protected:
    std::string FName;
    TVXCustomDirItem* FParent;
};

class TVXCustomFolderItem : public TVXCustomDirItem {
public:
    TVXCustomFolderItem(TVXCustomDirItem* parent, TVXItemNamesManager* names, const TProgressProc& onProgress,
                        const std::string& name);
    const char* ClassName() const override { return "TVXCustomFolderItem"; }

    // Also the path cache, the progress procedure and the blocked flag.
    void Assign(const TVXCustomDirItem& source) override;
    void SetName(const std::string& name) override;
    // Cached on first use and never recomputed.
    std::string GetPath() const override { return PathRef(); }
    const std::string& PathRef() const;

    // Removes discarded file items below (not in blocked folders).
    virtual void Purge() = 0;
    // Reads the folder's entries; with a template file item every subfolder
    // is read in full and only files that look like the template are added.
    // Without one, only this folder's entries: a new subfolder is a
    // placeholder, a known one is left as it is.
    virtual void ReadDirectory(TVXCustomFileItem* templ) = 0;
    // Appends every file below that matches the masks and is neither empty
    // nor unreadable, keyed by the low 32 bits of its size. Folders whose
    // path (with a trailing delimiter) is in excludedDirs are skipped.
    virtual void CollectFiles(TVXKeyedFiles& result, const TStringList* excludedDirs, const TStringList& includeMasks,
                              const TStringList* excludeMasks) = 0;
    // The same into a keyed object list (the items are not owned).
    void CollectFiles(TIntKeyObjectList& result, const TStringList* excludedDirs, const TStringList& includeMasks,
                      const TStringList* excludeMasks);
    // Marks the deepest folder of the tree on the path as blocked when it is
    // the path's own folder or the path itself (a full folder; a placeholder
    // on the path is marked, to pass it on once read).
    virtual void MarkBlocked(const std::string& path);

    bool Blocked() const { return FBlocked; }
    const TProgressProc& OnProgress() const { return FOnProgress; }
    // Sets the procedure here and in every folder below.
    virtual void SetOnProgress(const TProgressProc& onProgress) { FOnProgress = onProgress; }

protected:
    mutable std::string FPath;
    TProgressProc FOnProgress;
    bool FBlocked = false;
};

class TVXFolderItem : public TVXCustomFolderItem {
public:
    TVXFolderItem(TVXCustomDirItem* parent, TVXItemNamesManager* names, const TProgressProc& onProgress,
                  const std::string& name);
    ~TVXFolderItem() override;
    const char* ClassName() const override { return "TVXFolderItem"; }
    TVXItemKind Kind() const override { return TVXItemKind::Folder; }

    // Deep: clones every child of the source.
    void Assign(const TVXCustomDirItem& source) override;
    TVXCustomDirItem* Clone() const override;
    void LeaveCandidateGroups() override;
    void Purge() override;
    void ReadDirectory(TVXCustomFileItem* templ) override;
    void CollectFiles(TVXKeyedFiles& result, const TStringList* excludedDirs, const TStringList& includeMasks,
                      const TStringList* excludeMasks) override;
    using TVXCustomFolderItem::CollectFiles;
    // The files whose information CollectFiles would read, folder by folder
    // as it meets them (reading the folders on the way), so that a scan can
    // read it ahead on several threads and hand it over with
    // TVXFileItem::TakeSizeInfo; CollectFiles then reads none.
    struct TUnreadFiles {
        const TVXFolderItem* Folder;
        std::vector<TVXFileItem*> Files;
    };
    void ListUnreadFiles(std::vector<TUnreadFiles>& result, const TStringList* excludedDirs,
                         const TStringList& includeMasks, const TStringList* excludeMasks);
    void MarkBlocked(const std::string& path) override;
    void SetOnProgress(const TProgressProc& onProgress) override;

    int Count() const { return static_cast<int>(FItems.size()); }
    // The child; a placeholder found there is first replaced by a full item.
    TVXCustomDirItem* Items(int index);
    // The child as it is (placeholders stay).
    TVXCustomDirItem* RawItems(int index) const;
    // First child whose name equals the name as the file system compares names.
    int IndexOf(const std::string& name) const;
    // Index of the child of that name; appends a placeholder folder whose
    // read is requested when there is none.
    int AddPlaceholderFolder(const std::string& name);
    // The child of that name (replaced when a placeholder); a directory that
    // exists on disk but not in the tree is added first; nothing otherwise.
    TVXCustomDirItem* FindOrAddFolder(const std::string& name);
    // Appends a child (owned from now on) and makes this folder its parent.
    int Add(TVXCustomDirItem* item);
    // Takes a child out without freeing it.
    TVXCustomDirItem* Extract(int index);

    // A new folder of the same class and fields, without children.
    virtual TVXFolderItem* CloneEmpty() const;
    // Replaces every item below by a fresh copy of itself, one at a time
    // (so that old and new never both hold the whole tree); `moved` hears of
    // each file item before the old one is freed.
    void RepackChildren(const std::function<void(TVXCustomDirItem* old, TVXCustomDirItem* copy)>& moved);
    // Moves all children of another folder here (this folder becomes their parent).
    void TakeChildren(TVXFolderItem& other);

protected:
    void ClearItems();
    // Replaces the placeholder at index by its full item.
    TVXCustomDirItem* Materialize(int index);

    std::vector<TVXCustomDirItem*> FItems;   // owned, in listing order

private:
    // IndexOf's look-up of names for folders of many children where names
    // compare exactly: made on the first look-up, extended as children are
    // appended, dropped whenever one is taken out.
    struct TNameIndex;
    void DropNameIndex();
    mutable std::unique_ptr<TNameIndex> FNameIndex;
};

class TVXDriveItem : public TVXFolderItem {
public:
    using TVXFolderItem::TVXFolderItem;
    const char* ClassName() const override { return "TVXDriveItem"; }
    TVXItemKind Kind() const override { return TVXItemKind::Drive; }
    // Refuses a second, different drive name: "Wrong drive: \"%s\"".
    void SetName(const std::string& name) override;
    TVXCustomDirItem* Clone() const override;
    TVXFolderItem* CloneEmpty() const override;
};

// A folder not read yet. Replaced by a TVXFolderItem on first access.
class TVXNullFolderItem : public TVXCustomFolderItem {
public:
    using TVXCustomFolderItem::TVXCustomFolderItem;
    const char* ClassName() const override { return "TVXNullFolderItem"; }
    TVXItemKind Kind() const override { return TVXItemKind::NullFolder; }

    void Assign(const TVXCustomDirItem& source) override;
    TVXCustomDirItem* Clone() const override;
    void LeaveCandidateGroups() override;   // raises EDeprectated
    void Purge() override {}
    // Only records that the entries are to be read when replaced; a
    // template is a programming error.
    void ReadDirectory(TVXCustomFileItem* templ) override;
    void CollectFiles(TVXKeyedFiles& result, const TStringList* excludedDirs, const TStringList& includeMasks,
                      const TStringList* excludeMasks) override;   // raises EDeprectated
    using TVXCustomFolderItem::CollectFiles;

    // A full folder with the same parent, name, progress procedure and
    // blocked flag; its entries are read at once when that was requested.
    TVXFolderItem* Materialize() const;
    bool ReadRequested() const { return FReadRequested; }

private:
    bool FReadRequested = false;
};

class TVXCustomFileItem : public TVXCustomDirItem {
public:
    TVXCustomFileItem(TVXCustomDirItem* parent, TVXItemNamesManager* names, const std::string& name);
    // Leaves the candidate group and the same-content group.
    ~TVXCustomFileItem() override;
    const char* ClassName() const override { return "TVXCustomFileItem"; }

    // Also the group memberships: the item joins the source's groups.
    void Assign(const TVXCustomDirItem& source) override;
    void LeaveCandidateGroups() override;

    virtual int64_t GetSize() = 0;
    virtual uint16_t GetCrc4K() = 0;
    virtual uint16_t GetCrc256K() = 0;
    // Size, failure, both check sums and every byte, cheapest test first.
    virtual bool IsSameContent(TVXCustomFileItem* other) = 0;
    virtual bool MatchesMasks(const TStringList& includeMasks, const TStringList* excludeMasks) = 0;
    virtual bool IsMultiStream() = 0;
    virtual void SetMultiStream(bool flag) = 0;
    // Last write time as a date-time (days since 1899-12-30).
    virtual double GetModified() = 0;
    virtual bool Exists() = 0;
    virtual bool IsInfoLoaded() const = 0;
    virtual bool ReadFailed() const = 0;
    virtual void MarkDiscarded() = 0;

    // Group membership.
    int32_t CandidateGroup() const { return FCandidateGroup; }
    int32_t SameGroup() const { return FSameGroup; }
    int CandidateCount() const;
    TVXCustomFileItem* Candidates(int index) const;
    int SameFileCount() const;
    TVXCustomFileItem* SameFiles(int index) const;
    bool IsSingleCandidate() const;
    bool IsSingleSameFile() const;
    void JoinCandidates(TVXCustomFileItem* other);
    void JoinCandidatesBoth(TVXCustomFileItem* other);
    void JoinSameFiles(TVXCustomFileItem* other);
    // True when both share a same-content group already, or when their
    // content is equal (then they are joined). Errors go to the error log.
    bool CompareAndJoin(TVXCustomFileItem* other);
    // The same; without the wide sums the 256 KiB check sums are compared
    // only when both are known (the answer is the same either way).
    bool CompareAndJoin(TVXCustomFileItem* other, bool useWideSums);
    void LeaveSameGroup();
    // Takes the other item out of this item's same-content group (the
    // other's index is left alone).
    void RemoveFromSameFiles(TVXCustomFileItem* other);

    // Byte sum of the file's first bytes (at most byteCount); a file that
    // cannot be opened raises EFOpenError.
    uint32_t ComputeSum(int64_t byteCount);
    // Byte-for-byte comparison in 1 MiB chunks up to the end of both files.
    bool ContentEquals(TVXCustomFileItem* other);
    // DataDigest of the whole file, read in 1 MiB chunks; a file that cannot
    // be read raises as ContentEquals does.
    uint64_t ContentDigest();

protected:
    // Takes over the source's state but keeps the own name and parent.
    void AssignState(const TVXCustomDirItem& source);
    // Marks the item failed where the class keeps such a flag.
    virtual void NoteReadFailure() {}
    // The size as read before, or -1.
    virtual int64_t KnownSize() const { return -1; }
    // IsSameContent, optionally without reading the 256 KiB check sums.
    virtual bool SameContent(TVXCustomFileItem* other, bool useWideSums);
    // Reads up to count bytes from the start (of `open` when given, opened
    // by OpenToRead); the number read.
    int64_t ReadStart(void* buffer, int64_t count, Platform::TFile* open = nullptr);
    // Opens the file for reading into `file` (through its folder when a
    // folder handle scope holds it open); raises EFOpenError and marks the
    // item failed.
    void OpenToRead(Platform::TFile& file);
    // OpenToRead without raising or marking the item: false (with the last
    // error) when the file cannot be opened.
    bool TryOpenToRead(Platform::TFile& file);
    // Opens the file for reading (through its folder when a folder handle
    // scope holds it open); raises EFOpenError and marks the item failed.
    // Under such a scope the open file stays there for the item's next
    // reads (a file compared with several others is opened once); `local`
    // holds it otherwise. The file to read is the one returned.
    Platform::TFile& OpenForRead(Platform::TFile& local);

    int32_t FSameGroup = -1;
    int32_t FCandidateGroup = -1;

    friend class TVXDirItemsManager;
    friend class TVXFileScanEngine;
};

class TVXFileItem : public TVXCustomFileItem {
public:
    TVXFileItem(TVXCustomDirItem* parent, TVXItemNamesManager* names, const std::string& name);
    const char* ClassName() const override { return "TVXFileItem"; }
    TVXItemKind Kind() const override { return TVXItemKind::File; }

    // Also both check sums, the size, the flags and the time.
    void Assign(const TVXCustomDirItem& source) override;
    TVXCustomDirItem* Clone() const override;

    int64_t GetSize() override;
    uint16_t GetCrc4K() override;
    uint16_t GetCrc256K() override;
    bool IsSameContent(TVXCustomFileItem* other) override;
    bool MatchesMasks(const TStringList& includeMasks, const TStringList* excludeMasks) override;
    bool IsMultiStream() override;
    void SetMultiStream(bool flag) override;
    double GetModified() override;
    bool Exists() override;
    bool IsInfoLoaded() const override { return (FFlags & ffInfoLoaded) != 0; }
    bool ReadFailed() const override { return (FFlags & ffFailed) != 0; }
    void MarkDiscarded() override { FFlags |= ffDiscarded; }

    // GetSize reaching the file through its folder held open (the scan's
    // way: no walk of the whole path per file).
    int64_t GetSizeIn(Platform::TScanDirectory& folder);
    // GetSizeIn with the information read elsewhere: `read` false means the
    // read failed with `error`.
    int64_t TakeSizeInfo(bool read, const Platform::TFileInfo& info, int error);

    // File information: one information read of the path (no open).
    void LoadInfo();
    void ApplyInfo(const Platform::TFileInfo& info);
    // False (with the last error) when the path cannot be read or is not a
    // regular file.
    bool ReadInfo(Platform::TFileInfo& info) const;
    // 0 failure, 1 sound, 2 stream length differs (never on this platform:
    // a file has one data stream, whose length is the size).
    int CheckStreams();
    int CheckStreams(Platform::TScanDirectory* folder);
    // CheckStreams with the information read already.
    int TakeStreams(bool read, const Platform::TFileInfo& info, int error);
    // The link count read afresh; EFOpenError "Failed to open file \"%s\""
    // (and the item marked failed) when it cannot be read.
    uint32_t LinkCount();
    bool IsAtLinkLimit();
    bool IsAlreadyLinked();
    bool IsDiscarded() const { return (FFlags & ffDiscarded) != 0; }
    void MarkFailed() { FFlags |= ffFailed; }

    uint8_t Flags() const { return FFlags; }
    const TVXTimeStamp& WriteTime() const { return FWriteTime; }

protected:
    void NoteReadFailure() override { MarkFailed(); }
    int64_t KnownSize() const override { return (FFlags & ffInfoLoaded) && !(FFlags & ffFailed) ? FSize : -1; }
    bool SameContent(TVXCustomFileItem* other, bool useWideSums) override;

private:
    friend class TVXFileScanEngine;

    // GetCrc4K, reading from the file when not known yet (opened by
    // OpenToRead).
    uint16_t GetCrc4K(Platform::TFile* open);

    uint16_t FCrc4K = 0;
    uint16_t FCrc256K = 0;
    uint8_t FFlags = 0;
    // Scratch mark of the running search (sits in padding: costs nothing).
    uint8_t FSearchMark = 0;
    TVXTimeStamp FWriteTime;
    int64_t FSize = 0;
};

// A file that is to be created as a new hard link of its template.
class TVXNotExistFileItem : public TVXCustomFileItem {
public:
    TVXNotExistFileItem(TVXCustomDirItem* parent, TVXItemNamesManager* names, const std::string& name,
                        TVXCustomFileItem* templ);
    const char* ClassName() const override { return "TVXNotExistFileItem"; }
    TVXItemKind Kind() const override { return TVXItemKind::NotExistFile; }

    void Assign(const TVXCustomDirItem& source) override;
    TVXCustomDirItem* Clone() const override;

    int64_t GetSize() override { return FTemplate->GetSize(); }
    uint16_t GetCrc4K() override { return FTemplate->GetCrc4K(); }
    uint16_t GetCrc256K() override { return FTemplate->GetCrc256K(); }
    bool IsSameContent(TVXCustomFileItem* other) override { return FTemplate->IsSameContent(other); }
    bool MatchesMasks(const TStringList& includeMasks, const TStringList* excludeMasks) override
    {
        return FTemplate->MatchesMasks(includeMasks, excludeMasks);
    }
    bool IsMultiStream() override { return FTemplate->IsMultiStream(); }
    void SetMultiStream(bool flag) override;
    double GetModified() override { return FTemplate->GetModified(); }
    bool Exists() override;
    bool IsInfoLoaded() const override { return FTemplate->IsInfoLoaded(); }
    bool ReadFailed() const override { return FTemplate->ReadFailed(); }
    void MarkDiscarded() override { FDiscarded = true; }

    TVXCustomFileItem* Template() const { return FTemplate; }
    bool Discarded() const { return FDiscarded; }

private:
    TVXCustomFileItem* FTemplate;   // not owned
    bool FDiscarded = false;
};

// A file not looked at yet. Replaced by a TVXFileItem on first access; every
// file operation on the placeholder itself raises EDeprectated.
class TVXNullFileItem : public TVXCustomFileItem {
public:
    using TVXCustomFileItem::TVXCustomFileItem;
    const char* ClassName() const override { return "TVXNullFileItem"; }
    TVXItemKind Kind() const override { return TVXItemKind::NullFile; }

    TVXCustomDirItem* Clone() const override;
    int64_t GetSize() override;
    uint16_t GetCrc4K() override;
    uint16_t GetCrc256K() override;
    bool IsSameContent(TVXCustomFileItem* other) override;
    bool MatchesMasks(const TStringList& includeMasks, const TStringList* excludeMasks) override;
    bool IsMultiStream() override;
    void SetMultiStream(bool flag) override;
    double GetModified() override;
    bool Exists() override;
    bool IsInfoLoaded() const override;
    bool ReadFailed() const override;
    void MarkDiscarded() override;

    TVXFileItem* Materialize() const;
};

// While one lives, the file reads of this thread reach a file through its
// folder held open, once that folder has come up twice among the recent
// reads (a search reads folder by folder): no walk of the whole path per
// file, and no extra call for a folder met once. The folders read must
// outlive the scope.
class TVXFolderHandleScope {
public:
    TVXFolderHandleScope();
    ~TVXFolderHandleScope();
    TVXFolderHandleScope(const TVXFolderHandleScope&) = delete;
    TVXFolderHandleScope& operator=(const TVXFolderHandleScope&) = delete;

    struct THandles;
    // The active scope's handle of a folder, or nullptr.
    static Platform::TScanDirectory* HandleFor(const TVXCustomFolderItem* folder);
    // The active scope's open file of an item, or nullptr without a scope;
    // `isOpen` tells whether it is open already or is a free place to open
    // it in. The items must outlive the scope.
    static Platform::TFile* FileFor(const TVXCustomFileItem* item, bool& isOpen);
    // Forgets the item's place (after a failed open).
    static void DropFile(const TVXCustomFileItem* item);
    // Closes every file kept open: a step that starts anew sees the files
    // as they are now (one removed since is gone), not as first opened.
    static void DropFiles();

private:
    std::unique_ptr<THandles> FHandles;
    THandles* FPrevious;
};

// While one lives, folder reads of this thread take the listing of a
// folder from it when it holds one (read ahead, on other threads, by a walk
// that knows which folders come next) instead of listing the folder again.
// Each listing is handed out once; what is left goes with the scope.
class TVXListingScope {
public:
    struct TListing {
        bool Read = false;
        int Error = 0;
        std::vector<Platform::TDirEntry> Entries;
    };
    TVXListingScope();
    ~TVXListingScope();
    TVXListingScope(const TVXListingScope&) = delete;
    TVXListingScope& operator=(const TVXListingScope&) = delete;

    // Lists the folders below `folder` that a walk of it would read (not
    // below the excluded folders), level by level, a run of a level's
    // folders at once through `forEach` (a loop over positions that may run
    // on several threads), with `between` called after each run (a cancel
    // raised there ends the read-ahead).
    void ReadAhead(TVXFolderItem* folder, const TStringList* excludedDirs,
                   const std::function<void(size_t, const std::function<void(size_t)>&)>& forEach,
                   const std::function<void()>& between = nullptr);
    // The active scope's listing of a folder path, taken out of it; false
    // when there is none.
    static bool Take(const std::string& path, TListing& listing);

private:
    std::unordered_map<std::string, TListing> FListings;
    TVXListingScope* FPrevious;
};

// While one lives, long reads of this thread (the byte comparison, the
// content digest) call its procedure now and then, so that a cancel raised
// by the progress procedure takes effect inside a comparison of two large
// files. An exception raised there passes every handler that would
// otherwise turn a failed read into "not equal".
class TVXReadPollScope {
public:
    explicit TVXReadPollScope(std::function<void()> poll);
    ~TVXReadPollScope();
    TVXReadPollScope(const TVXReadPollScope&) = delete;
    TVXReadPollScope& operator=(const TVXReadPollScope&) = delete;

    // Calls the active scope's procedure (nothing without a scope).
    static void Poll();
    // True once the active scope's procedure has raised: the exception
    // being handled is the cancel and must pass on.
    static bool Raised();

    // Bytes read between two calls.
    static constexpr int64_t PollBytes = 16 * VXCompareChunk;

private:
    std::function<void()> FPoll;
    TVXReadPollScope* FPrevious;
    bool FRaised = false;
};

// ---------------------------------------------------------------------------
// Group managers

// Kinds of the two process-wide group managers.
constexpr uint8_t VXSameContentManager = 0;   // groups keyed by the 256 KiB check sum
constexpr uint8_t VXCandidateManager = 1;   // groups keyed by the 4 KiB check sum

// Groups of file items (not owned). A group's index is its position and
// stays valid: groups are never taken out (a merged-away group stays as an
// empty entry). Items carry their group index (FCandidateGroup for the
// candidate manager, FSameGroup for the same-content manager), and every
// member's index names its group: an item is in one group of a manager.
class TVXDirItemsManager : public TObject {
public:
    const char* ClassName() const override { return "TVXDirItemsManager"; }

    // Creates the instance of the kind when there is none; adds a holder.
    static TVXDirItemsManager* Acquire(uint8_t kind);
    // The instance of the kind, or nullptr (no holder).
    static TVXDirItemsManager* Instance(uint8_t kind);
    // Drops a holder; frees the instance at 0.
    void Release();

    // The first group with that key that holds the item, from index 0 up;
    // else a new group with that key holding the item.
    int FindOrCreateGroup(TVXCustomFileItem* item, int32_t key);
    // The same with the item's own check sum of the manager's kind as key.
    // A new same-content group created here waits with reading that sum
    // until the group gains a second member or someone asks for its key, so
    // a file compared only with itself is never read for it.
    int FindOrCreateGroupFor(TVXCustomFileItem* item);
    // Adds the item unless present; returns the index.
    int AddToGroup(int index, TVXCustomFileItem* item);
    int GroupSize(int index);
    TVXCustomFileItem* GroupItem(int index, int position);
    // The members, in order (valid until the group changes).
    struct TView {
        TVXCustomFileItem* const* Data;
        size_t Count;
        TVXCustomFileItem* const* begin() const { return Data; }
        TVXCustomFileItem* const* end() const { return Data + Count; }
        size_t size() const { return Count; }
        TVXCustomFileItem* operator[](size_t i) const { return Data[i]; }
    };
    TView Group(int index);
    bool GroupContains(int index, const TVXCustomFileItem* item);
    void RemoveFromGroup(int index, TVXCustomFileItem* item);
    // Moves every member of b into a (same keys required); b stays empty.
    int MergeGroups(int a, int b);

    int GroupCount() const { return static_cast<int>(FGroups.size()); }
    int32_t GroupKey(int index);
    int RefCount() const { return FRefCount; }
    uint8_t ManagerKind() const { return FKind; }

private:
    explicit TVXDirItemsManager(uint8_t kind) : FKind(kind) {}
    ~TVXDirItemsManager() override;

    // 24 bytes a group: most groups hold one or two files.
    struct TGroup {
        union {
            TVXCustomFileItem* One;   // the member while Capacity <= 1
            TVXCustomFileItem** Data;   // the members otherwise
        };
        uint32_t Count = 0;   // slots in use, holes included
        uint32_t Capacity = 0;
        int32_t Key = 0;
        uint32_t Holes : 31;   // removed members not compacted yet (null slots)
        uint32_t KeyPending : 1;   // the key is the members' check sum, not read yet
        TGroup() : One(nullptr), Holes(0), KeyPending(0) {}
        TVXCustomFileItem** Slots() { return Capacity <= 1 ? &One : Data; }
    };
    using TPositions = std::unordered_map<const TVXCustomFileItem*, uint32_t>;

    TGroup& At(int index);
    int NewGroup(int32_t key, bool pending, TVXCustomFileItem* item);
    int Find(int index, const TVXCustomFileItem* item);
    void Append(TGroup& group, TVXCustomFileItem* item);
    void Compact(int index);
    void ClearGroup(int index);
    void ResolveKey(int index);
    int32_t& GroupField(TVXCustomFileItem* item) const;
    int32_t SumOf(TVXCustomFileItem* item) const;

    int FRefCount = 0;
    uint8_t FKind;
    std::deque<TGroup> FGroups;
    // Member positions of the large groups, by group index.
    std::unordered_map<int, std::unique_ptr<TPositions>> FPositions;
};

// The process-wide names manager: a case-sensitive hashed string list that
// item creators hold around item creation.
class TVXItemNamesManager : public TObject {
public:
    const char* ClassName() const override { return "TVXItemNamesManager"; }
    static TVXItemNamesManager* Acquire();
    static TVXItemNamesManager* Instance();
    void Release();
    TRTHashedStringList& Names() { return *FNames; }
    int RefCount() const { return FRefCount; }

private:
    TVXItemNamesManager();
    int FRefCount = 0;
    std::unique_ptr<TRTHashedStringList> FNames;
};

// ---------------------------------------------------------------------------
// What the walks left out

// Each name, folder or file that a walk skipped is written to the error
// log once, and counted by reason for the search that walked: the search
// returns the counts (TVXFileScanEngine::SearchSameFiles).
struct TVXSkipCounts {
    int BackslashNames = 0;   // names no system path can address (a folder so named with all below it)
    int UnlistableFolders = 0;   // folders that could not be listed
    int UnreadableFiles = 0;   // files that could not be read or that this process may not read
    int Total() const { return BackslashNames + UnlistableFolders + UnreadableFiles; }
    TVXSkipCounts& operator+=(const TVXSkipCounts& other)
    {
        BackslashNames += other.BackslashNames;
        UnlistableFolders += other.UnlistableFolders;
        UnreadableFiles += other.UnreadableFiles;
        return *this;
    }
};

// Why a walk left something out.
enum class TVXSkipReason { BackslashName, UnlistableFolder, UnreadableFile };

// The skips of one search.
class TVXSkipTally {
public:
    void Add(TVXSkipReason reason);
    TVXSkipCounts Counts() const;

private:
    std::atomic<int> FNames{0};
    std::atomic<int> FFolders{0};
    std::atomic<int> FFiles{0};
};

// While a scope lives, the skips of this thread's walks are counted in its
// tally (none: counted nowhere). The search opens one on its thread, where
// its walk meets and logs what it skips.
class TVXSkipScope {
public:
    explicit TVXSkipScope(TVXSkipTally* tally);
    ~TVXSkipScope();
    TVXSkipScope(const TVXSkipScope&) = delete;
    TVXSkipScope& operator=(const TVXSkipScope&) = delete;

    // Counts a skip in this thread's tally, when it has one.
    static void Count(TVXSkipReason reason);

private:
    TVXSkipTally* FPrevious;
};

// The counts in words, the reasons that occur joined by commas:
// "1 folder that could not be listed, 2 files that could not be read";
// empty when nothing was skipped.
std::string VXSkipReasons(const TVXSkipCounts& counts);

// ---------------------------------------------------------------------------
// File masks

// The platform's file-mask match: "*" any run of characters, "?" one
// character, "[set]" / "[a-z]" one character of it ("[!...]" negates),
// letters compared ignoring case. A mask ending in ".*" also matches a name
// without a dot ("*.*" matches every name), as on Windows.
bool VXMatchesMask(const std::string& name, const std::string& mask);
// Splits mask text at commas (double quotes group, blanks around an entry
// are dropped, empty entries are skipped).
void VXSplitMasks(const std::string& text, TStringList& masks);

// ---------------------------------------------------------------------------
// Scan engine

// What FindFile looks for.
enum TVXSearchMode : uint8_t {
    smLink = 0,   // same content and one file with the target (IsSameFile)
    smSameContent = 1,   // same content, not the target itself
    smSelf = 2   // the target path itself
};

// What the engine needs of the hard-link manager: the one-file test and its
// progress procedure. THardLinkManager implements it.
class IHardLinkOracle {
public:
    virtual ~IHardLinkOracle() = default;
    virtual bool IsSameFile(const std::string& a, const std::string& b) = 0;
    virtual bool HasProgress() const = 0;
    virtual void Progress(TObject* sender, const std::string& caption, const std::string& message,
                          const TProgressValues& values) = 0;
};

// A result list that PackTree moves onto the copied tree.
using TVXResultList = std::variant<TIntKeyObjectList*, TObjectRefList*>;

// Owns the tree of one drive and the walks over it. Holds one reference to
// each group manager for its whole life.
class TVXFileScanEngine : public TObject {
public:
    explicit TVXFileScanEngine(const TProgressProc& onProgress = nullptr);
    ~TVXFileScanEngine() override;
    TVXFileScanEngine(const TVXFileScanEngine&) = delete;
    TVXFileScanEngine& operator=(const TVXFileScanEngine&) = delete;
    const char* ClassName() const override { return "TVXFileScanEngine"; }

    TVXDriveItem* Root() const { return FRoot; }
    const TProgressProc& OnProgress() const { return FOnProgress; }
    // Sets the procedure of the engine and of every folder of the tree.
    void SetProgress(const TProgressProc& onProgress);

    // Names the root after the path's drive ("Wrong drive: \"%s\"" when it
    // carries another) and reads the top level.
    void SetDrive(const std::string& path);
    // A fresh root with the same name and its top level read.
    void ResetTree();
    // The folder's item (missing folders that exist on disk are added), or
    // nullptr.
    TVXFolderItem* FindFolderItem(const std::string& path);
    // Walks the tree for a file matching the target path in the mode; the
    // first match is the answer.
    bool FindFile(IHardLinkOracle* manager, const std::string& path, int progressValue, bool rejectAtLimit,
                  TVXFileItem*& item, TVXSearchMode mode);
    // FindFile in mode smSelf for many paths at once: items[i] is the file
    // item of paths[i], or nullptr. Each folder on the way is found once and
    // its children are looked up by name, so the cost grows with the paths,
    // not with paths times folder sizes.
    void FindFiles(const std::vector<std::string>& paths, std::vector<TVXFileItem*>& items);
    // Adds a placeholder for the folder (named by a free-standing item) to
    // its parent folder in the tree.
    void AddFolder(TVXCustomFolderItem* folder);
    // Reads the file's folder again with the file as template; false when
    // the folder is not in the tree.
    bool ReadFolderFor(TVXCustomFileItem* file);
    void MarkBlockedPaths(const TStringList& paths);

    // The same-file search below a folder (see VXFileTreeSearch.cpp).
    void SearchSameFiles(IHardLinkOracle* manager, const std::string& folder, TObjectRefList& linked,
                         int64_t& totalSize, int& replaceable, int& alreadyLinked, int& scanned,
                         const TStringList& blockList, const std::string& excludeMasks, const std::string& includeMasks,
                         TIntKeyObjectList& found, TVXSkipCounts* skipped = nullptr);

    // Copies the tree into fresh items and moves the result lists onto the
    // copies.
    void PackTree(const TStringList* excludedDirs, const std::vector<TVXResultList>& lists);
    // Puts each item of the main list into the tree at its path.
    void RebuildFilesTree(TObjectRefList& mainList, const std::vector<TObjectRefList*>& otherLists,
                          const TProgressProc& onProgress);

private:
    TVXDriveItem* NewRoot(const std::string& name) const;
    // The folder item whose path is `path`, descending only along it.
    TVXFolderItem* FindFolderAlong(const std::string& path);
    TVXCustomFileItem* PlaceItem(TVXCustomFileItem* item, std::unordered_set<TVXCustomFileItem*>& placed);

    TVXDriveItem* FRoot;
    TProgressProc FOnProgress;
    TVXItemNamesManager* FNamesManager = nullptr;
    TVXDirItemsManager* FCandidates;
    TVXDirItemsManager* FSameFiles;
};
