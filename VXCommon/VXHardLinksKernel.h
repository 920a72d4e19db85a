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
#include "VXCommon/VXFileTree.h"

#include <cstdint>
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

// Actions of UpdateChains.
constexpr int caAdd = 0;
constexpr int caRemove = 1;

// ---------------------------------------------------------------------------

// One recorded path. Its identity and existence are read once, on demand.
class TChainedFile : public TObject {
public:
    const char* ClassName() const override { return "TChainedFile"; }
    const std::string& Name() const { return FName; }
    uint32_t NameKey() const { return FNameKey; }
    void SetName(const std::string& path);
    // The inode; raises the file-open error of FileIdentity.
    int64_t GetId();
    bool Exists();

    // The key Find uses: the byte sum of the path with its drive letter in
    // upper case (drive letters never differ by case for the same file).
    static uint32_t KeyOf(const std::string& path);

private:
    std::string FName;
    uint32_t FNameKey = 0;
    int64_t FId = -1;
    uint8_t FExistState = 0;   // 0 not tested, 1 exists, 2 missing
};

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
    std::string SettingsDir() const;      // with a trailing delimiter
    std::string Drive() const;            // "C:" of the settings directory
    std::string MainFileName() const;
    std::string BackupFileName() const;
    int SettingsIndex() const { return FSettingsIndex; }

    // The list.
    TChainedFile* Add(const std::string& path);
    std::string NormalizeName(const std::string& path) const;
    TChainedFile* Find(const std::string& path) const;
    void Remove(TChainedFile* file);
    void RemoveByName(const std::string& path);
    int Count() const { return static_cast<int>(FFiles.size()); }
    TChainedFile* Items(int index) const;
    void CollectExisting(std::vector<TChainedFile*>& list);
    int ListSameId(const std::string& path, TIntegerList& list, bool includeSelf);
    int SameIdCount(TChainedFile* file);
    bool IsAlone(TChainedFile* file) { return SameIdCount(file) == 1; }
    bool HaveSameId(TChainedFile* a, TChainedFile* b) { return a->GetId() == b->GetId(); }
    void AddBlockedPaths(TStringList& list);
    void SetProgress(const TProgressProc& onProgress);
    void Rebuild();
    void RebuildTree(TObjectRefList& items, const std::vector<TObjectRefList*>& others,
                     const TProgressProc& onProgress);

    // The record files. Load reads the main file (the backup when it fails,
    // an empty record when neither exists, a rebuild from the drive
    // otherwise); Save writes the main file, then the backup, each durably;
    // BeginUpdate/EndUpdate mark a batch of changes in both headers.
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
    int64_t WriteCount() const { return FWriteCount; }
    const Platform::TFileAge& FileAge() const { return FFileAge; }
    TDriveLock& DriveLock() { return *FDriveLock; }

    // Set by callers: on destruction release the drive lock and reset the
    // drive-working event.
    bool FReleaseOnDestroy = false;

private:
    // List changes that have not reached the disk yet. When another process
    // saved the record meanwhile, they are applied on top of its list, so
    // that two processes working on one drive never drop each other's paths.
    struct TPendingChanges {
        std::set<std::string> Added;
        std::set<std::string> Removed;
        void Clear() { Added.clear(); Removed.clear(); }
        bool Empty() const { return Added.empty() && Removed.empty(); }
    };

    TChainedFile* AppendFile(const std::string& normalizedName);
    void DeleteFileAt(size_t index);
    void ClearList();
    void ApplyPending();
    void MergeRecordOnDisk();
    void WriteRecordFile(const std::string& path);
    void RewriteHeaderOf(const std::string& path);

    TProgressProc FOnProgress;
    bool FModified = false;
    THardLinkManager* FManager;
    int FSettingsIndex;
    std::unique_ptr<TMemoryStream> FRawStream;
    std::vector<std::unique_ptr<TChainedFile>> FFiles;
    // Find's index: key -> entries with that key, in list order.
    std::unordered_map<uint32_t, std::vector<TChainedFile*>> FKeyIndex;
    Platform::TFileAge FFileAge;
    std::unique_ptr<TVXFileScanEngine> FScanEngine;
    bool FDirty = false;
    int64_t FWriteCount = 0;
    int32_t FReservedLength = 0;     // block A of the file last read
    bool FListAuthoritative = false; // the list was rebuilt from the drive
    TPendingChanges FPending;
    std::unique_ptr<TDriveLock> FDriveLock;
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
    // already (items of the drive's tree, like the results).
    void FindSameFiles(const std::string& folder, TStringList& results, int64_t& totalSize, int& replaceable,
                       int& alreadyLinked, int& scanned, TObjectRefList* linkedItems = nullptr);
    bool FindFileInTree(const std::string& path, TVXSearchMode mode, bool rejectAtLimit, TVXFileItem*& item,
                        int progressValue = 0);
    bool IsSameFile(const std::string& a, const std::string& b) override;
    void Progress(TObject* sender, const std::string& caption, const std::string& message,
                  const TProgressValues& values) override;
    bool HasProgress() const override { return static_cast<bool>(FOnProgress); }
    // Results hlrNothingDone, hlrDone, hlrRecordOnly. The path never goes
    // missing: on any failure it holds its old data again.
    int MakeLink(const std::string& target, bool save, const std::string& source = "");
    int DropLink(const std::string& path, bool save);
    void UpdateChains(const std::string& source, const std::string& target, bool save, int action);
    // Items of paths the tree lacks are free-standing: RebuildTree(allItems,
    // {&items}) puts them into the tree, which owns them from then on.
    void CollectLinkedFiles(const std::string& path, TObjectRefList& items, TObjectRefList& allItems);
    void SaveDrive(const std::string& drive);
    void BeginDriveUpdate(const std::string& drive);
    void EndDriveUpdate(const std::string& drive);
    void RefreshTreeFile(const std::string& path);
    bool ForceDeleteFile(const std::string& path);
    void AddExcludedDirectories(const std::string& drive, TStringList& list);
    bool IsAtLinkLimit(TVXFileItem* item);
    void ClearContainers();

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

    TProgressProc FOnProgress;
    std::unique_ptr<TVXSettings> FSettings;
    std::unique_ptr<TRTHashedStringList> FContainers;
    std::unique_ptr<Platform::TNamedMutex> FKernelMutex;
    bool FLookOnly = false;
};
