// The shared class library: whole-buffer stream reads and writes, the memory
// and file streams (the file stream opens through the platform layer by
// system path), the ordered string list with name=value access, and the
// comma text encoding used by the settings and the command strings.
#include "Common/Classes.h"

#include "Common/Platform/Platform.h"

#include <algorithm>
#include <cstring>
#include <numeric>

// ---------------------------------------------------------------------------
// TStream

int64_t TStream::Size()
{
    // Finds the size by seeking: it saves the current position, seeks to the end to read the size,
    // then seeks back, so the position is unchanged afterwards.
    int64_t pos = Seek(0, TSeekOrigin::soCurrent);
    int64_t size = Seek(0, TSeekOrigin::soEnd);
    Seek(pos, TSeekOrigin::soBeginning);
    return size;
}

void TStream::ReadBuffer(void* buffer, int64_t count)
{
    // A zero count is skipped so that it never raises. Any shorter read, including one at the end
    // of the stream, raises EReadError.
    if (count != 0 && Read(buffer, count) != count) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, int64_t count)
{
    // A zero count is skipped, and any short write raises EWriteError.
    if (count != 0 && Write(buffer, count) != count) throw EWriteError("Stream write error");
}

// ---------------------------------------------------------------------------
// TMemoryStream

int64_t TMemoryStream::Read(void* buffer, int64_t count)
{
    int64_t size = Size();
    // Seek does not clamp, so the position can be negative or past the end, and such reads return
    // 0. Example: size 10, position 7, count 5 gives n = 3 and the position ends at 10.
    if (count <= 0 || FPosition < 0 || FPosition >= size) return 0;
    int64_t n = std::min(count, size - FPosition);
    std::memcpy(buffer, FData.data() + FPosition, static_cast<size_t>(n));
    FPosition += n;
    return n;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count)
{
    if (count <= 0 || FPosition < 0) return 0;
    int64_t end = FPosition + count;
    // Writing past the end grows the buffer to end, and resize zero-fills any gap. Example: size
    // 4, position 6, count 2 grows the buffer to 8 with bytes 4 and 5 zero.
    if (end > Size()) FData.resize(static_cast<size_t>(end));
    std::memcpy(FData.data() + FPosition, buffer, static_cast<size_t>(count));
    FPosition = end;
    return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin)
{
    switch (origin) {
    // Any offset is stored unchecked, including negative positions and positions beyond the end;
    // Read and Write handle those cases themselves.
    case TSeekOrigin::soBeginning: FPosition = offset; break;
    case TSeekOrigin::soCurrent: FPosition += offset; break;
    case TSeekOrigin::soEnd: FPosition = Size() + offset; break;
    }
    return FPosition;
}

void TMemoryStream::SetSize(int64_t size)
{
    // Negative sizes become 0. The position is pulled back so that it never points past a shrunk
    // buffer.
    if (size < 0) size = 0;
    FData.resize(static_cast<size_t>(size));
    if (FPosition > size) FPosition = size;
}

void TMemoryStream::Clear()
{
    FData.clear();
    // shrink_to_fit also gives back the reserved storage, not only the bytes.
    FData.shrink_to_fit();
    FPosition = 0;
}

void TMemoryStream::LoadFromStream(TStream& source)
{
    // The source is rewound so that the whole source is copied wherever it stood. The buffer is
    // sized once, and the data then comes in one whole-buffer read that raises EReadError on a
    // short source.
    source.SetPosition(0);
    int64_t count = source.Size();
    SetSize(count);
    FPosition = 0;
    // A zero count is skipped, since data() of an empty vector may be null.
    if (count != 0) source.ReadBuffer(FData.data(), count);
}

void TMemoryStream::SaveToStream(TStream& dest)
{
    // Writes the whole buffer from offset 0 whatever FPosition is, and leaves FPosition as it was.
    // An empty stream writes nothing.
    if (!FData.empty()) dest.WriteBuffer(FData.data(), Size());
}

// ---------------------------------------------------------------------------
// TFileStream

namespace {

// Turns the platform's last error code into text for the open and create messages. It is called
// straight after the failed Open.
std::string LastSystemText()
{
    return Platform::SystemErrorText(Platform::GetLastError());
}

}   // namespace

TFileStream::TFileStream(const std::string& fileName, uint16_t mode)
    : FFileName(fileName), FFile(std::make_unique<Platform::TFile>())
{
    // fmCreate is 0xFF00, so all of its bits must be set. When they are, the access nibble is
    // ignored and the file is created or truncated.
    if ((mode & fmCreate) == fmCreate) {
        if (!FFile->Open(fileName, Platform::TFile::omCreateTruncate))
            throw EFCreateError(Format("Cannot create file \"%s\". %s", fileName, LastSystemText()));
        return;
    }
    // Only an access nibble equal to fmOpenRead opens read-only; fmOpenWrite and fmOpenReadWrite
    // both open read-write. The share bits play no part.
    Platform::TFile::TMode openMode =
        (mode & 0x000F) == fmOpenRead ? Platform::TFile::omRead : Platform::TFile::omReadWrite;
    if (!FFile->Open(fileName, openMode))
        throw EFOpenError(Format("Cannot open file \"%s\". %s", fileName, LastSystemText()));
}

TFileStream::~TFileStream() = default;

// A failing system read or write raises instead of looking like the end of
// the file, so that no caller mistakes an I/O error for a short file.
int64_t TFileStream::Read(void* buffer, int64_t count)
{
    if (count <= 0) return 0;
    int64_t n = FFile->Read(buffer, count);
    // A negative count from the platform means a system failure, as distinct from 0 at the end of
    // the file.
    if (n < 0) throw EReadError("Stream read error");
    return n;
}

int64_t TFileStream::Write(const void* buffer, int64_t count)
{
    if (count <= 0) return 0;
    int64_t n = FFile->Write(buffer, count);
    if (n < 0) throw EWriteError("Stream write error");
    return n;
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin)
{
    // Maps the origin to 0, 1 or 2 for the platform layer's Seek.
    int o = origin == TSeekOrigin::soBeginning ? 0 : (origin == TSeekOrigin::soCurrent ? 1 : 2);
    return FFile->Seek(offset, o);
}

int64_t TFileStream::Size()
{
    Platform::TFileInfo info;
    // Takes the size from the file information, and falls back to the seek-based size when that
    // lookup fails.
    if (FFile->GetInfo(info)) return info.Size;
    return TStream::Size();
}

void TFileStream::SetSize(int64_t size)
{
    // Moves the position to the new size first. A failed truncate raises EOSError with the system
    // error code and its text.
    Seek(size, TSeekOrigin::soBeginning);
    if (!FFile->Truncate(size)) {
        int code = Platform::GetLastError();
        throw EOSError(Platform::SystemErrorText(code), code);
    }
}

bool TFileStream::Flush()
{
    return FFile->Sync();
}

void TFileStream::AdviseSequential()
{
    FFile->AdviseSequential();
}

// ---------------------------------------------------------------------------
// TStringList

TStringList::TStringList(bool ownsObjects) : OwnsObjects(ownsObjects)
{
}

TStringList::~TStringList()
{
    // Owned objects are deleted from last to first; the strings go with the vector.
    if (OwnsObjects)
        for (auto it = FItems.rbegin(); it != FItems.rend(); ++it) delete it->O;
}

void TStringList::CheckIndex(int index) const
{
    // Valid indexes run from 0 to Count() - 1.
    if (index < 0 || index >= Count()) throw EStringListError(Format("List index out of bounds (%d)", index));
}

bool TStringList::SameStrings(const std::string& a, const std::string& b) const
{
    // Shared by IndexOf and IndexOfName, so both follow CaseSensitive.
    return CaseSensitive ? a == b : SameText(a, b);
}

const std::string& TStringList::Strings(int index) const
{
    CheckIndex(index);
    return FItems[static_cast<size_t>(index)].S;
}

TObject* TStringList::Objects(int index) const
{
    CheckIndex(index);
    return FItems[static_cast<size_t>(index)].O;
}

void TStringList::Put(int index, const std::string& s)
{
    CheckIndex(index);
    FItems[static_cast<size_t>(index)].S = s;
}

void TStringList::PutObject(int index, TObject* object)
{
    CheckIndex(index);
    FItems[static_cast<size_t>(index)].O = object;
}

int TStringList::Add(const std::string& s)
{
    return AddObject(s, nullptr);
}

int TStringList::AddObject(const std::string& s, TObject* object)
{
    // New entries go at Count(), and that index is returned.
    int index = Count();
    InsertItem(index, s, object);
    return index;
}

void TStringList::Insert(int index, const std::string& s)
{
    InsertObject(index, s, nullptr);
}

void TStringList::InsertObject(int index, const std::string& s, TObject* object)
{
    // Count() is accepted here and means append. InsertItem checks again because it is virtual and
    // can be called directly.
    if (index < 0 || index > Count()) throw EStringListError(Format("List index out of bounds (%d)", index));
    InsertItem(index, s, object);
}

void TStringList::InsertItem(int index, const std::string& s, TObject* object)
{
    if (index < 0 || index > Count()) throw EStringListError(Format("List index out of bounds (%d)", index));
    FItems.insert(FItems.begin() + index, TItem{s, object});
}

void TStringList::Delete(int index)
{
    CheckIndex(index);
    // The object pointer is taken before the erase so that it can be deleted once the item has
    // left the list.
    TObject* o = FItems[static_cast<size_t>(index)].O;
    FItems.erase(FItems.begin() + index);
    if (OwnsObjects) delete o;
}

void TStringList::Clear()
{
    if (OwnsObjects)
        for (auto it = FItems.rbegin(); it != FItems.rend(); ++it) {
            delete it->O;
            it->O = nullptr;
        }
    FItems.clear();
}

void TStringList::Exchange(int index1, int index2)
{
    CheckIndex(index1);
    CheckIndex(index2);
    // Swaps the string and its object together.
    std::swap(FItems[static_cast<size_t>(index1)], FItems[static_cast<size_t>(index2)]);
}

void TStringList::AddStrings(const TStringList& other)
{
    // Copied first, so that adding a list to itself is well defined.
    std::vector<TItem> items = other.FItems;
    SetCapacity(Count() + static_cast<int>(items.size()));
    for (const TItem& item : items) AddObject(item.S, item.O);
}

void TStringList::Assign(const TStringList& other)
{
    // Returns early on self-assignment, because Clear would otherwise empty the source, and delete
    // owned objects, before the copy.
    if (&other == this) return;
    Clear();
    AddStrings(other);
}

int TStringList::IndexOf(const std::string& s) const
{
    for (int i = 0; i < Count(); ++i)
        if (SameStrings(FItems[static_cast<size_t>(i)].S, s)) return i;
    return -1;
}

int TStringList::IndexOfName(const std::string& name) const
{
    for (int i = 0; i < Count(); ++i) {
        const std::string& s = FItems[static_cast<size_t>(i)].S;
        // A line matches on the text before its first separator: "a=b=c" has the name "a". Lines
        // without a separator never match.
        size_t p = s.find(NameValueSeparator);
        if (p != std::string::npos && SameStrings(s.substr(0, p), name)) return i;
    }
    return -1;
}

int TStringList::IndexOfObject(const TObject* object) const
{
    for (int i = 0; i < Count(); ++i)
        if (FItems[static_cast<size_t>(i)].O == object) return i;
    return -1;
}

std::string TStringList::Names(int index) const
{
    const std::string& s = Strings(index);
    size_t p = s.find(NameValueSeparator);
    return p == std::string::npos ? std::string() : s.substr(0, p);
}

std::string TStringList::ValueFromIndex(int index) const
{
    const std::string& s = Strings(index);
    size_t p = s.find(NameValueSeparator);
    // The value is everything after the first separator: "a=b=c" gives "b=c". A line without a
    // separator gives "".
    return p == std::string::npos ? std::string() : s.substr(p + 1);
}

std::string TStringList::Values(const std::string& name) const
{
    int i = IndexOfName(name);
    return i < 0 ? std::string() : ValueFromIndex(i);
}

void TStringList::SetValue(const std::string& name, const std::string& value)
{
    int i = IndexOfName(name);
    // An empty value deletes the line of that name. When the name is missing, an empty value does
    // nothing.
    if (!value.empty()) {
        std::string line = name + NameValueSeparator + value;
        if (i < 0) Add(line);
        else Put(i, line);
    } else if (i >= 0) {
        Delete(i);
    }
}

std::string TStringList::CommaText() const
{
    std::vector<std::string> items;
    items.reserve(FItems.size());
    for (const TItem& item : FItems) items.push_back(item.S);
    return CommaTextOf(items);
}

void TStringList::SetCommaText(const std::string& text)
{
    // The comma text reader runs non-strict, so blanks also separate entries.
    SetDelimitedText(text, ',', false);
}

std::string TStringList::Text() const
{
    std::string r;
    for (const TItem& item : FItems) {
        r += item.S;
        // Every line gets its own CR LF. An empty list gives "", and a list of one empty line
        // gives "\r\n".
        r += "\r\n";
    }
    return r;
}

void TStringList::SetText(const std::string& text)
{
    Clear();
    size_t i = 0, n = text.size();
    // CR LF, a lone LF or a lone CR each end a line, and a final line break adds no empty line.
    // Example: "a\r\nb\n" gives "a", "b", while "a\n\nb" gives "a", "", "b".
    while (i < n) {
        size_t start = i;
        while (i < n && text[i] != '\r' && text[i] != '\n') ++i;
        Add(text.substr(start, i - start));
        if (i < n && text[i] == '\r') ++i;
        if (i < n && text[i] == '\n') ++i;
    }
}

namespace {

inline bool IsBlankOrControl(char c)
{
    // Every byte up to and including space counts as blank, NUL included.
    return static_cast<unsigned char>(c) <= ' ';
}

// A quoted entry starting at text[i] == '"': runs to the matching closing
// quote (doubled quotes stand for one) or to the end of the text.
std::string ExtractQuoted(const std::string& text, size_t& i)
{
    std::string r;
    // Steps past the opening quote.
    ++i;
    while (i < text.size()) {
        if (text[i] == '"') {
            if (i + 1 < text.size() && text[i + 1] == '"') {
                r += '"';
                i += 2;
                continue;
            }
            ++i;
            return r;
        }
        r += text[i++];
    }
    // With no closing quote, the rest of the text is the entry.
    return r;
}

// The reader of delimited and comma text. Non-strict: blanks and control
// characters separate too and are skipped around entries.
std::vector<std::string> ParseDelimited(const std::string& text, char delimiter, bool strict)
{
    std::vector<std::string> items;
    size_t i = 0, n = text.size();
    if (!strict)
        while (i < n && IsBlankOrControl(text[i])) ++i;
    while (i < n) {
        // A quote opens a quoted entry only at the start of an entry. A quote inside an unquoted
        // entry is kept as a literal character.
        if (text[i] == '"') {
            items.push_back(ExtractQuoted(text, i));
        } else {
            size_t start = i;
            while (i < n && text[i] != delimiter && (strict || !IsBlankOrControl(text[i]))) ++i;
            items.push_back(text.substr(start, i - start));
        }
        if (!strict)
            while (i < n && IsBlankOrControl(text[i])) ++i;
        if (i < n && text[i] == delimiter) {
            // Only a delimiter that is the last character adds an empty entry; a delimiter
            // followed by more text leads into the next entry. Example: "a," gives "a", ""; "a,,b"
            // gives "a", "", "b".
            if (i + 1 == n) items.emplace_back();
            ++i;
            if (!strict)
                while (i < n && IsBlankOrControl(text[i])) ++i;
        }
    }
    return items;
}

}   // namespace

void TStringList::SetDelimitedText(const std::string& text, char delimiter, bool strict)
{
    // The text is parsed before Clear, which deletes owned objects. Every entry is then added with
    // a null object.
    std::vector<std::string> items = ParseDelimited(text, delimiter, strict);
    Clear();
    SetCapacity(static_cast<int>(items.size()));
    for (const std::string& s : items) Add(s);
}

void TStringList::Sort()
{
    CustomSort([](const TStringList& list, int a, int b) {
        const std::string& x = list.FItems[static_cast<size_t>(a)].S;
        const std::string& y = list.FItems[static_cast<size_t>(b)].S;
        // The order comes from CompareStr or CompareText, following CaseSensitive.
        return list.CaseSensitive ? CompareStr(x, y) : CompareText(x, y);
    });
}

void TStringList::CustomSort(const std::function<int(const TStringList&, int, int)>& compare)
{
    if (Count() < 2) return;
    // The comparison sees the list unchanged (indexes of the original order);
    // the items are rearranged once at the end.
    std::vector<int> order(FItems.size());
    // Only a permutation of indexes is sorted, so compare still reads FItems in their original
    // positions. stable_sort keeps equal entries in their original order.
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return compare(*this, a, b) < 0; });
    std::vector<TItem> sorted;
    sorted.reserve(FItems.size());
    for (int i : order) sorted.push_back(FItems[static_cast<size_t>(i)]);
    // Objects move along with their strings.
    FItems.swap(sorted);
}

int TStringList::Capacity() const
{
    return static_cast<int>(FItems.capacity());
}

void TStringList::SetCapacity(int capacity)
{
    // Capacity only grows; values at or below Count() are ignored.
    if (capacity > Count()) FItems.reserve(static_cast<size_t>(capacity));
}

// ---------------------------------------------------------------------------
// Comma text

std::string QuoteCommaItem(const std::string& item)
{
    bool needsQuotes = false;
    for (char c : item) {
        unsigned char u = static_cast<unsigned char>(c);
        // Quoting is needed for bytes 0x01 to 0x20, a quote or a comma. Example: `say "hi"` is
        // written as `"say ""hi"""`.
        if ((u >= 0x01 && u <= 0x20) || c == '"' || c == ',') {
            needsQuotes = true;
            break;
        }
    }
    if (!needsQuotes) return item;
    std::string r = "\"";
    for (char c : item) {
        if (c == '"') r += '"';
        r += c;
    }
    r += '"';
    return r;
}

std::string CommaTextOf(const std::vector<std::string>& items)
{
    // A single empty entry would otherwise give empty text, which reads back as no entries.
    // Written as "" it reads back as one empty entry. Example: {"a b","c"} is written as `"a
    // b",c`.
    if (items.size() == 1 && items[0].empty()) return "\"\"";
    std::string r;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) r += ',';
        r += QuoteCommaItem(items[i]);
    }
    return r;
}

std::vector<std::string> ParseCommaText(const std::string& text)
{
    return ParseDelimited(text, ',', false);
}
