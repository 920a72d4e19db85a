// The list classes: integer-keyed objects, integers, object references, the
// contiguous 64-bit array, and the string list that answers membership
// questions through 64-bit hashes kept entry by entry beside the strings,
// so that lookups in lists of thousands of paths compare integers.
#include "Common/ListTools.h"

#include "Common/LiteTools.h"

#include <algorithm>
#include <cstring>

// ---------------------------------------------------------------------------
// HashText

int64_t HashText(const std::string& s)
{
    // Each byte, shifted left by its 1-based position modulo 55 and then modulo 32, is XORed with
    // that position and added to the sum. For "A" (65): shift 1 gives 130, and 130 XOR 1 gives
    // 131. The empty text sums to 0.
    uint64_t sum = 0;
    const size_t n = s.size();
    for (size_t k = 0; k < n; ++k) {
        uint32_t i = static_cast<uint32_t>(k + 1);
        uint32_t b = static_cast<uint8_t>(s[k]);
        uint32_t v = (b << ((i % 55) % 32)) ^ i;
        // v is read as signed 32-bit and then widened, so a v with its top bit set subtracts from
        // the sum. The sum wraps modulo 2^64.
        sum += static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(v)));
    }
    return static_cast<int64_t>(sum);
}

// ---------------------------------------------------------------------------
// TIntKeyObjectItem / TIntKeyObjectList

namespace {

[[noreturn]] void IndexError(int index)
{
    throw EListError(Format("List index out of bounds (%d)", index));
}

}   // namespace

TIntKeyObjectItem::~TIntKeyObjectItem()
{
    // The object is freed only when this item owns it.
    if (Owns) delete Object;
}

TIntKeyObjectItem* TIntKeyObjectItem::Clone() const
{
    return new TIntKeyObjectItem(Key, Object, Owns);
}

void TIntKeyObjectItem::SetObject(TObject* object)
{
    // Storing the object already held must not free it.
    if (Owns && Object != object) delete Object;
    Object = object;
}

TIntKeyObjectList::TIntKeyObjectList(bool ownsItemObjects) : OwnsItemObjects(ownsItemObjects)
{
}

TIntKeyObjectList::~TIntKeyObjectList()
{
    // Each item's destructor then frees its object according to its own Owns flag.
    Clear();
}

int TIntKeyObjectList::Add(int32_t key, TObject* object)
{
    // The new item takes the list's current OwnsItemObjects. Changing that field later does not
    // affect items already held.
    return AddItem(new TIntKeyObjectItem(key, object, OwnsItemObjects));
}

int TIntKeyObjectList::AddItem(TIntKeyObjectItem* item)
{
    FItems.push_back(item);
    return Count() - 1;
}

TIntKeyObjectItem* TIntKeyObjectList::Items(int index) const
{
    if (index < 0 || index >= Count()) IndexError(index);
    return FItems[static_cast<size_t>(index)];
}

void TIntKeyObjectList::Delete(int index)
{
    // Goes through Extract, so the bounds check and the EListError come from Items.
    delete Extract(index);
}

TIntKeyObjectItem* TIntKeyObjectList::Extract(int index)
{
    TIntKeyObjectItem* item = Items(index);
    // The item leaves the list but is not freed; the caller now owns it.
    FItems.erase(FItems.begin() + index);
    return item;
}

void TIntKeyObjectList::Clear()
{
    // Swapping first leaves the list empty before any item destructor runs. The items are then
    // freed from last to first.
    std::vector<TIntKeyObjectItem*> items;
    items.swap(FItems);
    for (auto it = items.rbegin(); it != items.rend(); ++it) delete *it;
}

int TIntKeyObjectList::IndexOfKey(int32_t key, int startIndex) const
{
    // A negative startIndex counts as 0.
    for (int i = std::max(startIndex, 0); i < Count(); ++i)
        if (FItems[static_cast<size_t>(i)]->Key == key) return i;
    return -1;
}

int TIntKeyObjectList::IndexOfObject(const TObject* object) const
{
    for (int i = Count() - 1; i >= 0; --i)
        if (FItems[static_cast<size_t>(i)]->Object == object) return i;
    return -1;
}

void TIntKeyObjectList::SortByKey()
{
    // std::sort is not stable, so items with equal keys may change order.
    std::sort(FItems.begin(), FItems.end(),
              [](const TIntKeyObjectItem* a, const TIntKeyObjectItem* b) { return a->Key < b->Key; });
    // The assert checks only the first two items.
    LW_ASSERT(Count() < 2 || FItems[0]->Key <= FItems[1]->Key, "Items are not sorted by key");
}

void TIntKeyObjectList::Sort(const std::function<bool(const TIntKeyObjectItem&, const TIntKeyObjectItem&)>& less)
{
    // `less` must be a strict weak ordering, as std::sort requires.
    std::sort(FItems.begin(), FItems.end(),
              [&](const TIntKeyObjectItem* a, const TIntKeyObjectItem* b) { return less(*a, *b); });
}

// ---------------------------------------------------------------------------
// TIntegerList

int TIntegerList::Add(int32_t value)
{
    FItems.push_back(value);
    return Count() - 1;
}

int32_t TIntegerList::Get(int index) const
{
    if (index < 0 || index >= Count()) IndexError(index);
    return FItems[static_cast<size_t>(index)];
}

void TIntegerList::Delete(int index)
{
    if (index < 0 || index >= Count()) IndexError(index);
    FItems.erase(FItems.begin() + index);
}

void TIntegerList::Sort()
{
    std::sort(FItems.begin(), FItems.end());
    LW_ASSERT(Count() < 2 || FItems[0] <= FItems[1], "Items are not sorted");
}

// ---------------------------------------------------------------------------
// TObjectRefList

TObject* TObjectRefList::Items(int index) const
{
    if (index < 0 || index >= Count()) IndexError(index);
    return FItems[static_cast<size_t>(index)];
}

void TObjectRefList::SetItem(int index, TObject* object)
{
    if (index < 0 || index >= Count()) IndexError(index);
    FItems[static_cast<size_t>(index)] = object;
}

int TObjectRefList::Add(TObject* object)
{
    FItems.push_back(object);
    return Count() - 1;
}

int TObjectRefList::IndexOf(const TObject* object) const
{
    auto it = std::find(FItems.begin(), FItems.end(), object);
    return it == FItems.end() ? -1 : static_cast<int>(it - FItems.begin());
}

void TObjectRefList::Delete(int index)
{
    if (index < 0 || index >= Count()) IndexError(index);
    FItems.erase(FItems.begin() + index);
}

int TObjectRefList::Remove(const TObject* object)
{
    int index = IndexOf(object);
    // Returns the index the object had before it was deleted, or -1 with nothing removed.
    if (index >= 0) Delete(index);
    return index;
}

// ---------------------------------------------------------------------------
// TInt64List

TInt64List::~TInt64List()
{
    // Not Clear(): a virtual call from a destructor would not reach a
    // derived class anyway, and the array goes with the object.
    FCount = 0;
    FCapacity = 0;
}

void TInt64List::Error(const char* message, int value) const
{
    // Formats the message with the value and throws EListError; this never returns.
    throw EListError(Format(message, value));
}

int64_t TInt64List::Get(int index) const
{
    if (index < 0 || index >= FCount) Error("List index out of bounds (%d)", index);
    return FItems[static_cast<size_t>(index)];
}

int TInt64List::Add(int64_t value)
{
    int index = FCount;
    // index equals the old FCount, the first free slot; growing first guarantees that slot exists.
    if (FCount == FCapacity) Grow();
    FItems[static_cast<size_t>(index)] = value;
    ++FCount;
    return index;
}

void TInt64List::Insert(int index, int64_t value)
{
    if (index < 0 || index > FCount) Error("List index out of bounds (%d)", index);
    if (FCount == FCapacity) Grow();
    int64_t* p = FItems.get();
    // The ranges overlap, so memmove shifts the tail up by one. With index equal to FCount nothing
    // moves and the value is appended.
    if (index < FCount) std::memmove(p + index + 1, p + index, static_cast<size_t>(FCount - index) * sizeof(int64_t));
    p[index] = value;
    ++FCount;
}

void TInt64List::Delete(int index)
{
    if (index < 0 || index >= FCount) Error("List index out of bounds (%d)", index);
    --FCount;
    int64_t* p = FItems.get();
    // After the decrement, FCount - index is the number of entries that followed the deleted one.
    if (index < FCount) std::memmove(p + index, p + index + 1, static_cast<size_t>(FCount - index) * sizeof(int64_t));
}

void TInt64List::Put(int index, int64_t value)
{
    if (index < 0 || index >= FCount) Error("List index out of bounds (%d)", index);
    FItems[static_cast<size_t>(index)] = value;
}

int TInt64List::IndexOf(int startIndex, int64_t value) const
{
    const int64_t* p = FItems.get();
    for (int i = std::max(startIndex, 0); i < FCount; ++i)
        if (p[i] == value) return i;
    return -1;
}

void TInt64List::SetCapacity(int n)
{
    // A capacity below the count, or above MaxListSize, throws. A capacity of 0 leaves FItems
    // null.
    if (n < FCount || n > MaxListSize) Error("List capacity too high (%d)", n);
    if (n == FCapacity) return;
    std::unique_ptr<int64_t[]> items;
    if (n > 0) {
        items.reset(new int64_t[static_cast<size_t>(n)]);
        // Only the FCount live entries are copied.
        if (FCount > 0) std::memcpy(items.get(), FItems.get(), static_cast<size_t>(FCount) * sizeof(int64_t));
    }
    FItems = std::move(items);
    FCapacity = n;
}

void TInt64List::SetCount(int n)
{
    if (n < 0 || n > MaxListSize) Error("List count too high (%d)", n);
    if (n > FCapacity) SetCapacity(n);
    // New entries are zeroed. Shrinking keeps the capacity.
    if (n > FCount) std::memset(FItems.get() + FCount, 0, static_cast<size_t>(n - FCount) * sizeof(int64_t));
    FCount = n;
}

void TInt64List::Clear()
{
    // Drops the count first, because SetCapacity refuses a capacity below the count; that releases
    // the storage.
    SetCount(0);
    SetCapacity(0);
}

void TInt64List::Grow()
{
    // From empty, capacity grows 0, 4, 8, 12, 28, 44, 60, 76, 95: steps of 4 up to 8, then 16 up
    // to 64, then a quarter of the current capacity.
    int delta = FCapacity > 64 ? FCapacity / 4 : (FCapacity > 8 ? 16 : 4);
    SetCapacity(FCapacity + delta);
}

// ---------------------------------------------------------------------------
// TRTHashedStringList

namespace {

// The name part of a line and whether it has one.
bool NamePart(const std::string& s, char separator, std::string& name)
{
    // Splits at the first separator, so with '=' the line "a=b=c" gives the name "a". A leading
    // separator gives an empty name but still returns true.
    size_t p = s.find(separator);
    if (p == std::string::npos) return false;
    name = s.substr(0, p);
    return true;
}

}   // namespace

TRTHashedStringList::TRTHashedStringList(bool ownsObjects) : TStringList(ownsObjects)
{
}

int64_t TRTHashedStringList::KeyHash(const std::string& s) const
{
    // When case-insensitive, the upper-cased text is hashed, so "abc" and "ABC" get the same key.
    return HashText(CaseSensitive ? s : UpperCase(s));
}

int64_t TRTHashedStringList::NameHashOf(const std::string& s) const
{
    std::string name;
    // HashText("") is 0, so "=x" gets the same name hash, 0, as a line without a separator.
    return NamePart(s, NameValueSeparator, name) ? KeyHash(name) : 0;
}

void TRTHashedStringList::CheckConsistency() const
{
    // An array not marked valid is counted as matching. Only valid arrays must hold exactly Count
    // entries.
    int names = FNameHashesValid ? FNameHashes.Count() : Count();
    int values = FValueHashesValid ? FValueHashes.Count() : Count();
    if (names != Count() || values != Count())
        LW_ASSERT(false,
                  Format("Names: %d, Values: %d, Items: %d", FNameHashes.Count(), FValueHashes.Count(), Count()));
}

void TRTHashedStringList::SyncCaseMode() const
{
    // FHashedCaseSensitive records the mode the arrays were built in. Only valid arrays are
    // rebuilt, and only when the mode changed.
    if (FHashedCaseSensitive == CaseSensitive) return;
    FHashedCaseSensitive = CaseSensitive;
    if (FNameHashesValid) BuildNameHashes();
    if (FValueHashesValid) BuildValueHashes();
}

void TRTHashedStringList::BuildValueHashes() const
{
    FValueHashes.Clear();
    // Reserving once avoids repeated Grow calls while filling.
    FValueHashes.SetCapacity(Count());
    for (const TItem& item : FItems) FValueHashes.Add(KeyHash(item.S));
    FValueHashesValid = true;
}

void TRTHashedStringList::BuildNameHashes() const
{
    FNameHashes.Clear();
    FNameHashes.SetCapacity(Count());
    for (const TItem& item : FItems) FNameHashes.Add(NameHashOf(item.S));
    FNameHashesValid = true;
}

void TRTHashedStringList::InsertItem(int index, const std::string& s, TObject* object)
{
    // Syncing first makes the new hash use the same case mode as the stored ones.
    SyncCaseMode();
    CheckConsistency();
    TStringList::InsertItem(index, s, object);
    // The base insert has already happened, so a full rebuild here includes s as well.
    if (FNameHashesValid) FNameHashes.Insert(index, NameHashOf(s));
    else BuildNameHashes();
    if (FValueHashesValid) FValueHashes.Insert(index, KeyHash(s));
    else BuildValueHashes();
    CheckConsistency();
}

void TRTHashedStringList::RehashAt(int index)
{
    // RehashAt never resizes FItems, so this reference stays valid for the whole method.
    const std::string& s = FItems[static_cast<size_t>(index)].S;
    if (FNameHashesValid) FNameHashes.Put(index, NameHashOf(s));
    else BuildNameHashes();
    if (FValueHashesValid) FValueHashes.Put(index, KeyHash(s));
    else BuildValueHashes();
}

void TRTHashedStringList::Put(int index, const std::string& s)
{
    SyncCaseMode();
    TStringList::Put(index, s);
    // The slot's hashes are recomputed from whatever the base class now holds there.
    RehashAt(index);
    CheckConsistency();
}

void TRTHashedStringList::PutObject(int index, TObject* object)
{
    SyncCaseMode();
    TStringList::PutObject(index, object);
    RehashAt(index);
    CheckConsistency();
}

void TRTHashedStringList::Exchange(int index1, int index2)
{
    SyncCaseMode();
    TStringList::Exchange(index1, index2);
    // Both swapped slots are rehashed, since each now holds the other's string.
    RehashAt(index1);
    RehashAt(index2);
    CheckConsistency();
}

void TRTHashedStringList::Delete(int index)
{
    SyncCaseMode();
    CheckConsistency();
    CheckIndex(index);
    if (OwnsObjects) {
        delete FItems[static_cast<size_t>(index)].O;
        FItems[static_cast<size_t>(index)].O = nullptr;
    }
    TStringList::Delete(index);
    // The hash at the same index is dropped, keeping each array aligned with the strings.
    if (FNameHashesValid) FNameHashes.Delete(index);
    else BuildNameHashes();
    if (FValueHashesValid) FValueHashes.Delete(index);
    else BuildValueHashes();
    CheckConsistency();
}

void TRTHashedStringList::Clear()
{
    if (OwnsObjects)
        for (auto it = FItems.rbegin(); it != FItems.rend(); ++it) {
            delete it->O;
            it->O = nullptr;
        }
    TStringList::Clear();
    // Both arrays are rebuilt empty in the current mode, so they are left valid.
    FHashedCaseSensitive = CaseSensitive;
    BuildNameHashes();
    BuildValueHashes();
    CheckConsistency();
}

void TRTHashedStringList::CustomSort(const std::function<int(const TStringList&, int, int)>& compare)
{
    TStringList::CustomSort(compare);
    // Every entry may have moved: both arrays are rebuilt.
    FHashedCaseSensitive = CaseSensitive;
    BuildNameHashes();
    BuildValueHashes();
    CheckConsistency();
}

int TRTHashedStringList::IndexOf(const std::string& s) const
{
    SyncCaseMode();
    if (!FValueHashesValid) BuildValueHashes();
    const int64_t* hashes = FValueHashes.Data();
    const int count = FValueHashes.Count();
    // In case-sensitive mode only the first hash match is compared. If its string differs, the
    // base class's linear IndexOf decides instead.
    if (CaseSensitive) {
        int64_t h = HashText(s);
        for (int i = 0; i < count; ++i)
            if (hashes[i] == h) return FItems[static_cast<size_t>(i)].S == s ? i : TStringList::IndexOf(s);
        return -1;
    }
    // In case-insensitive mode every hash match is compared in upper case. Hits counts successes
    // and Collisions counts equal hashes with unequal text.
    std::string upper = UpperCase(s);
    int64_t h = HashText(upper);
    for (int i = 0; i < count; ++i) {
        if (hashes[i] != h) continue;
        if (UpperCase(FItems[static_cast<size_t>(i)].S) == upper) {
            ++Hits;
            return i;
        }
        ++Collisions;
    }
    return -1;
}

int TRTHashedStringList::IndexOfName(const std::string& name) const
{
    SyncCaseMode();
    if (!FNameHashesValid) BuildNameHashes();
    const int64_t* hashes = FNameHashes.Data();
    const int count = FNameHashes.Count();
    // The name's hash is compared against the stored name hashes, and SameStrings then decides the
    // first match.
    int64_t h = KeyHash(name);
    for (int i = 0; i < count; ++i) {
        if (hashes[i] != h) continue;
        std::string candidate;
        if (NamePart(FItems[static_cast<size_t>(i)].S, NameValueSeparator, candidate) && SameStrings(candidate, name))
            return i;
        // The first hash match is not the name: the plain scan decides.
        return TStringList::IndexOfName(name);
    }
    return -1;
}

bool TRTHashedStringList::Find(const std::string& s, int& index) const
{
    SyncCaseMode();
    if (!FValueHashesValid) BuildValueHashes();
    // The match is made on the stored value hashes. index is written only on success.
    int found = FValueHashes.IndexOf(0, KeyHash(s));
    if (found < 0) return false;
    index = found;
    return true;
}

// ---------------------------------------------------------------------------
// EnsureListRoom

void EnsureListRoom(TStringList& list, int extra)
{
    // With capacity 10, count 8 and extra 5, the 2 free slots are too few, so the capacity becomes
    // 15.
    if (list.Capacity() - list.Count() < extra) list.SetCapacity(list.Capacity() + extra);
}

void EnsureListRoom(TObjectRefList& list, int extra)
{
    auto& raw = list.Raw();
    // Uses the vector's own capacity, since TObjectRefList has no capacity setting of its own.
    if (static_cast<int>(raw.capacity()) - list.Count() < extra)
        raw.reserve(raw.capacity() + static_cast<size_t>(extra));
}
