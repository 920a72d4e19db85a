// The same-content groups of a plan and the keep helpers (see
// ULTWSameGroups.h). The list reads only what the scan left in the file
// items: one walk of the model, one sort.
#include "VXCommon/Model/ULTWSameGroups.h"

#include "Common/LiteTools.h"
#include "Common/Platform/Platform.h"
#include "VXCommon/VXFileTree.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace {

// Where a listing stands, for its progress reports.
struct TListing {
    std::unordered_map<int32_t, size_t> Index;
    std::vector<TLTWSameGroup> Groups;
    const TProgressProc* OnProgress = nullptr;
    size_t Seen = 0, Total = 1;
    // The share done in hundredths of a percent (the walk is most of the work).
    void Report()
    {
        if (!*OnProgress) return;
        int done = static_cast<int>(std::min<size_t>(Seen * 9000 / Total, 9000)) + 1;
        (*OnProgress)(nullptr, "Listing groups ...", "Listing the groups by space to gain", {done, 1});
    }
};

void CollectFiles(TLTWDirectory* dir, TListing& listing)
{
    for (int i = 0; i < dir->GetDirectoryCount(); ++i) CollectFiles(dir->Directory(i), listing);
    for (int i = 0; i < dir->GetFileCount(); ++i) {
        TLTWFile* file = dir->File(i);
        int32_t key = file->GetFileItem()->SameGroup();
        if (key < 0) continue;
        auto [at, added] = listing.Index.try_emplace(key, listing.Groups.size());
        if (added) listing.Groups.emplace_back();
        listing.Groups[at->second].Members.push_back(file);
    }
    listing.Seen += static_cast<size_t>(dir->GetFileCount());
    listing.Report();
}

// A file that is there now (a planned new link is not).
bool Present(TLTWFile* file)
{
    return !file->NewLink() && file->Exists();
}

bool MultiLinked(TLTWFile* file)
{
    TVXCustomFileItem* item = file->GetFileItem();
    return item->Kind() == TVXItemKind::File && (static_cast<TVXFileItem*>(item)->Flags() & ffMultiLinked) != 0;
}

}   // namespace

std::vector<TLTWSameGroup> LTWListSameGroups(TLTWFileSystem& model, const TProgressProc& onProgress)
{
    TListing listing;
    listing.OnProgress = &onProgress;
    listing.Total = std::max<size_t>(1, static_cast<size_t>(model.ItemMapCount()));
    ILTWDirectory* root = model.GetRoot();
    for (int i = 0; i < root->GetDirectoryCount(); ++i)
        CollectFiles(static_cast<TLTWDirectory*>(root->GetDirectory(i)->GetObject()), listing);
    std::vector<TLTWSameGroup>& groups = listing.Groups;
    std::erase_if(groups, [](const TLTWSameGroup& g) { return g.Members.size() < 2; });
    for (TLTWSameGroup& group : groups) {
        int bodies = 0;
        bool shared = false;
        for (TLTWFile* m : group.Members) {
            if (!Present(m)) continue;
            if (group.Size == 0) group.Size = m->GetSize();
            if (MultiLinked(m)) shared = true;
            else ++bodies;
        }
        if (shared) ++bodies;
        group.Gain = bodies > 1 ? group.Size * (bodies - 1) : 0;
    }
    // Members in path order (not the order the folders were listed in);
    // the first path of each group, taken once for the sort.
    std::vector<std::string> firstPath(groups.size());
    for (size_t i = 0; i < groups.size(); ++i) {
        std::vector<std::pair<std::string, TLTWFile*>> byPath;
        for (TLTWFile* m : groups[i].Members) byPath.emplace_back(m->ItemPath(), m);
        std::sort(byPath.begin(), byPath.end(),
                  [](const auto& a, const auto& b) { return CompareStr(a.first, b.first) < 0; });
        for (size_t k = 0; k < byPath.size(); ++k) groups[i].Members[k] = byPath[k].second;
        firstPath[i] = byPath.front().first;
    }
    listing.Seen = listing.Total;
    listing.Report();
    std::vector<size_t> order(groups.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        if (groups[a].Gain != groups[b].Gain) return groups[a].Gain > groups[b].Gain;
        if (groups[a].Size != groups[b].Size) return groups[a].Size > groups[b].Size;
        return CompareStr(firstPath[a], firstPath[b]) < 0;
    });
    std::vector<TLTWSameGroup> sorted;
    sorted.reserve(groups.size());
    for (size_t i : order) sorted.push_back(std::move(groups[i]));
    return sorted;
}

namespace {

// Whether `a` is the better choice than `b` under the rule (a strict order).
bool KeepBefore(TLTWFile* a, TLTWFile* b, TLTWKeepRule rule)
{
    if (rule != TLTWKeepRule::krInFolder) {
        double ta = a->GetUpdateDate(), tb = b->GetUpdateDate();
        if (ta != tb) return rule == TLTWKeepRule::krNewest ? ta > tb : ta < tb;
    }
    return CompareStr(a->ItemPath(), b->ItemPath()) < 0;
}

bool Choosable(TLTWFile* file, TLTWKeepRule rule, const std::string& folder)
{
    if (file->MarkedForDeletion() || !Present(file)) return false;
    return rule != TLTWKeepRule::krInFolder || Platform::IsSameOrBelow(file->ItemPath(), folder);
}

}   // namespace

std::vector<TLTWFile*> LTWKeepInGroups(TLTWFileSystem& model, const std::vector<ILTWFile*>& files, TLTWKeepRule rule,
                                       const std::string& folder)
{
    std::vector<TLTWFile*> kept;
    std::unordered_set<TLTWItemGroup*> done;
    std::unordered_set<int32_t> doneContents;
    for (ILTWFile* given : files) {
        auto* file = static_cast<TLTWFile*>(given->GetObject());
        // Each same-content group once, however many of its files are given.
        int32_t content = file->GetFileItem()->SameGroup();
        if (content >= 0 && !doneContents.insert(content).second) continue;
        std::vector<TLTWFile*> same;
        model.ListSameFileObjects(file, same);
        if (same.empty()) same.push_back(file);
        for (TLTWFile* member : same) {
            TLTWItemGroup* group = member->GetGroup();
            if (!group || !done.insert(group).second) continue;
            TLTWFile* best = nullptr;
            for (int i = 0; i < group->Count(); ++i) {
                TLTWFile* m = group->Member(i);
                if (Choosable(m, rule, folder) && (!best || KeepBefore(m, best, rule))) best = m;
            }
            if (!best) continue;
            for (int i = 0; i < group->Count(); ++i) group->Member(i)->SetKeep(group->Member(i) == best);
            best->GetParent()->InvalidateCache();
            kept.push_back(best);
        }
    }
    // Apply takes the choice only from a model that records a change.
    if (!kept.empty()) model.SetModified();
    return kept;
}

TLTWFile* LTWKeptFileOf(TLTWFileSystem& model, ILTWFile* file)
{
    auto* own = static_cast<TLTWFile*>(file->GetObject());
    if (own->Keep() && own->GetGroup()) return own;
    std::vector<TLTWFile*> same;
    model.ListSameFileObjects(file, same);
    for (TLTWFile* m : same)
        if (m->Keep() && m->GetGroup()) return m;
    return nullptr;
}
