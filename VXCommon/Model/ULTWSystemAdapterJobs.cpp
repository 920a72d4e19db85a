// The jobs every front end runs, written once (see ULTWSystemAdapterJobs.h).
#include "VXCommon/Model/ULTWSystemAdapterJobs.h"

#include "Common/LiteTools.h"
#include "Common/Platform/Platform.h"
#include "Common/Platform/Process.h"
#include "Common/WinTools.h"
#include "VXCommon/Model/ULTWIgnoredPairs.h"
#include "VXCommon/VXHardLinksKernel.h"
#include "Common/VXLogs.h"

#include <cctype>
#include <functional>
#include <map>
#include <unordered_map>
#include <unordered_set>

namespace {

// A dry run's manager only looks, from the job's start on and for good: a
// record it loaded is never saved by it.
void Prepare(THardLinkManager& manager, const TLTWJobOptions& options)
{
    // Only ever switches look-only on: a run that is not dry leaves the manager as it was, so a
    // manager already made look-only stays so.
    if (options.DryRun) manager.SetLookOnly(true);
}

std::string DriveOf(const std::string& path)
{
    // Upper-casing gives "c:" and "C:" one key, which LTWDetachFiles relies on when it groups
    // paths by drive; a path without a drive part throws a user message instead of returning an
    // empty drive.
    std::string drive = UpperCase(ExtractFileDrive(path));
    if (drive.empty()) throw EUserMessage(DriveNotFoundText(path));
    return drive;
}

// Opens the drive (taken for the manager's whole life with HoldDrives) and
// gives its container.
TChainedFilesContainer& OpenDrive(THardLinkManager& manager, const std::string& drive, const TLTWJobOptions& options)
{
    TChainedFilesContainer* container = nullptr;
    // With HoldDrives the hold is tied to the manager's life; otherwise the manager opens the
    // drive itself and the container is then looked up on it.
    if (options.HoldDrives) {
        container = TDriveHold::ForManagerLife(manager, drive).Container();
    } else {
        manager.OpenDrive(drive, false);
        container = manager.GetContainer(drive, false);
    }
    // Both branches can come back without a container, and each job that calls this stops on the
    // thrown message before touching the model.
    if (!container) throw EUserMessage(Format("Settings directory for the file \"%s\" is not found", drive));
    return *container;
}

}   // namespace

// Scans the folder through the manager, derives the replace count from the groups found, then
// builds the model from the drive's scan tree and links every group before holding back the
// ignored pairs.
void LTWBuildLinkPlan(THardLinkManager& manager, TLTWFileSystem& model, const std::string& folder,
                      const TLTWJobOptions& options, TLTWScanCounters* counters)
{
    Prepare(manager, options);
    TChainedFilesContainer& container = OpenDrive(manager, DriveOf(folder), options);
    TStringList results;
    TLTWScanCounters local;
    // Without caller counters the scan still needs somewhere to count, so a local scratch set
    // takes the numbers and is thrown away.
    TLTWScanCounters& c = counters ? *counters : local;
    TObjectRefList linked;
    manager.FindSameFiles(folder, results, c.TotalSize, c.Replaceable, c.AlreadyLinked, c.Scanned, &linked, &c.Skipped);
    // One copy of each content stays, unless a linked file of that content
    // is there to join.
    std::unordered_set<int32_t> joinable;
    // A group is joinable when the scan met an already linked file of it; items that are not file
    // items, or have a negative group, are left out.
    for (int i = 0; i < linked.Count(); ++i)
        if (auto* item = dynamic_cast<TVXCustomFileItem*>(linked.Items(i)); item && item->SameGroup() >= 0)
            joinable.insert(item->SameGroup());
    std::unordered_map<int32_t, int> found;
    for (int i = 0; i < results.Count(); ++i)
        if (auto* item = dynamic_cast<TVXCustomFileItem*>(results.Objects(i)); item && item->SameGroup() >= 0)
            ++found[item->SameGroup()];
    // Reset because caller counters may hold an earlier value. Example: group 7 found 3 times with
    // no linked member gives 2 to replace (one copy stays); if group 7 is joinable all 3 count.
    c.ToReplace = 0;
    for (const auto& [group, count] : found) c.ToReplace += joinable.count(group) ? count : count - 1;
    // The manager must be set before Build so the model's files can be resolved against its
    // record.
    model.SetHardLinkManager(&manager);
    model.Build({container.ScanEngine().Root()});
    model.LinkAll();
    // Switched on before LTWHoldBackIgnoredPairs runs, whose return value becomes HeldBack.
    model.SetRemembersDroppedPairs(true);
    c.HeldBack = LTWHoldBackIgnoredPairs(model, container.ScanEngine(), folder);
}

void LTWBuildDropPlan(THardLinkManager& manager, TLTWFileSystem& model, const std::string& drive,
                      const TLTWJobOptions& options, const TProgressProc& onProgress)
{
    Prepare(manager, options);
    std::string upper = DriveOf(drive);
    TChainedFilesContainer& container = OpenDrive(manager, upper, options);
    TObjectRefList items, allItems;
    // Collects under the drive's root ("C:" plus the path delimiter); `items` are the linked files
    // and `allItems` the wider set the tree is rebuilt from.
    manager.CollectLinkedFiles(upper + PathDelim, items, allItems);
    // The progress callback is optional; a null one means no "Sorting" message is sent.
    if (onProgress) onProgress(nullptr, "Sorting ...", "Sorting items", {});
    // The container's tree is rebuilt from the collected items before Build reads its root, so the
    // model sees the recorded chains rather than an earlier scan.
    container.RebuildTree(allItems, {&items}, onProgress);
    model.SetHardLinkManager(&manager);
    model.Build({container.ScanEngine().Root()});
    model.LinkAll();
}

void LTWImportPlan(THardLinkManager& manager, TLTWFileSystem& model, const std::string& fileName,
                   const TLTWJobOptions& options, const TProgressProc& onProgress, const TLTWItemCallback& onItem)
{
    Prepare(manager, options);
    model.SetHardLinkManager(&manager);
    // Without HoldDrives the import runs bare and any drive it opens is not kept taken by this
    // job.
    if (!options.HoldDrives) {
        model.ImportFromXML(fileName, onProgress, onItem);
        return;
    }
    // Every drive the plan opened stays taken until the plan is applied,
    // and is given back with the manager also after a failed import.
    TDriveHold hold = TDriveHold::ForManagerLife(manager);
    model.ImportFromXML(fileName, onProgress, onItem);
}

// A model with no manager is applied without Prepare, so look-only cannot be switched on for it
// here.
void LTWApplyPlan(TLTWFileSystem& model, const TLTWJobOptions& options, TLTWApplyResult& result,
                  const TProgressProc& onProgress, const TLTWItemCallback& onItem)
{
    if (THardLinkManager* manager = model.HardLinkManager()) Prepare(*manager, options);
    model.Apply(onProgress, onItem, options, &result);
}

std::vector<TLTWDetachOutcome> LTWDetachFiles(THardLinkManager& manager, const std::vector<std::string>& given,
                                              const TLTWJobOptions& options, TLTWApplyResult& result,
                                              const TProgressProc& onProgress)
{
    Prepare(manager, options);
    std::vector<TLTWDetachOutcome> outcomes;
    outcomes.reserve(given.size());
    // Every path starts as dkFailed, so a path no later step settles reports a failure.
    for (const std::string& path : given) outcomes.push_back({path, TLTWDetachOutcome::dkFailed});
    // The record and the tree know each file by its one spelling.
    std::vector<std::string> paths;
    paths.reserve(given.size());
    for (const std::string& path : given) paths.push_back(CanonicalSystemPathOr(path));
    std::map<std::string, std::vector<size_t>> byDrive;
    // All drive parts are taken before any drive is opened, so a path without a drive throws
    // before anything changes; the ordered map handles drives in sorted order.
    for (size_t i = 0; i < paths.size(); ++i) byDrive[DriveOf(paths[i])].push_back(i);

    for (auto& [drive, indexes] : byDrive) {
        // Each drive is opened once for all its paths.
        TChainedFilesContainer& container = OpenDrive(manager, drive, options);
        // Paths that are gone: only a stale entry of theirs can leave the
        // record (before the plan is built, so that a partner it leaves
        // alone goes too).
        std::vector<size_t> present;
        for (size_t i : indexes) {
            const std::string& path = paths[i];
            // A folder gets only its kind and takes no part in the plan.
            if (Platform::DirectoryExists(path)) {
                outcomes[i].Kind = TLTWDetachOutcome::dkFolder;
            } else if (!Platform::PathExists(path)) {
                outcomes[i].Kind = TLTWDetachOutcome::dkMissing;
                outcomes[i].WasRecorded = container.Find(path) != nullptr;
                // WasRecorded is filled in a dry run too, so the outcome still says a stale entry
                // exists, but DropLink runs only in a real run.
                if (!options.DryRun && outcomes[i].WasRecorded) manager.DropLink(path, true);
            } else {
                present.push_back(i);
            }
        }
        // A fresh model per drive, so one drive's plan and Apply never carry another's files.
        TLTWFileSystem model;
        model.SetErrorList(options.Errors);
        LTWBuildDropPlan(manager, model, drive, options, onProgress);
        std::vector<size_t> leaving, unrecorded;
        for (size_t i : present) {
            const std::string& path = paths[i];
            TVXFileItem* item = nullptr;
            // The file is found in the manager's tree first and then mapped to its model file; a
            // failed search or a null item leaves `file` null.
            TLTWFile* file = manager.FindFileInTree(path, TVXSearchMode::smSelf, false, item) && item
                                 ? model.FindFile(item)
                                 : nullptr;
            // A model file with fewer than two linked members is not part of a recorded chain: if
            // the file system still counts more than one name, the link is unknown to the record
            // and is handled after Apply, otherwise it already has its own data.
            if (!file || file->GetLinkedCount() < 2) {
                if (LinkCount(path) > 1) unrecorded.push_back(i);
                else outcomes[i].Kind = TLTWDetachOutcome::dkOwnData;
                continue;
            }
            std::vector<TLTWFile*> group;
            model.ListGroupObjects(file, group);
            // Breaking the tie to the first other member of its group marks the model modified;
            // the file is counted as detached only if Apply then reports a matching detach action.
            for (TLTWFile* other : group)
                if (other != file) {
                    file->UnlinkFrom(other);
                    break;
                }
            leaving.push_back(i);
        }
        TLTWApplyResult driveResult;
        // With nothing to apply, a real run still saves the drive so the record keeps what the
        // drop plan's rebuild removed, such as the stale entries dropped above.
        if (model.IsModified()) {
            LTWApplyPlan(model, options, driveResult, onProgress);
        } else if (!options.DryRun) {
            // The record keeps what the collection of its chains dropped.
            manager.SaveDrive(drive);
        }
        // A leaving path with no akDetach action for it stays dkFailed.
        for (size_t i : leaving)
            for (const TLTWAction& a : driveResult.Actions)
                if (a.Kind == TLTWAction::akDetach && Platform::SamePath(a.Target, paths[i]))
                    outcomes[i].Kind = TLTWDetachOutcome::dkDetached;
        for (size_t i : unrecorded) {
            const std::string& path = paths[i];
            try {
                // In a dry run no DropLink is called and the path is reported as detached; in a
                // real run any result other than hlrDone leaves it dkFailed.
                if (!options.DryRun && manager.DropLink(path, true) != hlrDone) continue;
                outcomes[i].Kind = TLTWDetachOutcome::dkDetached;
                driveResult.Actions.push_back({TLTWAction::akDetach, path, ""});
                ++driveResult.Detached;
            } catch (const EAbort&) {
                throw;
            } catch (const Exception& e) {
                ErrorLog().LogException(e);
                if (options.Errors) options.Errors->AddException(e);
                driveResult.Failures.push_back(e.Message());
                ++driveResult.Failed;
            }
        }
        // Only these lists and counts are added from each drive's result into the caller's result.
        result.Actions.insert(result.Actions.end(), driveResult.Actions.begin(), driveResult.Actions.end());
        result.Refused.insert(result.Refused.end(), driveResult.Refused.begin(), driveResult.Refused.end());
        result.Skipped.insert(result.Skipped.end(), driveResult.Skipped.begin(), driveResult.Skipped.end());
        result.NotLinkable.insert(result.NotLinkable.end(), driveResult.NotLinkable.begin(),
                                  driveResult.NotLinkable.end());
        result.Failures.insert(result.Failures.end(), driveResult.Failures.begin(), driveResult.Failures.end());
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
    // An empty source stays empty; it means the kernel picks a source later on.
    std::string source = givenSource.empty() ? givenSource : CanonicalSystemPathOr(givenSource);
    std::string drive = DriveOf(target);
    // The pair job passes its own options: dry run kept, no drive hold and no error list, whatever
    // the caller's options say.
    TChainedFilesContainer& container = OpenDrive(manager, drive, {options.DryRun, false, nullptr});
    TStringList blocked;
    container.AddBlockedPaths(blocked);
    TLTWPairOutcome out;
    // Logs the refusal with or without the source named and returns a copy of the outcome carrying
    // the reason.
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
        // Without a source, the kernel's same-content search of the drive supplies one; no match
        // ends the job with a reason and Made left at its default.
        if (!manager.FindFileInTree(target, TVXSearchMode::smSameContent, true, item) || !item) {
            out.Reason = Format("No suitable files found for creating link to the \"%s\"", target);
            ErrorLog().LogText(out.Reason);
            return out;
        }
        from = item->GetPath();
    }
    // Two names of one file skip the may-link test; in a dry run such a pair reports hlrRecordOnly
    // and any other pair hlrDone.
    bool oneFile = manager.IsSameFile(from, target);
    if (!oneFile) {
        std::string reason = LTWMayLink(target, from, true, blocked);
        if (!reason.empty()) return refuse(reason);
    }
    if (options.DryRun) {
        out.Made = oneFile ? hlrRecordOnly : hlrDone;
        return out;
    }
    Platform::TFileInfo before;
    // The target's data is counted as freed only when it had a single name before and the link was
    // made; if its info cannot be read, nothing is counted.
    bool lastName = Platform::GetFileInfo(target, before) && before.LinkCount == 1;
    out.Made = manager.MakeLink(target, true, from);
    if (out.Made == hlrDone && lastName) out.FreedBytes = before.Size;
    if (out.Made == hlrNothingDone) {
        TLinkSkip skip = manager.LastSkip();
        // A skip kind that names a difference is put into words; no skip, no source or the link
        // limit falls back to pointing at the error log.
        out.Reason = skip != TLinkSkip::None && skip != TLinkSkip::NoSource && skip != TLinkSkip::LinkLimit
                         ? "the files differ in " + LinkSkipText(skip)
                         : "the kernel made no link (see the error log)";
    }
    return out;
}

TLTWNewLinkCheck LTWCheckNewLink(ILTWFile* source, const std::string& givenPath)
{
    std::string path = CanonicalSystemPathOr(givenPath);
    // A path on another drive is refused with an empty message, the case the header describes.
    if (!source->IsOnSameDrive(path)) return {false, ""};
    // A new link needs a free name: whatever is there would be replaced.
    if (Platform::PathExists(path))
        return {false, Format("\"%s\" exists already. A new hard link needs a name that is not taken.", path)};
    // The source's object is taken to be a TLTWFile of the model.
    std::string sourcePath = static_cast<TLTWFile*>(source->GetObject())->ItemPath();
    Platform::TFileInfo src, folder;
    // The owner test runs only when the process is privileged; if either file's info cannot be
    // read, the path is allowed.
    if (Platform::RunsPrivileged() && Platform::GetFileInfo(sourcePath, src) &&
        Platform::GetFileInfo(ExtractFileDir(path), folder) && folder.Owner != src.Owner)
        return {false, Format("\"%s\" lies in a folder that does not belong to the owner of \"%s\". A new hard link "
                              "goes only where the owner of its data could have made it.",
                              path, sourcePath)};
    return {true, ""};
}

// ---------------------------------------------------------------------------
// What Apply did, in words

namespace {

std::string Count(int n, const char* one, const char* many)
{
    // Example: Count(1, "file", "files") gives "1 file", while 0 and 2 take the plural.
    return Format("%d %s", n, n == 1 ? one : many);
}

std::string RefusalLine(const TLTWRefusal& r)
{
    return r.Source.empty() ? Format("\"%s\" was not linked: %s.", r.Target, r.Reason)
                            : Format("\"%s\" was not linked to \"%s\": %s.", r.Target, r.Source, r.Reason);
}

std::string SkipLine(const TLTWRefusal& r)
{
    return Format("\"%s\" was not linked to \"%s\": it differs from it in %s.", r.Target, r.Source, r.Reason);
}

std::string LimitLine(const std::string& first)
{
    return Format("The group of \"%s\" was not linked: every file of it has as many links as the file system allows.",
                  first);
}

}   // namespace

std::string LTWBytesText(int64_t bytes)
{
    // Example: 1023 gives "1023 bytes"; 1536 gives 1.5 after one division and so "1.5 KB".
    if (bytes < 1024) return Format("%lld bytes", static_cast<long long>(bytes));
    const char* units[] = {"KB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes) / 1024.0;
    int unit = 0;
    // The unit stops at TB, so larger counts print as more than 1024 TB.
    while (value >= 1024.0 && unit < 3) {
        value /= 1024.0;
        ++unit;
    }
    return Format("%.1f %s", value, units[unit]);
}

std::vector<std::string> LTWUnlinkedLines(const TLTWApplyResult& r)
{
    std::vector<std::string> lines;
    // Lines come in a fixed order: refusals, then skips, then groups at the link limit.
    for (const TLTWRefusal& refusal : r.Refused) lines.push_back(RefusalLine(refusal));
    for (const TLTWRefusal& skip : r.Skipped) lines.push_back(SkipLine(skip));
    for (const std::string& first : r.NotLinkable) lines.push_back(LimitLine(first));
    return lines;
}

std::string LTWApplySummary(const TLTWApplyResult& r, bool dryRun, int detailLines)
{
    std::vector<std::string> done;
    if (r.Linked > 0)
        done.push_back(Format("%s %s in %s", dryRun ? "would link" : "linked", Count(r.Linked, "file", "files"),
                              Count(r.Groups, "group", "groups")));
    if (r.Detached > 0)
        done.push_back(Format("%s %s (each has its own copy of the data)", dryRun ? "would detach" : "detached",
                              Count(r.Detached, "file", "files")));
    if (r.Deleted > 0)
        done.push_back(Format("%s %s", dryRun ? "would delete" : "deleted", Count(r.Deleted, "file", "files")));
    std::string text;
    // Parts are joined as a list: three parts give "a, b and c", two give "a and b".
    if (done.empty()) {
        text = dryRun ? "Nothing would change on the disk" : "Nothing was changed on the disk";
    } else {
        for (size_t i = 0; i < done.size(); ++i)
            text += (i == 0 ? "" : i + 1 == done.size() ? " and " : ", ") + done[i];
        // Only the first letter is raised, so "linked 3 files" becomes "Linked 3 files".
        text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    }
    // The freed amount is always added, also when nothing changed ("0 bytes").
    text += Format("; %s %s.", dryRun ? "would free" : "freed", LTWBytesText(r.FreedBytes));

    int unlinked = static_cast<int>(r.Refused.size() + r.Skipped.size() + r.NotLinkable.size());
    if (unlinked > 0)
        text += Format("\nNot linked: %s (the reasons are in the error log window).",
                       Count(unlinked, "file or group", "files or groups"));
    if (r.Failed > 0) text += Format("\nFailed: %s (see the error log window).", Count(r.Failed, "step", "steps"));
    std::vector<std::string> details = LTWUnlinkedLines(r);
    details.insert(details.end(), r.Failures.begin(), r.Failures.end());
    int shown = 0;
    for (const std::string& line : details) {
        // A detailLines of 0 shows no lines; a negative value never matches and so shows every
        // line.
        if (shown == detailLines) break;
        text += "\n" + line;
        ++shown;
    }
    // The lines left out are counted, e.g. 10 details with 8 shown adds "... and 2 more."
    if (static_cast<size_t>(shown) < details.size())
        text += Format("\n... and %d more.", static_cast<int>(details.size()) - shown);
    return text;
}

int LTWPlannedDeletions(TLTWFileSystem& model)
{
    int count = 0;
    std::function<void(TLTWDirectory*)> walk = [&](TLTWDirectory* dir) {
        for (int i = 0; i < dir->GetDirectoryCount(); ++i) walk(dir->Directory(i));
        for (int i = 0; i < dir->GetFileCount(); ++i)
            if (dir->File(i)->MarkedForDeletion()) ++count;
    };
    ILTWDirectory* root = model.GetRoot();
    // Only directories below the root are walked, so files lying directly in the root are not
    // counted.
    for (int i = 0; i < root->GetDirectoryCount(); ++i)
        walk(static_cast<TLTWDirectory*>(root->GetDirectory(i)->GetObject()));
    return count;
}
