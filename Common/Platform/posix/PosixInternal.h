// Private helpers shared by the files of the POSIX backend: setting the
// last error, mapping paths inside the layer, the pure parts of drive
// discovery (kept apart so tests can feed them a made-up mount table),
// reaching folders beneath a drive's root, and closing descriptors (late
// or keeping errno). The fault-injection points are PlatformInternal.h's.
#pragma once

#include "Common/Platform/Platform.h"
#include "Common/Platform/PlatformInternal.h"

#include <cerrno>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Platform::Posix {

// Sets the last error (and errno) to `code`; returns false so that a
// failing function can end with `return Fail(code);`.
bool Fail(int code);
// The same with the current errno.
bool FailErrno();
// Writes all bytes, retrying short writes and interrupts; false + errno.
bool WriteAll(int fd, const void* data, size_t size);

// SystemToNative for the layer's own use: false + last error when unmappable.
inline bool MapPath(const std::string& systemPath, std::string& nativePath)
{
    return SystemToNative(systemPath, nativePath);
}

// Lexically normalised absolute form of a native path ("." and ".."
// resolved, no doubled or trailing '/'); relative paths are taken from the
// current directory. Empty when the current directory cannot be read.
std::string NormaliseNative(const std::string& nativePath);

// One line of /proc/self/mountinfo.
struct TMountEntry {
    std::string MountPoint;   // unescaped
    std::string FsType;
    std::string Root = "/";   // the folder of the file system mounted there (not "/" for a bind mount)
    uint64_t Device = 0;   // as st_dev
};
std::vector<TMountEntry> ParseMountInfo(const std::string& text);
// Local file systems that support hard links.
bool IsHardLinkFileSystem(const std::string& fsType);
// Picks the drives from a mount table: hard-link file systems, the root
// file system first, letters from C on; a mount point `writable` refuses is
// replaced by `home` when home lies on that file system, else dropped.
std::vector<TDriveEntry> ChooseDrives(const std::vector<TMountEntry>& mounts, const std::string& home,
                                      const std::function<bool(const std::string&)>& writable);
// "C=/a,D=/b" (separator ',') or the lines of drives.conf (separator '\n').
// Blank entries and lines starting with '#' or ';' are skipped; the first
// entry of a letter wins.
std::vector<TDriveEntry> ParseDriveList(const std::string& text, char separator);

// Native paths past the system's path limit: the parent folder opened
// (O_PATH) from the longest leading part that fits, folder by folder
// relative to descriptors, no symbolic link followed below that part; the
// last name in `name`. -1 with errno on failure.
int OpenLongPathParent(const std::string& native, std::string& name);
// open(2) and lstat(2) that fall back to that walk on ENAMETOOLONG.
int OpenAtLongPath(const std::string& native, int flags);
int LstatLongPath(const std::string& native, struct stat& st);

// The descriptor of a drive's root held by the process (O_PATH; its path
// looked at again at most once a second, or now with `recheck`; `reopened`
// tells whether a new root was opened); -1 + errno.
int DriveRootFd(char letter, bool recheck = false, bool* reopened = nullptr);
// A folder below a drive's root (`folder` relative to it with '/', empty
// for the root itself) opened O_PATH from the root's held descriptor: no
// symbolic link followed, nothing outside the root, no other volume
// (ELOOP, EXDEV, ENOTDIR otherwise). -1 + errno.
int OpenBeneathRoot(char letter, const std::string& folder);
// "D:\a\b\c.txt" -> letter D, folder "a/b", name "c.txt". False for a path
// without drive, a drive root, or a ".." component.
bool SplitSystemPath(const std::string& systemPath, char& letter, std::string& folder, std::string& name);
// Opens a folder below the folder `rootFd` (O_PATH) without following any
// symbolic link and without leaving the root's volume; -1 + errno.
int OpenFolderBeneath(int rootFd, const std::string& folder);
// Opens what a system path names ("D:", "D:\" or "D:\a\b") with `flags`
// under the same rules, in one call where the system allows it; a ".."
// component is refused (EXDEV), and so is a symbolic link at the end.
int OpenSystemPathBeneath(const std::string& systemPath, int flags);

// Closes a descriptor keeping errno as it was.
inline void CloseQuietly(int fd)
{
    if (fd < 0) return;
    int saved = errno;
    ::close(fd);
    errno = saved;
}
// Closes a read-only descriptor on the late-close thread (at most a few
// behind; beyond that, here and now).
void CloseLate(int fd);
// The identity (volume, index) of a file's state.
inline TFileIdentity IdentityOf(const struct stat& st)
{
    return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

// The file name of a named object in the runtime folder: '\', '/', '%'
// and non-printable bytes become %XX.
std::string EscapeObjectName(const std::string& name);

// A strftime pattern in the program's date and time notation
// ("%d.%m.%Y" -> "dd.mm.yyyy", "%H:%M:%S" -> "hh:nn:ss").
std::string ConvertTimePattern(const std::string& pattern);

// Copies from the current offsets of two descriptors to the end of the
// first, calling progress per chunk; false + errno.
bool CopyData(int in, int out, int64_t total, const TCopyProgress& progress);
// fsync, retried on interrupts; counts as an Fsync fault.
bool FsyncFd(int fd);
}   // namespace Platform::Posix
