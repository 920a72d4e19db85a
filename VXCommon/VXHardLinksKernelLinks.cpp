// Making and dropping hard links without ever losing data: both files are
// opened once, compared on those descriptors (content, owner, group, mode,
// extended attributes), and handed to the platform layer's replace tasks,
// which re-check them right before and after the swap and roll back on any
// difference. The record is updated between the swap and the commit, and
// put back when the commit does not happen.
#include "VXCommon/VXHardLinksKernel.h"

#include "Common/LiteTools.h"
#include "Common/WinTools.h"
#include "Common/VXLogs.h"

#include <cmath>
#include <cstring>

namespace {

void LogLastError()
{
    ErrorLog().LogStandard(1);
}

// Puts the record entries of a few paths back as they were unless the
// operation that changed them commits.
class TRecordGuard {
public:
    TRecordGuard(TChainedFilesContainer& container, const std::vector<std::string>& paths, bool save)
        : FContainer(container), FSave(save)
    {
        for (const std::string& p : paths) FMarks.push_back({p, FContainer.Find(p) != nullptr});
    }
    ~TRecordGuard()
    {
        if (FCommitted) return;
        try {
            bool changed = false;
            for (const TMark& mark : FMarks) {
                bool recorded = FContainer.Find(mark.Path) != nullptr;
                if (recorded == mark.Recorded) continue;
                if (mark.Recorded) FContainer.Add(mark.Path);
                else
                    while (TChainedFile* f = FContainer.Find(mark.Path)) FContainer.Remove(f);
                changed = true;
            }
            if (changed && FSave) FContainer.Save();
        } catch (const Exception& e) {
            ErrorLog().LogException(e);
        } catch (const std::exception& e) {
            ErrorLog().LogException(e);
        }
    }
    TRecordGuard(const TRecordGuard&) = delete;
    TRecordGuard& operator=(const TRecordGuard&) = delete;
    void Commit() { FCommitted = true; }

private:
    struct TMark {
        std::string Path;
        bool Recorded;
    };
    TChainedFilesContainer& FContainer;
    bool FSave;
    bool FCommitted = false;
    std::vector<TMark> FMarks;
};

// The one other recorded path of a data body with two links, taken before
// `path` leaves the body: it keeps the only link then, is in no chain any
// more and leaves the record with `path`, so that the record names linked
// paths only. Empty when there is none.
std::string LonelyPartner(TChainedFilesContainer& container, const std::string& path)
{
    Platform::TFileInfo info;
    TChainedFile* entry = container.Find(path);
    if (!entry || !Platform::GetFileInfo(path, info) || info.LinkCount != 2) return "";
    std::vector<std::string> others;
    for (TChainedFile* f : container.SameIdFiles(entry))
        if (f != entry) others.push_back(f->Name());
    return others.size() == 1 ? others.front() : "";
}

// Journals the temporary names of one replace for as long as they may exist.
class TJournalScope {
public:
    TJournalScope(TKernelJournal* journal, std::string base, const std::vector<std::string>& temps)
        : FJournal(journal), FBase(std::move(base))
    {
        if (FJournal) FJournal->Begin(FBase, temps);
    }
    ~TJournalScope()
    {
        if (FJournal) FJournal->End(FBase);
    }
    TJournalScope(const TJournalScope&) = delete;
    TJournalScope& operator=(const TJournalScope&) = delete;

private:
    TKernelJournal* FJournal;
    std::string FBase;
};

// The message for a replace that did not go ahead, or went back.
std::string RefusalText(Platform::TReplaceFailure failure, const std::string& path, const std::string& systemFailure)
{
    switch (failure) {
    case Platform::TReplaceFailure::Changed:
        return Format("File \"%s\" changed while it was being replaced; it is left as it is", path);
    case Platform::TReplaceFailure::NotRegular:
        return Format("\"%s\" is not a regular file; it is left as it is", path);
    case Platform::TReplaceFailure::OutsideDrive:
        return Format("\"%s\" is reached through a symbolic link or another volume; it is left as it is", path);
    case Platform::TReplaceFailure::Missing: return Format("File \"%s\" is not found", path);
    case Platform::TReplaceFailure::InUse:
        return Format("File \"%s\" is open for writing by another program; it is left as it is", path);
    default: LogLastError(); return systemFailure;
    }
}

// A GUID for a temporary name, from random bytes read a page at a time:
// every link names two temporary files, and a read of the system's random
// source per name would be a system call per name.
std::string TemporaryGuidText()
{
    static thread_local uint8_t pool[4096];
    static thread_local size_t used = sizeof pool;
    if (used + 16 > sizeof pool) {
        Platform::RandomBytes(pool, sizeof pool);
        used = 0;
    }
    std::string text = GUIDTextOf(pool + used);
    std::memset(pool + used, 0, 16);
    used += 16;
    return text;
}

// Own temporary names that a task could not remove (a folder that refuses
// removals): told here, so that the journal may count them as ended.
void ReportLeftNames(const std::vector<std::string>& names, const std::string& path)
{
    for (const std::string& name : names)
        ErrorLog().LogFormat("Temporary file \"%s\" could not be removed; it is kept", ExtractFilePath(path) + name);
}

// Rolls a transaction back. Empty when the path was seen holding its old
// data again; otherwise the message that says what was seen (also written
// to the error log).
std::string RollBack(Platform::TReplaceTransaction& transaction, const std::string& path)
{
    transaction.Rollback();
    ReportLeftNames(transaction.LeftNames(), path);
    if (transaction.Restored()) return "";
    std::string kept = transaction.KeptOldData();
    std::string text =
        !kept.empty()
            ? Format("The previous data of \"%s\" is kept as \"%s\": the path was changed meanwhile", path,
                     ExtractFilePath(path) + kept)
            : Format("File \"%s\" changed while it was being replaced; its previous data could not be put back", path);
    ErrorLog().LogText(text);
    return text;
}

}   // namespace

std::string LinkSkipText(TLinkSkip skip)
{
    switch (skip) {
    case TLinkSkip::NoSource: return "no source";
    case TLinkSkip::LinkLimit: return "link limit";
    case TLinkSkip::Owner: return "owner";
    case TLinkSkip::Group: return "group";
    case TLinkSkip::Mode: return "mode";
    case TLinkSkip::Attributes: return "extended attributes";
    case TLinkSkip::Acl: return "ACL";
    default: return "";
    }
}

std::string KernelTempPath(const std::string& path, bool forCopy)
{
    std::string dir = ExtractFilePath(path);
    std::string name = ExtractFileName(path);
    std::string guid = TemporaryGuidText();
    std::string suffix = forCopy ? "_" + RemoveBraces(guid) + ExtractFileExt(name) : "_" + guid + ".$$$";
    size_t limit = Platform::MaxFileNameLength(path.empty() ? 'C' : path[0]);
    if (name.size() + suffix.size() > limit) {
        // Shortened: as much of the name as fits (never cutting a UTF-8
        // character), then the old data's form, which needs no extension.
        suffix = "_" + guid + ".$$$";
        size_t keep = limit > suffix.size() ? limit - suffix.size() : 0;
        keep = std::min(keep, name.size());
        while (keep > 0 && keep < name.size() && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
        name.resize(keep);
    }
    return dir + name + suffix;
}

void THardLinkManager::CheckStop()
{
    if (Platform::StopRequested()) throw EAbort("Stopped by a signal");
}

bool THardLinkManager::SameContent(Platform::TTaskFile& a, Platform::TTaskFile& b)
{
    int64_t size = a.Snapshot().Size;
    if (size != b.Snapshot().Size) return false;
    // The search's buffers: a run holds one pair, not one for each.
    uint8_t* bufferA = VXCompareBufferA();
    uint8_t* bufferB = VXCompareBufferB();
    size_t chunk = static_cast<size_t>(std::min<int64_t>(std::max<int64_t>(size, 1), VXCompareChunk));
    for (int64_t offset = 0; offset < size;) {
        if (offset > 0) CheckStop();
        int64_t want = std::min<int64_t>(static_cast<int64_t>(chunk), size - offset);
        int64_t ra = a.ReadAt(bufferA, want, offset);
        int64_t rb = b.ReadAt(bufferB, want, offset);
        if (ra < 0 || rb < 0) {
            LogLastError();
            return false;
        }
        if (ra != want || rb != want || std::memcmp(bufferA, bufferB, static_cast<size_t>(want)) != 0) return false;
        offset += want;
    }
    return true;
}

TLinkSkip AccessDifference(const TFileAccess& a, const TFileAccess& b)
{
    if (a.Owner != b.Owner) return TLinkSkip::Owner;
    if (a.Group != b.Group) return TLinkSkip::Group;
    if (a.Mode != b.Mode) return TLinkSkip::Mode;
    if (a.Attributes == b.Attributes) return TLinkSkip::None;
    auto acls = [](const std::vector<Platform::TExtendedAttribute>& list) {
        std::vector<Platform::TExtendedAttribute> out;
        for (auto& x : list)
            if (Platform::IsAclAttribute(x.Name)) out.push_back(x);
        return out;
    };
    return acls(a.Attributes) != acls(b.Attributes) ? TLinkSkip::Acl : TLinkSkip::Attributes;
}

bool ReadFileAccess(const std::string& path, TFileAccess& access, const Platform::TFileInfo* known)
{
    Platform::TFileInfo info;
    if (known) info = *known;
    else if (!Platform::GetFileInfo(path, info)) return false;
    if (info.Kind != Platform::TFileKind::Regular) return false;
    access.Owner = info.Owner;
    access.Group = info.Group;
    access.Mode = info.Mode;
    return Platform::ReadAttributesOf(path, access.Attributes);
}

TLinkSkip THardLinkManager::MetadataDifference(Platform::TTaskFile& a, Platform::TTaskFile& b)
{
    TFileAccess xa, xb;
    for (auto [file, access] : {std::pair{&a, &xa}, std::pair{&b, &xb}}) {
        access->Owner = file->Snapshot().Owner;
        access->Group = file->Snapshot().Group;
        access->Mode = file->Snapshot().Mode;
    }
    // Owner, group and mode first: attributes are read only for files alike
    // in those.
    TLinkSkip first = AccessDifference(xa, xb);
    if (first != TLinkSkip::None) return first;
    if (!a.ReadAttributes(xa.Attributes) || !b.ReadAttributes(xb.Attributes)) {
        LogLastError();
        return TLinkSkip::Attributes;
    }
    return AccessDifference(xa, xb);
}

TLinkSkip THardLinkManager::MetadataDifferenceOf(const std::string& a, const std::string& b)
{
    TFileAccess xa, xb;
    if (!ReadFileAccess(a, xa) || !ReadFileAccess(b, xb)) return TLinkSkip::None;
    return AccessDifference(xa, xb);
}

// ---------------------------------------------------------------------------
// MakeLink

Platform::TTaskFile& THardLinkManager::OpenSource(const std::string& path)
{
    // The source held from the last link is taken again only while its name
    // still holds the file opened; its state is read afresh, so that the
    // checks before the replace compare against the file as it is now.
    if (FHeldSource && FHeldSource->IsOpen() && FHeldSource->Path() == path && FHeldSource->Refresh())
        return *FHeldSource;
    FHeldSource = std::make_unique<Platform::TTaskFile>();
    if (!FHeldSource->Open(path)) {
        Platform::TReplaceFailure failure = FHeldSource->Failure();
        FHeldSource.reset();
        throw EUserMessage(RefusalText(failure, path, Format("Failed to open file \"%s\"", path)));
    }
    return *FHeldSource;
}

int THardLinkManager::MakeLink(const std::string& target, bool save, const std::string& source, bool createMissing)
{
    FLastSkip = TLinkSkip::None;
    CheckStop();
    std::string drive = ExtractFileDrive(target);
    if (drive.empty()) throw EUserMessage(DriveNotFoundText(target));
    OpenDrive(drive, false);

    TVXFileItem* sourceItem = nullptr;
    bool found = !source.empty() ? FindFileInTree(source, TVXSearchMode::smSelf, true, sourceItem)
                                 : FindFileInTree(target, TVXSearchMode::smSameContent, true, sourceItem);
    std::string sourcePath = found && sourceItem ? sourceItem->GetPath() : std::string();
    if (sourcePath.empty() || Platform::SamePath(sourcePath, target)) {
        ErrorLog().LogFormat("No suitable files found for creating link to the \"%s\"", target);
        FLastSkip = TLinkSkip::NoSource;
        return hlrNothingDone;
    }
    // A drive is one volume: a link never joins two drives, even where both
    // happen to lie on one file system.
    if (!SameText(ExtractFileDrive(sourcePath), drive)) {
        ErrorLog().LogFormat("Link source \"%s\" lies on another drive than \"%s\"", sourcePath, target);
        throw EUserMessage(Format("Failed to create hard link to the file \"%s\"", target));
    }

    // Both files are opened once; every check below and the replace itself
    // work on these descriptors. Inside a batch the source stays open for
    // the next link to it (the members of a group are linked in a row).
    TChainedFilesContainer* container = ContainerOfPath(target);
    struct TSourceRelease {
        THardLinkManager& Manager;
        bool Keep;
        ~TSourceRelease()
        {
            if (!Keep) Manager.FHeldSource.reset();
        }
    } release{*this, container->InBatch()};
    Platform::TTaskFile& sourceFile = OpenSource(sourcePath);
    Platform::TTaskFile targetFile;
    bool targetExists = targetFile.Open(target);
    if (!targetExists) {
        bool mayCreate =
            createMissing && targetFile.Failure() == Platform::TReplaceFailure::Missing && targetFile.HasFolder();
        if (!mayCreate)
            throw EUserMessage(RefusalText(targetFile.Failure(), target, Format("Failed to open file \"%s\"", target)));
    }
    if (targetExists && sourceFile.Snapshot().Id == targetFile.Snapshot().Id) {
        UpdateChains(sourcePath, target, save, caAdd);
        return hlrRecordOnly;
    }
    // The link count as just read on the descriptor (IsAtLinkLimit would
    // read it once more by path).
    if (sourceItem->ReadFailed() || sourceFile.Snapshot().LinkCount >= HardLinkLimit) {
        ErrorLog().LogFormat("Linked file \"%s\" has reached the maximum number of hard links allowed by file "
                             "system. Link from \"%s\" will not be created",
                             sourcePath, target);
        FLastSkip = TLinkSkip::LinkLimit;
        return hlrNothingDone;
    }
    if (targetExists) {
        TLinkSkip difference = MetadataDifference(sourceFile, targetFile);
        if (difference != TLinkSkip::None) {
            ErrorLog().LogFormat("Files \"%s\" and \"%s\" differ in %s; they are not linked", sourcePath, target,
                                 LinkSkipText(difference));
            FLastSkip = difference;
            return hlrNothingDone;
        }
        if (!SameContent(sourceFile, targetFile))
            throw EUserMessage(
                Format("File \"%s\" differs in content from \"%s\"; it is not linked", target, sourcePath));
    }
    CheckStop();
    std::string lonely = targetExists ? LonelyPartner(*container, target) : "";

    Platform::TReplaceFailure failure;
    Platform::TReplaceLeftovers leftovers;
    std::string tempPath = KernelTempPath(target, false), sparePath = KernelTempPath(target, false);
    TJournalScope journal(targetExists ? JournalOf(target) : nullptr, target, {tempPath, sparePath});
    std::unique_ptr<Platform::TReplaceTransaction> transaction =
        targetExists ? Platform::ReplaceWithHardLink(sourceFile, targetFile, ExtractFileName(tempPath),
                                                     ExtractFileName(sparePath), failure, &leftovers)
                     : Platform::CreateHardLinkAt(sourceFile, targetFile, failure);
    std::string linkFailed = Format("Failed to create hard link to the file \"%s\"", target);
    if (!transaction) {
        ReportLeftNames(leftovers.Names, target);
        throw EUserMessage(RefusalText(failure, target, linkFailed));
    }

    TRecordGuard record(*container,
                        lonely.empty() ? std::vector<std::string>{sourcePath, target}
                                       : std::vector<std::string>{sourcePath, target, lonely},
                        save);
    try {
        RefreshTreeFile(sourcePath);
        UpdateChains("", target, false, caRemove);
        if (!lonely.empty()) UpdateChains("", lonely, false, caRemove);
        UpdateChains(sourcePath, target, save, caAdd);
        RefreshTreeFile(target);
    } catch (...) {
        RollBack(*transaction, target);
        throw;
    }
    if (!transaction->Commit()) {
        Platform::TReplaceFailure why = transaction->Failure();
        std::string text = RefusalText(why, target, linkFailed);
        std::string seen = RollBack(*transaction, target);
        throw EUserMessage(seen.empty() ? text : seen);
    }
    record.Commit();
    return hlrDone;
}

// ---------------------------------------------------------------------------
// Deleting

bool THardLinkManager::ForceDeleteFile(const std::string& path, const Platform::TFileInfo* seen)
{
    // Deleting a name needs no permission on the file itself here, and the
    // mode is shared by every link of the data: it is left as it is.
    Platform::TTaskFile file;
    bool opened = file.Open(path);
    if (opened && seen) {
        const Platform::TFileSnapshot& now = file.Snapshot();
        if (!(now.Id == seen->Identity()) || now.Size != seen->Size || now.ModifiedNs != seen->ModifiedNs) {
            ErrorLog().LogFormat("File \"%s\" changed while it was being deleted; it is left as it is", path);
            return false;
        }
    }
    if (opened && file.DeleteIfUnchanged()) return true;
    switch (file.Failure()) {
    case Platform::TReplaceFailure::Changed:
        ErrorLog().LogFormat("File \"%s\" changed while it was being deleted; it is left as it is", path);
        break;
    case Platform::TReplaceFailure::NotRegular:
    case Platform::TReplaceFailure::OutsideDrive:
    case Platform::TReplaceFailure::InUse: ErrorLog().LogText(RefusalText(file.Failure(), path, "")); break;
    default: break;
    }
    return false;
}

// ---------------------------------------------------------------------------
// DropLink

void THardLinkManager::CopyProgress(int64_t copied, int64_t total)
{
    CheckStop();
    if (!FOnProgress) return;
    long long percent = std::llround(static_cast<double>(copied) * 100.0 / static_cast<double>(total + 1));
    FOnProgress(this, "Copying ...",
                Format("Copied %d percents. Copied %d of %d kilobytes", percent, static_cast<long long>(copied / 1024),
                       static_cast<long long>(total / 1024)),
                {});
}

int THardLinkManager::DropLink(const std::string& path, bool save)
{
    CheckStop();
    std::string drive = ExtractFileDrive(path);
    if (drive.empty()) throw EUserMessage(DriveNotFoundText(path));
    OpenDrive(drive, false);

    Platform::TTaskFile file;
    TVXFileItem* item = nullptr;
    bool inTree = FindFileInTree(path, TVXSearchMode::smSelf, false, item) && item;
    if (!inTree || !file.Open(path)) {
        if (inTree && file.Failure() != Platform::TReplaceFailure::Missing)
            throw EUserMessage(RefusalText(file.Failure(), path, Format("Failed to open file \"%s\"", path)));
        ContainerOfPath(path)->RemoveByName(path);
        UpdateChains("", path, save, caRemove);
        return hlrRecordOnly;
    }

    TChainedFilesContainer* container = ContainerOfPath(path);
    std::string lonely = LonelyPartner(*container, path);
    std::string copyPath = KernelTempPath(path, true), sparePath = KernelTempPath(path, false);
    Platform::TReplaceFailure failure;
    Platform::TReplaceLeftovers leftovers;
    Platform::TCopyOutcome outcome;
    TJournalScope journal(JournalOf(path), path, {copyPath, sparePath});
    std::unique_ptr<Platform::TReplaceTransaction> transaction = Platform::ReplaceWithCopy(
        file, ExtractFileName(copyPath), ExtractFileName(sparePath),
        [this](int64_t copied, int64_t total) { CopyProgress(copied, total); }, outcome, failure, &leftovers);
    if (!transaction) {
        ReportLeftNames(leftovers.Names, path);
        throw EUserMessage(RefusalText(
            failure, path, Format("Copying of source file \"%s\" into destination \"%s\" failed", path, copyPath)));
    }
    if (!outcome.OwnerKept || !outcome.GroupKept)
        ErrorLog().LogFormat("The private copy of \"%s\" could not keep its %s%s", path,
                             !outcome.OwnerKept ? "owner" : "group",
                             outcome.SpecialBitsDropped ? "; its set-user-ID and set-group-ID bits were dropped" : "");

    TRecordGuard record(*container,
                        lonely.empty() ? std::vector<std::string>{path} : std::vector<std::string>{path, lonely}, save);
    try {
        UpdateChains("", path, save && lonely.empty(), caRemove);
        if (!lonely.empty()) UpdateChains("", lonely, save, caRemove);
    } catch (...) {
        RollBack(*transaction, path);
        throw;
    }
    if (!transaction->Commit()) {
        std::string text = RefusalText(transaction->Failure(), path,
                                       Format("Failed to move temporary file \"%s\" into file \"%s\"", copyPath, path));
        std::string seen = RollBack(*transaction, path);
        throw EUserMessage(seen.empty() ? text : seen);
    }
    record.Commit();
    return hlrDone;
}
