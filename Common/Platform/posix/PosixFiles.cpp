// POSIX backend: file information, directory listing (the hot path of a
// whole-drive scan), open files, and the whole-task file operations (links,
// renames, attributes, copy with progress, durable writes). Every function
// takes system paths and reports failures through the last error.
#include "Common/Platform/posix/PosixInternal.h"

#include "Common/SysUtils.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace Platform {

// write(2) may take fewer bytes than asked, so a short write moves the pointer on and sends the
// rest, and EINTR retries the same slice. Any other error returns false with errno still set for
// the caller to report. A size of 0 returns true without a system call.
bool Posix::WriteAll(int fd, const void* data, size_t size)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

using Posix::Fail;
using Posix::FailErrno;
using Posix::MapPath;
using Posix::WriteAll;

namespace {

int64_t ModifiedNsOf(const struct stat& st)
{
    // Seconds and nanoseconds are folded into one count; for example tv_sec 2 and tv_nsec 500 give
    // 2000000500.
    return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
}

TFileKind KindOf(mode_t mode)
{
    // Only regular files and directories get their own kind; links, devices, FIFOs and sockets all
    // come back as Other.
    if (S_ISREG(mode)) return TFileKind::Regular;
    if (S_ISDIR(mode)) return TFileKind::Directory;
    return TFileKind::Other;
}

void FillInfo(const struct stat& st, TFileInfo& info)
{
    info.Volume = static_cast<uint64_t>(st.st_dev);
    info.Index = static_cast<uint64_t>(st.st_ino);
    info.LinkCount = static_cast<uint32_t>(st.st_nlink);
    info.Size = static_cast<int64_t>(st.st_size);
    info.ModifiedNs = ModifiedNsOf(st);
    // Only the permission, setuid, setgid and sticky bits (07777) are kept; the file type is
    // carried by Kind instead.
    info.Mode = st.st_mode & 07777;
    info.Owner = static_cast<uint32_t>(st.st_uid);
    info.Group = static_cast<uint32_t>(st.st_gid);
    info.Kind = KindOf(st.st_mode);
}

bool LstatSystem(const std::string& systemPath, struct stat& st)
{
    std::string native;
    // Returns false in two cases: when the system path does not map to a native one, and when the
    // lookup fails, which is recorded from errno.
    if (!MapPath(systemPath, native)) return false;
    if (Posix::LstatLongPath(native, st) != 0) return FailErrno();
    return true;
}

// Closes a descriptor without disturbing errno (cleanup on failure paths).
void CloseQuietly(int fd)
{
    if (fd < 0) return;
    // errno is saved and restored so that a failing close cannot replace the error the caller is
    // about to report through FailErrno.
    int saved = errno;
    ::close(fd);
    errno = saved;
}

}   // namespace

bool Posix::FsyncFd(int fd)
{
    // The fault check comes before any fsync, so an armed fault leaves the data unflushed, as a
    // real failure would.
    if (FaultHit(TFaultKind::Fsync)) return false;
    while (::fsync(fd) != 0) {
        if (errno != EINTR) return FailErrno();
    }
    return true;
}

namespace {

using Posix::FsyncFd;

// Opens a regular file without ever blocking on a FIFO or following a
// final symbolic link; anything but a regular file is refused.
int OpenRegular(const std::string& native, int flags, mode_t mode)
{
    // O_NONBLOCK keeps open from waiting on a FIFO with no writer, and O_NOFOLLOW makes a final
    // symbolic link fail. The file type is then checked on the open descriptor itself, so nothing
    // can be swapped in between the check and the use.
    int fd = ::open(native.c_str(), flags | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        CloseQuietly(fd);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        // errno is set here because the caller reports it through FailErrno: EISDIR for a
        // directory, EINVAL for any other non-regular file.
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return -1;
    }
    int fl = ::fcntl(fd, F_GETFL);
    // Non-blocking mode was needed only for the open and is cleared again. If F_GETFL fails, the
    // flag is simply left as it is.
    if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    return fd;
}

std::string ParentOfNative(const std::string& native)
{
    // For example, "a/b" gives "a", "/a" gives "/", and "a" gives ".".
    size_t slash = native.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return native.substr(0, slash);
}

bool SyncNativeDirectory(const std::string& nativeDir)
{
    if (FaultHit(TFaultKind::Fsync)) return false;
    // The directory itself is flushed so that a rename or new entry in it survives a crash, not
    // just the file's data.
    int fd = ::open(nativeDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return FailErrno();
    int rc;
    // Only EINTR is retried; any other result falls through to the check below with errno intact.
    while ((rc = ::fsync(fd)) != 0 && errno == EINTR) {
    }
    // Some file systems cannot flush a directory; that is not a failure.
    if (rc != 0 && errno != EINVAL && errno != EROFS) {
        CloseQuietly(fd);
        return FailErrno();
    }
    ::close(fd);
    return true;
}

std::string RandomSuffix()
{
    unsigned char bytes[6];
    // Six random bytes at two hex digits each give a 12-character suffix.
    RandomBytes(bytes, sizeof bytes);
    std::string out;
    for (unsigned char b : bytes) out += IntToHex(b, 2);
    return out;
}

// mkdir -p: the folders after position `from` of the path, in turn;
// existing folders are fine.
bool MakeDirectories(const std::string& native, size_t from)
{
    // Creation starts past index `from`. For example, with native "/d/x/y" and from 2, the first
    // search finds the '/' at 4 and makes "/d/x", then finds none and makes "/d/x/y", so "/d" is
    // never touched.
    size_t pos = from;
    for (;;) {
        pos = native.find('/', pos + 1);
        std::string part = pos == std::string::npos ? native : native.substr(0, pos);
        struct stat st;
        // A lone "/" is skipped. EEXIST is accepted only when stat, which follows links, shows a
        // directory; a file in the way is reported as ENOTDIR.
        if (part.size() > 1 && ::mkdir(part.c_str(), 0777) != 0) {
            int err = errno;
            if (err != EEXIST || ::stat(part.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
                return Fail(err == EEXIST ? ENOTDIR : err);
        }
        if (pos == std::string::npos) return true;
    }
}

}   // namespace

// ---------------------------------------------------------------------------
// File information

bool GetFileInfo(const std::string& systemPath, TFileInfo& info)
{
    struct stat st;
    if (!LstatSystem(systemPath, st)) return false;
    FillInfo(st, info);
    return true;
}

bool GetFileAge(const std::string& systemPath, TFileAge& age)
{
    struct stat st;
    if (!LstatSystem(systemPath, st)) return false;
    age.ModifiedNs = ModifiedNsOf(st);
    age.Size = static_cast<int64_t>(st.st_size);
    age.Index = static_cast<uint64_t>(st.st_ino);
    return true;
}

bool FileExists(const std::string& systemPath)
{
    struct stat st;
    return LstatSystem(systemPath, st) && S_ISREG(st.st_mode);
}

bool DirectoryExists(const std::string& systemPath)
{
    // Followed: a drive root may itself be a symbolic link to a directory.
    std::string native;
    // Unlike the lstat-based checks around it, ::stat follows links, so a link to a directory
    // counts as a directory.
    struct stat st;
    if (!MapPath(systemPath, native)) return false;
    if (::stat(native.c_str(), &st) != 0) return FailErrno();
    return S_ISDIR(st.st_mode);
}

bool PathExists(const std::string& systemPath)
{
    struct stat st;
    return LstatSystem(systemPath, st);
}

// ---------------------------------------------------------------------------
// Directory enumeration

bool ListDirectory(const std::string& systemDir, std::vector<TDirEntry>& entries)
{
    // The list is cleared first, so a failure to open leaves it empty. A read error later returns
    // false but keeps the entries gathered so far.
    entries.clear();
    // Reached from the drive root without following a link or leaving the
    // root's volume.
    int fd = Posix::OpenSystemPathBeneath(systemDir, O_RDONLY | O_DIRECTORY);
    if (fd < 0) return FailErrno();
    struct stat self;
    // The device of the listed folder is what each subfolder's device is compared with to stay on
    // one volume.
    if (::fstat(fd, &self) != 0) {
        CloseQuietly(fd);
        return FailErrno();
    }
    // Once fdopendir succeeds, the descriptor belongs to the stream and closedir closes it. It is
    // still used directly for statx while the stream is open.
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        CloseQuietly(fd);
        return FailErrno();
    }
    for (;;) {
        // errno is cleared before each call so a null result can be told apart: at the end of the
        // folder errno stays 0, and on a failure it is set.
        errno = 0;
        struct dirent* e = ::readdir(dir);
        if (!e) break;
        const char* name = e->d_name;
        // Skips exactly "." and "..", while names such as "..x" are kept.
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
        TFileKind kind;
        // Regular files cost no system call; directories one statx to stay
        // on the volume, as `find -xdev` does; a mount point of the same
        // file system (a bind mount) counts as another volume too.
        if (e->d_type == DT_REG) {
            kind = TFileKind::Regular;
        } else if (e->d_type == DT_DIR || e->d_type == DT_UNKNOWN) {
            // AT_SYMLINK_NOFOLLOW makes a link to a directory report as a link, which becomes
            // Other. AT_NO_AUTOMOUNT keeps the lookup from triggering an automount.
            struct statx st;
            if (::statx(fd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE, &st) != 0) {
                if (errno == ENOENT) continue;   // removed while listing
                kind = TFileKind::Other;
            } else {
                kind = KindOf(st.stx_mode);
                // The mount-root attribute is trusted only when the attributes mask says the file
                // system reports it.
                bool mountRoot = (st.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
                                 (st.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
                if (kind == TFileKind::Directory &&
                    (mountRoot || makedev(st.stx_dev_major, st.stx_dev_minor) != self.st_dev))
                    kind = TFileKind::Other;
            }
        } else {
            kind = TFileKind::Other;
        }
        // A name holding '\' cannot be addressed by a system path.
        bool unaddressable = std::strchr(name, PathDelim) != nullptr;
        // Unaddressable entries are still listed, as Other with the flag set, rather than dropped.
        if (unaddressable) kind = TFileKind::Other;
        entries.push_back({name, kind, unaddressable});
    }
    // errno is taken before closedir, which could change it.
    int readError = errno;
    ::closedir(dir);
    if (readError != 0) return Fail(readError);
    ReorderListing(entries);
    return true;
}

// ---------------------------------------------------------------------------
// Open files

TFile::TFile() : FHandle(-1)
{
}

TFile::~TFile()
{
    Close();
}

bool TFile::Open(const std::string& systemPath, TMode mode, uint32_t createMode)
{
    // Closing first means a reused object gives up its old descriptor even when the new open
    // fails.
    Close();
    std::string native;
    if (!MapPath(systemPath, native)) return false;
    return OpenNative(native, mode, createMode);
}

bool TFile::OpenNative(const std::string& native, TMode mode, uint32_t createMode)
{
    Close();
    int flags = 0;
    switch (mode) {
    case omRead: flags = O_RDONLY; break;
    case omReadWrite: flags = O_RDWR; break;
    case omCreateExclusive: flags = O_WRONLY | O_CREAT | O_EXCL; break;
    case omCreateTruncate: flags = O_WRONLY | O_CREAT | O_TRUNC; break;
    // An unknown mode fails with EINVAL after the close, so the object is left closed.
    default: return Fail(EINVAL);
    }
    // The create mode is masked to permission bits and matters only with O_CREAT. The process
    // umask still applies to it.
    int fd = OpenRegular(native, flags, static_cast<mode_t>(createMode & 07777));
    if (fd < 0) return FailErrno();
    FHandle = fd;
    return true;
}

void TFile::Close()
{
    if (FHandle >= 0) {
        // From the lowest offset brought in to the end: the read-ahead
        // beyond the last read came from the disk with it.
        if (FBroughtInFrom >= 0) ::posix_fadvise(FHandle, FBroughtInFrom, 0, POSIX_FADV_DONTNEED);
        // Both trackers are reset before the close so the next Open starts with no cache range.
        FWatchCache = false;
        FBroughtInFrom = -1;
        ::close(FHandle);
        FHandle = -1;
    }
}

bool TFile::IsOpen() const
{
    return FHandle >= 0;
}

namespace {

// Reads until `count` bytes arrived, the end of the file, or an error;
// `readSome(p, n, done)` is one read(2) or pread(2) call.
template <typename ReadSome>
int64_t ReadFully(void* buffer, int64_t count, ReadSome readSome)
{
    // Returns the bytes read, which is fewer than count only at the end of the file, or -1 on an
    // error even if some bytes had already arrived. For example, count 10 with 4 bytes left gives
    // 4, then a read of 0, so 4 is returned.
    char* p = static_cast<char*>(buffer);
    int64_t done = 0;
    while (done < count) {
        ssize_t n = readSome(p + done, static_cast<size_t>(count - done), done);
        if (n < 0) {
            if (errno == EINTR) continue;
            FailErrno();
            return -1;
        }
        if (n == 0) break;
        done += n;
    }
    return done;
}

}   // namespace

int64_t TFile::Read(void* buffer, int64_t count)
{
    // read uses and moves the file offset, so the count of bytes done is not needed here.
    return ReadFully(buffer, count, [this](char* p, size_t n, int64_t) { return ::read(FHandle, p, n); });
}

int64_t TFile::ReadAt(void* buffer, int64_t count, int64_t offset)
{
    return ReadFully(buffer, count, [this, offset](char* p, size_t n, int64_t done) {
        // Adding done to the offset makes each partial pread continue where the last one ended;
        // the file offset itself never moves.
        return ::pread(FHandle, p, n, static_cast<off_t>(offset + done));
    });
}

int64_t TFile::Write(const void* buffer, int64_t count)
{
    // A negative count is refused because casting it to size_t would give a huge length.
    if (FaultHit(TFaultKind::Write)) return -1;
    if (count < 0) {
        Fail(EINVAL);
        return -1;
    }
    if (!WriteAll(FHandle, buffer, static_cast<size_t>(count))) {
        FailErrno();
        return -1;
    }
    // Success always reports the full count, since WriteAll loops over short writes.
    return count;
}

int64_t TFile::Seek(int64_t offset, int origin)
{
    // Origin 0, 1 and 2 map to SEEK_SET, SEEK_CUR and SEEK_END; any other value gives EINVAL.
    int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : -1;
    if (whence < 0) {
        Fail(EINVAL);
        return -1;
    }
    off_t pos = ::lseek(FHandle, static_cast<off_t>(offset), whence);
    if (pos < 0) {
        FailErrno();
        return -1;
    }
    return static_cast<int64_t>(pos);
}

bool TFile::Truncate(int64_t size)
{
    // ftruncate can also lengthen the file, filling the new part with zeros.
    if (::ftruncate(FHandle, static_cast<off_t>(size)) != 0) return FailErrno();
    return true;
}

bool TFile::GetInfo(TFileInfo& info)
{
    struct stat st;
    if (::fstat(FHandle, &st) != 0) return FailErrno();
    FillInfo(st, info);
    return true;
}

bool TFile::Sync()
{
    if (FHandle < 0) return Fail(EBADF);
    return FsyncFd(FHandle);
}

void TFile::AdviseSequential()
{
    // An offset of 0 with length 0 covers the whole file.
    if (FHandle >= 0) ::posix_fadvise(FHandle, 0, 0, POSIX_FADV_SEQUENTIAL);
}

// ---------------------------------------------------------------------------
// File operations

bool CreateHardLink(const std::string& existingPath, const std::string& newPath)
{
    // The fault check comes before path mapping, so an armed fault fails even for paths that would
    // not map.
    if (FaultHit(TFaultKind::Link)) return false;
    std::string from, to;
    if (!MapPath(existingPath, from) || !MapPath(newPath, to)) return false;
    // Flags 0: a symbolic link is linked itself, never its target.
    if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0) != 0) return FailErrno();
    return true;
}

bool RenameFile(const std::string& from, const std::string& to, bool replace)
{
    if (FaultHit(TFaultKind::Rename)) return false;
    std::string src, dst;
    if (!MapPath(from, src) || !MapPath(to, dst)) return false;
    if (replace) {
        // Plain rename replaces an existing destination in one step.
        if (::rename(src.c_str(), dst.c_str()) != 0) return FailErrno();
        return true;
    }
    // RENAME_NOREPLACE refuses an existing target atomically, with EEXIST.
    if (::renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE) == 0) return true;
    // EINVAL or ENOSYS is taken to mean the flag is not supported, so the link-based fallback is
    // tried; any other error is final.
    if (errno != EINVAL && errno != ENOSYS) return FailErrno();
    // The file system cannot refuse to replace: a new link fails when the
    // target exists, and then the old name goes.
    if (::link(src.c_str(), dst.c_str()) == 0) {
        // If the old name cannot be removed, the new link is taken away again so the file keeps
        // one name, and the unlink error is reported.
        if (::unlink(src.c_str()) != 0) {
            int saved = errno;
            ::unlink(dst.c_str());
            return Fail(saved);
        }
        return true;
    }
    // EPERM is what link gives for a directory. Other errors, EEXIST among them, are reported as
    // they are.
    if (errno != EPERM) return FailErrno();
    // Directories cannot be linked: check, then rename (not atomic).
    struct stat st;
    if (::lstat(dst.c_str(), &st) == 0) return Fail(EEXIST);
    if (::rename(src.c_str(), dst.c_str()) != 0) return FailErrno();
    return true;
}

bool DeleteFile(const std::string& systemPath)
{
    return DeleteFileBeneath(systemPath);
}

bool CreateDirectory(const std::string& systemPath)
{
    std::string native;
    if (!MapPath(systemPath, native)) return false;
    // Only the last folder is made, so its parents must already exist, unlike ForceDirectories.
    if (::mkdir(native.c_str(), 0777) != 0) return FailErrno();
    return true;
}

bool ForceDirectories(const std::string& systemPath)
{
    std::string native;
    if (!MapPath(systemPath, native)) return false;
    // The drive found from the path's first character sets where creation starts, so the drive's
    // native root is never made. With no drive found, creation starts at position 0.
    const TDriveEntry* drive = FindDrive(systemPath[0]);
    return MakeDirectories(native, drive ? drive->Root.size() : 0);
}

bool RemoveDirectory(const std::string& systemPath)
{
    std::string native;
    if (!MapPath(systemPath, native)) return false;
    // rmdir removes only an empty folder.
    if (::rmdir(native.c_str()) != 0) return FailErrno();
    return true;
}

bool GetAttributes(const std::string& systemPath, uint32_t& mode)
{
    struct stat st;
    if (!LstatSystem(systemPath, st)) return false;
    mode = st.st_mode & 07777;
    return true;
}

namespace {

// chmod of the entry itself: a symbolic link is refused, never followed.
bool ChmodNoFollow(const std::string& systemPath, bool addOwnerWrite, uint32_t mode)
{
    if (FaultHit(TFaultKind::Chmod)) return false;
    std::string native;
    if (!MapPath(systemPath, native)) return false;
    struct stat st;
    if (::lstat(native.c_str(), &st) != 0) return FailErrno();
    // The link check and the chmod are two separate path lookups, and a link is refused with
    // ELOOP.
    if (S_ISLNK(st.st_mode)) return Fail(ELOOP);
    // ClearAttributes adds owner write to the bits already there, so 0444 becomes 0644.
    // SetAttributes uses the given mode masked to 07777.
    mode_t newMode = addOwnerWrite ? ((st.st_mode & 07777) | S_IWUSR) : static_cast<mode_t>(mode & 07777);
    if (::chmod(native.c_str(), newMode) != 0) return FailErrno();
    return true;
}

}   // namespace

bool SetAttributes(const std::string& systemPath, uint32_t mode)
{
    return ChmodNoFollow(systemPath, false, mode);
}

bool ClearAttributes(const std::string& systemPath)
{
    return ChmodNoFollow(systemPath, true, 0);
}

// ---------------------------------------------------------------------------
// Copy with progress

constexpr size_t CopyChunk = 4 * 1024 * 1024;

// Copies from the current offsets to the end of the source; false + errno.
bool Posix::CopyData(int in, int out, int64_t total, const TCopyProgress& progress)
{
    // total is the expected size. It serves only for progress and for spotting a range copy that
    // returns 0 too early.
    int64_t copied = 0;
    bool useRange = true;
    std::vector<char> buffer;
    for (;;) {
        ssize_t n;
        if (useRange) {
            // Null offsets make both file offsets be used and moved on, so a fallback to read and
            // write continues from the same place.
            n = ::copy_file_range(in, nullptr, out, nullptr, CopyChunk, 0);
            if (n < 0 && errno == EINTR) continue;
            // These errors mean a range copy is not possible for this pair of files. The failed
            // call copied nothing, so switching to plain reads loses no data.
            bool unsupported = n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
                                         errno == EBADF);
            // Some file systems report 0 for data they cannot copy this way.
            if (unsupported || (n == 0 && copied == 0 && total > 0)) {
                // The retry goes straight to the read and write loop for the rest of the copy.
                useRange = false;
                continue;
            }
            if (n < 0) return false;
        } else {
            // The 4 MiB buffer is allocated only once the fallback is actually used.
            if (buffer.empty()) buffer.resize(CopyChunk);
            n = ::read(in, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return false;
            if (n > 0 && !WriteAll(out, buffer.data(), static_cast<size_t>(n))) return false;
        }
        // A result of 0 from either method is the end of the source.
        if (n == 0) return true;
        copied += n;
        // Using max keeps the done count from ever exceeding the total; for example, a file that
        // grew from 100 to 150 bytes reports (150, 150).
        if (progress) progress(copied, std::max(total, copied));
    }
}

namespace {

// The copy itself, on native paths: data, mode and modification time, then
// flushed. Any failure (or exception from progress) removes the partial
// destination.
bool CopyNative(const std::string& src, const std::string& dst, bool failIfExists, const TCopyProgress& progress)
{
    // The source must be a regular file reached without a final link, or the copy is refused.
    int in = OpenRegular(src, O_RDONLY, 0);
    if (in < 0) return FailErrno();
    struct stat srcSt;
    if (::fstat(in, &srcSt) != 0) {
        CloseQuietly(in);
        return FailErrno();
    }
    ::posix_fadvise(in, 0, 0, POSIX_FADV_SEQUENTIAL);
    // Truncation waits until we know the target is not the source itself.
    int out = OpenRegular(dst, O_WRONLY | O_CREAT | (failIfExists ? O_EXCL : 0), 0600);
    if (out < 0) {
        CloseQuietly(in);
        return FailErrno();
    }
    // ok and error track the outcome. If ok stays false with error 0, the result at the end is
    // EIO.
    bool ok = false;
    int error = 0;
    try {
        // The destination was opened without O_TRUNC. It is compared with the source by device and
        // inode first, and only truncated once it is known to be another file.
        struct stat dstSt;
        if (::fstat(out, &dstSt) != 0) {
            error = errno;
        } else if (dstSt.st_dev == srcSt.st_dev && dstSt.st_ino == srcSt.st_ino) {
            // Copying a file onto itself (or onto another of its links)
            // would destroy the data: refused, and nothing is removed.
            ::close(in);
            ::close(out);
            // This return comes before the unlink at the end, because the destination here is the
            // source file itself.
            return Fail(EINVAL);
        } else if (::ftruncate(out, 0) != 0 ||
                   !Posix::CopyData(in, out, static_cast<int64_t>(srcSt.st_size), progress)) {
            error = errno;
        } else {
            // The mode is set only after the data is written, since the file was created 0600.
            // Access and modification times are copied from the source.
            struct timespec times[2] = {srcSt.st_atim, srcSt.st_mtim};
            if (::fchmod(out, srcSt.st_mode & 07777) != 0 || ::futimens(out, times) != 0) error = errno;
            else if (!FsyncFd(out)) error = errno;
            else ok = true;
        }
    } catch (...) {
        ::close(in);
        ::close(out);
        ::unlink(dst.c_str());
        // The partial destination is removed, then the progress callback's exception is passed on.
        throw;
    }
    ::close(in);
    // A close error counts only if every earlier step worked; otherwise the first error is kept.
    if (::close(out) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok) return true;
    ::unlink(dst.c_str());
    return Fail(error ? error : EIO);
}

// A random name beside `native` for a file being built (then renamed).
std::string TempNameBeside(const std::string& native)
{
    // For example, "/a/f" becomes "/a/f.tmp-" plus 12 hex digits. Keeping it in the same folder
    // means the later rename stays on one file system.
    return native + ".tmp-" + RandomSuffix();
}

}   // namespace

bool CopyFileWithProgress(const std::string& source, const std::string& dest, bool failIfExists,
                          const TCopyProgress& progress)
{
    if (FaultHit(TFaultKind::Copy)) return false;
    std::string src, dst;
    if (!MapPath(source, src) || !MapPath(dest, dst)) return false;
    return CopyNative(src, dst, failIfExists, progress);
}

// ---------------------------------------------------------------------------
// Durable writes

bool WriteFileDurable(const std::string& systemPath, const void* data, size_t size, int32_t newMode)
{
    std::string native;
    if (!MapPath(systemPath, native)) return false;
    return WriteFileDurableNative(native, data, size, newMode);
}

bool WriteFileDurableNative(const std::string& nativePath, const void* data, size_t size, int32_t newMode)
{
    // The new content keeps the old file's permission bits unless told otherwise.
    struct stat old;
    // A negative newMode keeps the current bits, so -1 over an existing 0640 file gives 0640, and
    // a missing file gives 0644. stat follows a link found at the path.
    mode_t mode = newMode >= 0                            ? static_cast<mode_t>(newMode & 07777)
                  : ::stat(nativePath.c_str(), &old) == 0 ? (old.st_mode & 07777)
                                                          : 0644;
    std::string temp;
    int fd = -1;
    // Up to 10 random names are tried. EEXIST means a name clash and leads to a new name; any
    // other error ends the attempt at once.
    for (int attempt = 0; attempt < 10 && fd < 0; ++attempt) {
        temp = TempNameBeside(nativePath);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0 && errno != EEXIST) return FailErrno();
    }
    // After ten clashes, errno is still EEXIST.
    if (fd < 0) return FailErrno();
    int error = 0;
    // The steps run in order: data, mode, fsync, close, rename, then a sync of the folder. Each
    // step runs only while no earlier one has failed.
    if (FaultHit(TFaultKind::Write)) error = EIO;
    else if (!WriteAll(fd, data, size)) error = errno;
    else if (::fchmod(fd, mode) != 0) error = errno;
    else if (!FsyncFd(fd)) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    // The rename replaces the target in one step, so readers see either the old content or the
    // new.
    if (error == 0 && ::rename(temp.c_str(), nativePath.c_str()) != 0) error = errno;
    // On failure the temporary file is removed and the target is left untouched.
    if (error != 0) {
        ::unlink(temp.c_str());
        return Fail(error);
    }
    // A failure here comes after the file has already been replaced.
    return SyncNativeDirectory(ParentOfNative(nativePath));
}

TDurableWriter::~TDurableWriter()
{
    Discard();
}

void TDurableWriter::Discard()
{
    // Discard checks both the handle and the name, so calling it again does nothing.
    if (FHandle >= 0) ::close(FHandle);
    FHandle = -1;
    // The temporary file is removed unless Commit has already renamed it and cleared FTemp.
    if (!FTemp.empty()) ::unlink(FTemp.c_str());
    FTemp.clear();
}

bool TDurableWriter::OpenNative(const std::string& nativePath, int32_t newMode)
{
    // A previous unfinished temporary file is dropped before a new one is made.
    Discard();
    // The new content keeps the old file's permission bits unless told otherwise.
    struct stat old;
    FMode = newMode >= 0                            ? static_cast<mode_t>(newMode & 07777)
            : ::stat(nativePath.c_str(), &old) == 0 ? (old.st_mode & 07777)
                                                    : 0644;
    FPath = nativePath;
    // FTemp is set only after a successful open, so Discard removes only a file this writer
    // created.
    for (int attempt = 0; attempt < 10 && FHandle < 0; ++attempt) {
        std::string temp = TempNameBeside(nativePath);
        FHandle = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (FHandle >= 0) FTemp = temp;
        else if (errno != EEXIST) return FailErrno();
    }
    // After ten name clashes this fails with errno EEXIST.
    return FHandle >= 0 ? true : FailErrno();
}

bool TDurableWriter::Write(const void* data, size_t size)
{
    if (FHandle < 0) return Fail(EBADF);
    // The fault check comes after the handle check, so writing to a closed writer still gives
    // EBADF.
    if (FaultHit(TFaultKind::Write)) return Fail(EIO);
    return WriteAll(FHandle, data, size) ? true : FailErrno();
}

bool TDurableWriter::Commit()
{
    if (FHandle < 0) return Fail(EBADF);
    int error = 0;
    // Same sequence as WriteFileDurableNative: mode, fsync, close, rename.
    if (::fchmod(FHandle, FMode) != 0) error = errno;
    else if (!FsyncFd(FHandle)) error = errno;
    if (::close(FHandle) != 0 && error == 0) error = errno;
    // The handle is marked closed at once, so the Discard below does not close it a second time.
    FHandle = -1;
    if (error == 0 && ::rename(FTemp.c_str(), FPath.c_str()) != 0) error = errno;
    if (error != 0) {
        Discard();
        return Fail(error);
    }
    // FTemp is cleared before the folder sync so a later Discard or destructor cannot remove the
    // renamed file.
    FTemp.clear();
    return SyncNativeDirectory(ParentOfNative(FPath));
}

bool KeepBackupNative(const std::string& nativePath, const std::string& backupPath)
{
    // The backup is built under a temporary name and renamed over backupPath in one step.
    std::string temp = TempNameBeside(backupPath);
    // A second link costs nothing; where links fail, a flushed copy.
    if (::link(nativePath.c_str(), temp.c_str()) != 0) {
        // A missing source, a taken temporary name or a non-folder in the path would defeat a copy
        // too. Other link failures fall back to a flushed copy that refuses to overwrite.
        if (errno == ENOENT || errno == EEXIST || errno == ENOTDIR) return FailErrno();
        if (!CopyNative(nativePath, temp, true, nullptr)) return false;
    }
    // On failure the temporary file is removed and the rename error is reported.
    if (::rename(temp.c_str(), backupPath.c_str()) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        return Fail(err);
    }
    return SyncNativeDirectory(ParentOfNative(backupPath));
}

bool SyncDirectory(const std::string& systemDir)
{
    std::string native;
    if (!MapPath(systemDir, native)) return false;
    return SyncNativeDirectory(native);
}

// ---------------------------------------------------------------------------
// Whole-file reads and native-path helpers

bool ReadWholeFileNative(const std::string& nativePath, std::string& content, int64_t maxBytes)
{
    // Non-regular files and final links are refused.
    int fd = OpenRegular(nativePath, O_RDONLY, 0);
    if (fd < 0) return FailErrno();
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        CloseQuietly(fd);
        return FailErrno();
    }
    // The size is checked on the descriptor that is read, before any byte
    // is read; a file that grows meanwhile is stopped at the limit.
    if (maxBytes >= 0 && st.st_size > maxBytes) {
        ::close(fd);
        // With a negative maxBytes the limit is off; otherwise a file already over the limit fails
        // before any read.
        return Fail(EFBIG);
    }
    std::string out;
    // The size is only a hint for reserving memory. A file reporting size 0 is still read to its
    // end.
    if (st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            CloseQuietly(fd);
            return FailErrno();
        }
        if (n == 0) break;
        out.append(buffer, static_cast<size_t>(n));
        // The limit is checked after each chunk; for example, maxBytes 100 with a file that grew
        // to 150 fails with EFBIG on the chunk that passes 100.
        if (maxBytes >= 0 && static_cast<int64_t>(out.size()) > maxBytes) {
            ::close(fd);
            return Fail(EFBIG);
        }
    }
    ::close(fd);
    // content is replaced only on success, so a failure leaves the caller's string as it was.
    content = std::move(out);
    return true;
}

bool ReadWholeFile(const std::string& systemPath, std::string& content, int64_t maxBytes)
{
    std::string native;
    if (!MapPath(systemPath, native)) return false;
    return ReadWholeFileNative(native, content, maxBytes);
}

bool FileExistsNative(const std::string& nativePath)
{
    struct stat st;
    // lstat does not follow links, so a link to a regular file gives false.
    if (::lstat(nativePath.c_str(), &st) != 0) return FailErrno();
    return S_ISREG(st.st_mode);
}

bool DeleteFileNative(const std::string& nativePath)
{
    // The fault check comes before the unlink, so an armed fault leaves the file in place.
    if (FaultHit(TFaultKind::Unlink)) return false;
    if (::unlink(nativePath.c_str()) != 0) return FailErrno();
    return true;
}

bool ForceDirectoriesNative(const std::string& nativePath)
{
    if (nativePath.empty()) return Fail(ENOENT);
    std::string full = Posix::NormaliseNative(nativePath);
    // An empty result from NormaliseNative is taken as failure, with errno already set.
    if (full.empty()) return FailErrno();
    // Starting at 0 makes every missing folder from the start of the path.
    return MakeDirectories(full, 0);
}

}   // namespace Platform
