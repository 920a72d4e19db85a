// The chained-files container of one drive: the list of recorded paths with
// its byte-sum lookup, the identity queries that tell chains apart, the
// whole-drive rebuild of the list, the block list of the search, and the
// drive lock objects the container owns from creation to destruction.
#include "VXCommon/VXHardLinksKernel.h"

#include "Common/LiteTools.h"
#include "Common/WinTools.h"
#include "VXCommon/VXDriveLocks.h"
#include "Common/VXLogs.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <unordered_set>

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

uint64_t TChainedFile::LookupKeyOf(const std::string& path)
{
    // Names compare exactly here; a platform that compares them without
    // case would hash them folded.
    size_t hash = std::hash<std::string_view>()(path.size() >= 2 ? std::string_view(path).substr(1) : path);
    unsigned char first = path.empty() ? 0 : static_cast<unsigned char>(path[0]);
    if (first >= 'a' && first <= 'z') first = static_cast<unsigned char>(first - ('a' - 'A'));
    hash ^= static_cast<size_t>(first) * 0x9E3779B97F4A7C15ull;
    return static_cast<uint64_t>(KeyOf(path)) << 32 | static_cast<uint32_t>(hash ^ (hash >> 32));
}

void TChainedFile::SetName(const std::string& path)
{
    FName = path;
    FNameKey = KeyOf(path);
    FLookupKey = LookupKeyOf(path);
    FExistState = 0;
}

void TChainedFile::ReadInfo()
{
    Platform::TFileInfo info;
    bool found = Platform::GetFileInfo(FName, info);
    SetInfo(found, info);
}

void TChainedFile::SetInfo(bool found, const Platform::TFileInfo& info)
{
    bool regular = found && info.Kind == Platform::TFileKind::Regular;
    FExistState = regular ? 1 : 2;
    if (!regular) return;
    FInfo = info;
    FId = static_cast<int64_t>(info.Index);
}

int64_t TChainedFile::GetId()
{
    if (FExistState == 0) ReadInfo();
    if (FId == -1) throw EFOpenError(Format("Failed to open file %s", FName));
    return FId;
}

uint64_t TChainedFile::GetVolume()
{
    GetId();
    return FInfo.Volume;
}

bool TChainedFile::GetInfo(Platform::TFileInfo& info)
{
    if (!Exists()) return false;
    info = FInfo;
    return true;
}

bool TChainedFile::Exists()
{
    if (FExistState == 0) ReadInfo();
    return FExistState == 1;
}

// ---------------------------------------------------------------------------
// Construction

TChainedFilesContainer::TChainedFilesContainer(THardLinkManager* manager, TProgressProc onProgress, bool lock,
                                               bool load, int settingsIndex)
    : FOnProgress(std::move(onProgress)), FManager(manager), FSettingsIndex(settingsIndex)
{
    LW_ASSERT(manager != nullptr, "AManager not assigned");
    // A refused drive table maps no drive: say why instead of "not found".
    if (!Platform::DriveTableError().empty()) throw EUserMessage(Platform::DriveTableError());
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
    if (FHeldForManager) {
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

// The record is read and written by whoever runs the program, root
// included, in a folder on a drive others may write to: a folder that is
// (or is reached through) a symbolic link, that another user owns, or that
// others may write in (and so put journals there that name files to
// remove), could send the record files anywhere, so it is refused.
void TChainedFilesContainer::CheckSettingsDir() const
{
    std::string dir = ExcludeTrailingPathDelimiter(SettingsDir());
    std::string where;
    uint32_t owner = 0;
    switch (Platform::CheckFolderTrust(dir, where, owner)) {
    case Platform::TFolderTrust::Trusted:
    case Platform::TFolderTrust::Missing: return;
    case Platform::TFolderTrust::SymbolicLink:
        throw EUserMessage(Format("The settings directory \"%s\" of drive %s is refused: \"%s\" is a symbolic "
                                  "link. The record of linked files is never read or written through a link.",
                                  dir, Drive(), where));
    case Platform::TFolderTrust::NotFolder:
        throw EUserMessage(Format("The settings directory \"%s\" of drive %s is refused: \"%s\" is not a folder.", dir,
                                  Drive(), where));
    case Platform::TFolderTrust::OtherOwner:
        throw EUserMessage(Format("The settings directory \"%s\" of drive %s is refused: it belongs to another user "
                                  "(user id %d). Remove it or give it to this user.",
                                  dir, Drive(), static_cast<int>(owner)));
    case Platform::TFolderTrust::OthersMayMove:
        throw EUserMessage(Format("The settings directory \"%s\" of drive %s is refused: other users may move it "
                                  "away through \"%s\" (it belongs to user id %d, or others may write in it without "
                                  "the sticky bit). Keep the record where only this user and root may change names.",
                                  dir, Drive(), where, static_cast<int>(owner)));
    case Platform::TFolderTrust::OpenToOthers:
        throw EUserMessage(Format("The settings directory \"%s\" of drive %s is refused: other users may write in "
                                  "it. Allow writing to its owner only (chmod go-w).",
                                  dir, Drive()));
    }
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
    file->FPosition = FFiles.size();
    TChainedFile* raw = file.get();
    FFiles.push_back(std::move(file));
    FKeyIndex.emplace(raw->LookupKey(), raw);
    FAllExist = false;
    ListChanged();
    return raw;
}

void TChainedFilesContainer::ClearList()
{
    FKeyIndex.clear();
    FFiles.clear();
    FHoles = 0;
    FAllExist = true;
    ListChanged();
}

void TChainedFilesContainer::ListChanged()
{
    FChainsValid = false;
}

void TChainedFilesContainer::ApplyPending()
{
    std::vector<TChainedFile*> removed;
    for (auto& name : FPending.Removed) {
        auto [first, last] = FKeyIndex.equal_range(TChainedFile::LookupKeyOf(name));
        for (auto it = first; it != last; ++it)
            if (Platform::SamePath(it->second->Name(), name)) removed.push_back(it->second);
    }
    // Not through Remove: these names are pending already.
    if (!removed.empty()) {
        auto pending = FPending;
        RemoveMany(removed);
        FPending = std::move(pending);
    }
    for (auto& name : FPending.Added) {
        std::string normalized = NormalizeName(name);
        if (!FindNormalized(normalized)) AppendFile(normalized);
    }
}

// Every path enters the list in its one spelling ("." and ".." resolved,
// no doubled delimiters), so that one file is never recorded twice.
std::string TChainedFilesContainer::NormalizeName(const std::string& path) const
{
    return CanonicalSystemPathOr(ReplaceDrive(path, Drive()));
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
    return FindNormalized(CanonicalSystemPathOr(ReplaceDrive(path, drive)));
}

// Find of a path in its one spelling.
TChainedFile* TChainedFilesContainer::FindNormalized(const std::string& query) const
{
    std::string drive = ExtractFileDrive(query);
    auto [first, last] = FKeyIndex.equal_range(TChainedFile::LookupKeyOf(query));
    for (auto it = first; it != last; ++it) {
        // The entry is put onto the drive of the query (the letter's case
        // aside, the drives of one key agree, so no copy is needed then).
        const std::string& name = it->second->Name();
        bool sameLetter =
            !name.empty() && !query.empty() &&
            std::toupper(static_cast<unsigned char>(name[0])) == std::toupper(static_cast<unsigned char>(query[0]));
        if (sameLetter ? Platform::SamePath(name, query) : Platform::SamePath(ReplaceDrive(name, drive), query))
            return it->second;
    }
    return nullptr;
}

void TChainedFilesContainer::Remove(TChainedFile* file)
{
    if (!file) return;
    RemoveMany({file});
}

void TChainedFilesContainer::RemoveMany(const std::vector<TChainedFile*>& files)
{
    std::unordered_set<TChainedFile*> doomed;
    for (TChainedFile* f : files)
        if (f && f->FPosition < FFiles.size() && FFiles[f->FPosition].get() == f) doomed.insert(f);
    if (doomed.empty()) return;
    std::vector<std::string> names;
    for (TChainedFile* f : doomed) {
        names.push_back(f->Name());
        auto [first, last] = FKeyIndex.equal_range(f->LookupKey());
        for (auto it = first; it != last; ++it) {
            if (it->second != f) continue;
            FKeyIndex.erase(it);
            break;
        }
    }
    for (TChainedFile* f : doomed) {
        FFiles[f->FPosition].reset();
        ++FHoles;
    }
    ListChanged();
    // Another entry of the same path (the list allows duplicates) keeps it
    // recorded; otherwise the removal is pending for a merge.
    for (const std::string& name : names) {
        if (Find(name)) continue;
        FPending.Added.erase(name);
        FPending.Removed.insert(name);
    }
    FModified = true;
}

void TChainedFilesContainer::Compact() const
{
    if (FHoles == 0) return;
    // One pass keeps the list order of the survivors.
    size_t kept = 0;
    for (size_t i = 0; i < FFiles.size(); ++i) {
        if (!FFiles[i]) continue;
        if (kept != i) FFiles[kept] = std::move(FFiles[i]);
        FFiles[kept]->FPosition = kept;
        ++kept;
    }
    FFiles.resize(kept);
    FHoles = 0;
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

void TChainedFilesContainer::ReadUntested()
{
    // A folder opened once serves all its entries: each look is then one
    // name, not a walk of the whole path.
    std::unordered_map<std::string_view, std::vector<TChainedFile*>> byFolder;
    Compact();
    for (auto& f : FFiles) {
        if (f->FExistState != 0) continue;
        const std::string& name = f->Name();
        size_t cut = name.rfind(PathDelim);
        if (cut == std::string::npos || cut < 2) {
            f->ReadInfo();
            continue;
        }
        byFolder[std::string_view(name).substr(0, cut)].push_back(f.get());
    }
    for (auto& [folder, files] : byFolder) {
        Platform::TScanDirectory dir;
        std::string dirPath(folder);
        if (dirPath.size() == 2) dirPath += PathDelim;
        if (!dir.Open(dirPath)) {
            for (TChainedFile* f : files) f->ReadInfo();
            continue;
        }
        for (TChainedFile* f : files) {
            Platform::TFileInfo info;
            bool found = dir.GetFileInfo(ExtractFileName(f->Name()), info);
            f->SetInfo(found, info);
        }
    }
}

void TChainedFilesContainer::CollectExisting(std::vector<TChainedFile*>& list)
{
    ReadUntested();
    std::vector<TChainedFile*> missing;
    Compact();
    for (auto& f : FFiles) {
        if (f->Exists()) list.push_back(f.get());
        else missing.push_back(f.get());
    }
    RemoveMany(missing);
    FAllExist = true;
}

void TChainedFilesContainer::PurgeMissing()
{
    if (FAllExist) return;
    ReadUntested();
    std::vector<TChainedFile*> missing;
    Compact();
    for (auto& f : FFiles)
        if (!f->Exists()) missing.push_back(f.get());
    RemoveMany(missing);
    FAllExist = true;
}

const std::vector<TChainedFile*>& TChainedFilesContainer::ChainOf(TChainedFile* file)
{
    if (!FChainsValid) {
        FChains.clear();
        Compact();
        FChains.reserve(FFiles.size());
        // Raises the file-open error of an entry that cannot be read, as a
        // walk over the list comparing identities would.
        for (auto& f : FFiles) FChains[{f->GetVolume(), f->GetId()}].push_back(f.get());
        FChainsValid = true;
    }
    auto it = FChains.find({file->GetVolume(), file->GetId()});
    if (it == FChains.end()) {
        // A file outside the list: a chain of its own.
        static thread_local std::vector<TChainedFile*> alone;
        alone.assign(1, file);
        return alone;
    }
    return it->second;
}

int TChainedFilesContainer::ListSameId(const std::string& path, TIntegerList& list, bool includeSelf)
{
    PurgeMissing();
    TChainedFile* self = Find(path);
    Check(self != nullptr);
    int added = 0;
    for (TChainedFile* f : ChainOf(self)) {
        if (f == self && !includeSelf) continue;
        list.Add(static_cast<int32_t>(f->FPosition));
        ++added;
    }
    return added;
}

const std::vector<TChainedFile*>& TChainedFilesContainer::SameIdFiles(TChainedFile* file)
{
    PurgeMissing();
    return ChainOf(file);
}

int TChainedFilesContainer::SameIdCount(TChainedFile* file)
{
    return static_cast<int>(ChainOf(file).size());
}

bool TChainedFilesContainer::HaveSameId(TChainedFile* a, TChainedFile* b)
{
    return a->GetId() == b->GetId() && a->GetVolume() == b->GetVolume();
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
void CollectDriveFiles(const std::string& dir, TStringList& candidates, const TProgressProc& progress, TObject* sender)
{
    std::vector<Platform::TDirEntry> entries;
    if (!Platform::ListDirectory(dir, entries)) return;
    for (auto& e : entries) {
        std::string path = dir + e.Name;
        if (e.Kind == Platform::TFileKind::Directory) {
            CollectDriveFiles(IncludeTrailingPathDelimiter(path), candidates, progress, sender);
        } else if (e.Kind == Platform::TFileKind::Regular) {
            if (e.Name == SettingsFileName || e.Name == SettingsBackupFileName || IsKernelTemporaryName(e.Name))
                continue;
            if (progress) progress(sender, "Searching for hard links ...", Format("Testing file \"%s\"", e.Name), {});
            candidates.Add(path);
        }
    }
}

}   // namespace

void TChainedFilesContainer::Rebuild()
{
    if (FOnProgress)
        FOnProgress(this, "Settings file is building from the directories data...", NoValidFileMessage, {});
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
