// POSIX backend: a record file held by one process. The lock is an flock on
// the file itself, which is never renamed or replaced while held, so the
// lock and the name always mean the same file. Its folder must be the
// user's own and closed to others (EACCES otherwise).
#include "Common/Platform/posix/PosixInternal.h"

#include <cerrno>
#include <chrono>
#include <string>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace Platform {

using Posix::Fail;
using Posix::FailErrno;

THeldRecordFile::THeldRecordFile() : FHandle(-1)
{
}

THeldRecordFile::~THeldRecordFile()
{
    Close();
}

void THeldRecordFile::Close()
{
    if (FHandle >= 0) ::close(FHandle);
    FHandle = -1;
}

bool THeldRecordFile::Open(const std::string& nativePath, int waitMs)
{
    if (FHandle >= 0) return Fail(EBUSY);
    size_t slash = nativePath.rfind('/');
    if (slash == std::string::npos || slash + 1 == nativePath.size()) return Fail(EINVAL);
    std::string folderPath = slash == 0 ? "/" : nativePath.substr(0, slash);
    // The folder is made private; one that exists is used only while it is
    // this user's and nobody else may write in it, since whoever may put or
    // swap a file there could have this user (root, say) carry out its text.
    if (::mkdir(folderPath.c_str(), 0700) != 0 && errno != EEXIST) return FailErrno();
    int folder = ::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) return FailErrno();
    struct stat st;
    if (::fstat(folder, &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        ::close(folder);
        return Fail(EACCES);
    }
    int fd = ::openat(folder, nativePath.c_str() + slash + 1,
                      O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    int openError = errno;
    ::close(folder);
    if (fd < 0) return Fail(openError);
    if (::fstat(fd, &st) != 0) {
        int err = errno;
        ::close(fd);
        return Fail(err);
    }
    // The folder is private; a file of someone else, or no file, is not ours.
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        return Fail(EPERM);
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) {
            int err = errno;
            ::close(fd);
            return Fail(err);
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            ::close(fd);
            return Fail(EBUSY);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    FHandle = fd;
    return true;
}

bool THeldRecordFile::ReadAll(std::string& content)
{
    if (FHandle < 0) return Fail(EBADF);
    content.clear();
    char buffer[65536];
    for (int64_t at = 0;;) {
        ssize_t n = ::pread(FHandle, buffer, sizeof buffer, at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return FailErrno();
        if (n == 0) return true;
        content.append(buffer, static_cast<size_t>(n));
        at += n;
    }
}

bool THeldRecordFile::AppendDurable(const std::string& bytes)
{
    if (FHandle < 0) return Fail(EBADF);
    if (!Posix::WriteAll(FHandle, bytes.data(), bytes.size())) return FailErrno();
    if (::fdatasync(FHandle) != 0) return FailErrno();
    return true;
}

bool THeldRecordFile::TruncateDurable(int64_t size)
{
    if (FHandle < 0) return Fail(EBADF);
    if (::ftruncate(FHandle, size) != 0) return FailErrno();
    if (::fsync(FHandle) != 0) return FailErrno();
    return true;
}

}   // namespace Platform
