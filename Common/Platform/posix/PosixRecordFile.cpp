// POSIX backend: a record file held by one process. The lock is an flock on
// the file itself, which is never renamed or replaced while held, so the
// lock and the name always mean the same file.
#include "Common/Platform/posix/PosixInternal.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace Platform {

using Posix::Fail;
using Posix::FailErrno;

THeldRecordFile::THeldRecordFile() : FHandle(-1) {}

THeldRecordFile::~THeldRecordFile() { Close(); }

void THeldRecordFile::Close()
{
    if (FHandle >= 0) ::close(FHandle);
    FHandle = -1;
}

bool THeldRecordFile::Open(const std::string& nativePath, int waitMs)
{
    if (FHandle >= 0) return Fail(EBUSY);
    int fd = ::open(nativePath.c_str(), O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) return FailErrno();
    struct stat st;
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
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(FHandle, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return FailErrno();
        p += n;
        left -= static_cast<size_t>(n);
    }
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

} // namespace Platform
