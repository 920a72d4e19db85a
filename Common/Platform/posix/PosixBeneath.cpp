// POSIX backend: reaching folders beneath a drive's root. The roots are
// held open per process; every folder a data-changing step works in is
// opened from the root's descriptor with openat2 (no symbolic link,
// nothing outside the root, no other volume), else component by component
// with O_NOFOLLOW.
#include "Common/Platform/Platform.h"
#include "Common/Platform/posix/PosixInternal.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <linux/openat2.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Platform::Posix {

namespace {

// The drive roots, held open per process. A root's path is looked at again
// (one stat) at most once a second, or when `recheck` asks for it, so that
// a root replaced meanwhile (a file system mounted there, say) is opened
// afresh without a stat per file opened; a changed drive table is seen at
// once. Nothing below the root depends on the look: every walk starts from
// the descriptor held (a root may itself be a symbolic link: it is
// configuration, not ground below the root).
int RootFd(char letter, bool recheck = false, bool* reopened = nullptr)
{
    if (reopened) *reopened = false;
    struct TRoot {
        std::string Path;
        int Fd;
        TFileIdentity Id;
        std::chrono::steady_clock::time_point Checked;
    };
    static std::mutex lock;
    static std::map<char, TRoot> roots;
    const TDriveEntry* drive = FindDrive(letter);
    if (!drive) {
        Fail(ENOENT);
        return -1;
    }
    auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> guard(lock);
    auto it = roots.find(drive->Letter);
    if (it != roots.end() && it->second.Path == drive->Root && !recheck &&
        now - it->second.Checked < std::chrono::seconds(1))
        return it->second.Fd;
    struct stat st;
    if (::stat(drive->Root.c_str(), &st) != 0) {
        FailErrno();
        return -1;
    }
    if (it != roots.end()) {
        if (it->second.Path == drive->Root && it->second.Id == IdentityOf(st)) {
            it->second.Checked = now;
            return it->second.Fd;
        }
        ::close(it->second.Fd);
        roots.erase(it);
    }
    int fd = ::open(drive->Root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        FailErrno();
        CloseQuietly(fd);
        return -1;
    }
    roots[drive->Letter] = {drive->Root, fd, IdentityOf(st), now};
    if (reopened) *reopened = true;
    return fd;
}

}   // namespace

// "D:\a\b\c.txt" -> letter D, folder "a/b", name "c.txt". False for a path
// without drive, a drive root, or a ".." component.
bool SplitSystemPath(const std::string& systemPath, char& letter, std::string& folder, std::string& name)
{
    if (systemPath.size() < 2 || systemPath[1] != ':') return Fail(ENOENT);
    letter = systemPath[0];
    std::vector<std::string> parts;
    std::string part;
    for (size_t i = 2; i <= systemPath.size(); ++i) {
        char c = i < systemPath.size() ? systemPath[i] : '\\';
        if (c != '\\' && c != '/') {
            part += c;
            continue;
        }
        if (part == "..") return Fail(EXDEV);
        if (!part.empty() && part != ".") parts.push_back(part);
        part.clear();
    }
    if (parts.empty()) return Fail(EISDIR);
    name = parts.back();
    parts.pop_back();
    folder.clear();
    for (auto& p : parts) folder += (folder.empty() ? "" : "/") + p;
    return true;
}

// Opens a folder below the root (O_PATH) without following any symbolic
// link and without leaving the root's volume; -1 + errno.
int OpenFolderBeneath(int rootFd, const std::string& folder)
{
    if (folder.empty()) return ::openat(rootFd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    static bool noOpenat2 = false;
    if (!noOpenat2 && folder.size() >= PATH_MAX) {
        // Past the path limit one call cannot take the path: the walk goes
        // on from the folder reached by each leading part that fits, under
        // the same rules (each part lies beneath the folder it starts from,
        // which is beneath the root and on its volume).
        size_t cut = folder.rfind('/', PATH_MAX - 1);
        if (cut == std::string::npos || cut == 0) {
            errno = ENAMETOOLONG;
            return -1;
        }
        int part = OpenFolderBeneath(rootFd, folder.substr(0, cut));
        if (part < 0) return -1;
        int fd = OpenFolderBeneath(part, folder.substr(cut + 1));
        CloseQuietly(part);
        return fd;
    }
    if (!noOpenat2) {
        struct open_how how;
        std::memset(&how, 0, sizeof how);
        how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
        how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_XDEV;
        long fd = ::syscall(SYS_openat2, rootFd, folder.c_str(), &how, sizeof how);
        if (fd >= 0) return static_cast<int>(fd);
        if (errno == EAGAIN) errno = ELOOP;   // a racing rename: treated as unsafe
        if (errno != ENOSYS && errno != E2BIG && errno != EPERM) return -1;
        noOpenat2 = true;
    }
    // Component by component, refusing links and other volumes.
    struct stat rootSt;
    if (::fstat(rootFd, &rootSt) != 0) return -1;
    int current = ::openat(rootFd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    size_t pos = 0;
    while (current >= 0 && pos <= folder.size()) {
        size_t slash = folder.find('/', pos);
        std::string part = folder.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
        pos = slash == std::string::npos ? folder.size() + 1 : slash + 1;
        struct stat st;
        if (::fstatat(current, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            CloseQuietly(current);
            return -1;
        }
        if (!S_ISDIR(st.st_mode) || st.st_dev != rootSt.st_dev) {
            CloseQuietly(current);
            errno = S_ISLNK(st.st_mode) ? ELOOP : S_ISDIR(st.st_mode) ? EXDEV : ENOTDIR;
            return -1;
        }
        int next = ::openat(current, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        CloseQuietly(current);
        current = next;
    }
    return current;
}

int DriveRootFd(char letter, bool recheck, bool* reopened)
{
    return RootFd(letter, recheck, reopened);
}

int OpenBeneathRoot(char letter, const std::string& folder)
{
    int rootFd = RootFd(letter);
    if (rootFd < 0) return -1;
    return OpenFolderBeneath(rootFd, folder);
}

}   // namespace Platform::Posix
