// POSIX backend: native paths longer than the system's path limit. The
// calls that take a whole path fail with ENAMETOOLONG on such a path; these
// helpers reach it instead from the longest leading part that fits, one
// folder at a time relative to the previous folder's descriptor, never
// following a symbolic link below that part.
#include "Common/Platform/posix/PosixInternal.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform::Posix {

namespace {

void CloseKeepingErrno(int fd)
{
    int error = errno;
    ::close(fd);
    errno = error;
}

}   // namespace

int OpenLongPathParent(const std::string& native, std::string& name)
{
    size_t slash = native.find_last_of('/');
    if (slash == std::string::npos || slash + 1 >= native.size()) {
        errno = ENAMETOOLONG;
        return -1;
    }
    name = native.substr(slash + 1);
    std::string folder = native.substr(0, slash);
    // The longest leading part that fits, cut at a delimiter.
    size_t cut = folder.size();
    while (cut >= PATH_MAX) {
        cut = folder.rfind('/', cut - 1);
        if (cut == std::string::npos || cut == 0) {
            errno = ENAMETOOLONG;
            return -1;
        }
    }
    int fd = ::open(folder.substr(0, cut).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    size_t pos = cut;
    while (pos < folder.size()) {
        size_t start = pos + 1;
        size_t end = folder.find('/', start);
        if (end == std::string::npos) end = folder.size();
        if (end > start) {
            std::string part = folder.substr(start, end - start);
            int next = ::openat(fd, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            CloseKeepingErrno(fd);
            if (next < 0) return -1;
            fd = next;
        }
        pos = end;
    }
    return fd;
}

int OpenAtLongPath(const std::string& native, int flags)
{
    int fd = ::open(native.c_str(), flags);
    if (fd >= 0 || errno != ENAMETOOLONG) return fd;
    std::string name;
    int parent = OpenLongPathParent(native, name);
    if (parent < 0) return -1;
    // The last part is not followed either when the caller asked for that.
    fd = ::openat(parent, name.c_str(), flags);
    CloseKeepingErrno(parent);
    return fd;
}

int LstatLongPath(const std::string& native, struct stat& st)
{
    if (::lstat(native.c_str(), &st) == 0) return 0;
    if (errno != ENAMETOOLONG) return -1;
    std::string name;
    int parent = OpenLongPathParent(native, name);
    if (parent < 0) return -1;
    int rc = ::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW);
    CloseKeepingErrno(parent);
    return rc;
}

}   // namespace Platform::Posix
