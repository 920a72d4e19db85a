// Apply: the one place where a plan becomes kernel calls. A run walks each
// drive directory inside the drive's batch, file by file, and keeps a table
// of data bodies (link counts as they will be after each step), so that the
// dry run and the real run take the same decisions from the same facts: the
// real run only adds the kernel calls. The may-link test and the ordering
// of link sources are the only places those two decisions are made.
#include "VXCommon/Model/ULTWSystemAdapter.h"

#include "Common/LiteTools.h"
#include "Common/Platform/Platform.h"
#include "Common/Platform/Process.h"
#include "VXCommon/VXHardLinksKernel.h"
#include "Common/VXLogs.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>

bool LTWIsBlocked(const std::string& path, const TStringList& blocked)
{
    for (int b = 0; b < blocked.Count(); ++b) {
        const std::string& entry = blocked.Strings(b);
        bool folder = !entry.empty() && entry.back() == PathDelim;
        if (folder ? Platform::IsSameOrBelow(path, entry) : Platform::SamePath(path, entry)) return true;
    }
    return false;
}

namespace {

// Every folder between the drive root and the path is a real folder of
// the drive's volume (no symbolic link on the way). Folders found real in
// this check are remembered in `known` (when given), so that the files of
// one folder cost one walk.
bool FoldersAreReal(const std::string& path, uint64_t volume, std::unordered_set<std::string>* known)
{
    std::string drive = ExtractFileDrive(path);
    std::string dir = ExtractFileDir(path);
    while (dir.size() > drive.size() + 1) {
        if (known && known->count(dir)) return true;
        Platform::TFileInfo info;
        if (!Platform::GetFileInfo(dir, info) || info.Kind != Platform::TFileKind::Directory || info.Volume != volume)
            return false;
        if (known) known->insert(dir);
        dir = ExtractFileDir(dir);
    }
    return true;
}

bool SameBytes(const std::string& a, const std::string& b)
{
    TVXFileItem itemA(nullptr, nullptr, a);
    TVXFileItem itemB(nullptr, nullptr, b);
    try {
        return itemA.ContentEquals(&itemB);
    } catch (const Exception&) {
        return false;
    }
}

}   // namespace

std::string LTWMayLink(const std::string& target, const std::string& source, bool compareContent,
                       const TStringList& blocked, std::unordered_set<std::string>* realFolders,
                       const Platform::TFileInfo* sourceInfo, const Platform::TFileInfo* targetInfo)
{
    if (ExtractFileDrive(target).empty() || !SameText(ExtractFileDrive(target), ExtractFileDrive(source)))
        return "the files lie on different drives";
    Platform::TFileInfo src;
    if (sourceInfo) src = *sourceInfo;
    else if (!Platform::GetFileInfo(source, src)) return "the source does not exist";
    if (src.Kind != Platform::TFileKind::Regular) return "the source is not a regular file";
    if (LTWIsBlocked(source, blocked) || LTWIsBlocked(target, blocked)) return "the path lies in a blocked folder";
    Platform::TFileInfo dst;
    if (targetInfo) dst = *targetInfo;
    bool targetExists = targetInfo || Platform::GetFileInfo(target, dst);
    if (!targetExists) {
        if (Platform::GetLastError() != ENOENT) return "the target cannot be read";
        if (!Platform::DirectoryExists(ExtractFileDir(target))) return "the target's folder does not exist";
    }
    if (!FoldersAreReal(source, src.Volume, realFolders) || !FoldersAreReal(target, src.Volume, realFolders))
        return "a folder on the way is not a real folder of the drive";
    if (!targetExists) {
        // A new name for somebody's data goes only where its owner could
        // have put it: run by the super-user, into a folder of the source's
        // owner; otherwise the file system's own rights decide.
        Platform::TFileInfo folder;
        if (Platform::RunsPrivileged() &&
            (!Platform::GetFileInfo(ExtractFileDir(target), folder) || folder.Owner != src.Owner))
            return "the target's folder does not belong to the source's owner";
        return "";
    }
    if (dst.Kind != Platform::TFileKind::Regular) return "the target is not a regular file";
    if (dst.Volume != src.Volume) return "the files lie on different volumes";
    if (dst.Size != src.Size) return "the files differ in size";
    if (compareContent && !(dst.Index == src.Index) && !SameBytes(target, source)) return "the files differ in content";
    return "";
}

bool LTWLinkSourceBefore(const TLTWSourceCandidate& a, const TLTWSourceCandidate& b)
{
    bool aTakes = a.Links < HardLinkLimit, bTakes = b.Links < HardLinkLimit;
    if (aTakes != bTakes) return aTakes;
    if (a.Keep != b.Keep) return a.Keep;
    if (a.Links != b.Links) return a.Links > b.Links;
    return CompareStr(a.Path, b.Path) < 0;
}

// ---------------------------------------------------------------------------

class TLTWApplyRun {
public:
    TLTWApplyRun(TLTWFileSystem& model, const TProgressProc& onProgress, const TLTWItemCallback& onItem,
                 const TLTWApplyOptions& options, TLTWApplyResult& result)
        : FModel(model), FOnProgress(onProgress), FOnItem(onItem), FDryRun(options.DryRun), FResult(result),
          FManager(model.HardLinkManager()), FFreedBefore(result.FreedBytes)
    {
        LW_ASSERT(FManager != nullptr, "Hard link manager is not assigned");
    }

    void Run()
    {
        // A manager that only looks cannot carry a plan out: its record
        // would not follow the disk.
        if (!FDryRun && FManager->LookOnly()) throw Exception("A plan cannot be applied by a manager that only looks");
        if (FDryRun) FManager->SetLookOnly(true);
        ILTWDirectory* root = FModel.GetRoot();
        FTotal = root->GetTotalFileCount();
        for (int i = 0; i < root->GetDirectoryCount(); ++i)
            ApplyDrive(static_cast<TLTWDirectory*>(root->GetDirectory(i)->GetObject()));
        if (!FDryRun) Settle();
    }

private:
    using TBodyKey = std::pair<uint64_t, uint64_t>;

    // After a completed run the plan shows the disk: each link group it
    // handled becomes the groups of its members that share data now (a
    // member refused, skipped or failed is in none and reads "Do not link"),
    // a new link that was not made and a deletion that failed are planned
    // no more. The model records no change for it.
    void Settle()
    {
        for (TLTWItemGroup* group : FDoneGroups) SettleGroup(group);
        for (TLTWFile* file : FUndeleted) {
            file->ClearPlan();
            file->GetParent()->InvalidateCache();
        }
    }

    void SettleGroup(TLTWItemGroup* group)
    {
        std::vector<TLTWFile*> members;
        members.reserve(group->Count());
        for (int i = 0; i < group->Count(); ++i) members.push_back(group->Member(i));
        std::map<TBodyKey, std::vector<TLTWFile*>> parts;
        bool alone = false;
        for (TLTWFile* m : members) {
            Platform::TFileInfo info;
            if (Platform::GetFileInfo(m->ItemPath(), info) && info.Kind == Platform::TFileKind::Regular &&
                m->GetRelation(nullptr) != TFileRelation::DeleteFile)
                parts[{info.Volume, info.Index}].push_back(m);
            else alone = true;
        }
        if (parts.size() == 1 && !alone) return;
        for (TLTWFile* m : members) {
            m->SetGroup(nullptr);
            m->GetParent()->InvalidateCache();
        }
        FModel.FGroupManager->DeleteGroup(group);
        for (auto& [key, part] : parts) {
            if (part.size() < 2) {
                part.front()->ClearPlan();
                continue;
            }
            TLTWItemGroup* settled = FModel.FGroupManager->NewGroup();
            for (TLTWFile* m : part) {
                settled->Add(m->GetId(), m);
                m->SetGroup(settled);
                m->ClearPlan();
            }
        }
        // A planned new link that was not made: its name stays free.
        for (TLTWFile* m : members)
            if (!m->GetGroup() && m->NewLink()) m->ClearPlan();
    }

    struct TBody {
        uint32_t Links;
        int64_t Size;
    };

    void ApplyDrive(TLTWDirectory* dir)
    {
        std::string drive = UpperCase(ExtractFileDrive(dir->GetFolderItem()->GetPath()));
        TChainedFilesContainer* container = FManager->GetContainer(drive, false);
        if (!container) throw EUserMessage(Format("Drive \"%s\" is not listed in Linked folders list", drive));
        FBlocked.Clear();
        container->AddBlockedPaths(FBlocked);
        if (FDryRun) {
            ApplyDirectory(dir);
            return;
        }
        FManager->BeginDriveUpdate(drive);
        try {
            ApplyDirectory(dir);
        } catch (...) {
            // The record reaches the disk as it is now (each finished step
            // is whole on disk), then the batch ends; the first error goes on.
            try {
                ForgetUnlinked();
                FManager->SaveDrive(drive);
                FManager->EndDriveUpdate(drive);
            } catch (const Exception& e) {
                ErrorLog().LogException(e);
            }
            throw;
        }
        ForgetUnlinked();
        FManager->SaveDrive(drive);
        FManager->EndDriveUpdate(drive);
    }

    // A path this run left with the only link of its data (the last one of
    // a chain whose other paths got their own copies) is in no chain any
    // more: the record forgets it, so that it lists exactly the linked paths.
    void ForgetUnlinked()
    {
        // Only a body that lost a path in this run can be down to one.
        for (const auto& [path, entry] : FPaths) {
            if (!entry.HasBody || !FShrunk.count(entry.Key)) continue;
            Platform::TFileInfo info;
            if (Platform::GetFileInfo(path, info) && info.Kind == Platform::TFileKind::Regular && info.LinkCount == 1)
                FManager->UpdateChains("", path, false, caRemove);
        }
    }

    void ApplyDirectory(TLTWDirectory* dir)
    {
        for (int i = 0; i < dir->GetDirectoryCount(); ++i) ApplyDirectory(dir->Directory(i));
        for (int i = 0; i < dir->GetFileCount(); ++i) ApplyFile(dir->File(i));
    }

    void ApplyFile(TLTWFile* file)
    {
        ++FCurrent;
        if (FOnItem) FOnItem(FTotal, FCurrent, FOnProgress, file->GetFileItem());
        switch (file->GetRelation(nullptr)) {
        case TFileRelation::DeleteFile: DeleteOne(file); return;
        case TFileRelation::FileNotExists: return;
        default: break;
        }
        // First pass: a same file that is to stay apart but shares the data
        // gets its own copy.
        std::vector<TLTWFile*> same;
        if (!SameFilesAllLinked(file)) FModel.ListSameFileObjects(file, same);
        std::string path = file->ItemPath();
        for (TLTWFile* other : same) {
            if (other == file || other->GetRelation(file) != TFileRelation::NotLinkedFiles) continue;
            // The one that left a link group is the one that gets the copy:
            // it is detached when the other side's turn comes.
            if (file->LeftGroup() && !other->LeftGroup()) continue;
            if (!file->GetGroup() && other->GetGroup()) continue;
            std::string otherPath = other->ItemPath();
            if (!SameBody(path, otherPath)) continue;
            Guarded(true, [&] {
                if (!FDryRun && FManager->DropLink(otherPath, false) != hlrDone) return;
                Detach(otherPath);
                FResult.Actions.push_back({TLTWAction::akDetach, otherPath, ""});
                ++FResult.Detached;
            });
        }
        // Second pass: the file's link group, planned and linked once.
        TLTWItemGroup* group = file->GetGroup();
        if (group && FDoneGroups.insert(group).second) LinkGroup(group);
    }

    // Whether every same file of `file` is in its link group, so that the
    // first pass has nothing to look at: found once a group (looking once a
    // file would cost n * n for a group of n).
    bool SameFilesAllLinked(TLTWFile* file)
    {
        TLTWItemGroup* group = file->GetGroup();
        int32_t key = file->GetFileItem()->SameGroup();
        if (!group || key < 0) return false;
        auto found = FAllLinked.find(group);
        if (found == FAllLinked.end()) {
            std::vector<TLTWFile*> same;
            FModel.ListSameFileObjects(file, same);
            bool all = std::all_of(same.begin(), same.end(), [&](TLTWFile* x) { return x->GetGroup() == group; });
            found = FAllLinked.emplace(group, all ? key : -1).first;
        }
        return found->second == key;
    }

    void DeleteOne(TLTWFile* file)
    {
        std::string path = file->ItemPath();
        Platform::TFileInfo info;
        if (!Platform::GetFileInfo(path, info)) return;
        // The record's files and the excluded folders are not touched, as
        // no link is made there either.
        bool blocked = LTWIsBlocked(path, FBlocked);
        bool ok = info.Kind == Platform::TFileKind::Regular && !blocked;
        // A deletion never takes content with it: some same file that stays
        // must hold the same bytes right now.
        bool kept = ok && KeptCopyOf(file, path, info);
        ok = ok && kept;
        // The data the name held, taken before the name goes.
        std::optional<TBodyKey> body;
        if (const TBodyKey* key = ok ? BodyOf(path) : nullptr) body = *key;
        if (ok && !FDryRun) {
            ok = FManager->ForceDeleteFile(path, &info);
            if (ok) FManager->UpdateChains("", path, false, caRemove);
        }
        if (!ok) {
            std::string line = Format("Can't delete file \"%s\"", path);
            if (blocked) line += ": it lies in a blocked folder";
            else if (info.Kind == Platform::TFileKind::Regular && !kept)
                line += ": no other file of its owner with its content stays";
            ErrorLog().LogText(line);
            if (FModel.FErrorList) FModel.FErrorList->AddLine(line);
            FResult.Failures.push_back(line);
            ++FResult.Failed;
            // The file stays: it is planned for nothing any more.
            FUndeleted.push_back(file);
            return;
        }
        if (body) Release(*body);
        if (auto it = FPaths.find(path); it != FPaths.end()) it->second.HasBody = it->second.HasInfo = false;
        FResult.Actions.push_back({TLTWAction::akDelete, path, ""});
        ++FResult.Deleted;
    }

    // A same file of `file` that is not to be deleted, exists, belongs to
    // the owner of `path` (looked at as `self`) and has its bytes at this
    // moment. It is reached
    // through real folders of the drive only, and the name itself seen
    // under another spelling is no copy: its data goes with it unless a
    // further link holds it.
    bool KeptCopyOf(TLTWFile* file, const std::string& path, const Platform::TFileInfo& self)
    {
        std::vector<TLTWFile*> same;
        FModel.ListSameFileObjects(file, same);
        for (TLTWFile* other : same) {
            if (other == file) continue;
            TFileRelation r = other->GetRelation(nullptr);
            if (r == TFileRelation::DeleteFile || r == TFileRelation::FileNotExists) continue;
            std::string otherPath = other->ItemPath();
            if (Platform::SamePath(otherPath, path)) continue;
            Platform::TFileInfo info;
            if (!Platform::GetFileInfo(otherPath, info) || info.Kind != Platform::TFileKind::Regular) continue;
            if (!FoldersAreReal(otherPath, self.Volume, nullptr)) continue;
            if (info.Identity() == self.Identity() && info.LinkCount < 2) continue;
            // The content stays with its owner: another user's copy (which
            // that user may change or remove) keeps nothing for him.
            if (info.Owner != self.Owner) continue;
            if (SameBytes(path, otherPath)) return true;
        }
        return false;
    }

    void LinkGroup(TLTWItemGroup* group)
    {
        std::vector<TLTWFile*> members;
        for (int i = 0; i < group->Count(); ++i) {
            TLTWFile* m = group->Member(i);
            TFileRelation r = m->GetRelation(nullptr);
            if (r != TFileRelation::DeleteFile && r != TFileRelation::FileNotExists) members.push_back(m);
        }
        std::sort(members.begin(), members.end(),
                  [](TLTWFile* a, TLTWFile* b) { return CompareStr(a->ItemPath(), b->ItemPath()) < 0; });
        // Members alike in owner, group, mode, extended attributes and ACLs
        // form one part each; a part is linked among itself, and a member
        // alone in its part is reported as skipped. Planned new links join
        // the first part.
        std::vector<std::vector<TLTWFile*>> parts;
        for (TLTWFile* m : members) {
            std::vector<TLTWFile*>* home = nullptr;
            if (!m->NewLink() && BodyOf(m->ItemPath()))
                for (auto& part : parts)
                    if (AccessDifferenceOf(part.front()->ItemPath(), m->ItemPath()) == TLinkSkip::None) {
                        home = &part;
                        break;
                    }
            if (!home && (m->NewLink() || !BodyOf(m->ItemPath())) && !parts.empty()) home = &parts.front();
            if (home) home->push_back(m);
            else parts.push_back({m});
        }
        int linkedBefore = FResult.Linked;
        for (auto& part : parts) {
            // The first part is the one the others are measured against.
            if (part.size() < 2 && &part == &parts.front()) continue;
            if (part.size() < 2) {
                std::string path = part.front()->ItemPath(), other = parts.front().front()->ItemPath();
                TLinkSkip why = AccessDifferenceOf(other, path);
                FResult.Skipped.push_back({path, other, LinkSkipText(why)});
                ErrorLog().LogText(
                    Format("\"%s\" is not linked to \"%s\": it differs in %s", path, other, LinkSkipText(why)));
                continue;
            }
            LinkPart(part);
        }
        if (FResult.Linked > linkedBefore) ++FResult.Groups;
    }

    void LinkPart(const std::vector<TLTWFile*>& members)
    {
        std::vector<TLTWFile*> existing;
        for (TLTWFile* m : members)
            if (!m->NewLink() && BodyOf(m->ItemPath())) existing.push_back(m);
        if (existing.empty()) return;

        TLTWFile* source = ChooseSource(existing, nullptr);
        if (!source) {
            FResult.NotLinkable.push_back(members.front()->ItemPath());
            ErrorLog().LogText(Format("The group of \"%s\" is not linked: every member is at the link limit",
                                      members.front()->ItemPath()));
            return;
        }
        std::vector<TLTWFile*> sources{source};
        auto linkedAlready = [&](const std::string& path) {
            for (TLTWFile* s : sources)
                if (SameBody(path, s->ItemPath())) return true;
            return false;
        };
        for (TLTWFile* target : members) {
            std::string targetPath = target->ItemPath();
            // Paths that share a source's data are linked already (a full
            // source's links stay with it after the hand-over).
            if (std::find(sources.begin(), sources.end(), target) != sources.end() || linkedAlready(targetPath))
                continue;
            // A full chain keeps its paths: moving some of them to another
            // body frees nothing and would move them back and forth.
            if (LinksOf(targetPath) >= HardLinkLimit) continue;
            if (LinksOf(source->ItemPath()) >= HardLinkLimit) {
                TLTWFile* next = ChooseSource(existing, source);
                if (!next) {
                    Refuse(targetPath, source->ItemPath(), "every member of its group is at the link limit");
                    continue;
                }
                source = next;
                sources.push_back(source);
                if (target == source || SameBody(targetPath, source->ItemPath())) continue;
            }
            LinkPair(target, source);
        }
    }

    // The member every other one is linked to: the first by the one
    // ordering, unless it is at the link limit (nullptr then). `previous`
    // (a source that reached the limit) and its body are passed over.
    TLTWFile* ChooseSource(const std::vector<TLTWFile*>& existing, TLTWFile* previous)
    {
        std::vector<std::pair<TLTWSourceCandidate, TLTWFile*>> candidates;
        for (TLTWFile* m : existing) {
            std::string path = m->ItemPath();
            if (previous && SameBody(path, previous->ItemPath())) continue;
            if (!BodyOf(path)) continue;
            candidates.push_back({{path, LinksOf(path), m->Keep()}, m});
        }
        if (candidates.empty()) return nullptr;
        auto best = std::min_element(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
            return LTWLinkSourceBefore(a.first, b.first);
        });
        return best->first.Links < HardLinkLimit ? best->second : nullptr;
    }

    void LinkPair(TLTWFile* target, TLTWFile* source)
    {
        std::string targetPath = target->ItemPath();
        std::string sourcePath = source->ItemPath();
        // Contents known equal only when this process's search put both in
        // one same-content group; an imported plan is checked byte for byte.
        TVXCustomFileItem* a = target->GetFileItem();
        TVXCustomFileItem* b = source->GetFileItem();
        bool known = !FModel.Untrusted() && a->SameGroup() >= 0 && a->SameGroup() == b->SameGroup();
        std::string reason =
            LTWMayLink(targetPath, sourcePath, !known, FBlocked, &FRealFolders, InfoOf(sourcePath), InfoOf(targetPath));
        if (!reason.empty()) {
            Refuse(targetPath, sourcePath, reason);
            return;
        }
        // The data the target holds before the link (none for a new name,
        // which frees nothing).
        std::optional<TBodyKey> oldBody;
        if (const TBodyKey* key = BodyOf(targetPath)) oldBody = *key;
        Guarded(false, [&] {
            if (!FDryRun) {
                // Only a planned new link may create its path; a member that
                // vanished since the scan is not brought back.
                int made = FManager->MakeLink(targetPath, false, sourcePath, target->NewLink());
                if (made == hlrRecordOnly) return;
                if (made != hlrDone) {
                    TLinkSkip skip = FManager->LastSkip();
                    Refuse(targetPath, sourcePath,
                           skip != TLinkSkip::None && skip != TLinkSkip::NoSource && skip != TLinkSkip::LinkLimit
                               ? "the files differ in " + LinkSkipText(skip)
                               : "the kernel made no link (see the error log)");
                    return;
                }
            }
            Link(targetPath, sourcePath, oldBody);
            FResult.Actions.push_back({TLTWAction::akLink, targetPath, sourcePath});
            ++FResult.Linked;
        });
    }

    void Refuse(const std::string& target, const std::string& source, const std::string& reason)
    {
        ErrorLog().LogText(source.empty() ? Format("\"%s\" is not linked: %s", target, reason)
                                          : Format("\"%s\" is not linked to \"%s\": %s", target, source, reason));
        FResult.Refused.push_back({target, source, reason});
    }

    // A kernel call on its own: the silent abort is swallowed; any other
    // error (the Break of the progress procedure too) is reported and the
    // pass goes on. The first pass also writes to the error log.
    template <typename F>
    void Guarded(bool firstPass, F&& call)
    {
        try {
            call();
        } catch (const EAbort&) {
        } catch (const Exception& e) {
            if (firstPass) ErrorLog().LogException(e);
            if (FModel.FErrorList) FModel.FErrorList->AddException(e);
            FResult.Failures.push_back(e.Message());
            ++FResult.Failed;
        }
    }

    // Owner, group, mode and attributes of two paths, each read once per
    // run; None when either cannot be read (MakeLink then refuses the pair
    // on its own look).
    TLinkSkip AccessDifferenceOf(const std::string& a, const std::string& b)
    {
        const TFileAccess* xa = AccessOf(a);
        const TFileAccess* xb = xa ? AccessOf(b) : nullptr;
        return xa && xb ? AccessDifference(*xa, *xb) : TLinkSkip::None;
    }

    const TFileAccess* AccessOf(const std::string& path)
    {
        TPathEntry& entry = FPaths[path];
        if (!entry.AccessRead) {
            entry.AccessRead = true;
            entry.HasAccess = ReadFileAccess(path, entry.Access, entry.HasInfo ? &entry.Info : nullptr);
        }
        return entry.HasAccess ? &entry.Access : nullptr;
    }

    // --- the body table

    const TBodyKey* BodyOf(const std::string& path)
    {
        auto it = FPaths.find(path);
        if (it != FPaths.end() && it->second.HasBody) return &it->second.Key;
        Platform::TFileInfo info;
        if (!Platform::GetFileInfo(path, info) || info.Kind != Platform::TFileKind::Regular) return nullptr;
        TPathEntry& entry = it != FPaths.end() ? it->second : FPaths[path];
        entry.Key = {info.Volume, info.Index};
        entry.HasBody = true;
        entry.Info = info;
        entry.HasInfo = true;
        FBodies.try_emplace(entry.Key, TBody{info.LinkCount, info.Size});
        return &entry.Key;
    }

    // The look BodyOf took at a path whose data has not changed hands in
    // this run since; null when there is none.
    const Platform::TFileInfo* InfoOf(const std::string& path)
    {
        auto it = FPaths.find(path);
        return it != FPaths.end() && it->second.HasInfo ? &it->second.Info : nullptr;
    }

    // A path's data now belongs to `key` (a look taken before says nothing
    // about it any more).
    void SetBody(const std::string& path, const TBodyKey& key)
    {
        TPathEntry& entry = FPaths[path];
        entry.Key = key;
        entry.HasBody = true;
        entry.HasInfo = false;
    }

    uint32_t LinksOf(const std::string& path)
    {
        const TBodyKey* key = BodyOf(path);
        return key ? FBodies[*key].Links : 0;
    }

    bool SameBody(const std::string& a, const std::string& b)
    {
        const TBodyKey* ka = BodyOf(a);
        const TBodyKey* kb = BodyOf(b);
        return ka && kb && *ka == *kb && FBodies[*ka].Links != 1;
    }

    void Release(const TBodyKey& key)
    {
        FShrunk.insert(key);
        TBody& body = FBodies[key];
        if (body.Links > 0 && --body.Links == 0) {
            FReleased += body.Size;
            CountFreed();
        }
    }

    // Freed is what the disk gains: the copies that detaches made are paid
    // out of the data released (a run that only copies frees nothing).
    void CountFreed() { FResult.FreedBytes = FFreedBefore + std::max<int64_t>(0, FReleased - FCopied); }

    void Link(const std::string& target, const std::string& source, const std::optional<TBodyKey>& oldBody)
    {
        TBodyKey sourceKey = *BodyOf(source);
        if (oldBody) Release(*oldBody);
        ++FBodies[sourceKey].Links;
        SetBody(target, sourceKey);
    }

    void Detach(const std::string& path)
    {
        TBodyKey old = *BodyOf(path);
        int64_t size = FBodies[old].Size;
        --FBodies[old].Links;
        FShrunk.insert(old);
        TBodyKey fresh{~0ull, ++FFreshBodies};
        FBodies[fresh] = {1, size};
        SetBody(path, fresh);
        FCopied += size;
        CountFreed();
    }

    TLTWFileSystem& FModel;
    const TProgressProc& FOnProgress;
    const TLTWItemCallback& FOnItem;
    bool FDryRun;
    TLTWApplyResult& FResult;
    THardLinkManager* FManager;
    TStringList FBlocked;
    std::unordered_set<std::string> FRealFolders;
    int FTotal = 0;
    int FCurrent = 0;
    std::unordered_set<TLTWItemGroup*> FDoneGroups;
    std::vector<TLTWFile*> FUndeleted;   // marked for deletion, still there
    std::unordered_map<TLTWItemGroup*, int32_t> FAllLinked;   // group: its same-content group when all in it, or -1
    // What the run knows of each path it met: its data body, the look taken
    // at it, and who may read or write it.
    struct TPathEntry {
        TBodyKey Key{};
        bool HasBody = false;
        bool HasInfo = false;
        bool AccessRead = false;
        bool HasAccess = false;
        Platform::TFileInfo Info;
        TFileAccess Access;
    };
    std::unordered_map<std::string, TPathEntry> FPaths;
    std::map<TBodyKey, TBody> FBodies;
    std::set<TBodyKey> FShrunk;   // bodies that lost a path in this run
    uint64_t FFreshBodies = 0;
    int64_t FFreedBefore;
    int64_t FReleased = 0;
    int64_t FCopied = 0;
};

void TLTWFileSystem::Apply(const TProgressProc& onProgress, const TLTWItemCallback& onItem,
                           const TLTWApplyOptions& options, TLTWApplyResult* result)
{
    if (!FModified) return;
    TLTWApplyResult local;
    TLTWApplyRun run(*this, onProgress, onItem, options, result ? *result : local);
    run.Run();
    if (!options.DryRun) FModified = false;
}
