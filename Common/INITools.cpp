// The ini option store: parsing of sloppy ini text, lookups by
// "SectionName/ValueName" with the last match winning, the set-value rule
// for writes, and whole-file load and durable save. Sections are guarded by
// a multi-reader/single-writer lock; Modified and FileName by their own.
#include "Common/INITools.h"

#include "Common/Platform/Platform.h"

#include <cerrno>
#include <mutex>

namespace {

// The %s receives the offending path.
const char* const PathAssertText =
    "There are only form SectionName/ValueName supported in .ini options. \"%s\" is wrong";

// Splits a path under the non-strict delimited-list rules. False when it
// yields fewer than two parts.
bool TrySplitPath(const std::string& path, std::string& section, std::string& value)
{
    // All parts but the last, rejoined with '/', form the section name: "A/B/C" gives section
    // "A/B" and value "C", while "A" alone fails.
    TStringList parts;
    parts.SetDelimitedText(path, '/', false);
    if (parts.Count() < 2) return false;
    section.clear();
    for (int i = 0; i < parts.Count() - 1; ++i) {
        if (i > 0) section += '/';
        section += parts.Strings(i);
    }
    value = parts.Strings(parts.Count() - 1);
    return true;
}

bool StartsWith(const std::string& s, const char* prefix)
{
    // rfind starting at position 0 can only match at the start, so this is a prefix test.
    return s.rfind(prefix, 0) == 0;
}

}   // namespace

TINIOptions::TINIOptions() = default;

TINIOptions::~TINIOptions() = default;

void TINIOptions::SplitPath(const std::string& path, std::string& section, std::string& value)
{
    LW_ASSERT(TrySplitPath(path, section, value), Format(PathAssertText, path));
}

int TINIOptions::FindSection(const std::string& name) const
{
    // The search runs from the end because loaded text may repeat a section name; the last one
    // wins.
    for (int i = static_cast<int>(FSections.size()) - 1; i >= 0; --i)
        if (SameText(FSections[static_cast<size_t>(i)].Name, name)) return i;
    return -1;
}

int TINIOptions::FindLine(const TStringList& lines, const std::string& name)
{
    // A line matches either as "name=..." or as a bare line equal to the name, since ParseLines
    // keeps lines without '='. The backward scan makes the last match win.
    for (int i = lines.Count() - 1; i >= 0; --i) {
        const std::string& line = lines.Strings(i);
        size_t eq = line.find('=');
        if (eq != std::string::npos && SameText(line.substr(0, eq), name)) return i;
        if (SameText(line, name)) return i;
    }
    return -1;
}

bool TINIOptions::LookUp(const std::string& path, std::string& value, bool& sectionFound)
{
    std::string sectionName, valueName;
    SplitPath(path, sectionName, valueName);
    std::shared_lock lock(FLock);
    sectionFound = false;
    int s = FindSection(sectionName);
    if (s < 0) return false;
    sectionFound = true;
    const TStringList& lines = *FSections[static_cast<size_t>(s)].Lines;
    int i = FindLine(lines, valueName);
    if (i < 0) return false;
    const std::string& line = lines.Strings(i);
    size_t eq = line.find('=');
    // A bare line counts as found with an empty value.
    value = eq == std::string::npos ? std::string() : line.substr(eq + 1);
    return true;
}

TOptionValue TINIOptions::ReadValue(const std::string& path)
{
    return ReadString(path);
}

TOptionValue TINIOptions::ReadValueDef(const std::string& path, const TOptionValue& def)
{
    return ReadStringDef(path, def);
}

std::string TINIOptions::ReadString(const std::string& path)
{
    std::string value;
    bool sectionFound = false;
    if (LookUp(path, value, sectionFound)) return value;
    // The two messages tell a missing section apart from a missing value in an existing section.
    if (!sectionFound) throw Exception(Format("Failed to locate section for path \"%s\"", path));
    throw Exception(Format("Failed to locate value for path \"%s\"", path));
}

std::string TINIOptions::ReadStringDef(const std::string& path, const std::string& def)
{
    std::string value;
    bool sectionFound = false;
    return LookUp(path, value, sectionFound) ? value : def;
}

bool TINIOptions::ValueExists(const std::string& path)
{
    std::string value;
    bool sectionFound = false;
    return LookUp(path, value, sectionFound);
}

void TINIOptions::WriteValue(const std::string& path, const TOptionValue& value)
{
    std::string sectionName, valueName;
    SplitPath(path, sectionName, valueName);
    std::unique_lock lock(FLock);
    // A missing section is appended, so the lookup that follows finds it at the end. Both happen
    // under the same exclusive lock.
    if (FindSection(sectionName) < 0) FSections.push_back({sectionName, std::make_unique<TStringList>()});
    int s = FindSection(sectionName);
    LW_ASSERT(s >= 0, "Can't locate section");
    LW_ASSERT(FSections[static_cast<size_t>(s)].Lines != nullptr, "Section not assigned");
    FSections[static_cast<size_t>(s)].Lines->SetValue(valueName, value);
    // FWriteCount is raised under the exclusive lock; Save compares it with its snapshot to tell
    // whether a write arrived during the save.
    ++FWriteCount;
    FModified.SetValue(true);
}

std::unique_ptr<TStringList> TINIOptions::GetSection(const std::string& sectionName)
{
    std::shared_lock lock(FLock);
    int s = FindSection(sectionName);
    if (s < 0) return nullptr;
    auto copy = std::make_unique<TStringList>();
    // A copy is returned so the caller can read it after the lock is released; an unknown section
    // gives null.
    copy->Assign(*FSections[static_cast<size_t>(s)].Lines);
    return copy;
}

std::string TINIOptions::IncludeTrailingDelimiter(const std::string& text)
{
    // An empty text stays empty, so MakePath puts no '/' before its first part: {"A","B"} gives
    // "A/B".
    if (text.empty() || text.back() == '/') return text;
    return text + '/';
}

std::string TINIOptions::MakePath(const std::vector<std::string>& parts)
{
    std::string path;
    for (const std::string& part : parts) {
        path = IncludeTrailingDelimiter(path);
        path += part;
    }
    return path;
}

void TINIOptions::Delete(const std::string& path)
{
    std::unique_lock lock(FLock);
    // A path of one part can only name a section: no assertion here.
    std::string sectionName, valueName;
    // First the path is tried as section/value. If no such value exists, the whole path is
    // compared with section names, so "A/B" removes a section named "A/B" when section A has no
    // value B.
    if (TrySplitPath(path, sectionName, valueName)) {
        int s = FindSection(sectionName);
        if (s >= 0) {
            TStringList& lines = *FSections[static_cast<size_t>(s)].Lines;
            int i = FindLine(lines, valueName);
            if (i >= 0) {
                lines.Delete(i);
                ++FWriteCount;
                FModified.SetValue(true);
                return;
            }
        }
    }
    // Unlike FindSection, this forward scan removes the first section of that name. A path that
    // names nothing changes nothing and leaves Modified as it was.
    for (size_t s = 0; s < FSections.size(); ++s) {
        if (SameText(FSections[s].Name, path)) {
            FSections.erase(FSections.begin() + static_cast<std::ptrdiff_t>(s));
            ++FWriteCount;
            FModified.SetValue(true);
            return;
        }
    }
}

void TINIOptions::ParseLines(const std::vector<std::string>& lines)
{
    std::unique_lock lock(FLock);
    // Everything is replaced. Lines before the first section are dropped because current is still
    // null.
    FSections.clear();
    TStringList* current = nullptr;
    for (const std::string& raw : lines) {
        std::string line = Trim(raw);
        if (line.empty()) continue;
        // This test comes before the plain "[...]" test, so a disabled header never opens a
        // section. Its lines are skipped until the next header.
        if (StartsWith(line, "*[") && line.back() == ']') {
            // A disabled section: it and its lines are dropped.
            current = nullptr;
            continue;
        }
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            FSections.push_back({line.substr(1, line.size() - 2), std::make_unique<TStringList>()});
            current = FSections.back().Lines.get();
            continue;
        }
        if (!current) continue;
        size_t eq = line.find('=');
        // Name and value are trimmed around '='. A line without '=' is kept as it stands (already
        // trimmed) and can later be found as a bare name.
        if (eq != std::string::npos) current->SetValue(Trim(line.substr(0, eq)), Trim(line.substr(eq + 1)));
        else current->Add(line);
    }
}

void TINIOptions::LoadText(const std::string& text)
{
    TStringList lines;
    // A UTF-8 byte order mark (common editors write one) is no part of the
    // first line.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) lines.SetText(text.substr(3));
    else lines.SetText(text);
    std::vector<std::string> v;
    v.reserve(static_cast<size_t>(lines.Count()));
    // The lines are copied out first, so ParseLines holds the exclusive lock only while it
    // rebuilds.
    for (int i = 0; i < lines.Count(); ++i) v.push_back(lines.Strings(i));
    ParseLines(v);
}

void TINIOptions::Load()
{
    // A settings file that is a symbolic link is read through it.
    std::string fileName = Platform::ResolveSymlinkNative(FileName());
    std::string content;
    // A missing file leaves content empty, which clears the store. ENOENT after the existence
    // check is treated the same way, as a file that vanished in between.
    if (Platform::FileExistsNative(fileName) && !Platform::ReadWholeFileNative(fileName, content)) {
        int code = Platform::GetLastError();
        if (code != ENOENT)
            throw EFOpenError(Format("Cannot open file \"%s\". %s", fileName, Platform::SystemErrorText(code)));
        content.clear();
    }
    LoadText(content);
}

std::string TINIOptions::BuildText() const
{
    std::string text;
    for (const TSection& section : FSections) {
        text += "[" + section.Name + "]\r\n";
        for (int i = 0; i < section.Lines->Count(); ++i) text += section.Lines->Strings(i) + "\r\n";
        text += "\r\n";
    }
    return text;
}

std::string TINIOptions::SaveText()
{
    std::shared_lock lock(FLock);
    return BuildText();
}

void TINIOptions::Save()
{
    // An unmodified store does not touch the file.
    if (!Modified()) return;
    std::string text;
    uint64_t writeCount = 0;
    {
        // The text and the write count are taken together under the shared lock. The file is then
        // written without the lock, so other threads are not held up during disk I/O.
        std::shared_lock lock(FLock);
        text = BuildText();
        writeCount = FWriteCount;
    }
    // Saved to the file a symbolic link names (its temporary file and
    // rename in that file's folder), so that the link stays.
    std::string fileName = Platform::ResolveSymlinkNative(FileName());
    if (!Platform::WriteFileDurableNative(fileName, text.data(), text.size())) {
        int code = Platform::GetLastError();
        throw EFCreateError(Format("Cannot create file \"%s\". %s", fileName, Platform::SystemErrorText(code)));
    }
    // The exclusive lock makes the compare-and-clear atomic against WriteValue and Delete, which
    // raise the count and set Modified under this same lock.
    std::unique_lock lock(FLock);
    // A write that came in while the file was written is not in it: the
    // store stays modified so that the next Save writes it.
    if (FWriteCount == writeCount) FModified.SetValue(false);
}

bool TINIOptions::StorageExists()
{
    // The link's target is checked, matching the file Load and Save use.
    return Platform::FileExistsNative(Platform::ResolveSymlinkNative(FileName()));
}
