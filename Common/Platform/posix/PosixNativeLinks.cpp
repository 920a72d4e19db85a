// POSIX backend: following symbolic links for the few native-path files
// (the program settings file), so that a settings file kept elsewhere and
// linked into place is read and saved where it really lives.
#include "Common/Platform/posix/PosixInternal.h"

#include <cerrno>
#include <climits>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {

std::string ResolveSymlinkNative(const std::string& nativePath)
{
    std::string path = nativePath;
    // As the system does, give up on a chain that loops or is too long.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        char target[PATH_MAX];
        ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
        if (n <= 0) return path;
        std::string next(target, static_cast<size_t>(n));
        if (next[0] != '/') {
            size_t slash = path.find_last_of('/');
            if (slash != std::string::npos) next.insert(0, path, 0, slash + 1);
        }
        path = next;
    }
    return path;
}

}   // namespace Platform
