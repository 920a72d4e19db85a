// The two process-wide group managers: candidate groups (same 4 KiB check
// sum) and same-content groups (equal data). Groups keep their index for
// ever; lookups by key go through an index, and large groups keep the
// positions of their members so that joining and leaving stay cheap.
#include "VXCommon/VXFileTree.h"

#include "Common/LiteTools.h"

#include <algorithm>
#include <vector>

namespace {
// Indexed by manager kind. Acquire fills a slot the first time, and the last Release empties it
// again.
TVXDirItemsManager* GManagers[2] = {nullptr, nullptr};
// Groups above this size keep a position map.
constexpr size_t PositionsThreshold = 32;
}   // namespace

// Each Acquire must be matched by one Release. The manager and every group it holds are freed when
// the count falls to zero.
TVXDirItemsManager* TVXDirItemsManager::Acquire(uint8_t kind)
{
    LW_ASSERT(kind <= VXCandidateManager, "Unknown group manager kind");
    if (!GManagers[kind]) GManagers[kind] = new TVXDirItemsManager(kind);
    ++GManagers[kind]->FRefCount;
    return GManagers[kind];
}

// Hands out the current manager without taking a reference, or null when none is held. Item
// destructors use it, so freeing an item never creates a manager.
TVXDirItemsManager* TVXDirItemsManager::Instance(uint8_t kind)
{
    return kind <= VXCandidateManager ? GManagers[kind] : nullptr;
}

void TVXDirItemsManager::Release()
{
    if (--FRefCount > 0) return;
    // The slot is cleared only when it still points at this manager, so a manager acquired again
    // later is left in place.
    if (GManagers[FKind] == this) GManagers[FKind] = nullptr;
    delete this;
}

TVXDirItemsManager::~TVXDirItemsManager()
{
    // Append never allocates an array for capacities 0 and 1, so only larger groups own Data.
    for (TGroup& group : FGroups)
        if (group.Capacity > 1) delete[] group.Data;
}

// Every index-taking method except RemoveFromGroup goes through here, so a bad group index throws
// EListError instead of reading past FGroups.
TVXDirItemsManager::TGroup& TVXDirItemsManager::At(int index)
{
    if (index < 0 || index >= GroupCount()) throw EListError(Format("List index out of bounds (%d)", index));
    return FGroups[static_cast<size_t>(index)];
}

// Returns a reference, so callers can write the item's group index for this manager's kind.
int32_t& TVXDirItemsManager::GroupField(TVXCustomFileItem* item) const
{
    return FKind == VXCandidateManager ? item->FCandidateGroup : item->FSameGroup;
}

int32_t TVXDirItemsManager::SumOf(TVXCustomFileItem* item) const
{
    // Candidate groups are keyed by the 4 KiB sum and same-content groups by the 256 KiB sum.
    return FKind == VXCandidateManager ? item->GetCrc4K() : item->GetCrc256K();
}

// Returns the item's slot position, counting holes, or -1. The position map is used only when the
// group is above the threshold and a map exists; otherwise the slots are scanned.
int TVXDirItemsManager::Find(int index, const TVXCustomFileItem* item)
{
    TGroup& group = At(index);
    if (group.Count > PositionsThreshold) {
        auto it = FPositions.find(index);
        if (it != FPositions.end()) {
            auto found = it->second->find(item);
            return found == it->second->end() ? -1 : static_cast<int>(found->second);
        }
    }
    TVXCustomFileItem** slots = group.Slots();
    for (uint32_t i = 0; i < group.Count; ++i)
        if (slots[i] == item) return static_cast<int>(i);
    return -1;
}

void TVXDirItemsManager::Append(TGroup& group, TVXCustomFileItem* item)
{
    // Capacity grows 0, 1, 4, 8, 16 and so on. For example, a fifth member at capacity 4 copies
    // the slots into a new array of 8.
    if (group.Count == group.Capacity || group.Capacity == 0) {
        if (group.Capacity == 0) {
            group.Capacity = 1;
        } else {
            uint32_t capacity = group.Capacity < 4 ? 4 : group.Capacity * 2;
            auto* data = new TVXCustomFileItem*[capacity];
            std::copy(group.Slots(), group.Slots() + group.Count, data);
            if (group.Capacity > 1) delete[] group.Data;
            group.Data = data;
            group.Capacity = capacity;
        }
    }
    group.Slots()[group.Count++] = item;
}

void TVXDirItemsManager::Compact(int index)
{
    TGroup& group = At(index);
    if (group.Holes == 0) return;
    TVXCustomFileItem** slots = group.Slots();
    uint32_t out = 0;
    for (uint32_t i = 0; i < group.Count; ++i)
        if (slots[i]) slots[out++] = slots[i];
    group.Count = out;
    group.Holes = 0;
    auto it = FPositions.find(index);
    if (it != FPositions.end()) {
        it->second->clear();
        for (uint32_t i = 0; i < group.Count; ++i) (*it->second)[slots[i]] = i;
    }
}

// The group's entry stays in FGroups as an empty group of capacity 0, so the indices of later
// groups and the items that hold them stay valid.
void TVXDirItemsManager::ClearGroup(int index)
{
    TGroup& group = At(index);
    if (group.Capacity > 1) delete[] group.Data;
    group.One = nullptr;
    group.Count = 0;
    group.Capacity = 0;
    group.Holes = 0;
    FPositions.erase(index);
}

// Groups are only ever appended, so the returned index is the new last position and never changes
// afterwards.
int TVXDirItemsManager::NewGroup(int32_t key, bool pending, TVXCustomFileItem* item)
{
    int index = GroupCount();
    FGroups.emplace_back();
    TGroup& group = FGroups.back();
    group.Key = key;
    group.KeyPending = pending ? 1 : 0;
    Append(group, item);
    return index;
}

// A pending key is taken from the first live member. A group with no live members stays pending.
void TVXDirItemsManager::ResolveKey(int index)
{
    TGroup& group = At(index);
    if (!group.KeyPending) return;
    // Every member has the same content, so any member's sum is the key.
    TVXCustomFileItem** slots = group.Slots();
    for (uint32_t i = 0; i < group.Count; ++i) {
        if (!slots[i]) continue;
        group.Key = SumOf(slots[i]);
        group.KeyPending = 0;
        return;
    }
}

int32_t TVXDirItemsManager::GroupKey(int index)
{
    ResolveKey(index);
    return At(index).Key;
}

bool TVXDirItemsManager::GroupContains(int index, const TVXCustomFileItem* item)
{
    return Find(index, item) >= 0;
}

// The own group is reused only when its resolved key equals the key asked for. Otherwise a new
// group with the item as its only member is made. The item's own index field is not changed here.
int TVXDirItemsManager::FindOrCreateGroup(TVXCustomFileItem* item, int32_t key)
{
    // A member always carries the index of its group (joining sets it on
    // both sides, merging and copying too), so the only group that can hold
    // the item is the one its index names.
    int own = GroupField(item);
    if (own >= 0 && own < GroupCount() && GroupContains(own, item)) {
        ResolveKey(own);
        const TGroup& group = FGroups[static_cast<size_t>(own)];
        if (!group.KeyPending && group.Key == key) return own;
    }
    return NewGroup(key, false, item);
}

// A same-content member's existing group is returned as it is. A candidate member is checked
// against its current 4 KiB sum.
int TVXDirItemsManager::FindOrCreateGroupFor(TVXCustomFileItem* item)
{
    int own = GroupField(item);
    if (own >= 0 && own < GroupCount() && GroupContains(own, item)) {
        // Members share their check sums with the group's key.
        if (FKind == VXSameContentManager) return own;
        return FindOrCreateGroup(item, SumOf(item));
    }
    // A new same-content group reads its key only when someone needs it.
    if (FKind == VXSameContentManager) return NewGroup(0, true, item);
    return NewGroup(SumOf(item), false, item);
}

// Adding an item that is already a member returns at once, so duplicates never enter a group.
int TVXDirItemsManager::AddToGroup(int index, TVXCustomFileItem* item)
{
    if (Find(index, item) >= 0) return index;
    TGroup& group = At(index);
    Append(group, item);
    auto it = FPositions.find(index);
    if (it != FPositions.end()) {
        (*it->second)[item] = group.Count - 1;
    } else if (group.Count > PositionsThreshold) {
        // Holes are squeezed out first, so the new map records positions in a group without holes.
        // The map is built on the 33rd member, since the threshold is 32.
        Compact(index);
        auto positions = std::make_unique<TPositions>();
        positions->reserve(group.Count * 2);
        TVXCustomFileItem** slots = group.Slots();
        for (uint32_t i = 0; i < group.Count; ++i) (*positions)[slots[i]] = i;
        FPositions[index] = std::move(positions);
    }
    return index;
}

// Counts only live members: slots emptied by removal are not counted.
int TVXDirItemsManager::GroupSize(int index)
{
    TGroup& group = At(index);
    return static_cast<int>(group.Count - group.Holes);
}

// Compacts first, so a position runs over live members only, from 0 to GroupSize minus 1.
TVXCustomFileItem* TVXDirItemsManager::GroupItem(int index, int position)
{
    Compact(index);
    TGroup& group = At(index);
    if (position < 0 || position >= static_cast<int>(group.Count))
        throw EListError(Format("List index out of bounds (%d)", position));
    return group.Slots()[position];
}

TVXDirItemsManager::TView TVXDirItemsManager::Group(int index)
{
    // The returned pointer and count describe the compacted slots and are valid only until the
    // group next changes.
    Compact(index);
    TGroup& group = At(index);
    return {group.Slots(), group.Count};
}

// An unknown index or an item that is not a member is ignored. In a small group the later members
// shift down, keeping their order.
void TVXDirItemsManager::RemoveFromGroup(int index, TVXCustomFileItem* item)
{
    if (index < 0 || index >= GroupCount()) return;
    int position = Find(index, item);
    if (position < 0) return;
    TGroup& group = FGroups[static_cast<size_t>(index)];
    TVXCustomFileItem** slots = group.Slots();
    auto it = FPositions.find(index);
    if (it == FPositions.end()) {
        std::copy(slots + position + 1, slots + group.Count, slots + position);
        --group.Count;
        // The last member leaving clears the group, but its index stays taken.
        if (group.Count == 0) ClearGroup(index);
        return;
    }
    // Large groups leave a hole and compact now and then, so that a whole
    // group leaving one by one stays linear.
    slots[position] = nullptr;
    it->second->erase(item);
    ++group.Holes;
    // For example, in a group of 40 with a map, the 21st hole gives 42 > 40, so the group compacts
    // to 19 members.
    if (group.Holes * 2 > group.Count) Compact(index);
    if (group.Count == 0) ClearGroup(index);
}

// Empties group b into group a and returns a. A negative index stands for no group, so the other
// index is returned unchanged.
int TVXDirItemsManager::MergeGroups(int a, int b)
{
    if (a < 0) return b;
    if (b < 0) return a;
    if (a == b) return a;
    ResolveKey(a);
    ResolveKey(b);
    {
        TGroup& target = At(a);
        TGroup& source = At(b);
        if (!target.KeyPending && !source.KeyPending)
            LW_ASSERT(target.Key == source.Key, "Merged groups must have the same key");
        // A target still waiting for its key takes the source's known key.
        if (target.KeyPending && !source.KeyPending) {
            target.Key = source.Key;
            target.KeyPending = 0;
        }
    }
    Compact(b);
    TGroup& source = At(b);
    // Copied out because ClearGroup frees b's slots before the members are added to a.
    std::vector<TVXCustomFileItem*> members(source.Slots(), source.Slots() + source.Count);
    ClearGroup(b);
    for (TVXCustomFileItem* member : members) {
        AddToGroup(a, member);
        // Each moved member's index field now names a, so later lookups and its destructor reach
        // the right group.
        GroupField(member) = a;
    }
    return a;
}
