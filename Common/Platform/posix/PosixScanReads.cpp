// POSIX backend: the calls that a whole-drive scan makes for every file it
// looks at (information, open for reading, one positioned read), kept to as
// few system calls as the checks allow, and with the files' folder held
// open so that each file is reached by its name instead of its whole path.
// Folders are reached from the drive root's descriptor without following a
// symbolic link or leaving the root's volume: a scan run by root never
// reads where a user's link points.
#include "Common/Platform/posix/PosixInternal.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {

namespace {

// Opens a regular file for reading relative to a directory (AT_FDCWD for a
// full path). O_NONBLOCK keeps a FIFO from blocking the open; for a regular
// file it changes nothing, so it stays set (no fcntl round trip).
int OpenRegularAt(int dir, const char* path)
{
    int fd = ::openat(dir, path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return -1;
    }
    return fd;
}

// A name of the directory itself: no delimiter of either kind.
bool IsPlainName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos;
}

} // namespace

bool Posix::SplitLastName(const std::string& systemPath, std::string& folder, std::string& name)
{
    size_t end = systemPath.size();
    while (end > 2 && (systemPath[end - 1] == '\\' || systemPath[end - 1] == '/')) --end;
    if (end <= 3 || systemPath[1] != ':') return Fail(ENOENT);
    size_t cut = systemPath.find_last_of("\\/", end - 1);
    if (cut == std::string::npos || cut < 2) return Fail(ENOENT);
    name = systemPath.substr(cut + 1, end - cut - 1);
    folder = systemPath.substr(0, cut);
    return IsPlainName(name) || Fail(EXDEV);
}

int Posix::OpenSystemFolderBeneath(const std::string& systemDir)
{
    if (systemDir.size() < 2 || systemDir[1] != ':') {
        errno = ENOENT;
        return -1;
    }
    std::string folder;
    size_t pos = 2;
    while (pos < systemDir.size()) {
        size_t end = systemDir.find_first_of("\\/", pos);
        if (end == std::string::npos) end = systemDir.size();
        std::string part = systemDir.substr(pos, end - pos);
        pos = end + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            errno = EXDEV;
            return -1;
        }
        if (!folder.empty()) folder += '/';
        folder += part;
    }
    return OpenBeneathRoot(systemDir[0], folder);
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
    std::string folder, name;
    if (!Posix::SplitLastName(systemPath, folder, name)) return false;
    int parent = Posix::OpenSystemFolderBeneath(folder);
    if (parent < 0) return Posix::FailErrno();
    int fd = OpenRegularAt(parent, name.c_str());
    int error = errno;
    ::close(parent);
    if (fd < 0) return Posix::Fail(error);
    FHandle = fd;
    return true;
}

int64_t TFile::ReadOnceAt(void* buffer, int64_t count, int64_t offset)
{
    for (;;) {
        ssize_t n = ::pread(FHandle, buffer, static_cast<size_t>(count), static_cast<off_t>(offset));
        if (n >= 0) return n;
        if (errno != EINTR) {
            Posix::FailErrno();
            return -1;
        }
    }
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

TScanDirectory::TScanDirectory() : FHandle(-1) {}

TScanDirectory::~TScanDirectory() { Close(); }

bool TScanDirectory::Open(const std::string& systemDir)
{
    Close();
    int fd = Posix::OpenSystemFolderBeneath(systemDir);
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
    info.Kind = S_ISREG(st.st_mode) ? TFileKind::Regular : S_ISDIR(st.st_mode) ? TFileKind::Directory : TFileKind::Other;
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

} // namespace Platform
