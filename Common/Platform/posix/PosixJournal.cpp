// POSIX backend: a process's journal of temporary names in flight. The
// file is made under a passing name, locked (flock), then renamed into
// place, so that a journal under its own name is always locked while its
// process lives; the kernel of the system drops the lock when it dies, and
// only then can another process take the journal over.
#include "Common/Platform/posix/PosixInternal.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {

using Posix::Fail;
using Posix::FailErrno;
using Posix::MapPath;

TJournalFile::TJournalFile() : FHandle(-1)
{
}

TJournalFile::~TJournalFile()
{
    if (FHandle >= 0) ::close(FHandle);
}

namespace {

// Whether the folder of a path keeps every name made in it (append-only or
// immutable): no name there can be renamed or removed.
bool FolderKeepsNames(const std::string& native)
{
    size_t slash = native.rfind('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : native.substr(0, slash);
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool keeps = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0;
    ::close(fd);
    return keeps;
}

}   // namespace

bool TJournalFile::Create(const std::string& systemPath)
{
    std::string native;
    if (FHandle >= 0 || !MapPath(systemPath, native)) return FHandle < 0 ? false : Fail(EBUSY);
    if (FolderKeepsNames(native)) {
        // No passing name can be renamed there (nor removed): the journal is
        // made under its own name. A sweep that takes it over before it is
        // locked finds it empty and cannot delete it, so nothing is lost.
        int fd = ::open(native.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) return FailErrno();
        if (::flock(fd, LOCK_EX) != 0) {
            int err = errno;
            ::close(fd);
            return Fail(err);
        }
        FHandle = fd;
        FNative = native;
        return true;
    }
    std::string passing = native + ".part";
    int fd = ::open(passing.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return FailErrno();
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::rename(passing.c_str(), native.c_str()) != 0) {
        int err = errno;
        ::close(fd);
        ::unlink(passing.c_str());
        return Fail(err);
    }
    FHandle = fd;
    FNative = native;
    return true;
}

bool TJournalFile::Append(const std::string& text)
{
    if (FHandle < 0) return Fail(EBADF);
    if (!Posix::WriteAll(FHandle, text.data(), text.size())) return FailErrno();
    return true;
}

void TJournalFile::CloseAndDelete()
{
    if (FHandle < 0) return;
    // Deleted while still locked, so that nobody takes over a finished journal.
    ::unlink(FNative.c_str());
    ::close(FHandle);
    FHandle = -1;
}

bool TJournalFile::TryDelete()
{
    if (FHandle < 0) return true;
    if (::unlink(FNative.c_str()) != 0 && errno != ENOENT) return FailErrno();
    ::close(FHandle);
    FHandle = -1;
    return true;
}

void TJournalFile::TakeOver(TJournalFile& other)
{
    if (FHandle >= 0) ::close(FHandle);
    FHandle = other.FHandle;
    FNative = std::move(other.FNative);
    other.FHandle = -1;
    other.FNative.clear();
}

bool TJournalFile::OpenAbandoned(const std::string& systemPath, std::string& content)
{
    std::string native;
    if (FHandle >= 0) return Fail(EBUSY);
    if (!MapPath(systemPath, native)) return false;
    int fd = ::open(native.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return FailErrno();
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int err = errno;
        ::close(fd);
        return Fail(err == EWOULDBLOCK ? EBUSY : err);
    }
    // Its lines name files to remove: only a journal this user wrote counts.
    if (st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        ::close(fd);
        return Fail(EPERM);
    }
    // Locked, but renamed or deleted by its holder meanwhile: nothing to take over.
    struct stat now;
    if (::stat(native.c_str(), &now) != 0 || now.st_ino != st.st_ino || now.st_dev != st.st_dev) {
        ::close(fd);
        return Fail(ENOENT);
    }
    content.clear();
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int err = errno;
            ::close(fd);
            return Fail(err);
        }
        if (n == 0) break;
        content.append(buffer, static_cast<size_t>(n));
    }
    FHandle = fd;
    FNative = native;
    return true;
}

}   // namespace Platform
