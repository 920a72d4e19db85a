// The hard-link kernel: the per-drive record of chained files (every path
// known to be one of several hard links of a data body) with its binary
// main and backup files, the container that holds it under the drive lock,
// and the manager that makes, drops and records hard links. The manager is
// the one entry into the kernel and the same-file search.
#pragma once

#include "Common/Classes.h"
#include "Common/ListTools.h"
#include "Common/Platform/Platform.h"
#include "VXCommon/SettingsU.h"
#include "VXCommon/VXHardLinksKernelNames.h"
#include "VXCommon/VXFileTree.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

class TDriveLock;

// Errors of the linked-files settings file.
LW_DECLARE_EXCEPTION(ELinkedFileError, Exception);
LW_DECLARE_EXCEPTION(ELinkedFileNotFoundError, ELinkedFileError);

// The record file's layout constants.
constexpr int32_t LinkedFilesVersion = 4;
constexpr int LinkedFilesHeaderSize = 21;
constexpr const char* FilesRawEndMarker = "{FilesRawEnd_00B13145-D5A3-41B2-9A3F-5F0C7BC2BA48}";

// A file with this many hard links or more is never used as a link source
// (one below the limit of the file system the record was designed for).
constexpr uint32_t HardLinkLimit = VXLinkLimit;

// Results of MakeLink and DropLink.
constexpr int hlrNothingDone = 0;
constexpr int hlrDone = 1;
constexpr int hlrRecordOnly = 2;

// Why MakeLink left a target apart from its source (result hlrNothingDone).
// Files of one chain share owner, group, mode, extended attributes and
// ACLs, so files that differ in any of them are never linked together.
enum class TLinkSkip : uint8_t { None, NoSource, LinkLimit, Owner, Group, Mode, Attributes, Acl };
// "owner", "group", "mode", ... for messages.
std::string LinkSkipText(TLinkSkip skip);

// Who may read or write a file: what the files of one chain share.
struct TFileAccess {
    uint32_t Owner = 0;
    uint32_t Group = 0;
    uint32_t Mode = 0;
    std::vector<Platform::TExtendedAttribute> Attributes;   // sorted by name, ACLs included
};
// The first way two files differ in it (owner, group, mode, extended
// attributes, ACLs), None when alike: the one test MakeLink and the plans
// that are made for it apply.
TLinkSkip AccessDifference(const TFileAccess& a, const TFileAccess& b);
// A look at a path for planning (not followed at its end); false when it
// is no regular file or cannot be read. `known` (optional) is a look at
// the path taken just before, used for owner, group and mode.
bool ReadFileAccess(const std::string& path, TFileAccess& access, const Platform::TFileInfo* known = nullptr);

// A temporary name beside `path` in the kernel's forms (see
// VXHardLinksKernelNames.h), shortened where the volume's name-length limit
// needs it. forCopy chooses the private copy's form.
std::string KernelTempPath(const std::string& path, bool forCopy);

// This process's journal of the temporary names it has in flight on one
// drive, in the drive's settings directory as "HardLinksJournal_{GUID}.$$$".
// A run that ends normally deletes it; the journal of a process that died
// is taken over by the next process that opens the drive, which removes the
// leftovers it lists (THardLinkManager::SweepLeftovers).
class TKernelJournal {
public:
    explicit TKernelJournal(const std::string& settingsDir);
    // Serves on with the ended journal of a run before, taken over (its
    // folder keeps every name: a new journal per run would pile up there).
    explicit TKernelJournal(Platform::TJournalFile& ended) { FFile.TakeOver(ended); }
    ~TKernelJournal();
    TKernelJournal(const TKernelJournal&) = delete;
    TKernelJournal& operator=(const TKernelJournal&) = delete;
    bool IsOpen() const { return FFile.IsOpen(); }
    // Before the temporary names beside `base` are made, and after they are gone.
    void Begin(const std::string& base, const std::vector<std::string>& temps);
    void End(const std::string& base);
    static constexpr const char* NamePrefix = "HardLinksJournal_";

private:
    Platform::TJournalFile FFile;
    std::string FEnded;   // end lines not written yet
};

// Actions of UpdateChains.
constexpr int caAdd = 0;
constexpr int caRemove = 1;

// ---------------------------------------------------------------------------

// One recorded path. Its existence and identity are read once, on demand,
// from one look at the path (links are not followed).
class TChainedFile : public TObject {
public:
    const char* ClassName() const override { return "TChainedFile"; }
    const std::string& Name() const { return FName; }
    uint32_t NameKey() const { return FNameKey; }
    void SetName(const std::string& path);
    // The inode; raises EFOpenError "Failed to open file %s" when the path
    // is no regular file.
    int64_t GetId();
    // The volume (device number) that goes with GetId.
    uint64_t GetVolume();
    bool Exists();
    // What the one look at the path saw (size, link count and the rest);
    // false when it is no regular file.
    bool GetInfo(Platform::TFileInfo& info);

    // The key Find uses: the byte sum of the path with its drive letter in
    // upper case (drive letters never differ by case for the same file).
    static uint32_t KeyOf(const std::string& path);
    // The key of Find's index: the byte-sum key in the high half and a hash
    // of the path (drive letter in upper case) in the low half, so that a
    // lookup meets only entries of its byte sum and, among those, hardly
    // any but its own (byte sums of similar paths crowd together).
    static uint64_t LookupKeyOf(const std::string& path);
    uint64_t LookupKey() const { return FLookupKey; }

private:
    friend class TChainedFilesContainer;
    void ReadInfo();
    void SetInfo(bool found, const Platform::TFileInfo& info);

    std::string FName;
    uint32_t FNameKey = 0;
    uint64_t FLookupKey = 0;
    int64_t FId = -1;
    Platform::TFileInfo FInfo;
    uint8_t FExistState = 0;   // 0 not tested, 1 exists, 2 missing
    size_t FPosition = 0;   // index in the container's list
};

// The largest record file that is read: a bigger one is taken as damaged
// (and the record rebuilt) without being read. 1 GiB holds some ten
// million paths of a hundred bytes, far more than any drive links.
constexpr int64_t MaxRecordFileSize = int64_t(1) << 30;

class THardLinkManager;

// The chained files of one drive, with the drive's record files, its lock
// objects and its scan engine.
class TChainedFilesContainer : public TObject {
public:
    TChainedFilesContainer(THardLinkManager* manager, TProgressProc onProgress, bool lock, bool load,
                           int settingsIndex);
    ~TChainedFilesContainer() override;
    TChainedFilesContainer(const TChainedFilesContainer&) = delete;
    TChainedFilesContainer& operator=(const TChainedFilesContainer&) = delete;
    const char* ClassName() const override { return "TChainedFilesContainer"; }

    // Where the record lives.
    std::string SettingsDir() const;   // with a trailing delimiter
    std::string Drive() const;   // "C:" of the settings directory
    std::string MainFileName() const;
    std::string BackupFileName() const;
    int SettingsIndex() const { return FSettingsIndex; }

    // The list.
    TChainedFile* Add(const std::string& path);
    std::string NormalizeName(const std::string& path) const;
    TChainedFile* Find(const std::string& path) const;
    void Remove(TChainedFile* file);
    void RemoveByName(const std::string& path);
    int Count() const
    {
        Compact();
        return static_cast<int>(FFiles.size());
    }
    TChainedFile* Items(int index) const;
    void CollectExisting(std::vector<TChainedFile*>& list);
    // Removes every given entry (each one once) in one pass over the list.
    void RemoveMany(const std::vector<TChainedFile*>& files);
    int ListSameId(const std::string& path, TIntegerList& list, bool includeSelf);
    // The entries of the file's data body, in list order, the file itself
    // included (missing entries are dropped first, as ListSameId does).
    const std::vector<TChainedFile*>& SameIdFiles(TChainedFile* file);
    int SameIdCount(TChainedFile* file);
    bool IsAlone(TChainedFile* file) { return SameIdCount(file) == 1; }
    bool HaveSameId(TChainedFile* a, TChainedFile* b);
    void AddBlockedPaths(TStringList& list);
    void SetProgress(const TProgressProc& onProgress);
    void Rebuild();
    void RebuildTree(TObjectRefList& items, const std::vector<TObjectRefList*>& others,
                     const TProgressProc& onProgress);

    // The record files. Load reads the main file (the backup when it fails,
    // an empty record when neither exists, a rebuild from the drive
    // otherwise); Save writes the main file, then the backup, each durably;
    // BeginUpdate/EndUpdate mark a batch of changes in both headers.
    // Inside this process's own batch the list in memory is the one worked
    // on: it is not read again per operation (Save merges what other
    // processes wrote meanwhile).
    void Load();
    void LoadFromFile(const std::string& path);
    void Save();
    void ReadHeader(TStream& stream);
    void WriteHeader(TStream& stream);
    void ReadFilesList(TStream& stream);
    void WriteFilesList(TStream& stream);
    void RewriteHeaders();
    void BeginUpdate();
    void EndUpdate();

    // The drive lock.
    void Lock();
    void Unlock();
    void ResetWorkingEvent();

    TVXFileScanEngine& ScanEngine() { return *FScanEngine; }
    bool Modified() const { return FModified; }
    bool Dirty() const { return FDirty; }
    bool InBatch() const { return FInBatch; }
    int64_t WriteCount() const { return FWriteCount; }
    const Platform::TFileAge& FileAge() const { return FFileAge; }
    TDriveLock& DriveLock() { return *FDriveLock; }

private:
    friend class TDriveHold;

    // List changes that have not reached the disk yet. When another process
    // saved the record meanwhile, they are applied on top of its list, so
    // that two processes working on one drive never drop each other's paths.
    struct TPendingChanges {
        std::set<std::string> Added;
        std::set<std::string> Removed;
        void Clear()
        {
            Added.clear();
            Removed.clear();
        }
        bool Empty() const { return Added.empty() && Removed.empty(); }
    };

    // A data body: the volume and inode its entries share.
    struct TIdentity {
        uint64_t Volume;
        int64_t Id;
        bool operator==(const TIdentity&) const = default;
    };
    struct TIdentityHash {
        size_t operator()(const TIdentity& i) const
        {
            return std::hash<uint64_t>()(i.Volume * 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(i.Id));
        }
    };

    TChainedFile* AppendFile(const std::string& normalizedName);
    void ClearList();
    void ListChanged();
    void PurgeMissing();
    // Looks at every entry not looked at yet, folder by folder.
    void ReadUntested();
    TChainedFile* FindNormalized(const std::string& name) const;
    // The entries of the file's data body, in list order (the file included).
    const std::vector<TChainedFile*>& ChainOf(TChainedFile* file);
    void CheckSettingsDir() const;
    void ApplyPending();
    void MergeRecordOnDisk();
    void WriteRecordFile(const std::string& path);
    // Removes what saves cut off by a kill left in the settings folder.
    void SweepKilledSaves();
    void RewriteHeaderOf(const std::string& path);

    TProgressProc FOnProgress;
    bool FModified = false;
    THardLinkManager* FManager;
    int FSettingsIndex;
    std::unique_ptr<TMemoryStream> FRawStream;
    // Removed entries leave a hole until the list is next read as a whole
    // (Compact), so that a run of single removals stays linear.
    mutable std::vector<std::unique_ptr<TChainedFile>> FFiles;
    mutable size_t FHoles = 0;
    void Compact() const;
    // Find's index: key -> entries with that key, in list order.
    std::unordered_multimap<uint64_t, TChainedFile*> FKeyIndex;
    // The chains: identity -> entries, built on demand, so that asking for
    // every entry's chain costs one pass, not one pass per entry.
    std::unordered_map<TIdentity, std::vector<TChainedFile*>, TIdentityHash> FChains;
    bool FChainsValid = false;
    // Every entry is known to exist: no purge needed before a chain query.
    bool FAllExist = true;
    Platform::TFileAge FFileAge;
    std::unique_ptr<TVXFileScanEngine> FScanEngine;
    bool FDirty = false;
    bool FInBatch = false;   // between this process's BeginUpdate and EndUpdate
    int64_t FWriteCount = 0;
    int32_t FReservedLength = 0;   // block A of the file last read
    bool FSavesSwept = false;   // the first load swept killed saves' leftovers
    bool FListAuthoritative = false;   // the list was rebuilt from the drive
    TPendingChanges FPending;
    std::unique_ptr<TDriveLock> FDriveLock;
    // Left held to the manager by a TDriveHold: the destructor gives the
    // drive lock back and resets the drive-working event.
    bool FHeldForManager = false;
};

// ---------------------------------------------------------------------------

// The kernel's front: finds same files, makes and drops hard links and
// keeps one container per drive.
class THardLinkManager : public TObject, public IHardLinkOracle {
public:
    explicit THardLinkManager(TProgressProc onProgress = nullptr);
    ~THardLinkManager() override;
    THardLinkManager(const THardLinkManager&) = delete;
    THardLinkManager& operator=(const THardLinkManager&) = delete;
    const char* ClassName() const override { return "THardLinkManager"; }

    TVXSettings& Settings() { return *FSettings; }
    const TProgressProc& OnProgress() const { return FOnProgress; }
    // Also hands the procedure to every container and scan engine held (a
    // whole-tree walk per engine, so it is done here once, not per lookup).
    void SetOnProgress(const TProgressProc& onProgress);

    void OpenDrive(const std::string& drive, bool lock);
    TChainedFilesContainer* GetContainer(const std::string& drive, bool lock);
    // linkedItems, when given, receives the files found to be hard links
    // already (items of the drive's tree, like the results); skipped what
    // the search's walk left out.
    void FindSameFiles(const std::string& folder, TStringList& results, int64_t& totalSize, int& replaceable,
                       int& alreadyLinked, int& scanned, TObjectRefList* linkedItems = nullptr,
                       TVXSkipCounts* skipped = nullptr);
    bool FindFileInTree(const std::string& path, TVXSearchMode mode, bool rejectAtLimit, TVXFileItem*& item,
                        int progressValue = 0);
    bool IsSameFile(const std::string& a, const std::string& b) override;
    void Progress(TObject* sender, const std::string& caption, const std::string& message,
                  const TProgressValues& values) override;
    bool HasProgress() const override { return static_cast<bool>(FOnProgress); }
    // Results hlrNothingDone (LastSkip says why), hlrDone, hlrRecordOnly.
    // The content of source and target is compared byte for byte; files
    // that differ, that are not regular files or that are reached through a
    // symbolic link are refused (EUserMessage). The path never goes missing:
    // on any failure it holds its old data again. A missing target is made
    // a new link only with createMissing.
    int MakeLink(const std::string& target, bool save, const std::string& source = "", bool createMissing = true);
    TLinkSkip LastSkip() const { return FLastSkip; }
    // The first way two files differ in who may read or write them (owner,
    // group, mode, extended attributes, ACLs), as MakeLink tests it; None
    // when alike or when either cannot be read (the link itself then fails).
    static TLinkSkip MetadataDifferenceOf(const std::string& a, const std::string& b);
    int DropLink(const std::string& path, bool save);
    void UpdateChains(const std::string& source, const std::string& target, bool save, int action);
    // Items of paths the tree lacks are free-standing: RebuildTree(allItems,
    // {&items}) puts them into the tree, which owns them from then on.
    void CollectLinkedFiles(const std::string& path, TObjectRefList& items, TObjectRefList& allItems);
    void SaveDrive(const std::string& drive);
    void BeginDriveUpdate(const std::string& drive);
    void EndDriveUpdate(const std::string& drive);
    void RefreshTreeFile(const std::string& path);
    // Deletes the name beneath the drive root without following a link,
    // only while it holds the regular file looked at (`seen`, when given:
    // identity, size and modification time) and nobody writes to it; a
    // refusal is written to the error log.
    bool ForceDeleteFile(const std::string& path, const Platform::TFileInfo* seen = nullptr);
    void AddExcludedDirectories(const std::string& drive, TStringList& list);
    bool IsAtLinkLimit(TVXFileItem* item);
    void ClearContainers();

    // What the sweep of leftovers of interrupted runs could not remove
    // (also written to the error log), one line each.
    const std::vector<std::string>& SweepReports() const { return FSweepReports; }
    // This process's journal of temporary names for the drive of a path
    // (made on first use; null when it cannot be made).
    TKernelJournal* JournalOf(const std::string& path);
    // A manager that only looks (find, a dry run): its containers never
    // write the record nor make its folder; what they would save stays in
    // memory. Works on a drive this process may not write.
    void SetLookOnly(bool lookOnly) { FLookOnly = lookOnly; }
    bool LookOnly() const { return FLookOnly; }

    // Containers held, by drive string (as "C:").
    int ContainerCount() const { return FContainers->Count(); }
    TChainedFilesContainer* ContainerAt(int index) const;

private:
    TChainedFilesContainer* FindContainer(const std::string& drive) const;
    TChainedFilesContainer* ContainerOfPath(const std::string& path);
    void CopyProgress(int64_t copied, int64_t total);
    bool RecordExistingLinks(TChainedFilesContainer& container, TObjectRefList& linked);
    // Raises EAbort when a stop signal arrived (a safe point).
    void CheckStop();
    // Removes the temporary names that ended processes left on the
    // container's drive (see VXHardLinksKernelSweep.cpp).
    void SweepLeftovers(TChainedFilesContainer& container);
    void SweepLeftover(const std::string& base, const std::string& temp);
    bool SameContent(Platform::TTaskFile& a, Platform::TTaskFile& b);
    // The link source opened (or the one held from the last link, when it
    // is still that file); raises EUserMessage when it cannot be opened.
    Platform::TTaskFile& OpenSource(const std::string& path);
    static TLinkSkip MetadataDifference(Platform::TTaskFile& a, Platform::TTaskFile& b);

    TProgressProc FOnProgress;
    std::unique_ptr<TVXSettings> FSettings;
    std::unique_ptr<TRTHashedStringList> FContainers;
    std::unique_ptr<Platform::TNamedMutex> FKernelMutex;
    TLinkSkip FLastSkip = TLinkSkip::None;
    std::vector<std::string> FSweepReports;
    // Declared before the containers' map is cleared in the destructor, so
    // journals are closed (and deleted) after every container is gone.
    std::map<std::string, std::unique_ptr<TKernelJournal>> FJournals;
    bool FLookOnly = false;
    // The source of the last link made inside a batch, kept open for the
    // next link to it; released when the batch ends.
    std::unique_ptr<Platform::TTaskFile> FHeldSource;
};

// ---------------------------------------------------------------------------

// Keeps a drive taken (its lock held by this thread, so that other programs
// stay off it) for one of two lengths, chosen by the factory:
//  - ForScope: taken now, once more when the manager has the drive open
//    already, and given back with the drive-working event reset when the
//    hold goes, whatever happened meanwhile. No container (and nothing
//    held) when the settings list no such drive.
//  - ForManagerLife: opened taken (a drive the manager has open already is
//    not taken again; an unlisted or disabled drive raises EUserMessage)
//    and left to the manager, which gives it back with the event reset
//    when it frees the drive. Without a drive, every drive the manager has
//    open when the hold goes, also by an exception, is left to it: for
//    work that opens drives as it goes (a plan import).
// A hold lives on the manager's thread and never outlives the manager.
class TDriveHold {
public:
    [[nodiscard]] static TDriveHold ForScope(THardLinkManager& manager, const std::string& drive);
    [[nodiscard]] static TDriveHold ForManagerLife(THardLinkManager& manager, const std::string& drive);
    [[nodiscard]] static TDriveHold ForManagerLife(THardLinkManager& manager);
    ~TDriveHold();
    TDriveHold(const TDriveHold&) = delete;
    TDriveHold& operator=(const TDriveHold&) = delete;
    // The drive's container; null for a hold of every open drive.
    TChainedFilesContainer* Container() const { return FContainer; }

private:
    enum class TLength : uint8_t { Scope, ManagerLife };
    TDriveHold(THardLinkManager& manager, TLength length, TChainedFilesContainer* container, bool everyDrive)
        : FManager(manager), FLength(length), FContainer(container), FEveryDrive(everyDrive)
    {
    }

    THardLinkManager& FManager;
    TLength FLength;
    TChainedFilesContainer* FContainer;
    bool FEveryDrive;
};
