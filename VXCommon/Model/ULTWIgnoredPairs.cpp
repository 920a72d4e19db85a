// The remembered pairs not to link (see ULTWIgnoredPairs.h). The list file
// is outside input (anyone who could write the settings folder may have
// written it): it is read only up to a bound, and every line must be one of
// the few the writer makes.
//
//   ; comment lines
//   [IgnoredPairs]
//   Pair=<size>,<kept time>,<kept path as hex>,<dropped time>,<dropped path as hex>
#include "VXCommon/Model/ULTWIgnoredPairs.h"

#include "Common/LiteTools.h"
#include "Common/Platform/Platform.h"
#include "Common/VXLogs.h"
#include "VXCommon/SettingsU.h"
#include "VXCommon/VXFileTree.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace {

// Text writes both strings and Parse requires them. Parse counts PairPrefix's length as 5.
constexpr const char* SectionLine = "[IgnoredPairs]";
constexpr const char* PairPrefix = "Pair=";
// The longest path below a drive a line may name.
constexpr size_t MaxPathBytes = 32768;

// dateTime is counted in days (86,400,000 ms per day) and rounded. Example: 1.5 gives 129,600,000.
// NaN or an infinity gives 0. Stored and compared times both pass through here, so they match
// exactly.
int64_t Milliseconds(double dateTime)
{
    return std::isfinite(dateTime) ? static_cast<int64_t>(std::llround(dateTime * 86400000.0)) : 0;
}

// Two upper-case digits per byte, high nibble first, so no byte of a path, comma or line end
// included, can break the line's syntax. Example: "/a" gives "2F61".
std::string Hex(const std::string& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Upper-case hex digits only, an even number of them.
bool DecodeHex(const std::string& hex, std::string& bytes)
{
    // An odd length fails, and so do lower-case digits: "2f61" is refused while "2F61" decodes. On
    // failure bytes is left partly filled, and Parse then throws.
    if (hex.size() % 2 != 0) return false;
    auto nibble = [](char c) { return c >= '0' && c <= '9' ? c - '0' : (c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1); };
    bytes.assign(hex.size() / 2, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) {
        int high = nibble(hex[2 * i]), low = nibble(hex[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        bytes[i] = static_cast<char>(high * 16 + low);
    }
    return true;
}

// A decimal number of at most 18 digits (a leading minus only where allowed).
bool DecodeNumber(const std::string& text, bool allowMinus, int64_t& value)
{
    // at is 1 only when a minus is allowed and present. An empty text or a lone "-" fails. At most
    // 18 digits keeps v * 10 within int64_t, whose largest value has 19 digits. Leading zeros are
    // accepted.
    size_t at = allowMinus && !text.empty() && text[0] == '-' ? 1 : 0;
    if (text.size() == at || text.size() - at > 18) return false;
    int64_t v = 0;
    for (size_t i = at; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        v = v * 10 + (text[i] - '0');
    }
    value = at ? -v : v;
    return true;
}

// A path below a drive's root: from the delimiter on, no empty, "." or ".."
// part, no NUL.
bool SoundRelativePath(const std::string& path)
{
    // Examples: "/a/b" passes; "/", "a/b", "/a/", "/a//b" and "/a/../b" fail. Since the last byte
    // is no delimiter, the final part always ends at path.size().
    if (path.size() < 2 || path.size() > MaxPathBytes || path[0] != PathDelim || path.back() == PathDelim) return false;
    if (path.find('\0') != std::string::npos) return false;
    size_t start = 1;
    while (start <= path.size()) {
        size_t end = path.find(PathDelim, start);
        if (end == std::string::npos) end = path.size();
        std::string part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return false;
        start = end + 1;
    }
    return true;
}

bool ValidDrive(const std::string& drive)
{
    // Exactly a letter and a colon, such as "C:".
    return drive.size() == 2 && drive[1] == ':' && std::isalpha(static_cast<unsigned char>(drive[0]));
}

std::string SplitRelative(const std::string& path, std::string& drive)
{
    // The drive is upper-cased so that both spellings of a letter name one list. When no drive is
    // found, both the drive and the returned path are empty.
    drive = UpperCase(ExtractFileDrive(path));
    return drive.empty() ? std::string() : path.substr(drive.size());
}

}   // namespace

TLTWIgnoredPairs::TLTWIgnoredPairs(const std::string& drive) : FDrive(UpperCase(drive))
{
    // The upper-casing means "c:" and "C:" name the same list; anything else throws.
    if (!ValidDrive(FDrive)) throw ELTWIgnoreListError(Format("\"%s\" is no drive", drive));
}

std::string TLTWIgnoredPairs::FileNameOf(const std::string& drive)
{
    std::string ini = TVXSettings::DefaultIniFileName();
    // One file per drive letter beside the default settings file, e.g. "IgnoredPairs_C.ini". Only
    // the first character of drive is used.
    return ini.substr(0, ini.find_last_of('/') + 1) + "IgnoredPairs_" + UpperCase(drive.substr(0, 1)) + ".ini";
}

std::vector<TLTWIgnoredPair> TLTWIgnoredPairs::Parse(const std::string& text, const std::string& fileName)
{
    std::vector<TLTWIgnoredPair> pairs;
    // Any line that breaks a rule refuses the whole file with its line number; no partial list is
    // returned.
    bool inSection = false;
    int lineNumber = 0;
    size_t start = 0;
    auto refuse = [&](const char* what) {
        throw ELTWIgnoreListError(
            Format("The list of pairs not to link \"%s\" is damaged: line %d %s", fileName, lineNumber, what));
    };
    // A final newline does not count as an extra line. lineNumber also counts comments and blank
    // lines, so it matches the line as an editor shows it.
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        ++lineNumber;
        // Lines may end in LF or CRLF; Text writes CRLF.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == ';') continue;
        // The section may appear only once, and every pair must follow it.
        if (line == SectionLine) {
            if (inSection) refuse("repeats the section");
            inSection = true;
            continue;
        }
        if (line.compare(0, 5, PairPrefix) != 0) refuse("is not a pair of files");
        if (!inSection) refuse("stands before the section [IgnoredPairs]");
        std::vector<std::string> fields;
        size_t from = 5;
        for (;;) {
            size_t comma = line.find(',', from);
            fields.push_back(line.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
            // Splitting stops at the sixth field, so a line full of commas does not build a long
            // vector. "Pair=1,2,2F61,3,2F62" gives five fields.
            if (comma == std::string::npos || fields.size() > 5) break;
            from = comma + 1;
        }
        if (fields.size() != 5) refuse("does not hold five values");
        TLTWIgnoredPair pair;
        if (!DecodeNumber(fields[0], false, pair.Size)) refuse("has no sound size");
        if (!DecodeNumber(fields[1], true, pair.KeptTime) || !DecodeNumber(fields[3], true, pair.DroppedTime))
            refuse("has no sound time");
        if (!DecodeHex(fields[2], pair.Kept) || !DecodeHex(fields[4], pair.Dropped)) refuse("has no sound hex path");
        if (!SoundRelativePath(pair.Kept) || !SoundRelativePath(pair.Dropped))
            refuse("names no path below a drive's root");
        // Compared byte for byte after decoding.
        if (pair.Kept == pair.Dropped) refuse("names one file twice");
        // A file holding more than MaxPairs pairs is refused entirely.
        if (pairs.size() >= MaxPairs) refuse("is one pair more than the list may hold");
        pairs.push_back(std::move(pair));
    }
    return pairs;
}

std::string TLTWIgnoredPairs::Text(const std::vector<TLTWIgnoredPair>& pairs, const std::string& drive)
{
    // The output is exactly what Parse accepts: comment lines, the section, then one pair per line
    // in list order, so index 0 is the oldest pair.
    std::string out = "; Pairs of files on drive " + drive +
                      " that Lintwell does not propose to link again.\r\n"
                      "; Pair=size,time and path of the file kept,time and path of the file dropped\r\n";
    out += SectionLine;
    out += "\r\n";
    for (const TLTWIgnoredPair& p : pairs)
        out += Format("%s%lld,%lld,%s,%lld,%s\r\n", PairPrefix, static_cast<long long>(p.Size),
                      static_cast<long long>(p.KeptTime), Hex(p.Kept), static_cast<long long>(p.DroppedTime),
                      Hex(p.Dropped));
    return out;
}

void TLTWIgnoredPairs::Load()
{
    std::string file = FileNameOf(FDrive);
    // A missing file is an empty list, not an error.
    if (!Platform::FileExistsNative(file)) {
        FPairs.clear();
        return;
    }
    std::string content;
    if (!Platform::ReadWholeFileNative(file, content, MaxFileBytes)) {
        int code = Platform::GetLastError();
        throw ELTWIgnoreListError(Format("The list of pairs not to link \"%s\" cannot be read (at most %d MiB): %s",
                                         file, static_cast<int>(MaxFileBytes >> 20), Platform::SystemErrorText(code)));
    }
    // FPairs is replaced only after Parse succeeds; a damaged file leaves it as it was.
    FPairs = Parse(content, file);
}

void TLTWIgnoredPairs::Save()
{
    std::string file = FileNameOf(FDrive);
    Platform::ForceDirectoriesNative(file.substr(0, file.find_last_of('/')));
    std::string text = Text(FPairs, FDrive);
    // What is written must read back: beyond the bound the oldest pairs go.
    if (static_cast<int64_t>(text.size()) > MaxFileBytes) {
        size_t drop = 0;
        int64_t size = static_cast<int64_t>(text.size());
        while (drop < FPairs.size() && size > MaxFileBytes)
            size -= static_cast<int64_t>(Text({FPairs[drop++]}, FDrive).size() - Text({}, FDrive).size());
        FPairs.erase(FPairs.begin(), FPairs.begin() + static_cast<std::ptrdiff_t>(drop));
        ErrorLog().LogText(
            Format("The list of pairs not to link of drive %s is full: the %d oldest pairs are forgotten", FDrive,
                   static_cast<int>(drop)));
        text = Text(FPairs, FDrive);
    }
    // A failed write throws; the pairs already dropped stay out of FPairs.
    if (!Platform::WriteFileDurableNative(file, text.data(), text.size())) {
        int code = Platform::GetLastError();
        throw EFCreateError(Format("Cannot create file \"%s\". %s", file, Platform::SystemErrorText(code)));
    }
}

bool TLTWIgnoredPairs::Add(const TLTWIgnoredPair& pair)
{
    // A pair for the same two files, in either order, is removed first. Adding again thus replaces
    // it and moves it to the end, where Save drops it last. Only a list full without such a match
    // returns false.
    Remove(pair.Kept, pair.Dropped);
    if (FPairs.size() >= MaxPairs) return false;
    FPairs.push_back(pair);
    return true;
}

int TLTWIgnoredPairs::Remove(const std::string& a, const std::string& b)
{
    size_t before = FPairs.size();
    // Matches either order, so kept and dropped swapped count as the same pair. Names are compared
    // with SameFileName.
    std::erase_if(FPairs, [&](const TLTWIgnoredPair& p) {
        return (Platform::SameFileName(p.Kept, a) && Platform::SameFileName(p.Dropped, b)) ||
               (Platform::SameFileName(p.Kept, b) && Platform::SameFileName(p.Dropped, a));
    });
    return static_cast<int>(before - FPairs.size());
}

// ---------------------------------------------------------------------------

bool LTWIgnoredPairOf(ILTWFile* kept, ILTWFile* dropped, TLTWIgnoredPair& pair, std::string& drive)
{
    // Both files must lie on one drive. pair is partly filled even when false is returned. The
    // size is taken from the kept file only.
    std::string otherDrive;
    pair.Kept = SplitRelative(kept->GetFullPath(), drive);
    pair.Dropped = SplitRelative(dropped->GetFullPath(), otherDrive);
    if (drive.empty() || drive != otherDrive) return false;
    pair.Size = kept->GetSize();
    pair.KeptTime = Milliseconds(kept->GetUpdateDate());
    pair.DroppedTime = Milliseconds(dropped->GetUpdateDate());
    return SoundRelativePath(pair.Kept) && SoundRelativePath(pair.Dropped);
}

void LTWRememberDroppedPairs(TLTWFileSystem& model, const std::vector<std::pair<ILTWFile*, ILTWFile*>>& pairs)
{
    if (!model.RemembersDroppedPairs()) return;
    // Grouped by drive, so each drive's list is loaded and saved once.
    std::map<std::string, std::vector<TLTWIgnoredPair>> byDrive;
    for (const auto& [kept, dropped] : pairs) {
        // A planned new link was never a file of the drive: nothing to hold back.
        auto* droppedFile = static_cast<TLTWFile*>(dropped->GetObject());
        auto* keptFile = static_cast<TLTWFile*>(kept->GetObject());
        if (droppedFile->NewLink() || keptFile->NewLink()) continue;
        TLTWIgnoredPair pair;
        std::string drive;
        if (LTWIgnoredPairOf(kept, dropped, pair, drive)) byDrive[drive].push_back(pair);
    }
    for (auto& [drive, added] : byDrive) {
        TLTWIgnoredPairs list(drive);
        list.Load();
        for (const TLTWIgnoredPair& pair : added)
            if (!list.Add(pair)) {
                ErrorLog().LogText(Format("The list of pairs not to link of drive %s is full (%d pairs)", drive,
                                          static_cast<int>(TLTWIgnoredPairs::MaxPairs)));
                break;
            }
        list.Save();
    }
}

void LTWForgetLinkedPairs(TLTWFileSystem& model, ILTWFile* a)
{
    // Files that are now one group are no longer pairs to hold back. Without a group, or without a
    // list file, nothing is read or created.
    if (!model.RemembersDroppedPairs() || !a->GetGroup()) return;
    std::string drive;
    std::string path = SplitRelative(a->GetFullPath(), drive);
    if (drive.empty() || !Platform::FileExistsNative(TLTWIgnoredPairs::FileNameOf(drive))) return;
    TLTWIgnoredPairs list(drive);
    list.Load();
    std::vector<TLTWFile*> members;
    model.ListGroupObjects(a, members);
    int removed = 0;
    for (TLTWFile* m : members) {
        std::string otherDrive;
        std::string other = SplitRelative(m->GetFullPath(), otherDrive);
        // Only other members on the same drive can appear in this drive's list.
        if (m != a->GetObject() && otherDrive == drive) removed += list.Remove(path, other);
    }
    // Written only when something was removed.
    if (removed > 0) list.Save();
}

int LTWHoldBackIgnoredPairs(TLTWFileSystem& model, TVXFileScanEngine& engine, const std::string& folder)
{
    TLTWIgnoredPairs list(ExtractFileDrive(folder));
    try {
        // A damaged or unreadable list is logged and recorded on the model, and nothing is held
        // back; the caller goes on.
        list.Load();
    } catch (const Exception& e) {
        ErrorLog().LogException(e);
        model.SetIgnoreListError(e.Message());
        return 0;
    }
    if (list.Pairs().empty()) return 0;
    // Only pairs the search saw: a look-up elsewhere would read folders
    // the user did not ask for.
    std::vector<const TLTWIgnoredPair*> seen;
    std::vector<std::string> paths;
    for (const TLTWIgnoredPair& p : list.Pairs()) {
        std::string kept = list.Drive() + p.Kept, dropped = list.Drive() + p.Dropped;
        if (!Platform::IsSameOrBelow(kept, folder) || !Platform::IsSameOrBelow(dropped, folder)) continue;
        seen.push_back(&p);
        paths.push_back(kept);
        paths.push_back(dropped);
    }
    std::vector<TVXFileItem*> items;
    // kept and dropped are pushed one after the other, so items[2*i] and items[2*i+1] are read as
    // the files of seen[i]. A shorter result leaves the missing pairs out.
    if (!paths.empty()) engine.FindFiles(paths, items);
    int heldBack = 0;
    for (size_t i = 0; i < seen.size(); ++i) {
        const TLTWIgnoredPair& p = *seen[i];
        TVXFileItem* keptItem = items.size() > 2 * i ? items[2 * i] : nullptr;
        TVXFileItem* droppedItem = items.size() > 2 * i + 1 ? items[2 * i + 1] : nullptr;
        TLTWFile* kept = keptItem ? model.FindFile(keptItem) : nullptr;
        TLTWFile* dropped = droppedItem ? model.FindFile(droppedItem) : nullptr;
        // Only a pair the scan put in one group is held back.
        if (!kept || !dropped || !kept->GetGroup() || kept->GetGroup() != dropped->GetGroup()) continue;
        // Two files that may be one already are left as the scan found them:
        // taking them apart would cost a copy the user never asked for.
        if ((keptItem->Flags() & ffMultiLinked) && (droppedItem->Flags() & ffMultiLinked)) continue;
        // A file changed since the user dropped the pair is proposed again.
        if (kept->GetSize() != p.Size || dropped->GetSize() != p.Size ||
            Milliseconds(kept->GetUpdateDate()) != p.KeptTime ||
            Milliseconds(dropped->GetUpdateDate()) != p.DroppedTime)
            continue;
        // The dropped file is taken out of the kept file's group, so the pair is not proposed
        // again.
        dropped->UnlinkFrom(kept);
        ++heldBack;
    }
    // Called also when heldBack is 0.
    model.AddHeldBack(heldBack);
    if (heldBack > 0)
        InfoLog().LogText(Format("%d pairs of files on drive %s that the user chose not to link were held back",
                                 heldBack, list.Drive()));
    return heldBack;
}
