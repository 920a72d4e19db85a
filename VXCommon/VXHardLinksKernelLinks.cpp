// Making and dropping hard links without ever losing a path: each operation
// builds the new directory entry under a temporary name beside the path and
// renames it over the path, keeping the old data reachable until the whole
// operation (record included) has succeeded, so a rollback is one rename.
// A transaction object rolls back in its destructor unless committed.
#include "VXCommon/VXHardLinksKernel.h"

#include "Common/LiteTools.h"
#include "Common/WinTools.h"
#include "VXCommon/VXLogs.h"

#include <cmath>

namespace {

void LogLastError()
{
    ErrorLog().LogStandard(1);
}

// Whether the record holds a path, for putting it back as it was.
struct TRecordMark {
    std::string Path;
    bool Recorded = false;
};

} // namespace

// ---------------------------------------------------------------------------
// MakeLink

// The states of a link replacement, in the order they are reached. The
// target path exists with some data in every state.
enum class TMakeLinkState {
    mlsStart,          // nothing touched
    mlsTargetAliased,  // the target's data has a second name: "name_{GUID}.$$$"
    mlsLinkBuilt,      // the new link exists under its own temporary name beside the target
    mlsReplaced,       // the new link was renamed over the target; the old data lives under "$$$"
    mlsCommitted       // the record is updated and the "$$$" name deleted
};

class TMakeLinkTransaction {
public:
    TMakeLinkTransaction(THardLinkManager& manager, TChainedFilesContainer& container, std::string source,
                         std::string target, bool save)
        : FManager(manager), FContainer(container), FSource(std::move(source)), FTarget(std::move(target)),
          FSave(save)
    {
        FTargetExisted = Platform::PathExists(FTarget);
        std::string dir = ExtractFilePath(FTarget);
        std::string name = ExtractFileName(FTarget);
        FAliasPath = dir + name + "_" + NewGUIDText() + ".$$$";
        FBuildPath = dir + name + "_" + NewGUIDText() + ".$$$";
        FMarks[0] = {FSource, FContainer.Find(FSource) != nullptr};
        FMarks[1] = {FTarget, FContainer.Find(FTarget) != nullptr};
    }

    ~TMakeLinkTransaction()
    {
        if (FState != TMakeLinkState::mlsCommitted) Rollback();
    }

    TMakeLinkTransaction(const TMakeLinkTransaction&) = delete;
    TMakeLinkTransaction& operator=(const TMakeLinkTransaction&) = delete;

    TMakeLinkState State() const { return FState; }
    const std::string& AliasPath() const { return FAliasPath; }

    // The old data gets its second name, so that the target never loses it.
    void AliasTarget()
    {
        if (!FTargetExisted) return;
        if (!Platform::CreateHardLink(FTarget, FAliasPath)) {
            LogLastError();
            throw EUserMessage(Format(
                "Failed to move the file \"%s\" (it's neccessary element before hard link creation operation)",
                FTarget));
        }
        FState = TMakeLinkState::mlsTargetAliased;
    }

    // The new link is built beside the target and renamed over it; a target
    // that did not exist gets the link directly (the call fails if one
    // appeared meanwhile).
    void ReplaceTarget()
    {
        if (!FTargetExisted) {
            if (!Platform::CreateHardLink(FSource, FTarget)) FailLink();
            FState = TMakeLinkState::mlsReplaced;
            return;
        }
        if (!Platform::CreateHardLink(FSource, FBuildPath)) FailLink();
        FState = TMakeLinkState::mlsLinkBuilt;
        if (!Platform::RenameFile(FBuildPath, FTarget, true)) FailLink();
        FState = TMakeLinkState::mlsReplaced;
    }

    void MarkRecordTouched() { FRecordTouched = true; }

    // The old data's temporary name goes; after that nothing is rolled back.
    void Commit()
    {
        if (FTargetExisted && !FManager.ForceDeleteFile(FAliasPath)) {
            LogLastError();
            throw EUserMessage(Format("Failed to create hard link to the file \"%s\"", FTarget));
        }
        FState = TMakeLinkState::mlsCommitted;
    }

private:
    [[noreturn]] void FailLink()
    {
        LogLastError();
        throw EUserMessage(Format("Failed to create hard link to the file \"%s\"", FTarget));
    }

    // Puts the disk and the record back as they were; never raises.
    void Rollback() noexcept
    {
        try {
            switch (FState) {
            case TMakeLinkState::mlsReplaced:
                if (FTargetExisted) {
                    // One rename puts the old data back at the target.
                    if (!Platform::RenameFile(FAliasPath, FTarget, true)) LogLastError();
                } else if (!Platform::DeleteFile(FTarget)) {
                    LogLastError();
                }
                break;
            case TMakeLinkState::mlsLinkBuilt:
                if (!Platform::DeleteFile(FBuildPath)) LogLastError();
                if (!Platform::DeleteFile(FAliasPath)) LogLastError();
                break;
            case TMakeLinkState::mlsTargetAliased:
                if (!Platform::DeleteFile(FAliasPath)) LogLastError();
                break;
            default:
                break;
            }
            if (FRecordTouched) RestoreRecord();
        } catch (const Exception& e) {
            ErrorLog().LogException(e);
        } catch (const std::exception& e) {
            ErrorLog().LogException(e);
        }
    }

    void RestoreRecord()
    {
        bool changed = false;
        for (const TRecordMark& mark : FMarks) {
            bool recorded = FContainer.Find(mark.Path) != nullptr;
            if (recorded == mark.Recorded) continue;
            if (mark.Recorded) FContainer.Add(mark.Path);
            else
                while (TChainedFile* f = FContainer.Find(mark.Path)) FContainer.Remove(f);
            changed = true;
        }
        if (changed && FSave) FContainer.Save();
    }

    THardLinkManager& FManager;
    TChainedFilesContainer& FContainer;
    std::string FSource;
    std::string FTarget;
    bool FSave;
    bool FTargetExisted = false;
    bool FRecordTouched = false;
    std::string FAliasPath;
    std::string FBuildPath;
    TRecordMark FMarks[2];
    TMakeLinkState FState = TMakeLinkState::mlsStart;
};

int THardLinkManager::MakeLink(const std::string& target, bool save, const std::string& source)
{
    std::string drive = ExtractFileDrive(target);
    if (drive.empty()) throw EUserMessage(Format("Drive string is not found in \"%s\"", target));
    OpenDrive(drive, false);

    TVXFileItem* sourceItem = nullptr;
    bool found = !source.empty() ? FindFileInTree(source, TVXSearchMode::smSelf, true, sourceItem)
                                 : FindFileInTree(target, TVXSearchMode::smSameContent, true, sourceItem);
    std::string sourcePath = found && sourceItem ? sourceItem->GetPath() : std::string();
    if (sourcePath.empty() || Platform::SamePath(sourcePath, target)) {
        ErrorLog().LogFormat("No suitable files found for creating link to the \"%s\"", target);
        return hlrNothingDone;
    }
    if (IsSameFile(sourcePath, target)) {
        UpdateChains(sourcePath, target, save, caAdd);
        return hlrRecordOnly;
    }
    if (IsAtLinkLimit(sourceItem)) {
        ErrorLog().LogFormat("Linked file \"%s\" has reached the maximum number of hard links allowed by file "
                             "system. Link from \"%s\" will not be created",
                             sourcePath, target);
        return hlrNothingDone;
    }

    // A drive is one volume: a link never joins two drives, even where both
    // happen to lie on one file system.
    if (!SameText(ExtractFileDrive(sourcePath), drive)) {
        ErrorLog().LogFormat("Link source \"%s\" lies on another drive than \"%s\"", sourcePath, target);
        throw EUserMessage(Format("Failed to create hard link to the file \"%s\"", target));
    }
    TChainedFilesContainer* container = ContainerOfPath(target);
    TMakeLinkTransaction transaction(*this, *container, sourcePath, target, save);
    transaction.AliasTarget();
    transaction.ReplaceTarget();
    RefreshTreeFile(sourcePath);
    transaction.MarkRecordTouched();
    UpdateChains("", target, save, caRemove);
    UpdateChains(sourcePath, target, save, caAdd);
    RefreshTreeFile(target);
    transaction.Commit();
    return hlrDone;
}

// ---------------------------------------------------------------------------
// DropLink

// The states of giving a linked path its own copy of the data.
enum class TDropLinkState {
    dlsStart,     // nothing touched
    dlsCopyMade,  // the private copy exists as "name_GUID.ext" beside the path
    dlsReplaced   // the copy was renamed over the path; the link is gone, the other links keep the data
};

class TDropLinkTransaction {
public:
    explicit TDropLinkTransaction(std::string path) : FPath(std::move(path))
    {
        std::string name = ExtractFileName(FPath);
        FCopyPath = ExtractFilePath(FPath) + name + "_" + RemoveBraces(NewGUIDText()) + ExtractFileExt(FPath);
    }

    ~TDropLinkTransaction()
    {
        // Until the copy replaced the path, the path is the untouched link.
        if (FState == TDropLinkState::dlsCopyMade && !Platform::DeleteFile(FCopyPath)) LogLastError();
    }

    TDropLinkTransaction(const TDropLinkTransaction&) = delete;
    TDropLinkTransaction& operator=(const TDropLinkTransaction&) = delete;

    const std::string& CopyPath() const { return FCopyPath; }

    void MakeCopy(const Platform::TCopyProgress& progress)
    {
        // A cancel raised by the progress procedure passes through; the copy
        // layer has removed the partial copy by then.
        if (!Platform::CopyFileWithProgress(FPath, FCopyPath, true, progress)) {
            LogLastError();
            throw EUserMessage(
                Format("Copying of source file \"%s\" into destination \"%s\" failed", FPath, FCopyPath));
        }
        FState = TDropLinkState::dlsCopyMade;
        if (!Platform::ClearAttributes(FCopyPath))
            throw EUserMessage(Format("Setting attributes to the file \"%s\" is failed", FCopyPath));
    }

    // rename(2) over the path drops this link and puts the copy in its place
    // in one step; a failure leaves the link as it was.
    void Replace()
    {
        if (!Platform::RenameFile(FCopyPath, FPath, true)) {
            LogLastError();
            if (!Platform::DeleteFile(FCopyPath)) LogLastError();
            FState = TDropLinkState::dlsStart;
            throw EUserMessage(Format("Temporary file \"%s\" is successfully created but link \"%s\" can not be "
                                      "dropped. \nChanges all rolled back.",
                                      FCopyPath, FPath));
        }
        FState = TDropLinkState::dlsReplaced;
    }

private:
    std::string FPath;
    std::string FCopyPath;
    TDropLinkState FState = TDropLinkState::dlsStart;
};

void THardLinkManager::CopyProgress(int64_t copied, int64_t total)
{
    if (!FOnProgress) return;
    long long percent = std::llround(static_cast<double>(copied) * 100.0 / static_cast<double>(total + 1));
    FOnProgress(this, "Copying ...",
                Format("Copied %d percents. Copied %d of %d kilobytes", percent, static_cast<long long>(copied / 1024),
                       static_cast<long long>(total / 1024)),
                {});
}

int THardLinkManager::DropLink(const std::string& path, bool save)
{
    std::string drive = ExtractFileDrive(path);
    if (drive.empty()) throw EUserMessage(Format("Drive string is not found in \"%s\"", path));
    OpenDrive(drive, false);

    TVXFileItem* item = nullptr;
    if (!FindFileInTree(path, TVXSearchMode::smSelf, false, item) || !item) {
        ContainerOfPath(path)->RemoveByName(path);
        UpdateChains("", path, save, caRemove);
        return hlrRecordOnly;
    }

    uint32_t mode = 0;
    if (!Platform::GetAttributes(path, mode))
        throw EUserMessage(Format("Getting attributes from the file \"%s\" is failed", path));
    // The mode of the linked data is shared by every link, so it is never
    // changed here: only the private copy's mode is set.
    TDropLinkTransaction transaction(path);
    transaction.MakeCopy([this](int64_t copied, int64_t total) { CopyProgress(copied, total); });
    transaction.Replace();

    bool attributesPut = Platform::SetAttributes(path, mode);
    UpdateChains("", path, save, caRemove);
    if (!attributesPut) throw EUserMessage(Format("File \"%s\" is unlinked but setting attributes routine is failed", path));
    return hlrDone;
}
