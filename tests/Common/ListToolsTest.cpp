// Tests of the list classes: the 64-bit array's growth and errors, the
// integer-keyed object list with item ownership, and the hashed string list
// (hash values, lazy arrays, hits and collisions, and a randomised check
// against the plain string list).
#include "Common/ListTools.h"

#include "Common/LiteTools.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <random>

using TestSupport::MessageOf;

namespace {

// Its destructor bumps a counter held by reference, so a test can count exactly how many owned
// objects a list freed. The counter must outlive every TCounted.
struct TCounted : TObject {
    explicit TCounted(int& freed) : Freed(freed) {}
    ~TCounted() override { ++Freed; }
    int& Freed;
};

}   // namespace

// ---------------------------------------------------------------------------
// TInt64List

TEST(Int64ListTest, GrowthSequenceFromEmpty)
{
    TInt64List list;
    std::vector<int> capacities;
    for (int i = 0; i < 95; ++i) {
        list.Add(i);
        if (capacities.empty() || capacities.back() != list.Capacity()) capacities.push_back(list.Capacity());
    }
    // The steps fit a rule: add 4 while capacity is at most 8, add 16 while it is at most 64, and
    // add a quarter above that. That gives 8→12, 12→28 … 60→76, then 76 + 76/4 = 95.
    EXPECT_EQ(capacities, (std::vector<int>{4, 8, 12, 28, 44, 60, 76, 95}));
    // Values survive every reallocation.
    for (int i = 0; i < 95; ++i) ASSERT_EQ(list.Get(i), i);
}

TEST(Int64ListTest, InsertDeletePutIndexOf)
{
    TInt64List list;
    list.Add(10);
    list.Add(30);
    list.Insert(1, 20);
    // Inserting at Count appends. Count + 1 is an error, as the next test shows.
    list.Insert(list.Count(), 40);   // at Count: appends
    list.Insert(0, 0);
    EXPECT_EQ(list.Count(), 5);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(list.Get(i), i * 10);
    list.Delete(0);
    list.Put(0, -1);
    EXPECT_EQ(list.Get(0), -1);
    // After Delete(0) and Put the list is -1, 20, 30, 40. IndexOf searches from its first argument
    // on, so starting at 2 still finds 30, and starting at 3 finds nothing.
    EXPECT_EQ(list.IndexOf(0, 30), 2);
    EXPECT_EQ(list.IndexOf(2, 30), 2);
    EXPECT_EQ(list.IndexOf(3, 30), -1);
    EXPECT_EQ(list.IndexOf(0, 99), -1);
}

TEST(Int64ListTest, ErrorsLeaveTheListUnchanged)
{
    TInt64List list;
    list.Add(1);
    list.Add(2);
    // Each operation must throw EListError with this exact text. A capacity below Count is
    // reported as "too high" too, and so is a negative count.
    struct TCase {
        std::function<void()> Op;
        std::string Message;
    } cases[] = {
        {[&] { list.Insert(3, 0); }, "List index out of bounds (3)"},
        {[&] { list.Insert(-1, 0); }, "List index out of bounds (-1)"},
        {[&] { list.Delete(2); }, "List index out of bounds (2)"},
        {[&] { list.Put(-1, 0); }, "List index out of bounds (-1)"},
        {[&] { list.Get(2); }, "List index out of bounds (2)"},
        {[&] { list.SetCapacity(1); }, "List capacity too high (1)"},
        {[&] { list.SetCapacity(TInt64List::MaxListSize + 1); }, "List capacity too high (134217728)"},
        {[&] { list.SetCount(-1); }, "List count too high (-1)"},
        {[&] { list.SetCount(TInt64List::MaxListSize + 1); }, "List count too high (134217728)"},
    };
    // The checks after every case show that a failing operation changes neither the count nor the
    // values.
    for (auto& c : cases) {
        EXPECT_EQ(MessageOf<EListError>(c.Op), c.Message);
        ASSERT_EQ(list.Count(), 2);
        EXPECT_EQ(list.Get(0), 1);
        EXPECT_EQ(list.Get(1), 2);
    }
}

TEST(Int64ListTest, SetCountZeroFillsAndClearReleases)
{
    TInt64List list;
    list.SetCount(3);
    EXPECT_EQ(list.Count(), 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(list.Get(i), 0);
    list.Put(2, 7);
    list.SetCount(1);
    // Shrinking and then growing again must not bring back the 7: regrown entries are zero.
    list.SetCount(3);
    EXPECT_EQ(list.Get(2), 0);   // re-grown entries are zero again
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    // Clear releases the storage: capacity goes back to 0.
    EXPECT_EQ(list.Capacity(), 0);
}

// ---------------------------------------------------------------------------
// TIntKeyObjectList, TIntegerList

TEST(IntKeyObjectListTest, LookupsAndSorting)
{
    // false means the list does not own its objects. a and b live on the stack, so the list must
    // not delete them.
    TIntKeyObjectList list(false);
    TObject a, b;
    list.Add(5, &a);
    list.Add(3, &b);
    // Keys may repeat. IndexOfKey returns the first match at or after the start index.
    list.Add(5, &b);
    EXPECT_EQ(list.IndexOfKey(5, 0), 0);
    EXPECT_EQ(list.IndexOfKey(5, 1), 2);
    // A start index equal to Count finds nothing instead of throwing.
    EXPECT_EQ(list.IndexOfKey(5, list.Count()), -1);
    EXPECT_EQ(list.IndexOfKey(9, 0), -1);
    // b is held at indexes 1 and 2, and the search reports 2.
    EXPECT_EQ(list.IndexOfObject(&b), 2);   // the last holder
    EXPECT_EQ(list.IndexOfObject(nullptr), -1);
    EXPECT_EQ(MessageOf<EListError>([&] { list.Items(3); }), "List index out of bounds (3)");
    list.SortByKey();
    EXPECT_EQ(list.Items(0)->Key, 3);
    EXPECT_EQ(list.Items(2)->Key, 5);
}

TEST(IntKeyObjectListTest, OwningItemsFreeTheirObjects)
{
    int freed = 0;
    {
        // An owning list frees an object when its item is deleted, when the object is replaced,
        // and when the list is destroyed: 1, 2 and then 3 below.
        TIntKeyObjectList list(true);
        list.Add(1, new TCounted(freed));
        list.Add(2, new TCounted(freed));
        EXPECT_TRUE(list.Items(0)->Owns);
        TObject* kept = list.Items(0)->Object;
        // Freeing here would leave the item holding a pointer to a freed object.
        list.Items(0)->SetObject(kept);   // the same object: nothing freed
        EXPECT_EQ(freed, 0);
        list.Items(0)->SetObject(new TCounted(freed));
        EXPECT_EQ(freed, 1);
        list.Delete(1);
        EXPECT_EQ(freed, 2);
    }
    EXPECT_EQ(freed, 3);

    // A clone copies the Owns flag with the object: the cloner must see to it
    // that the object is freed once.
    TIntKeyObjectItem item(7, new TCounted(freed), true);
    // The clone shares the pointer and the Owns flag, so for a moment two items own one object.
    std::unique_ptr<TIntKeyObjectItem> clone(item.Clone());
    EXPECT_TRUE(clone->Owns);
    EXPECT_EQ(clone->Object, item.Object);
    EXPECT_EQ(clone->Key, 7);
    // Clearing the clone's flag leaves item as the only owner, so the object is not freed twice
    // when both go out of scope.
    clone->Owns = false;
}

TEST(IntegerListTest, SortAndBounds)
{
    TIntegerList list;
    for (int v : {5, -2, 9, 0}) list.Add(v);
    list.Sort();
    EXPECT_EQ(list.Get(0), -2);
    EXPECT_EQ(list.Get(3), 9);
    // Index 4 equals Count, which is out of bounds.
    EXPECT_THROW(list.Get(4), EListError);
}

// ---------------------------------------------------------------------------
// HashText

TEST(HashTextTest, KnownValues)
{
    std::string signExtended(25, '\0');
    signExtended[24] = '\xFF';   // (0xFF << 25) ^ 25 is negative as 32 bits
    std::string wraps(56, '\0');
    wraps[55] = '\x80';   // position 56: shift (56 mod 55) = 1
    // The cases fit a sum over 1-based positions p of (byte << shift) XOR p, computed in 32 bits.
    // Leading zero bytes still add p each: 1 + … + 24 = 300 and 1 + … + 55 = 1540. 0xFF << 25
    // keeps 0xFE000000, which is -33554432, and XOR 25 gives -33554407. 0x80 << 1 is 256, and XOR
    // 56 gives 312.
    struct TCase {
        std::string Text;
        int64_t Hash;
    } cases[] = {
        {"", 0},
        {"A", 131},   // (65 << 1) ^ 1
        {"AB", 397},   // 131 + ((66 << 2) ^ 2)
        {signExtended, 300 - 33554407},
        {wraps, 1540 + 312},
    };
    for (auto& c : cases) EXPECT_EQ(HashText(c.Text), c.Hash) << c.Text.size();
}

// ---------------------------------------------------------------------------
// TRTHashedStringList

TEST(HashedStringListTest, NewListBuildsItsArrayOnFirstLookup)
{
    TRTHashedStringList list;
    // The hash arrays are built lazily: they are invalid until the first lookup, even on an empty
    // list.
    EXPECT_FALSE(list.ValueHashesValid());
    EXPECT_EQ(list.IndexOf("anything"), -1);
    EXPECT_TRUE(list.ValueHashesValid());
    int index = 5;
    EXPECT_FALSE(list.Find("anything", index));
    // A failed Find leaves index as it was.
    EXPECT_EQ(index, 5);
}

TEST(HashedStringListTest, PutExchangeInsertDeleteKeepHashes)
{
    TRTHashedStringList list;
    list.CaseSensitive = true;
    list.Add("a");
    list.Add("b");
    // Put must replace the stored hash as well as the text, so "a" is no longer found.
    list.Put(0, "new");
    EXPECT_EQ(list.IndexOf("new"), 0);
    EXPECT_EQ(list.IndexOf("a"), -1);
    // Exchange swaps the hashes along with the strings.
    list.Exchange(0, 1);
    EXPECT_EQ(list.IndexOf("b"), 0);
    EXPECT_EQ(list.IndexOf("new"), 1);
    // Insert shifts later hashes. "mid=1" also gives the name hash for "mid".
    list.Insert(1, "mid=1");
    EXPECT_EQ(list.IndexOf("new"), 2);
    EXPECT_EQ(list.IndexOfName("mid"), 1);
    list.Delete(0);
    EXPECT_EQ(list.IndexOf("mid=1"), 0);
    EXPECT_EQ(list.IndexOf("new"), 1);
    EXPECT_EQ(list.IndexOf("b"), -1);
    // Clear leaves both arrays valid and empty; it does not mark them for a rebuild.
    list.Clear();
    EXPECT_EQ(list.IndexOf("new"), -1);
    EXPECT_TRUE(list.ValueHashesValid());
    EXPECT_TRUE(list.NameHashesValid());
}

TEST(HashedStringListTest, CaseInsensitiveLookupCountsHits)
{
    TRTHashedStringList list;
    // The list is not set to be case-sensitive here, so the lookup folds case. One successful
    // IndexOf counts one hit and no collision.
    list.Add("C:\\Temp");
    EXPECT_EQ(list.IndexOf("c:\\TEMP"), 0);
    EXPECT_EQ(list.Hits, 1);
    EXPECT_EQ(list.Collisions, 0);
    int index = -1;
    EXPECT_TRUE(list.Find("c:\\temp", index));
    EXPECT_EQ(index, 0);
    // Non-ASCII letters of the Latin-1 range compare without case too.
    list.Add("\xC3\xA9t\xC3\xA9");
    EXPECT_EQ(list.IndexOf("\xC3\x89T\xC3\x89"), 1);
}

TEST(HashedStringListTest, CollidingTextsAreTellApartByIndexOfButNotByFind)
{
    // "CA" and "E@" hash alike: 2*67 + 4*65 + 3 == 2*69 + 4*64 + 3.
    ASSERT_EQ(HashText("CA"), HashText("E@"));
    for (bool caseSensitive : {true, false}) {
        TRTHashedStringList list;
        list.CaseSensitive = caseSensitive;
        list.Add("CA");
        // IndexOf compares the text after a hash match, so the colliding text is not found. Find
        // stops at an equal hash and reports index 0. In case-insensitive mode that hash-equal
        // miss counts as one collision.
        EXPECT_EQ(list.IndexOf("E@"), -1);
        int index = -1;
        EXPECT_TRUE(list.Find("E@", index));   // Find compares hashes only
        EXPECT_EQ(index, 0);
        if (!caseSensitive) {
            EXPECT_EQ(list.Collisions, 1);
        }
        list.Add("E@");
        // With "E@" itself in the list, IndexOf passes over the equal hash of "CA" and finds index
        // 1.
        EXPECT_EQ(list.IndexOf("E@"), 1);
    }
}

TEST(HashedStringListTest, IndexOfNameUsesNameHashes)
{
    TRTHashedStringList list;
    list.Add("Plain");
    list.Add("Key=1");
    list.Add("Other=2");
    EXPECT_EQ(list.IndexOfName("Key"), 1);
    EXPECT_EQ(list.IndexOfName("KEY"), 1);
    // "Plain" has no "=", so it has no name. Neither "Plain" nor the empty name matches it.
    EXPECT_EQ(list.IndexOfName("Plain"), -1);
    EXPECT_EQ(list.IndexOfName(""), -1);   // a line without "=" has no name
    // Values finds the line by name regardless of case and returns the text after "=".
    EXPECT_EQ(list.Values("other"), "2");
    // Setting an empty value removes the line "Key=1", so "Other=2" moves up to index 1.
    list.SetValue("Key", "");
    EXPECT_EQ(list.IndexOfName("Key"), -1);
    EXPECT_EQ(list.IndexOfName("Other"), 1);
}

TEST(HashedStringListTest, OwnedObjectsAreFreedOnDeleteAndClear)
{
    int freed = 0;
    {
        // true makes the list own the objects given to AddObject. Delete frees one, Clear frees
        // the other two, and destruction frees "d".
        TRTHashedStringList list(true);
        list.AddObject("a", new TCounted(freed));
        list.AddObject("b", new TCounted(freed));
        list.AddObject("c", new TCounted(freed));
        list.Delete(1);
        EXPECT_EQ(freed, 1);
        list.Clear();
        EXPECT_EQ(freed, 3);
        list.AddObject("d", new TCounted(freed));
    }
    EXPECT_EQ(freed, 4);
}

TEST(HashedStringListTest, SwitchingCaseSensitivityRehashes)
{
    TRTHashedStringList list;
    list.Add("Abc");
    EXPECT_EQ(list.IndexOf("ABC"), 0);
    // Switching the mode must rehash the stored texts. Otherwise lookups would compare against
    // hashes made for the other mode.
    list.CaseSensitive = true;
    EXPECT_EQ(list.IndexOf("Abc"), 0);
    EXPECT_EQ(list.IndexOf("ABC"), -1);
}

// Random edits on a hashed and a plain list: every lookup must agree.
TEST(HashedStringListTest, AgreesWithThePlainListUnderRandomEdits)
{
    // The fixed seed makes a failing step repeat. The words cover a case-only difference, the
    // colliding pair, an empty name ("=f"), an empty value ("e="), and the empty string.
    std::mt19937 gen(11);
    const std::vector<std::string> words = {"a", "B", "c=1", "C=2", "D:\\x", "d:\\X", "e=", "=f", "CA", "E@", ""};
    auto word = [&] { return words[gen() % words.size()]; };
    for (bool caseSensitive : {false, true}) {
        TRTHashedStringList hashed;
        TStringList plain;
        hashed.CaseSensitive = plain.CaseSensitive = caseSensitive;
        for (int step = 0; step < 3000; ++step) {
            int n = plain.Count();
            // Cases 0 and 1 both add, so adds are twice as likely. Sorting happens only in 1 of 20
            // draws of case 6.
            switch (gen() % 7) {
            case 0:
            case 1: {
                std::string w = word();
                hashed.Add(w);
                plain.Add(w);
                break;
            }
            case 2: {
                // n + 1 choices, so inserting at Count (appending) is covered too.
                int i = static_cast<int>(gen() % static_cast<unsigned>(n + 1));
                std::string w = word();
                hashed.Insert(i, w);
                plain.Insert(i, w);
                break;
            }
            case 3:
                if (n) {
                    int i = static_cast<int>(gen() % static_cast<unsigned>(n));
                    hashed.Delete(i);
                    plain.Delete(i);
                }
                break;
            case 4:
                if (n) {
                    int i = static_cast<int>(gen() % static_cast<unsigned>(n));
                    std::string w = word();
                    hashed.Put(i, w);
                    plain.Put(i, w);
                }
                break;
            case 5:
                if (n > 1) {
                    // i may equal j, so exchanging an item with itself is covered.
                    int i = static_cast<int>(gen() % static_cast<unsigned>(n));
                    int j = static_cast<int>(gen() % static_cast<unsigned>(n));
                    hashed.Exchange(i, j);
                    plain.Exchange(i, j);
                }
                break;
            case 6:
                if (gen() % 20 == 0) {
                    hashed.Sort();
                    plain.Sort();
                }
                break;
            }
            ASSERT_EQ(hashed.Count(), plain.Count());
            for (const std::string& w : words) {
                ASSERT_EQ(hashed.IndexOf(w), plain.IndexOf(w)) << "step " << step << " word " << w;
                // The name is the text before "=", or the whole word when there is none. For "=f"
                // it is empty, so both lists must also agree on empty names.
                std::string name = w.substr(0, w.find('='));
                ASSERT_EQ(hashed.IndexOfName(name), plain.IndexOfName(name)) << "step " << step << " name " << name;
            }
        }
    }
}

TEST(EnsureListRoomTest, RaisesCapacityByExtra)
{
    TStringList list;
    list.Add("a");
    int before = list.Capacity();
    // Asking for 100 more leaves the capacity at least 100 above its old value. Asking for 1 when
    // that room is already free changes nothing.
    EnsureListRoom(list, 100);
    EXPECT_GE(list.Capacity(), before + 100);
    int now = list.Capacity();
    EnsureListRoom(list, 1);   // room enough: unchanged
    EXPECT_EQ(list.Capacity(), now);
}
