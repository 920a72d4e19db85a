// POSIX backend: the last error's texts, the drive table's sources
// (environment, drives.conf or discovery from the mount table; the cache
// is PlatformShared.cpp's) and the mapping between system paths ("D:\a\b")
// and native paths. Also holds the version marker, because every program
// that uses the layer links this file.
#include "Common/Platform/posix/PosixInternal.h"

#include "Common/SysUtils.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

// The project version, found in the executable's bytes by ReadProgramVersion.
extern "C" __attribute__((used)) const char lintwell_version_marker[] = "LWVERSION:" LINTWELL_VERSION_TEXT;

namespace Platform {

// ---------------------------------------------------------------------------
// Last error

std::string SystemErrorText(int code)
{
    char buffer[256];
    // The GNU variant returns the text, which may or may not be in buffer.
    const char* text = ::strerror_r(code, buffer, sizeof buffer);
    return text ? text : Format("Error %d", code);
}

namespace Posix {

bool Fail(int code)
{
    SetLastError(code);
    errno = code;
    return false;
}

bool FailErrno()
{
    return Fail(errno);
}

// ---------------------------------------------------------------------------
// Native path helpers

std::string NormaliseNative(const std::string& nativePath)
{
    std::string full = nativePath;
    if (full.empty() || full[0] != '/') {
        char buffer[4096];
        if (!::getcwd(buffer, sizeof buffer)) return "";
        full = std::string(buffer) + "/" + full;
    }
    std::vector<std::string> parts;
    size_t i = 0;
    while (i <= full.size()) {
        size_t next = full.find('/', i);
        if (next == std::string::npos) next = full.size();
        std::string part = full.substr(i, next - i);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(std::move(part));
        }
        i = next + 1;
    }
    std::string out;
    for (const auto& p : parts) out += "/" + p;
    return out.empty() ? "/" : out;
}

// ---------------------------------------------------------------------------
// Drive discovery

namespace {

// Mount points escape blanks, tabs, newlines and backslashes as \ooo.
std::string UnescapeMountField(const std::string& s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        bool octal = s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3' && s[i + 2] >= '0' &&
                     s[i + 2] <= '7' && s[i + 3] >= '0' && s[i + 3] <= '7';
        if (octal) {
            out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

bool IsBelowNative(const std::string& path, const std::string& root)
{
    if (root == "/") return !path.empty() && path[0] == '/';
    return path == root ||
           (path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/');
}

}   // namespace

std::vector<TMountEntry> ParseMountInfo(const std::string& text)
{
    std::vector<TMountEntry> mounts;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::vector<std::string> f;
        std::string field;
        while (fields >> field) f.push_back(field);
        // id parent major:minor root mountpoint options [optional...] - fstype source superoptions
        auto dash = std::find(f.begin(), f.end(), "-");
        if (f.size() < 5 || dash == f.end() || dash + 1 == f.end()) continue;
        TMountEntry entry{UnescapeMountField(f[4]), *(dash + 1), UnescapeMountField(f[3]), 0};
        unsigned major = 0, minor = 0;
        if (std::sscanf(f[2].c_str(), "%u:%u", &major, &minor) == 2) entry.Device = makedev(major, minor);
        mounts.push_back(std::move(entry));
    }
    return mounts;
}

bool IsHardLinkFileSystem(const std::string& fsType)
{
    static const char* const kinds[] = {"ext2", "ext3", "ext4",  "xfs",      "btrfs",  "f2fs",
                                        "jfs",  "zfs",  "ntfs3", "reiserfs", "nilfs2", "bcachefs"};
    for (const char* k : kinds) {
        if (fsType == k) return true;
    }
    return false;
}

std::vector<TDriveEntry> ChooseDrives(const std::vector<TMountEntry>& mounts, const std::string& home,
                                      const std::function<bool(const std::string&)>& writable)
{
    // The file system holding home: the deepest mount point above it.
    std::string homeMount;
    for (const auto& m : mounts) {
        if (!home.empty() && IsBelowNative(home, m.MountPoint) && m.MountPoint.size() >= homeMount.size())
            homeMount = m.MountPoint;
    }
    std::vector<const TMountEntry*> chosen;
    for (const auto& m : mounts) {
        if (!IsHardLinkFileSystem(m.FsType) || m.MountPoint.empty() || m.MountPoint[0] != '/') continue;
        // A later mount on the same point hides the earlier one.
        auto same = std::find_if(chosen.begin(), chosen.end(),
                                 [&](const TMountEntry* c) { return c->MountPoint == m.MountPoint; });
        if (same != chosen.end()) chosen.erase(same);
        chosen.push_back(&m);
    }
    std::stable_partition(chosen.begin(), chosen.end(), [](const TMountEntry* m) { return m->MountPoint == "/"; });

    std::vector<TDriveEntry> drives;
    char letter = 'C';
    for (const TMountEntry* m : chosen) {
        if (letter > 'Z') break;
        std::string root = m->MountPoint;
        if (!writable(root)) {
            if (m->MountPoint != homeMount) continue;
            root = home;
        }
        bool taken = std::any_of(drives.begin(), drives.end(), [&](const TDriveEntry& d) { return d.Root == root; });
        if (taken) continue;
        drives.push_back({letter++, root});
    }
    return drives;
}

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
        bool dup = std::any_of(drives.begin(), drives.end(), [&](const TDriveEntry& d) { return d.Letter == letter; });
        if (!dup) drives.push_back({letter, root});
    }
    return drives;
}

}   // namespace Posix

// ---------------------------------------------------------------------------
// Drive table

namespace {

std::string ReadTextFile(const std::string& nativePath)
{
    std::ifstream f(nativePath, std::ios::binary);
    if (!f) return "";
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// What a drive root is on the disk: its volume and inode and its path with
// every link resolved; Known false when it cannot be read.
struct TRootFacts {
    bool Known = false;
    uint64_t Volume = 0;
    uint64_t Inode = 0;
    std::string Real;
    // The folder within its file system ("" when no mount matches): two
    // mounts of one file system (a bind mount of a folder) show one tree
    // under two unrelated paths, and only this tells.
    std::string InFileSystem;
};

// The root's folder within its file system: from the deepest mount above
// it of the root's own device, that mount's root plus the rest.
std::string FolderInFileSystem(const std::string& real, uint64_t device, const std::vector<Posix::TMountEntry>& mounts)
{
    const Posix::TMountEntry* best = nullptr;
    for (const auto& m : mounts)
        if (m.Device == device && Posix::IsBelowNative(real, m.MountPoint) &&
            (!best || m.MountPoint.size() >= best->MountPoint.size()))
            best = &m;
    if (!best) return "";
    std::string rest = best->MountPoint == "/" ? real : real.substr(best->MountPoint.size());
    if (best->Root == "/") return rest.empty() ? "/" : rest;
    return best->Root + rest;
}

TRootFacts FactsOf(const std::string& root, const std::vector<Posix::TMountEntry>& mounts)
{
    TRootFacts facts;
    struct stat st;
    char resolved[PATH_MAX];
    if (::stat(root.c_str(), &st) != 0 || !::realpath(root.c_str(), resolved)) {
        facts.Real = root;
        return facts;
    }
    facts.Known = true;
    facts.Volume = static_cast<uint64_t>(st.st_dev);
    facts.Inode = static_cast<uint64_t>(st.st_ino);
    facts.Real = resolved;
    facts.InFileSystem = FolderInFileSystem(facts.Real, facts.Volume, mounts);
    return facts;
}

// Whether `inner` is reached through another mount of outer's file system
// at a folder below outer's root.
bool InsideThroughMount(const TRootFacts& outer, const TRootFacts& inner)
{
    return outer.Known && inner.Known && outer.Volume == inner.Volume && !outer.InFileSystem.empty() &&
           !inner.InFileSystem.empty() && Posix::IsBelowNative(inner.InFileSystem, outer.InFileSystem);
}

// Whether entry `inner` reaches a tree that entry `outer` holds as well:
// the same folder, or a folder below outer's root on outer's volume (a
// root that cannot be read is judged by its path alone).
bool Overlaps(const TRootFacts& outer, const TRootFacts& inner)
{
    if (outer.Known && inner.Known && outer.Volume == inner.Volume && outer.Inode == inner.Inode) return true;
    if (outer.Real == inner.Real || InsideThroughMount(outer, inner)) return true;
    if (!Posix::IsBelowNative(inner.Real, outer.Real)) return false;
    return !outer.Known || !inner.Known || outer.Volume == inner.Volume;
}

// The first clash of a table as a message, or "".
std::string FindDriveClash(const std::vector<TDriveEntry>& drives, size_t* clashing = nullptr)
{
    std::vector<TRootFacts> facts;
    facts.reserve(drives.size());
    std::vector<Posix::TMountEntry> mounts = Posix::ParseMountInfo(ReadTextFile("/proc/self/mountinfo"));
    for (const auto& d : drives) facts.push_back(FactsOf(d.Root, mounts));
    for (size_t j = 1; j < drives.size(); ++j) {
        for (size_t i = 0; i < j; ++i) {
            const TDriveEntry& a = drives[i];
            const TDriveEntry& b = drives[j];
            std::string text;
            bool same = (facts[i].Known && facts[j].Known && facts[i].Volume == facts[j].Volume &&
                         facts[i].Inode == facts[j].Inode) ||
                        facts[i].Real == facts[j].Real;
            if (same)
                text = Format("drives %s: and %s: map to one folder (%s and %s)", std::string(1, a.Letter),
                              std::string(1, b.Letter), a.Root, b.Root);
            else if (Overlaps(facts[i], facts[j]) || Overlaps(facts[j], facts[i])) {
                bool bInside = Overlaps(facts[i], facts[j]);
                const TDriveEntry& inner = bInside ? b : a;
                const TDriveEntry& outer = bInside ? a : b;
                text = Format("the root of drive %s: (%s) lies inside the root of drive %s: (%s) on the same "
                              "file system",
                              std::string(1, inner.Letter), inner.Root, std::string(1, outer.Letter), outer.Root);
                const TRootFacts& innerFacts = bInside ? facts[j] : facts[i];
                const TRootFacts& outerFacts = bInside ? facts[i] : facts[j];
                if (!Posix::IsBelowNative(innerFacts.Real, outerFacts.Real))
                    text +=
                        Format(", reached through another mount of it (its folder %s there)", innerFacts.InFileSystem);
            }
            if (text.empty()) continue;
            if (clashing) *clashing = j;
            return text;
        }
    }
    return "";
}

}   // namespace

std::vector<TDriveEntry> LoadDrives(std::string& error)
{
    error.clear();
    // A table the user wrote is taken whole or not at all: two letters on
    // one tree would take two drive locks for one record.
    auto configured = [&error](std::vector<TDriveEntry> drives, const std::string& source) {
        std::string clash = FindDriveClash(drives);
        if (clash.empty()) return drives;
        error = Format("The drive table from %s is refused: %s. Give every drive letter a folder of its own.", source,
                       clash);
        return std::vector<TDriveEntry>{};
    };
    std::string fromEnv = GetEnv("LINTWELL_DRIVES");
    if (!Trim(fromEnv).empty()) return configured(Posix::ParseDriveList(fromEnv, ','), "LINTWELL_DRIVES");

    std::string conf = MachineSettingsDirNative() + "/Corvatek/Lintwell/drives.conf";
    if (::access(conf.c_str(), F_OK) == 0) return configured(Posix::ParseDriveList(ReadTextFile(conf), '\n'), conf);

    // Home stands in for an unwritable mount only when it really exists.
    std::string home;
    char resolved[PATH_MAX];
    std::string homeEnv = HomeDirNative();
    if (!homeEnv.empty() && ::realpath(homeEnv.c_str(), resolved)) home = resolved;
    std::vector<TDriveEntry> drives =
        Posix::ChooseDrives(Posix::ParseMountInfo(ReadTextFile("/proc/self/mountinfo")), home,
                            [](const std::string& p) { return ::access(p.c_str(), W_OK) == 0; });
    // Discovered mounts that reach a tree an earlier one holds (a bind
    // mount of a folder of the same file system) are left out.
    size_t clashing = 0;
    while (!FindDriveClash(drives, &clashing).empty())
        drives.erase(drives.begin() + static_cast<std::ptrdiff_t>(clashing));
    for (size_t k = 0; k < drives.size(); ++k) drives[k].Letter = static_cast<char>('C' + k);
    return drives;
}

std::string DriveTableSourceText()
{
    std::string conf = MachineSettingsDirNative() + "/Corvatek/Lintwell/drives.conf";
    if (!Trim(GetEnv("LINTWELL_DRIVES")).empty())
        return "The drives come from the variable LINTWELL_DRIVES (letter=folder pairs, as C=/home/me,D=/srv/data): "
               "add a letter there for a folder that holds the path.";
    if (::access(conf.c_str(), F_OK) == 0)
        return Format("The drives come from the file %s (one letter=folder a line, as D=/srv/data): add a line there "
                      "for a folder that holds the path.",
                      conf);
    return Format("The drives are the mounted file systems that support hard links (\"lintwell-cli drives\" lists "
                  "them); to choose the folders, write one letter=folder a line (as D=/srv/data) into %s, or set "
                  "LINTWELL_DRIVES the same way (C=/home/me,D=/srv/data).",
                  conf);
}

// ---------------------------------------------------------------------------
// Mapping

namespace {

bool HasDrivePrefix(const std::string& path)
{
    return path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == DriveDelim;
}

}   // namespace

bool SystemToNative(const std::string& systemPath, std::string& nativePath)
{
    if (!HasDrivePrefix(systemPath)) return Posix::Fail(ENOENT);
    const TDriveEntry* drive = FindDrive(systemPath[0]);
    if (!drive) return Posix::Fail(ENOENT);
    // The canonical spelling never climbs above the drive root and holds no
    // '/' or NUL, so the names below map one to one.
    std::string canonical;
    if (!CanonicalSystemPath(systemPath, canonical)) return Posix::Fail(EINVAL);
    std::string out = drive->Root;
    if (canonical.size() > 3) {
        if (out != "/") out += '/';
        std::string rest = canonical.substr(3);
        std::replace(rest.begin(), rest.end(), PathDelim, '/');
        out += rest;
    }
    nativePath = std::move(out);
    return true;
}

bool NativeToSystem(const std::string& nativePath, std::string& systemPath)
{
    if (nativePath.empty() || nativePath.find('\0') != std::string::npos) return Posix::Fail(EINVAL);
    std::string full = Posix::NormaliseNative(nativePath);
    if (full.empty()) return Posix::FailErrno();
    const TDriveEntry* best = nullptr;
    for (const auto& d : DriveTable()) {
        if (Posix::IsBelowNative(full, d.Root) && (!best || d.Root.size() > best->Root.size())) best = &d;
    }
    if (!best) return Posix::Fail(ENOENT);
    std::string rest = best->Root == "/" ? full.substr(1) : full.substr(std::min(full.size(), best->Root.size() + 1));
    // A native name holding '\' cannot be written as a system path.
    if (rest.find(PathDelim) != std::string::npos) return Posix::Fail(EINVAL);
    std::replace(rest.begin(), rest.end(), '/', PathDelim);
    systemPath = std::string(1, best->Letter) + ":\\" + rest;
    return true;
}

bool AnyToSystem(const std::string& path, std::string& systemPath)
{
    if (HasDrivePrefix(path) && (path.size() == 2 || path[2] == PathDelim) && FindDrive(path[0])) {
        // System paths enter in their one spelling, so that one file is
        // never recorded or compared under two.
        std::string native;
        if (!SystemToNative(path, native)) return false;
        systemPath = CanonicalSystemPathOr(path);
        return true;
    }
    return NativeToSystem(path, systemPath);
}

// ---------------------------------------------------------------------------
// Folder trust

namespace {

// Whether users other than this one and root may rename entries of the
// folder so described: it is theirs, or open to them without the sticky bit.
bool OthersMayRenameIn(const struct stat& st)
{
    return (st.st_uid != ::geteuid() && st.st_uid != 0) ||
           ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0);
}

// The first folder above a drive root in which others may rename (and so
// put another folder, or a link, in the root's place), or "": the folders
// of the root's path as written and of the path it resolves to.
std::string RootMovableThrough(const std::string& root, uint32_t& owner)
{
    std::vector<std::string> parents;
    auto addParentsOf = [&parents](const std::string& path) {
        for (size_t slash = path.rfind('/'); slash != std::string::npos && slash > 0;
             slash = path.rfind('/', slash - 1))
            parents.push_back(path.substr(0, slash));
        parents.push_back("/");
    };
    addParentsOf(root);
    char resolved[PATH_MAX];
    if (::realpath(root.c_str(), resolved)) addParentsOf(resolved);
    for (const std::string& dir : parents) {
        struct stat st;
        if (::stat(dir.c_str(), &st) == 0 && OthersMayRenameIn(st)) {
            owner = static_cast<uint32_t>(st.st_uid);
            return dir;
        }
    }
    return "";
}

}   // namespace

TFolderTrust CheckFolderTrust(const std::string& systemDir, std::string& where, uint32_t& owner)
{
    where = systemDir;
    owner = 0;
    std::string canonical, native;
    if (!CanonicalSystemPath(systemDir, canonical) || !SystemToNative(canonical, native)) return TFolderTrust::Missing;
    const TDriveEntry* drive = FindDrive(canonical[0]);
    // Each folder from below the drive root down to the folder itself is
    // looked at without following links.
    std::string system = canonical.substr(0, 2);
    std::string path = drive->Root == "/" ? "" : drive->Root;
    std::string rest = canonical.size() > 3 ? canonical.substr(3) : "";
    struct stat st;
    if (::stat(drive->Root.c_str(), &st) != 0) return TFolderTrust::Missing;
    // Nor may others swap the drive root itself.
    std::string movable = drive->Root == "/" ? "" : RootMovableThrough(drive->Root, owner);
    if (!movable.empty()) {
        where = movable;
        return TFolderTrust::OthersMayMove;
    }
    size_t i = 0;
    while (i < rest.size()) {
        size_t next = rest.find(PathDelim, i);
        if (next == std::string::npos) next = rest.size();
        std::string name = rest.substr(i, next - i);
        i = next + 1;
        // Whoever may rename in a folder on the way may put a folder of his
        // own in place of the one looked at, right after the look.
        if (OthersMayRenameIn(st)) {
            where = system.size() == 2 ? system + PathDelim : system;
            owner = static_cast<uint32_t>(st.st_uid);
            return TFolderTrust::OthersMayMove;
        }
        system += PathDelim + name;
        path += "/" + name;
        where = system;
        if (::lstat(path.c_str(), &st) != 0) return TFolderTrust::Missing;
        if (S_ISLNK(st.st_mode)) return TFolderTrust::SymbolicLink;
        if (!S_ISDIR(st.st_mode)) return TFolderTrust::NotFolder;
    }
    where = canonical;
    owner = static_cast<uint32_t>(st.st_uid);
    if (st.st_uid != ::geteuid() && st.st_uid != 0) return TFolderTrust::OtherOwner;
    // Whoever may write in it may put files there or swap them.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return TFolderTrust::OpenToOthers;
    return TFolderTrust::Trusted;
}

// ---------------------------------------------------------------------------
// Name comparison

bool NamesCaseSensitive()
{
    return true;
}

bool SameFileName(const std::string& a, const std::string& b)
{
    return a == b;
}

namespace {

// Compares the drive letter without case and the rest exactly.
bool SamePrefix(const std::string& path, const std::string& prefix)
{
    if (path.size() < prefix.size()) return false;
    size_t start = 0;
    if (HasDrivePrefix(prefix) && HasDrivePrefix(path)) {
        if (std::toupper(static_cast<unsigned char>(path[0])) != std::toupper(static_cast<unsigned char>(prefix[0])))
            return false;
        start = 1;
    }
    return path.compare(start, prefix.size() - start, prefix, start, prefix.size() - start) == 0;
}

std::string WithoutTrailingDelimiter(const std::string& s)
{
    std::string out = s;
    while (!out.empty() && out.back() == PathDelim) out.pop_back();
    return out;
}

}   // namespace

bool SamePath(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && SamePrefix(a, b);
}

bool IsSameOrBelow(const std::string& path, const std::string& ancestor)
{
    std::string p = WithoutTrailingDelimiter(path);
    std::string a = WithoutTrailingDelimiter(ancestor);
    if (a.empty()) return false;
    if (SamePath(p, a)) return true;
    return p.size() > a.size() && p[a.size()] == PathDelim && SamePrefix(p, a);
}

}   // namespace Platform
