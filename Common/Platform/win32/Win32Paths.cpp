// Win32 backend: the last error's texts, text conversion, the drive
// table's sources (environment, drives.conf, or the machine's fixed NTFS
// volumes; the cache is PlatformShared.cpp's) and the mapping between
// system paths and native paths. A drive letter may stand for a folder of
// another volume (as a substituted drive does), which is how tests give
// each run drives of its own. Also holds the version marker, because every
// program that uses the layer links this file.
#include "Common/Platform/win32/Win32Internal.h"

#include "Common/SysUtils.h"

#include <algorithm>
#include <cctype>
#include <cstring>

// The project version, found in the executable's bytes by ReadProgramVersion.
extern "C" __attribute__((used)) const char lintwell_version_marker[] = "LWVERSION:" LINTWELL_VERSION_TEXT;

namespace Platform {

std::string SystemErrorText(int code)
{
    // ESTALE gets a fixed text. Any code for which strerror gives no text falls back to "Error n".
    if (code == ESTALE) return "Stale file handle";
    const char* text = std::strerror(code);
    return text ? text : Format("Error %d", code);
}

namespace Win32 {

// Converts in two passes: the first call measures the result and the second fills it. Empty input
// returns early because a zero length would make the measuring call fail. A failed conversion also
// yields an empty string.
std::wstring Wide(const std::string& utf8)
{
    if (utf8.empty()) return {};
    int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::string Narrow(const wchar_t* wide, size_t length)
{
    // Uses the same two-pass scheme as Wide, with the same result for empty input or a failed
    // conversion.
    if (length == 0) return {};
    int n = ::WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
    if (n > 0) ::WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), out.data(), n, nullptr, nullptr);
    return out;
}

std::string Narrow(const std::wstring& wide)
{
    return Narrow(wide.data(), wide.size());
}

// Sets both the system's last error and errno to the same errno value, so code reading either one
// sees, say, ENOENT. It always returns false, which lets callers write "return Fail(code)".
bool Fail(int code)
{
    SetLastError(code);
    errno = code;
    return false;
}

int ErrnoOfWin32(DWORD code)
{
    // Codes not listed map to EIO.
    switch (code) {
    case ERROR_SUCCESS: return 0;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_PATHNAME: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD: return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_BUSY: return EBUSY;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_NOT_SAME_DEVICE: return EXDEV;
    case ERROR_DIR_NOT_EMPTY: return ENOTEMPTY;
    case ERROR_DIRECTORY: return ENOTDIR;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_TOO_MANY_LINKS: return EMLINK;
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_BUFFER_OVERFLOW: return ENAMETOOLONG;
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_PARAMETER: return EINVAL;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return ENOMEM;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
    case ERROR_CALL_NOT_IMPLEMENTED: return ENOSYS;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA: return EPIPE;
    case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
    case ERROR_CANT_RESOLVE_FILENAME: return ELOOP;
    // WAIT_TIMEOUT is also a Win32 error code, so it shares ETIMEDOUT with ERROR_TIMEOUT.
    case WAIT_TIMEOUT:
    case ERROR_TIMEOUT: return ETIMEDOUT;
    case ERROR_OPERATION_ABORTED: return ECANCELED;
    default: return EIO;
    }
}

bool FailWin32(DWORD code)
{
    return Fail(ErrnoOfWin32(code));
}

bool FailWin32()
{
    return FailWin32(::GetLastError());
}

// Produces "X:\a\b": the drive letter upper-cased, only backslashes, no empty or "." parts, and
// each ".." removing the part before it. For example, "c:/x/./y/../z\" gives "C:\x\z". An empty
// result means the path could not be made absolute on a drive letter.
std::string NormaliseNative(const std::string& nativePath)
{
    std::string path = nativePath;
    std::replace(path.begin(), path.end(), '/', '\\');
    bool absolute =
        path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' && path[2] == '\\';
    if (!absolute) {
        std::wstring full(MAX_PATH, L'\0');
        // When the first call reports it needs a larger buffer, that count includes the
        // terminator. The second call then returns the length without it, and the resize trims to
        // that length.
        DWORD n = ::GetFullPathNameW(Wide(path).c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (n > full.size()) {
            full.resize(n);
            n = ::GetFullPathNameW(Wide(path).c_str(), n, full.data(), nullptr);
        }
        if (n == 0) return {};
        full.resize(n);
        path = Narrow(full);
        // A result without a drive letter, such as a UNC path, is refused with an empty string.
        if (path.size() < 3 || path[1] != ':') return {};
    }
    std::string drive = path.substr(0, 2);
    drive[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(drive[0])));
    std::vector<std::string> parts;
    size_t i = 3;
    // Looping while i <= size also handles the part after the last backslash. A ".." at the root
    // is dropped, so "C:\..\x" gives "C:\x".
    while (i <= path.size()) {
        size_t next = path.find('\\', i);
        if (next == std::string::npos) next = path.size();
        std::string part = path.substr(i, next - i);
        i = next + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    std::string out = drive + "\\";
    for (size_t k = 0; k < parts.size(); ++k) {
        if (k) out += '\\';
        out += parts[k];
    }
    return out;
}

std::wstring LongPath(const std::string& native)
{
    std::string full = NormaliseNative(native);
    if (full.empty()) return Wide(native);
    return L"\\\\?\\" + Wide(full);
}

// A volume root is its own parent. For example, "C:\a" gives "C:\" and "C:\a\b" gives "C:\a".
std::string ParentOfNative(const std::string& native)
{
    std::string full = NormaliseNative(native);
    size_t slash = full.rfind('\\');
    if (slash == std::string::npos || full.size() <= 3) return full;
    if (slash == 2) return full.substr(0, 3);
    return full.substr(0, slash);
}

std::string NameOfNative(const std::string& native)
{
    std::string full = NormaliseNative(native);
    size_t slash = full.rfind('\\');
    // For a volume root such as "C:\" the result is empty.
    return slash == std::string::npos ? full : full.substr(slash + 1);
}

// Splits the text at separator. Blank items, items starting with '#' or ';', and items without '='
// are skipped. The letter may be written "d" or "D:". Roots are normalised, and the first entry
// for a letter wins. For example, "d:=e:\data\, D=F:\" gives the single entry D → "E:\data".
std::vector<TDriveEntry> ParseDriveList(const std::string& text, char separator)
{
    std::vector<TDriveEntry> drives;
    size_t i = 0;
    while (i <= text.size()) {
        size_t next = text.find(separator, i);
        if (next == std::string::npos) next = text.size();
        std::string item = Trim(text.substr(i, next - i));
        i = next + 1;
        if (item.empty() || item[0] == '#' || item[0] == ';') continue;
        size_t eq = item.find('=');
        if (eq == std::string::npos) continue;
        std::string letterText = Trim(item.substr(0, eq));
        std::string root = Trim(item.substr(eq + 1));
        if (letterText.size() == 2 && letterText[1] == ':') letterText.resize(1);
        if (letterText.size() != 1 || root.empty()) continue;
        char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letterText[0])));
        if (letter < 'A' || letter > 'Z') continue;
        root = NormaliseNative(root);
        if (root.empty()) continue;
        // A trailing backslash is kept only on a volume root such as "E:\".
        if (root.size() > 3 && root.back() == '\\') root.pop_back();
        bool dup = std::any_of(drives.begin(), drives.end(), [&](const TDriveEntry& d) { return d.Letter == letter; });
        if (!dup) drives.push_back({letter, root});
    }
    return drives;
}

}   // namespace Win32

// ---------------------------------------------------------------------------
// Drive table

namespace {

bool SameNative(const std::string& a, const std::string& b)
{
    return SameText(a, b);
}

// True when path equals root or lies inside it at a separator boundary. "C:\ab" is not below
// "C:\a", because the prefix compared is "C:\a\".
bool BelowNative(const std::string& path, const std::string& root)
{
    if (SameNative(path, root)) return true;
    std::string prefix = root.back() == '\\' ? root : root + "\\";
    return path.size() > prefix.size() && SameNative(path.substr(0, prefix.size()), prefix);
}

// Tests every ordered pair and returns the first root that equals or lies inside another. For
// example, D=E:\Data and F=E:\Data\Sub give "F: lies in D: (E:\Data)". The result is empty when no
// roots overlap.
std::string FindDriveClash(const std::vector<TDriveEntry>& drives)
{
    for (size_t i = 0; i < drives.size(); ++i) {
        for (size_t j = 0; j < drives.size(); ++j) {
            if (i == j) continue;
            if (BelowNative(drives[j].Root, drives[i].Root))
                return Format("%s: lies in %s: (%s)", std::string(1, drives[j].Letter),
                              std::string(1, drives[i].Letter), drives[i].Root);
        }
    }
    return "";
}

std::string DrivesConf()
{
    return MachineSettingsDirNative() + "\\Corvatek\\Lintwell\\drives.conf";
}

bool HasDrivePrefix(const std::string& path)
{
    return path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == DriveDelim;
}

}   // namespace

std::vector<TDriveEntry> LoadDrives(std::string& error)
{
    error.clear();
    // A table with overlapping roots is refused whole: the lambda returns an empty list and fills
    // error.
    auto configured = [&error](std::vector<TDriveEntry> drives, const std::string& source) {
        std::string clash = FindDriveClash(drives);
        if (clash.empty()) return drives;
        error = Format("The drive table from %s is refused: %s. Give every drive letter a folder of its own.", source,
                       clash);
        return std::vector<TDriveEntry>{};
    };
    std::string fromEnv = GetEnv("LINTWELL_DRIVES");
    // The variable takes precedence when it is not blank. Its items are separated by commas, while
    // the file uses one item per line.
    if (!Trim(fromEnv).empty()) return configured(Win32::ParseDriveList(fromEnv, ','), "LINTWELL_DRIVES");
    std::string conf = DrivesConf();
    std::string text;
    // A file that exists but cannot be read, or is larger than 1 MiB, falls through to the volume
    // scan below.
    if (FileExistsNative(conf) && ReadWholeFileNative(conf, text, 1 << 20))
        return configured(Win32::ParseDriveList(text, '\n'), conf);
    // The fixed volumes whose file system keeps hard links.
    std::vector<TDriveEntry> drives;
    DWORD mask = ::GetLogicalDrives();
    // Bit k of the mask stands for drive 'A'+k. Starting at 2 means A: and B: are never taken.
    for (int k = 2; k < 26; ++k) {
        if (!(mask & (1u << k))) continue;
        std::string root = std::string(1, static_cast<char>('A' + k)) + ":\\";
        if (::GetDriveTypeW(Win32::Wide(root).c_str()) != DRIVE_FIXED) continue;
        wchar_t fs[MAX_PATH + 1] = {};
        DWORD flags = 0;
        if (!::GetVolumeInformationW(Win32::Wide(root).c_str(), nullptr, 0, nullptr, nullptr, &flags, fs, MAX_PATH))
            continue;
        // A volume is kept when it reports hard-link support or its file system is named NTFS.
        if (!(flags & FILE_SUPPORTS_HARD_LINKS) && Win32::Narrow(fs) != "NTFS") continue;
        drives.push_back({static_cast<char>('A' + k), root});
    }
    return drives;
}

std::string DriveTableSourceText()
{
    // Follows the same order as LoadDrives. The file is named here whenever it exists, even if
    // LoadDrives could not read it.
    if (!Trim(GetEnv("LINTWELL_DRIVES")).empty())
        return "The drives come from the variable LINTWELL_DRIVES (letter=folder pairs, as D=E:\\Data): add a letter "
               "there for a folder that holds the path.";
    if (FileExistsNative(DrivesConf()))
        return Format("The drives come from the file %s (one letter=folder a line, as D=E:\\Data): add a line there "
                      "for a folder that holds the path.",
                      DrivesConf());
    return Format("The drives are the fixed volumes that support hard links; to choose the folders, write one "
                  "letter=folder a line (as D=E:\\Data) into %s, or set LINTWELL_DRIVES the same way.",
                  DrivesConf());
}

// Malformed items are reported first. Then only the entries ParseDriveList keeps are checked for
// an existing folder, so a second entry for the same letter is never checked.
std::vector<std::string> DriveListProblems(const std::string& text)
{
    std::vector<std::string> problems;
    std::vector<TDriveEntry> drives = Win32::ParseDriveList(text, ',');
    size_t i = 0;
    while (i <= text.size()) {
        size_t next = text.find(',', i);
        if (next == std::string::npos) next = text.size();
        std::string item = Trim(text.substr(i, next - i));
        i = next + 1;
        if (item.empty()) continue;
        size_t eq = item.find('=');
        std::string letter = eq == std::string::npos ? "" : Trim(item.substr(0, eq));
        if (letter.size() == 2 && letter[1] == ':') letter.resize(1);
        if (eq == std::string::npos || letter.size() != 1 || !std::isalpha(static_cast<unsigned char>(letter[0])))
            problems.push_back(Format("\"%s\" is not letter=folder", item));
    }
    for (const auto& d : drives) {
        DWORD attributes = ::GetFileAttributesW(Win32::LongPath(d.Root).c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
            problems.push_back(Format("%s: the folder %s does not exist", std::string(1, d.Letter), d.Root));
    }
    return problems;
}

bool SystemToNative(const std::string& systemPath, std::string& nativePath)
{
    if (!HasDrivePrefix(systemPath)) return Win32::Fail(ENOENT);
    const TDriveEntry* drive = FindDrive(systemPath[0]);
    if (!drive) return Win32::Fail(ENOENT);
    std::string canonical;
    if (!CanonicalSystemPath(systemPath, canonical)) return Win32::Fail(EINVAL);
    // The first three characters of the canonical path are taken as the drive part, and the rest
    // is appended to the root. With D=E:\Data, "D:\a\b" gives "E:\Data\a\b" and "D:\" gives
    // "E:\Data".
    std::string out = drive->Root;
    if (canonical.size() > 3) {
        if (out.back() != '\\') out += '\\';
        out += canonical.substr(3);
    }
    nativePath = std::move(out);
    return true;
}

bool NativeToSystem(const std::string& nativePath, std::string& systemPath)
{
    if (nativePath.empty() || nativePath.find('\0') != std::string::npos) return Win32::Fail(EINVAL);
    std::string full = Win32::NormaliseNative(nativePath);
    if (full.empty()) return Win32::FailWin32();
    const TDriveEntry* best = nullptr;
    for (const auto& d : DriveTable()) {
        // The longest matching root wins. With D=E:\Data, "E:\Data\a" gives "D:\a" and "E:\Data"
        // itself gives "D:\".
        if (BelowNative(full, d.Root) && (!best || d.Root.size() > best->Root.size())) best = &d;
    }
    if (!best) return Win32::Fail(ENOENT);
    // A volume-root entry such as "C:\" already ends in a backslash, so only its own length is
    // skipped.
    size_t skip = best->Root.back() == '\\' ? best->Root.size() : best->Root.size() + 1;
    std::string rest = full.size() > skip ? full.substr(skip) : "";
    systemPath = std::string(1, best->Letter) + ":\\" + rest;
    return true;
}

bool AnyToSystem(const std::string& path, std::string& systemPath)
{
    // The path is read as a system path only when it starts with a letter in the table, followed
    // by the end or PathDelim. Otherwise it is read as native. SystemToNative serves here only to
    // check that the path maps.
    if (HasDrivePrefix(path) && (path.size() == 2 || path[2] == PathDelim) && FindDrive(path[0])) {
        std::string native;
        if (!SystemToNative(path, native)) return false;
        systemPath = CanonicalSystemPathOr(path);
        return true;
    }
    return NativeToSystem(path, systemPath);
}

// ---------------------------------------------------------------------------
// Names: NTFS compares names without case (ordinal, as the file system's
// upcase table does).

bool NamesCaseSensitive()
{
    return false;
}

bool SameFileName(const std::string& a, const std::string& b)
{
    // An exact match is taken at once. Otherwise the UTF-16 forms are compared ordinally, ignoring
    // case, with no locale rules.
    if (a == b) return true;
    std::wstring wa = Win32::Wide(a);
    std::wstring wb = Win32::Wide(b);
    return ::CompareStringOrdinal(wa.data(), static_cast<int>(wa.size()), wb.data(), static_cast<int>(wb.size()),
                                  TRUE) == CSTR_EQUAL;
}

bool SamePath(const std::string& a, const std::string& b)
{
    return SameFileName(a, b);
}

bool IsSameOrBelow(const std::string& path, const std::string& ancestor)
{
    std::string p = ExcludeTrailingPathDelimiter(path);
    std::string a = ExcludeTrailingPathDelimiter(ancestor);
    // An empty ancestor never matches. The boundary check works as in BelowNative: "D:\a\b" is
    // below "D:\a", but "D:\ab" is not.
    if (a.empty()) return false;
    if (SamePath(p, a)) return true;
    return p.size() > a.size() && p[a.size()] == PathDelim && SamePath(p.substr(0, a.size()), a);
}

// ---------------------------------------------------------------------------
// Folder trust: the owner and the rights of others would be read from the
// folder's security descriptor; this backend checks the kind of each folder
// on the way (no reparse point, a folder) and takes the access control of
// the folders as the administrator set it.

TFolderTrust CheckFolderTrust(const std::string& systemDir, std::string& where, uint32_t& owner)
{
    // owner is always reported as 0.
    owner = 0;
    where = systemDir;
    std::string canonical;
    if (!CanonicalSystemPath(systemDir, canonical)) return TFolderTrust::Missing;
    std::string native;
    if (!SystemToNative(canonical, native)) return TFolderTrust::Missing;
    // The walk starts at the drive part, "X:\", and adds one component per pass. "D:\a\b" checks
    // D:\, then D:\a, then D:\a\b, and where names the level that failed.
    std::string walk = canonical.substr(0, 3);
    size_t i = 3;
    while (true) {
        std::string nat;
        if (!SystemToNative(walk, nat)) return TFolderTrust::Missing;
        DWORD attributes = ::GetFileAttributesW(Win32::LongPath(nat).c_str());
        where = walk;
        if (attributes == INVALID_FILE_ATTRIBUTES) return TFolderTrust::Missing;
        // The drive root is exempt from the reparse-point check; only the folders below it are
        // tested.
        if (i > 3 && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return TFolderTrust::SymbolicLink;
        if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return TFolderTrust::NotFolder;
        // The loop ends after the last component has passed its checks. where is then reset to the
        // folder asked about.
        if (i >= canonical.size()) break;
        size_t next = canonical.find(PathDelim, i);
        if (next == std::string::npos) next = canonical.size();
        if (walk.back() != PathDelim) walk += PathDelim;
        walk += canonical.substr(i, next - i);
        i = next + 1;
    }
    where = systemDir;
    return TFolderTrust::Trusted;
}

}   // namespace Platform
