// The jobs every front end runs, written once (see ULTWSystemAdapterJobs.h).
#include "VXCommon/ULTWSystemAdapterJobs.h"

#include "Common/LiteTools.h"
#include "Common/Platform/Platform.h"
#include "Common/Platform/Process.h"
#include "Common/WinTools.h"
#include "VXCommon/VXHardLinksKernel.h"
#include "VXCommon/VXLogs.h"

#include <map>

namespace {

// A dry run's manager only looks, from the job's start on and for good: a
// record it loaded is never saved by it.
void Prepare(THardLinkManager& manager, const TLTWJobOptions& options)
{
    // Prepare only ever sets the flag. Nothing here clears it, so a manager that one dry run made
    // look-only stays that way for every later job that shares it.
    if (options.DryRun) manager.SetLookOnly(true);
}

std::string DriveOf(const std::string& path)
{
    // Upper-casing gives each drive one key, so "c:" and "C:" share one container and one byDrive
    // entry. If no drive can be taken from the path, the job stops with a user message.
    std::string drive = UpperCase(ExtractFileDrive(path));
    if (drive.empty()) throw EUserMessage(DriveNotFoundText(path));
    return drive;
}

// Opens the drive (taken for the job's whole life with HoldDrives) and
// gives its container.
TChainedFilesContainer& OpenDrive(THardLinkManager& manager, const std::string& drive, const TLTWJobOptions& options)
{
    manager.OpenDrive(drive, options.HoldDrives);
    // The container is looked up after opening. If it is null, no settings directory serves the
    // drive, and this becomes a user message.
    TChainedFilesContainer* container = manager.GetContainer(drive, false);
    if (!container) throw EUserMessage(Format("Settings directory for the file \"%s\" is not found", drive));
    // With HoldDrives, the container is flagged to release the drive only when it is destroyed, so
    // the drive stays taken until then.
    if (options.HoldDrives) container->FReleaseOnDestroy = true;
    return *container;
}

} // namespace

void LTWBuildLinkPlan(THardLinkManager& manager, TLTWFileSystem& model, const std::string& folder,
                      const TLTWJobOptions& options, TLTWScanCounters* counters)
{
    Prepare(manager, options);
    TChainedFilesContainer& container = OpenDrive(manager, DriveOf(folder), options);
    TStringList results;
    TLTWScanCounters local;
    // Counters go to the caller's struct when one is given, else to a local that is thrown away,
    // so FindSameFiles always has somewhere to write.
    TLTWScanCounters& c = counters ? *counters : local;
    // The skip counts run on across scans, so the snapshot lets Skipped hold only the skips of
    // this scan.
    TVXSkipCounts before = VXSkipCounts();
    manager.FindSameFiles(folder, results, c.TotalSize, c.Replaceable, c.AlreadyLinked, c.Scanned);
    c.Skipped = VXSkipCountsSince(before);
    // The model is tied to the manager and built from the container's scan root, the tree the scan
    // above just filled; LinkAll is then applied to all of it.
    model.SetHardLinkManager(&manager);
    model.Build({container.ScanEngine().Root()});
    model.LinkAll();
}

void LTWBuildDropPlan(THardLinkManager& manager, TLTWFileSystem& model, const std::string& drive,
                      const TLTWJobOptions& options, const TProgressProc& onProgress)
{
    Prepare(manager, options);
    std::string upper = DriveOf(drive);
    TChainedFilesContainer& container = OpenDrive(manager, upper, options);
    TObjectRefList items, allItems;
    manager.CollectLinkedFiles(upper + PathDelim, items, allItems);
    if (onProgress) onProgress(nullptr, "Sorting ...", "Sorting items", {});
    // The tree is rebuilt from every linked item of the drive, with items passed as its one extra
    // list.
    container.RebuildTree(allItems, {&items}, onProgress);
    model.SetHardLinkManager(&manager);
    model.Build({container.ScanEngine().Root()});
    model.LinkAll();
}

void LTWImportPlan(THardLinkManager& manager, TLTWFileSystem& model, const std::string& fileName,
                   const TLTWJobOptions& options, const TProgressProc& onProgress, const TLTWItemCallback& onItem)
{
    Prepare(manager, options);
    // The manager is attached before the import, so hold later walks every container the manager
    // has then, including drives the import opened.
    model.SetHardLinkManager(&manager);
    // Every drive the plan opened stays taken until the plan is applied,
    // and is given back with the manager also after a failed import.
    auto hold = [&] {
        if (!options.HoldDrives) return;
        // Every container is flagged, including any that the manager already held before this job.
        for (int i = 0; i < manager.ContainerCount(); ++i) manager.ContainerAt(i)->FReleaseOnDestroy = true;
    };
    try {
        model.ImportFromXML(fileName, onProgress, onItem);
    } catch (...) {
        // This runs before rethrowing, so the drives of a partial import follow the same release
        // rule as a finished one.
        hold();
        throw;
    }
    hold();
}

void LTWApplyPlan(TLTWFileSystem& model, const TLTWJobOptions& options, TLTWApplyResult& result,
                  const TProgressProc& onProgress, const TLTWItemCallback& onItem)
{
    // A model with no manager skips Prepare, but Apply still receives the options, DryRun
    // included.
    if (THardLinkManager* manager = model.HardLinkManager()) Prepare(*manager, options);
    model.Apply(onProgress, onItem, options, &result);
}

std::vector<TLTWDetachOutcome> LTWDetachFiles(THardLinkManager& manager, const std::vector<std::string>& given,
                                              const TLTWJobOptions& options, TLTWApplyResult& result,
                                              const TProgressProc& onProgress)
{
    Prepare(manager, options);
    std::vector<TLTWDetachOutcome> outcomes;
    // Outcomes keep the caller's order and spelling. A path that no later step classifies reports
    // dkFailed.
    for (const std::string& path : given) outcomes.push_back({path, TLTWDetachOutcome::dkFailed});
    // The record and the tree know each file by its one spelling.
    std::vector<std::string> paths;
    for (const std::string& path : given) paths.push_back(CanonicalSystemPathOr(path));
    std::map<std::string, std::vector<size_t>> byDrive;
    // Indexes are grouped by drive, and std::map visits the drives in sorted order: paths on D:,
    // C:, D: give C: {1}, then D: {0, 2}. A path with no drive raises here, before any drive is
    // touched.
    for (size_t i = 0; i < paths.size(); ++i) byDrive[DriveOf(paths[i])].push_back(i);

    for (auto& [drive, indexes] : byDrive) {
        TChainedFilesContainer& container = OpenDrive(manager, drive, options);
        // Paths that are gone: only a stale entry of theirs can leave the
        // record (before the plan is built, so that a partner it leaves
        // alone goes too).
        std::vector<size_t> present;
        for (size_t i : indexes) {
            const std::string& path = paths[i];
            if (Platform::DirectoryExists(path)) {
                // A folder is never detached; it only gets its kind.
                outcomes[i].Kind = TLTWDetachOutcome::dkFolder;
            } else if (!Platform::PathExists(path)) {
                outcomes[i].Kind = TLTWDetachOutcome::dkMissing;
                // WasRecorded tells whether the record still listed the missing path. Only then,
                // and outside a dry run, does DropLink remove the stale entry.
                outcomes[i].WasRecorded = container.Find(path) != nullptr;
                if (!options.DryRun && outcomes[i].WasRecorded) manager.DropLink(path, true);
            } else {
                present.push_back(i);
            }
        }
        TLTWFileSystem model;
        model.SetErrorList(options.Errors);
        // A fresh model for each drive is built after the missing paths left the record, so it
        // holds only the chains still recorded.
        LTWBuildDropPlan(manager, model, drive, options, onProgress);
        std::vector<size_t> leaving, unrecorded;
        for (size_t i : present) {
            const std::string& path = paths[i];
            TVXFileItem* item = nullptr;
            TLTWFile* file = manager.FindFileInTree(path, TVXSearchMode::smSelf, false, item) && item
                                 ? model.FindFile(item)
                                 : nullptr;
            // A path that is absent from the tree, or whose group has fewer than two members, is
            // not in a recorded chain.
            if (!file || file->GetLinkedCount() < 2) {
                // A link count above one means other names share the data outside the record, so
                // the path is dropped directly further down. A count of one means the file already
                // owns its data.
                if (LinkCount(path) > 1) unrecorded.push_back(i);
                else outcomes[i].Kind = TLTWDetachOutcome::dkOwnData;
                continue;
            }
            std::vector<TLTWFile*> group;
            model.ListGroupObjects(file, group);
            // The file is unlinked from the first other member of its group only. Being in leaving
            // marks it as planned, and it is confirmed later from the apply's actions.
            for (TLTWFile* other : group)
                if (other != file) {
                    file->UnlinkFrom(other);
                    break;
                }
            leaving.push_back(i);
        }
        TLTWApplyResult driveResult;
        if (model.IsModified()) {
            LTWApplyPlan(model, options, driveResult, onProgress);
        } else if (!options.DryRun) {
            // The record keeps what the collection of its chains dropped.
            manager.SaveDrive(drive);
        }
        // A leaving path counts as detached only when the apply reported an akDetach on that same
        // path; otherwise it stays dkFailed.
        for (size_t i : leaving)
            for (const TLTWAction& a : driveResult.Actions)
                if (a.Kind == TLTWAction::akDetach && Platform::SamePath(a.Target, paths[i]))
                    outcomes[i].Kind = TLTWDetachOutcome::dkDetached;
        for (size_t i : unrecorded) {
            const std::string& path = paths[i];
            try {
                // Outside a dry run, any DropLink result other than hlrDone leaves the path
                // dkFailed. In a dry run, the path is reported as detached and nothing is changed.
                if (!options.DryRun && manager.DropLink(path, true) != hlrDone) continue;
                outcomes[i].Kind = TLTWDetachOutcome::dkDetached;
                driveResult.Actions.push_back({TLTWAction::akDetach, path, ""});
                ++driveResult.Detached;
            } catch (const EAbort&) {
                throw;
            } catch (const Exception& e) {
                ErrorLog().LogException(e);
                if (options.Errors) options.Errors->AddException(e);
                ++driveResult.Failed;
            }
        }
        // Each drive's result is appended as soon as that drive is done, so if a later drive
        // raises, result still holds what the earlier drives did.
        result.Actions.insert(result.Actions.end(), driveResult.Actions.begin(), driveResult.Actions.end());
        result.Refused.insert(result.Refused.end(), driveResult.Refused.begin(), driveResult.Refused.end());
        result.Detached += driveResult.Detached;
        result.Failed += driveResult.Failed;
        result.FreedBytes += driveResult.FreedBytes;
    }
    return outcomes;
}

TLTWPairOutcome LTWLinkPair(THardLinkManager& manager, const std::string& givenTarget, const std::string& givenSource,
                            const TLTWJobOptions& options)
{
    Prepare(manager, options);
    // The blocked paths and the record compare the one spelling of a path.
    std::string target = CanonicalSystemPathOr(givenTarget);
    // An empty source stays empty, which leaves the choice of source to the kernel below.
    std::string source = givenSource.empty() ? givenSource : CanonicalSystemPathOr(givenSource);
    std::string drive = DriveOf(target);
    // Only DryRun comes from the caller; the other two fields are false and null, so the drive is
    // opened without holding and without an error list.
    TChainedFilesContainer& container = OpenDrive(manager, drive, {options.DryRun, false, nullptr});
    TStringList blocked;
    container.AddBlockedPaths(blocked);
    TLTWPairOutcome out;
    // refuse stores the reason, logs it with one or both paths and returns the outcome with Made
    // untouched.
    auto refuse = [&](const std::string& reason) {
        out.Reason = reason;
        ErrorLog().LogText(source.empty() ? Format("\"%s\" is not linked: %s", target, reason)
                                          : Format("\"%s\" is not linked to \"%s\": %s", target, source, reason));
        return out;
    };
    if (LTWIsBlocked(target, blocked)) return refuse("the path lies in a blocked folder");
    std::string from = source;
    if (from.empty()) {
        // The kernel's own choice: a same file of the drive below the limit.
        TVXFileItem* item = nullptr;
        // When no file of the same content is found, the reason is logged directly, since there is
        // no source to name in it.
        if (!manager.FindFileInTree(target, TVXSearchMode::smSameContent, true, item) || !item) {
            out.Reason = Format("No suitable files found for creating link to the \"%s\"", target);
            ErrorLog().LogText(out.Reason);
            return out;
        }
        from = item->GetPath();
    }
    // Two paths that already name one file skip the link checks; a dry run then reports
    // hlrRecordOnly instead of hlrDone.
    bool oneFile = manager.IsSameFile(from, target);
    if (!oneFile) {
        std::string reason = LTWMayLink(target, from, true, blocked);
        if (!reason.empty()) return refuse(reason);
    }
    if (options.DryRun) {
        out.Made = oneFile ? hlrRecordOnly : hlrDone;
        return out;
    }
    out.Made = manager.MakeLink(target, true, from);
    if (out.Made == hlrNothingDone) {
        TLinkSkip skip = manager.LastSkip();
        // A real difference is named, for example "the files differ in " followed by its text.
        // None, NoSource and LinkLimit point to the error log instead.
        out.Reason = skip != TLinkSkip::None && skip != TLinkSkip::NoSource && skip != TLinkSkip::LinkLimit
                         ? "the files differ in " + LinkSkipText(skip)
                         : "the kernel made no link (see the error log)";
    }
    return out;
}

TLTWNewLinkCheck LTWCheckNewLink(ILTWFile* source, const std::string& givenPath)
{
    std::string path = CanonicalSystemPathOr(givenPath);
    // A path on another drive is turned down with an empty reason.
    if (!source->IsOnSameDrive(path)) return {false, ""};
    // A new link needs a free name: whatever is there would be replaced.
    if (Platform::PathExists(path))
        return {false, Format("\"%s\" exists already. A new hard link needs a name that is not taken.", path)};
    // The source's path is read from its concrete TLTWFile.
    std::string sourcePath = static_cast<TLTWFile*>(source->GetObject())->ItemPath();
    Platform::TFileInfo src, folder;
    // The owner check runs only in a privileged process. If either file's info cannot be read, the
    // path is accepted.
    if (Platform::RunsPrivileged() && Platform::GetFileInfo(sourcePath, src) &&
        Platform::GetFileInfo(ExtractFileDir(path), folder) && folder.Owner != src.Owner)
        return {false, Format("\"%s\" lies in a folder that does not belong to the owner of \"%s\". A new hard link "
                              "goes only where the owner of its data could have made it.",
                              path, sourcePath)};
    return {true, ""};
}
