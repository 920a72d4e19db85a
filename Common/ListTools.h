// The list classes the kernel, the file tree and the settings build on:
// objects keyed by an integer, integers, a growable 64-bit array, and the
// string list that answers lookups through 64-bit hashes (the program's
// general set of path names).
#pragma once

#include "Common/Classes.h"

#include <cstdint>
#include <memory>
#include <vector>

// 64-bit hash of a text (see the .cpp); 0 for the empty text.
int64_t HashText(const std::string& s);

class TIntKeyObjectItem : public TObject {
public:
    TIntKeyObjectItem(int32_t key, TObject* object, bool owns) : Key(key), Object(object), Owns(owns) {}
    ~TIntKeyObjectItem() override;
    const char* ClassName() const override { return "TIntKeyObjectItem"; }
    TIntKeyObjectItem* Clone() const;
    void SetObject(TObject* object);   // frees the old object first when Owns

    int32_t Key;
    TObject* Object;
    bool Owns;
};

// Owns its items (which may own their objects).
class TIntKeyObjectList : public TObject {
public:
    explicit TIntKeyObjectList(bool ownsItemObjects);
    ~TIntKeyObjectList() override;
    const char* ClassName() const override { return "TIntKeyObjectList"; }

    int Count() const { return static_cast<int>(FItems.size()); }
    int Add(int32_t key, TObject* object);
    int AddItem(TIntKeyObjectItem* item);   // takes ownership
    TIntKeyObjectItem* Items(int index) const;   // EListError "List index out of bounds (%d)"
    void Delete(int index);   // frees the item
    TIntKeyObjectItem* Extract(int index);   // takes it out without freeing
    void Clear();
    int IndexOfKey(int32_t key, int startIndex) const;
    int IndexOfObject(const TObject* object) const;   // last holder, scanning backward
    void SortByKey();
    void Sort(const std::function<bool(const TIntKeyObjectItem&, const TIntKeyObjectItem&)>& less);

    bool OwnsItemObjects;

private:
    std::vector<TIntKeyObjectItem*> FItems;
};

class TIntegerList : public TObject {
public:
    const char* ClassName() const override { return "TIntegerList"; }
    int Count() const { return static_cast<int>(FItems.size()); }
    int Add(int32_t value);
    int32_t Get(int index) const;   // EListError on a bad index
    void Delete(int index);
    void Clear() { FItems.clear(); }
    void Sort();

private:
    std::vector<int32_t> FItems;
};

// A plain list of object references (not owned), as the run-time library's
// pointer list: used for result lists of file items.
class TObjectRefList : public TObject {
public:
    const char* ClassName() const override { return "TObjectRefList"; }
    int Count() const { return static_cast<int>(FItems.size()); }
    TObject* Items(int index) const;
    void SetItem(int index, TObject* object);
    int Add(TObject* object);
    int IndexOf(const TObject* object) const;
    void Delete(int index);
    int Remove(const TObject* object);   // index removed or -1
    void Clear() { FItems.clear(); }
    std::vector<TObject*>& Raw() { return FItems; }

private:
    std::vector<TObject*> FItems;
};

class TInt64List : public TObject {
public:
    TInt64List() = default;
    ~TInt64List() override;
    const char* ClassName() const override { return "TInt64List"; }
    static constexpr int MaxListSize = 134217727;

    int Count() const { return FCount; }
    int Capacity() const { return FCapacity; }
    int64_t Get(int index) const;
    int Add(int64_t value);
    void Insert(int index, int64_t value);
    void Delete(int index);
    void Put(int index, int64_t value);
    int IndexOf(int startIndex, int64_t value) const;
    void SetCapacity(int n);
    void SetCount(int n);
    virtual void Grow();
    virtual void Clear();
    [[noreturn]] virtual void Error(const char* message, int value) const;
    const int64_t* Data() const { return FItems.get(); }

private:
    std::unique_ptr<int64_t[]> FItems;
    int FCount = 0;
    int FCapacity = 0;
};

class TRTHashedStringList : public TStringList {
public:
    explicit TRTHashedStringList(bool ownsObjects = false);
    const char* ClassName() const override { return "TRTHashedStringList"; }

    void InsertItem(int index, const std::string& s, TObject* object) override;
    void Put(int index, const std::string& s) override;
    void PutObject(int index, TObject* object) override;
    void Exchange(int index1, int index2) override;
    void Delete(int index) override;
    void Clear() override;
    void CustomSort(const std::function<int(const TStringList&, int, int)>& compare) override;
    int IndexOf(const std::string& s) const override;
    int IndexOfName(const std::string& name) const override;
    bool Find(const std::string& s, int& index) const;

    mutable int Hits = 0;
    mutable int Collisions = 0;
    bool ValueHashesValid() const { return FValueHashesValid; }
    bool NameHashesValid() const { return FNameHashesValid; }

private:
    void CheckConsistency() const;
    void BuildValueHashes() const;
    void BuildNameHashes() const;
    // Rebuilds valid arrays when CaseSensitive changed since they were made.
    void SyncCaseMode() const;
    void RehashAt(int index);
    int64_t KeyHash(const std::string& s) const;
    int64_t NameHashOf(const std::string& s) const;   // 0 without a separator
    mutable TInt64List FValueHashes;
    mutable TInt64List FNameHashes;
    mutable bool FValueHashesValid = false;
    mutable bool FNameHashesValid = false;
    mutable bool FHashedCaseSensitive = false;
};

// Makes room for `extra` more entries: when capacity minus count is below
// extra, the capacity is raised by extra.
void EnsureListRoom(TStringList& list, int extra);
void EnsureListRoom(TObjectRefList& list, int extra);
