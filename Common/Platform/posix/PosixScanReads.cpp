// POSIX backend: the calls that a whole-drive scan makes for every file it
// looks at (information, open for reading, one positioned read), kept to as
// few system calls as the checks allow, and with the files' folder held
// open so that each file is reached by its name instead of its whole path.
// Folders are reached from the drive root's descriptor without following a
// symbolic link or leaving the root's volume: a scan run by root never
// reads where a user's link points.
#include "Common/Platform/posix/PosixInternal.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <linux/openat2.h>
#include <sys/ioctl.h>
#include <sys/uio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Platform {

namespace {

// Keeps an open descriptor only when it is a regular file: closes it
// otherwise (false + errno).
bool KeepRegular(int fd)
{
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        int error = errno;
        ::close(fd);
        errno = error;
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return false;
    }
    return true;
}

// Opens a regular file for reading relative to a directory. O_NONBLOCK
// keeps a FIFO from blocking the open; for a regular file it changes
// nothing, so it stays set (no fcntl round trip).
int OpenRegularAt(int dir, const char* path)
{
    int fd = ::openat(dir, path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    return KeepRegular(fd) ? fd : -1;
}

// A name of the directory itself: no delimiter of either kind.
bool IsPlainName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos;
}

}   // namespace

namespace {

// One try of OpenSystemPathBeneath from the root as held now.
int OpenBelowHeldRoot(char letter, const std::string& relative, int flags)
{
    int root = Posix::DriveRootFd(letter, relative.empty());
    if (root < 0) return -1;
    if (relative.empty()) return ::openat(root, ".", flags | O_CLOEXEC);
    static std::atomic<bool> noOpenat2{false};
    if (!noOpenat2.load(std::memory_order_relaxed) && relative.size() < PATH_MAX) {
        struct open_how how;
        std::memset(&how, 0, sizeof how);
        how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
        how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_XDEV;
        long fd = ::syscall(SYS_openat2, root, relative.c_str(), &how, sizeof how);
        if (fd >= 0) return static_cast<int>(fd);
        if (errno == EAGAIN) errno = ELOOP;   // a racing rename: taken as unsafe
        if (errno != ENOSYS && errno != E2BIG && errno != EPERM) return -1;
        noOpenat2.store(true, std::memory_order_relaxed);
    }
    // The folder under the same rules, then the last name without
    // following a link there either.
    size_t slash = relative.rfind('/');
    std::string folder = slash == std::string::npos ? std::string() : relative.substr(0, slash);
    std::string name = slash == std::string::npos ? relative : relative.substr(slash + 1);
    int parent = Posix::OpenBeneathRoot(letter, folder);
    if (parent < 0) return -1;
    int fd = ::openat(parent, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
    int error = errno;
    ::close(parent);
    errno = error;
    return fd;
}

}   // namespace

int Posix::OpenSystemPathBeneath(const std::string& systemPath, int flags)
{
    if (systemPath.size() < 2 || systemPath[1] != ':') {
        errno = ENOENT;
        return -1;
    }
    std::string relative;
    size_t pos = 2;
    while (pos < systemPath.size()) {
        size_t end = systemPath.find_first_of("\\/", pos);
        if (end == std::string::npos) end = systemPath.size();
        std::string part = systemPath.substr(pos, end - pos);
        pos = end + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            errno = EXDEV;
            return -1;
        }
        if (!relative.empty()) relative += '/';
        relative += part;
    }
    // The root itself is looked at every time (a root replaced meanwhile
    // would list as empty); below it, a name not found from a root looked
    // at less than a second ago is tried once more from a new root.
    int fd = OpenBelowHeldRoot(systemPath[0], relative, flags);
    if (fd >= 0 || errno != ENOENT || relative.empty()) return fd;
    bool reopened = false;
    if (DriveRootFd(systemPath[0], true, &reopened) < 0 || !reopened) {
        errno = ENOENT;
        return -1;
    }
    return OpenBelowHeldRoot(systemPath[0], relative, flags);
}

size_t OpenFileLimit()
{
    static const size_t limit = [] {
        struct rlimit lim;
        if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) return size_t(1) << 20;
        return static_cast<size_t>(lim.rlim_cur);
    }();
    return limit;
}

bool TFile::OpenForScan(const std::string& systemPath)
{
    Close();
    int fd = Posix::OpenSystemPathBeneath(systemPath, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (fd < 0 || !KeepRegular(fd)) return Posix::FailErrno();
    FHandle = fd;
    return true;
}

namespace {

ssize_t PreadRetrying(int fd, void* buffer, size_t count, off_t offset)
{
    for (;;) {
        ssize_t n = ::pread(fd, buffer, count, offset);
        if (n >= 0 || errno != EINTR) return n;
    }
}

// The page cache's count of a file range (Linux 6.5 on; the headers here
// may be older).
struct TCacheStatRange {
    uint64_t Off, Len;
};
struct TCacheStat {
    uint64_t Cache, Dirty, Writeback, Evicted, RecentlyEvicted;
};
constexpr long CacheStatCall = 451;
std::atomic<bool> GCacheStatMissing{false};

// How many pages of [offset, offset + count) the page cache holds; -1 where
// the system cannot tell.
int64_t CachedPages(int fd, int64_t offset, int64_t count)
{
    if (GCacheStatMissing.load(std::memory_order_relaxed)) return -1;
    TCacheStatRange range{static_cast<uint64_t>(offset), static_cast<uint64_t>(count)};
    TCacheStat stat{};
    if (::syscall(CacheStatCall, fd, &range, &stat, 0) != 0) {
        if (errno == ENOSYS) GCacheStatMissing = true;
        return -1;
    }
    return static_cast<int64_t>(stat.Cache);
}

// The offset of the first page of [offset, offset + count) that the page
// cache does not hold: INT64_MAX when it holds them all, -1 where the
// system cannot tell. Asks before the read, which brings them in.
int64_t FirstUncached(int fd, int64_t offset, int64_t count)
{
    static const int64_t page = ::sysconf(_SC_PAGESIZE);
    int64_t first = offset / page;
    int64_t end = (offset + count + page - 1) / page;   // pages [first, end)
    int64_t cached = CachedPages(fd, first * page, (end - first) * page);
    if (cached < 0) return -1;
    if (cached >= end - first) return INT64_MAX;
    // The first page missing: the shortest prefix of the range not wholly
    // cached ends with it.
    int64_t low = first, high = end;   // pages [first, low) cached; page high - 1 ends a prefix not cached
    while (high - low > 1) {
        int64_t middle = low + (high - low) / 2;
        int64_t got = CachedPages(fd, first * page, (middle - first) * page);
        if (got < 0) return -1;
        if (got >= middle - first) low = middle;
        else high = middle;
    }
    return std::max(low * page, offset);
}

}   // namespace

int64_t TFile::ReadOnceAt(void* buffer, int64_t count, int64_t offset)
{
    if (FWatchCache && count > 0) {
        // The cache asked first where the system tells (a read that does
        // not wait may still bring pages in when the disk answers fast).
        int64_t missing = FirstUncached(FHandle, offset, count);
        if (missing >= 0) {
            ssize_t n = PreadRetrying(FHandle, buffer, static_cast<size_t>(count), static_cast<off_t>(offset));
            if (n < 0) {
                Posix::FailErrno();
                return -1;
            }
            if (missing < offset + n && (FBroughtInFrom < 0 || missing < FBroughtInFrom)) FBroughtInFrom = missing;
            return n;
        }
    }
    ssize_t cached = 0;
    if (FWatchCache && count > 0) {
        // First only what the page cache holds: a read that would wait for
        // the disk stops short (or fails with EAGAIN) instead.
        iovec part{buffer, static_cast<size_t>(count)};
        for (;;) {
            cached = ::preadv2(FHandle, &part, 1, static_cast<off_t>(offset), RWF_NOWAIT);
            if (cached >= 0 || errno != EINTR) break;
        }
        if (cached == count || cached == 0) return cached;   // all of it cached, or the end of the file
        if (cached < 0) {
            if (errno != EAGAIN) FWatchCache = false;   // cannot tell here: read as usual, drop nothing
            cached = 0;
        }
    }
    ssize_t n = PreadRetrying(FHandle, static_cast<char*>(buffer) + cached, static_cast<size_t>(count - cached),
                              static_cast<off_t>(offset + cached));
    if (n < 0) {
        Posix::FailErrno();
        return -1;
    }
    if (FWatchCache && n > 0 && (FBroughtInFrom < 0 || offset + cached < FBroughtInFrom))
        FBroughtInFrom = offset + cached;
    return cached + n;
}

void TFile::LeaveCacheAsFound()
{
    FWatchCache = FHandle >= 0;
}

bool TFile::TakeBroughtIn()
{
    bool broughtIn = FBroughtInFrom >= 0;
    FBroughtInFrom = -1;
    return broughtIn;
}

void TFile::DropCache()
{
    if (FHandle >= 0) ::posix_fadvise(FHandle, 0, 0, POSIX_FADV_DONTNEED);
}

void TFile::Prefetch()
{
    if (FHandle >= 0) ::posix_fadvise(FHandle, 0, 0, POSIX_FADV_WILLNEED);
}

int64_t TFile::DataPosition()
{
    if (FHandle < 0) return -1;
    // The map with room for one extent after it (the header ends in an
    // open array).
    alignas(fiemap) unsigned char space[sizeof(fiemap) + sizeof(fiemap_extent)] = {};
    auto* map = reinterpret_cast<fiemap*>(space);
    map->fm_start = 0;
    map->fm_length = FIEMAP_MAX_OFFSET;
    map->fm_extent_count = 1;
    if (::ioctl(FHandle, FS_IOC_FIEMAP, map) != 0 || map->fm_mapped_extents == 0) return -1;
    const fiemap_extent& extent = map->fm_extents[0];
    // Data not yet written out or kept elsewhere has no place to go by.
    if (extent.fe_flags & (FIEMAP_EXTENT_UNKNOWN | FIEMAP_EXTENT_DELALLOC | FIEMAP_EXTENT_ENCODED)) return -1;
    return static_cast<int64_t>(extent.fe_physical);
}

bool CanReadAs(const TFileInfo& info, uint32_t user, const std::vector<uint32_t>& groups)
{
    if (user == 0) return true;
    if (info.Owner == user) return (info.Mode & 0400) != 0;
    if (std::find(groups.begin(), groups.end(), info.Group) != groups.end()) return (info.Mode & 0040) != 0;
    return (info.Mode & 0004) != 0;
}

bool CanRead(const TFileInfo& info)
{
    // The ids of a process do not change while it scans; read them once.
    struct TIds {
        uint32_t User;
        std::vector<uint32_t> Groups;
        TIds() : User(static_cast<uint32_t>(::geteuid()))
        {
            Groups.push_back(static_cast<uint32_t>(::getegid()));
            int count = ::getgroups(0, nullptr);
            if (count > 0) {
                std::vector<gid_t> list(static_cast<size_t>(count));
                count = ::getgroups(count, list.data());
                for (int i = 0; i < count; ++i) Groups.push_back(static_cast<uint32_t>(list[static_cast<size_t>(i)]));
            }
        }
    };
    static const TIds ids;
    return CanReadAs(info, ids.User, ids.Groups);
}

TScanDirectory::TScanDirectory() : FHandle(-1)
{
}

TScanDirectory::~TScanDirectory()
{
    Close();
}

bool TScanDirectory::Open(const std::string& systemDir)
{
    Close();
    int fd = Posix::OpenSystemPathBeneath(systemDir, O_PATH | O_DIRECTORY);
    if (fd < 0) return Posix::FailErrno();
    FHandle = fd;
    FPath = systemDir;
    return true;
}

void TScanDirectory::Close()
{
    if (FHandle >= 0) ::close(FHandle);
    FHandle = -1;
    FPath.clear();
}

bool TScanDirectory::GetFileInfo(const std::string& name, TFileInfo& info)
{
    if (!IsPlainName(name)) return Posix::Fail(EINVAL);
    struct stat st;
    if (::fstatat(FHandle, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Posix::FailErrno();
    info.Volume = static_cast<uint64_t>(st.st_dev);
    info.Index = static_cast<uint64_t>(st.st_ino);
    info.LinkCount = static_cast<uint32_t>(st.st_nlink);
    info.Size = static_cast<int64_t>(st.st_size);
    info.ModifiedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    info.Mode = st.st_mode & 07777;
    info.Owner = static_cast<uint32_t>(st.st_uid);
    info.Group = static_cast<uint32_t>(st.st_gid);
    info.Kind = S_ISREG(st.st_mode)   ? TFileKind::Regular
                : S_ISDIR(st.st_mode) ? TFileKind::Directory
                                      : TFileKind::Other;
    return true;
}

bool TScanDirectory::OpenFile(const std::string& name, TFile& file)
{
    file.Close();
    if (!IsPlainName(name)) return Posix::Fail(EINVAL);
    int fd = OpenRegularAt(FHandle, name.c_str());
    if (fd < 0) return Posix::FailErrno();
    file.FHandle = fd;
    return true;
}

}   // namespace Platform
