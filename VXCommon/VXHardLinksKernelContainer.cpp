// The chained-files container of one drive: the list of recorded paths with
// its byte-sum lookup, the identity queries that tell chains apart, the
// whole-drive rebuild of the list, the block list of the search, and the
// drive lock objects the container owns from creation to destruction.
#include "VXCommon/VXHardLinksKernel.h"

#include "Common/LiteTools.h"
#include "Common/WinTools.h"
#include "VXCommon/VXDriveLocks.h"
#include "VXCommon/VXLogs.h"

#include <algorithm>

// ---------------------------------------------------------------------------
// TChainedFile

uint32_t TChainedFile::KeyOf(const std::string& path)
{
    uint32_t key = ByteSum(path);
    if (path.size() >= 2 && path[1] == DriveDelim) {
        unsigned char c = static_cast<unsigned char>(path[0]);
        if (c >= 'a' && c <= 'z') key -= 'a' - 'A';
    }
    return key;
}

void TChainedFile::SetName(const std::string& path)
{
    FName = path;
    FNameKey = KeyOf(path);
    FExistState = 0;
}

int64_t TChainedFile::GetId()
{
    if (FId == -1) FId = FileIdentity(FName);
    return FId;
}

bool TChainedFile::Exists()
{
    if (FExistState == 0) FExistState = Platform::FileExists(FName) ? 1 : 2;
    return FExistState == 1;
}

// ---------------------------------------------------------------------------
// Construction

TChainedFilesContainer::TChainedFilesContainer(THardLinkManager* manager, TProgressProc onProgress, bool lock,
                                               bool load, int settingsIndex)
    : FOnProgress(std::move(onProgress)), FManager(manager), FSettingsIndex(settingsIndex)
{
    LW_ASSERT(manager != nullptr, "AManager not assigned");
    std::string dir = FManager->Settings().DirPath(FSettingsIndex);
    LW_ASSERT(!dir.empty(), "Empty settings directory");
    // The objects are named after the letter as the settings write it.
    FDriveLock = std::make_unique<TDriveLock>(dir[0], lock);
    if (lock) FDriveLock->Lock();
    try {
        FScanEngine = std::make_unique<TVXFileScanEngine>(FOnProgress);
        if (load) Load();
    } catch (...) {
        if (lock) FDriveLock->Unlock();
        throw;
    }
}

TChainedFilesContainer::~TChainedFilesContainer()
{
    if (FReleaseOnDestroy) {
        try {
            if (FDriveLock->HeldByCurrentThread()) Unlock();
            ResetWorkingEvent();
        } catch (const Exception& e) {
            ErrorLog().LogException(e);
        }
    }
    ClearList();
    FScanEngine.reset();
    FRawStream.reset();
    // The lock object unregisters the event (which resets it) as it goes.
    FDriveLock.reset();
}

std::string TChainedFilesContainer::SettingsDir() const
{
    return IncludeTrailingPathDelimiter(FManager->Settings().DirPath(FSettingsIndex));
}

std::string TChainedFilesContainer::Drive() const
{
    return ExtractFileDrive(SettingsDir());
}

std::string TChainedFilesContainer::MainFileName() const
{
    return SettingsDir() + SettingsFileName;
}

std::string TChainedFilesContainer::BackupFileName() const
{
    return SettingsDir() + SettingsBackupFileName;
}

void TChainedFilesContainer::SetProgress(const TProgressProc& onProgress)
{
    FOnProgress = onProgress;
    FScanEngine->SetProgress(onProgress);
}

// ---------------------------------------------------------------------------
// The list

TChainedFile* TChainedFilesContainer::AppendFile(const std::string& normalizedName)
{
    auto file = std::make_unique<TChainedFile>();
    file->SetName(normalizedName);
    TChainedFile* raw = file.get();
    FFiles.push_back(std::move(file));
    FKeyIndex[raw->NameKey()].push_back(raw);
    return raw;
}

void TChainedFilesContainer::DeleteFileAt(size_t index)
{
    TChainedFile* file = FFiles[index].get();
    auto it = FKeyIndex.find(file->NameKey());
    if (it != FKeyIndex.end()) {
        auto& bucket = it->second;
        bucket.erase(std::find(bucket.begin(), bucket.end(), file));
        if (bucket.empty()) FKeyIndex.erase(it);
    }
    FFiles.erase(FFiles.begin() + static_cast<std::ptrdiff_t>(index));
}

void TChainedFilesContainer::ClearList()
{
    FKeyIndex.clear();
    FFiles.clear();
}

void TChainedFilesContainer::ApplyPending()
{
    for (auto& name : FPending.Removed) {
        while (TChainedFile* f = Find(name)) {
            auto it = std::find_if(FFiles.begin(), FFiles.end(), [f](auto& p) { return p.get() == f; });
            DeleteFileAt(static_cast<size_t>(it - FFiles.begin()));
        }
    }
    for (auto& name : FPending.Added)
        if (!Find(name)) AppendFile(NormalizeName(name));
}

std::string TChainedFilesContainer::NormalizeName(const std::string& path) const
{
    return ReplaceDrive(path, Drive());
}

TChainedFile* TChainedFilesContainer::Add(const std::string& path)
{
    std::string name = NormalizeName(path);
    TChainedFile* file = AppendFile(name);
    FPending.Removed.erase(name);
    FPending.Added.insert(name);
    FModified = true;
    return file;
}

TChainedFile* TChainedFilesContainer::Find(const std::string& path) const
{
    std::string drive = ExtractFileDrive(path);
    std::string query = ReplaceDrive(path, drive);
    auto it = FKeyIndex.find(TChainedFile::KeyOf(query));
    if (it == FKeyIndex.end()) return nullptr;
    for (TChainedFile* f : it->second)
        if (Platform::SamePath(ReplaceDrive(f->Name(), drive), query)) return f;
    return nullptr;
}

void TChainedFilesContainer::Remove(TChainedFile* file)
{
    if (!file) return;
    auto it = std::find_if(FFiles.begin(), FFiles.end(), [file](auto& p) { return p.get() == file; });
    if (it == FFiles.end()) return;
    std::string name = file->Name();
    DeleteFileAt(static_cast<size_t>(it - FFiles.begin()));
    // Another entry of the same path (the list allows duplicates) keeps it
    // recorded; otherwise the removal is pending for a merge.
    if (!Find(name)) {
        FPending.Added.erase(name);
        FPending.Removed.insert(name);
    }
    FModified = true;
}

void TChainedFilesContainer::RemoveByName(const std::string& path)
{
    Remove(Find(path));
    FModified = true;
}

TChainedFile* TChainedFilesContainer::Items(int index) const
{
    if (index < 0 || index >= Count()) throw EListError(Format("List index out of bounds (%d)", index));
    return FFiles[static_cast<size_t>(index)].get();
}

void TChainedFilesContainer::CollectExisting(std::vector<TChainedFile*>& list)
{
    std::vector<TChainedFile*> missing;
    for (auto& f : FFiles) {
        if (f->Exists()) list.push_back(f.get());
        else missing.push_back(f.get());
    }
    for (TChainedFile* f : missing) Remove(f);
}

int TChainedFilesContainer::ListSameId(const std::string& path, TIntegerList& list, bool includeSelf)
{
    std::vector<TChainedFile*> missing;
    for (auto& f : FFiles)
        if (!f->Exists()) missing.push_back(f.get());
    for (TChainedFile* f : missing) Remove(f);

    TChainedFile* self = Find(path);
    Check(self != nullptr);
    int64_t id = self->GetId();
    int added = 0;
    for (size_t i = 0; i < FFiles.size(); ++i) {
        TChainedFile* f = FFiles[i].get();
        if (f == self && !includeSelf) continue;
        if (f->GetId() == id) {
            list.Add(static_cast<int32_t>(i));
            ++added;
        }
    }
    return added;
}

int TChainedFilesContainer::SameIdCount(TChainedFile* file)
{
    int64_t id = file->GetId();
    int count = 0;
    for (auto& f : FFiles)
        if (f->GetId() == id) ++count;
    return count;
}

void TChainedFilesContainer::AddBlockedPaths(TStringList& list)
{
    list.Add(MainFileName());
    list.Add(BackupFileName());
    FManager->AddExcludedDirectories(Drive(), list);
}

void TChainedFilesContainer::RebuildTree(TObjectRefList& items, const std::vector<TObjectRefList*>& others,
                                         const TProgressProc& onProgress)
{
    FScanEngine->RebuildFilesTree(items, others, onProgress);
}

// ---------------------------------------------------------------------------
// Rebuilding the list from the drive

namespace {

const char* const NoValidFileMessage = "There is no valid settings file.\nBuilding new file from the directory...";

// Every regular file of the drive below `dir`, depth first; directories of
// other volumes are never entered (the listing reports them as Other).
void CollectDriveFiles(const std::string& dir, TStringList& candidates, const TProgressProc& progress,
                       TObject* sender)
{
    std::vector<Platform::TDirEntry> entries;
    if (!Platform::ListDirectory(dir, entries)) return;
    for (auto& e : entries) {
        std::string path = dir + e.Name;
        if (e.Kind == Platform::TFileKind::Directory) {
            CollectDriveFiles(IncludeTrailingPathDelimiter(path), candidates, progress, sender);
        } else if (e.Kind == Platform::TFileKind::Regular) {
            if (e.Name == SettingsFileName || e.Name == SettingsBackupFileName) continue;
            if (progress) progress(sender, "Searching for hard links ...", Format("Testing file \"%s\"", e.Name), {});
            candidates.Add(path);
        }
    }
}

} // namespace

void TChainedFilesContainer::Rebuild()
{
    if (FOnProgress) FOnProgress(this, "Settings file is building from the directories data...", NoValidFileMessage, {});
    FDirty = true;
    TStringList candidates;
    try {
        FRawStream.reset();
        std::string dir = ExcludeTrailingPathDelimiter(SettingsDir());
        bool lookOnly = FManager && FManager->LookOnly();
        if (!lookOnly && !Platform::DirectoryExists(dir) && !Platform::CreateDirectory(dir)) {
            ClearList();
            throw Exception(Format("Can't create Linked dir \"%s\"", dir));
        }
        FRawStream = std::make_unique<TMemoryStream>();
        ClearList();
        FPending.Clear();
        FListAuthoritative = true;
        if (FOnProgress) FOnProgress(this, "Building file tree", NoValidFileMessage, {});
        FScanEngine->SetDrive(SettingsDir());
        std::string root = Drive() + PathDelim;
        CollectDriveFiles(root, candidates, FOnProgress, this);
        int n = candidates.Count();
        for (int i = 0; i < n; ++i) {
            const std::string& path = candidates.Strings(i);
            if (FOnProgress)
                FOnProgress(this, "Searching for hard links ...", Format("Checking links to file \"%s\"", path),
                            {static_cast<int32_t>(static_cast<int64_t>(i) * 10000 / n), 1});
            if (LinkCount(path) < 2) continue;
            AppendFile(NormalizeName(path));
        }
        FDirty = false;
    } catch (...) {
        FModified = true;
        throw;
    }
    FModified = true;
}

// ---------------------------------------------------------------------------
// The drive lock

void TChainedFilesContainer::Lock()
{
    FDriveLock->Lock();
}

void TChainedFilesContainer::Unlock()
{
    FDriveLock->Unlock();
}

void TChainedFilesContainer::ResetWorkingEvent()
{
    FDriveLock->ResetWorkingEvent();
}
