// The command journal: its record format, the reader and the held file.
#include "Common/JournalTools.h"

#include "Common/SysUtils.h"

#include <cerrno>
#include <map>

namespace {

// Every journal begins with these 8 bytes. ReadCommandJournal refuses any file whose first 8 bytes
// differ, and End cuts the file back to exactly this length.
constexpr char Signature[8] = {'L', 'W', 'J', 'R', 'N', 'L', '0', '1'};
// The kind byte plus the id and value fields. A whole record is RecordHead + text + 4 check bytes:
// an 'A' with 5 text bytes takes 17+5+4 = 26 bytes, and a 'P' or 'E' record always takes 21.
constexpr size_t RecordHead = 1 + 8 + 8;

// Writes the low byte first, so 0x0102 becomes 02 01 followed by six zero bytes.
void PutU64(std::string& s, uint64_t v)
{
    for (int i = 0; i < 8; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}
uint64_t GetU64(const std::string& s, size_t at)
{
    uint64_t v = 0;
    // The cast through uint8_t stops a char of 0x80 or more from sign-extending into the high
    // bits. The caller must make sure 8 bytes exist at `at`.
    for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(static_cast<uint8_t>(s[at + i])) << (8 * i);
    return v;
}
// Hashes the bytes in [from, to) with 32-bit FNV-1a, one byte at a time.
uint32_t Fnv1a(const std::string& s, size_t from, size_t to)
{
    uint32_t h = 2166136261u;
    for (size_t i = from; i < to; ++i) {
        h ^= static_cast<uint8_t>(s[i]);
        h *= 16777619u;
    }
    return h;
}
std::string Record(char kind, uint64_t id, uint64_t value, const std::string& text)
{
    std::string r;
    r.reserve(RecordHead + text.size() + 4);
    r += kind;
    PutU64(r, id);
    PutU64(r, value);
    r += text;
    // The sum covers every byte written so far (kind, id, value and text), and is appended low
    // byte first.
    uint32_t check = Fnv1a(r, 0, r.size());
    for (int i = 0; i < 4; ++i) r += static_cast<char>((check >> (8 * i)) & 0xFF);
    return r;
}

}   // namespace

std::string JournalSignature()
{
    return std::string(Signature, sizeof Signature);
}
std::string JournalAddRecord(uint64_t id, const std::string& text)
{
    // The value carries the text length, which is how the reader finds where the text ends.
    return Record('A', id, text.size(), text);
}
std::string JournalProgressRecord(uint64_t id, uint64_t done)
{
    return Record('P', id, done, "");
}
std::string JournalEndRecord(uint64_t id)
{
    return Record('E', id, 0, "");
}

// Walks the records after the signature and stops at the first one that is short, of unknown kind,
// over-long or badly summed. ValidLength marks the end of the last accepted record, and only the
// entries without an 'E' are returned.
TJournalContent ReadCommandJournal(const std::string& bytes)
{
    TJournalContent r;
    if (bytes.size() < sizeof Signature || bytes.compare(0, sizeof Signature, Signature, sizeof Signature) != 0) {
        // With no signature, ValidLength stays 0. Empty input counts as a fresh file, and any
        // other input counts as Damaged; Open rewrites both.
        r.Damaged = !bytes.empty();
        return r;
    }
    std::map<uint64_t, size_t> openAt;   // id -> index in entries
    std::vector<TJournalEntry> entries;
    std::vector<bool> ended;
    size_t at = sizeof Signature;
    r.ValidLength = at;
    while (at < bytes.size()) {
        // Fewer than 21 bytes remain, so the tail is a partial record.
        if (bytes.size() - at < RecordHead + 4) break;
        char kind = bytes[at];
        uint64_t id = GetU64(bytes, at + 1);
        uint64_t value = GetU64(bytes, at + 9);
        uint64_t textLength = kind == 'A' ? value : 0;
        // Id 0 is refused because Add uses 0 for failure. The length cap is checked before `end`
        // is computed, so a garbled length cannot make the sums below overflow.
        if ((kind != 'A' && kind != 'P' && kind != 'E') || id == 0 || textLength > JournalMaxTextLength) break;
        size_t end = at + RecordHead + static_cast<size_t>(textLength);
        if (bytes.size() - at - RecordHead < textLength + 4) break;
        uint32_t check = 0;
        for (int i = 0; i < 4; ++i) check |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[end + i])) << (8 * i);
        if (check != Fnv1a(bytes, at, end)) break;
        auto found = openAt.find(id);
        if (kind == 'A') {
            // An id is added once; a second add means the file is not sound.
            if (found != openAt.end() || id <= r.LastId) break;
            // openAt lets later 'P' and 'E' records find their entry. Because ids must strictly
            // rise, LastId ends as the highest id in the file.
            openAt[id] = entries.size();
            entries.push_back({id, bytes.substr(at + RecordHead, static_cast<size_t>(textLength)), 0});
            ended.push_back(false);
            r.LastId = id;
        } else if (found != openAt.end() && !ended[found->second]) {
            // A 'P' or 'E' for an id never added, or already ended, is passed over but still
            // advances ValidLength. Only the latest 'P' value is kept.
            if (kind == 'P') entries[found->second].Done = value;
            else ended[found->second] = true;
        }
        at = end + 4;
        r.ValidLength = at;
    }
    // True whenever any bytes follow the last sound record.
    r.Damaged = r.ValidLength != bytes.size();
    for (size_t i = 0; i < entries.size(); ++i)
        if (!ended[i]) r.Open.push_back(std::move(entries[i]));
    return r;
}

bool TCommandJournal::Open(const std::string& nativeFolder, const std::string& fileName, int waitMs, std::string& error)
{
    std::lock_guard<std::mutex> guard(FLock);
    FPath = nativeFolder + "/" + fileName;
    // The journal's own folder is made private by the file's opener.
    size_t slash = nativeFolder.find_last_not_of('/');
    slash = slash == std::string::npos ? std::string::npos : nativeFolder.rfind('/', slash);
    if (slash != std::string::npos && slash > 0) Platform::ForceDirectoriesNative(nativeFolder.substr(0, slash));
    if (!FFile.Open(FPath, waitMs)) {
        int code = Platform::GetLastError();
        if (code == EACCES)
            error = Format("the journal %s is not used: its folder is another user's or others may write in it", FPath);
        else error = Format("the journal %s cannot be opened: %s", FPath, Platform::SystemErrorText(code));
        return false;
    }
    std::string bytes;
    if (!FFile.ReadAll(bytes)) {
        error = Format("the journal %s cannot be read: %s", FPath, Platform::SystemErrorText(Platform::GetLastError()));
        FFile.Close();
        return false;
    }
    TJournalContent content = ReadCommandJournal(bytes);
    bool ok = true;
    // ValidLength 0 means there was no signature, so the file restarts as a bare signature.
    // Otherwise a damaged tail is cut to the sound prefix, keeping every accepted record.
    if (content.ValidLength == 0) {
        ok = FFile.TruncateDurable(0) && FFile.AppendDurable(JournalSignature());
    } else if (content.Damaged) {
        ok = FFile.TruncateDurable(static_cast<int64_t>(content.ValidLength));
    }
    if (!ok) {
        error =
            Format("the journal %s cannot be written: %s", FPath, Platform::SystemErrorText(Platform::GetLastError()));
        FFile.Close();
        return false;
    }
    // These notices are set while Open still returns true.
    if (content.Damaged && content.ValidLength > 0)
        error = Format("the journal %s had a damaged end after %u bytes; it was cut off", FPath,
                       static_cast<unsigned>(content.ValidLength));
    else if (content.Damaged) error = Format("the journal %s was not a journal; it was started again", FPath);
    // Ids continue after the highest one in the file, so a new Add never reuses an id that the
    // file still holds.
    FNextId = content.LastId + 1;
    FOpenIds.clear();
    // The left-open ids go into FOpenIds, so Progress and End accept them in this run.
    for (auto& e : content.Open) FOpenIds.insert(e.Id);
    FLeftOpen = std::move(content.Open);
    return true;
}

std::vector<TJournalEntry> TCommandJournal::TakeLeftOpen()
{
    std::lock_guard<std::mutex> guard(FLock);
    return std::move(FLeftOpen);
}

uint64_t TCommandJournal::Add(const std::string& text)
{
    std::lock_guard<std::mutex> guard(FLock);
    if (!FFile.IsOpen() || text.size() > JournalMaxTextLength) return 0;
    uint64_t id = FNextId;
    // FNextId and FOpenIds change only after the append succeeds. Id 0 is never handed out,
    // because FNextId starts at 1.
    if (!FFile.AppendDurable(JournalAddRecord(id, text))) return 0;
    ++FNextId;
    FOpenIds.insert(id);
    return id;
}

bool TCommandJournal::Progress(uint64_t id, uint64_t done)
{
    std::lock_guard<std::mutex> guard(FLock);
    // An id that is unknown, or already ended, is refused without any write.
    if (!FFile.IsOpen() || !FOpenIds.count(id)) return false;
    return FFile.AppendDurable(JournalProgressRecord(id, done));
}

bool TCommandJournal::End(uint64_t id)
{
    std::lock_guard<std::mutex> guard(FLock);
    if (!FFile.IsOpen() || !FOpenIds.count(id)) return false;
    FOpenIds.erase(id);
    // With nothing open the whole file says nothing: cut it back.
    if (FOpenIds.empty()) return FFile.TruncateDurable(static_cast<int64_t>(sizeof Signature));
    // This is reached only while other commands stay open; the 'E' record keeps the reader from
    // reopening this one.
    return FFile.AppendDurable(JournalEndRecord(id));
}

void TCommandJournal::Close()
{
    std::lock_guard<std::mutex> guard(FLock);
    FFile.Close();
}

std::string JournalFolderNative()
{
    return Platform::UserAppDataDirNative() + "/Corvatek/Lintwell/Journals";
}
