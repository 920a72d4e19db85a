// POSIX backend of processes and threads: a detached start by double fork
// (the program is adopted by init, so nobody has to reap it), termination
// signals taken with sigwait, thread names.
#include "Common/Platform/Process.h"
#include "Common/Platform/posix/PosixInternal.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace Platform {

using Posix::Fail;

bool StartDetachedProgram(const std::string& nativePath, const std::vector<std::string>& args,
                          const std::string& outputFile)
{
    std::vector<std::string> storage;
    storage.push_back(nativePath);
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    argv.reserve(storage.size() + 1);
    for (auto& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);
    // The exec error travels back through a pipe closed on a good exec.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return Posix::FailErrno();
    pid_t child = ::fork();
    if (child < 0) {
        int code = errno;
        ::close(report[0]);
        ::close(report[1]);
        return Fail(code);
    }
    if (child == 0) {
        ::close(report[0]);
        ::setsid();
        if (::fork() != 0) _exit(0);
        sigset_t none;
        sigemptyset(&none);
        ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
        // The started program gets the usual handling of a closed pipe,
        // whatever its starter chose for itself.
        ::signal(SIGPIPE, SIG_DFL);
        int in = ::open("/dev/null", O_RDONLY);
        if (in >= 0) ::dup2(in, 0);
        if (!outputFile.empty()) {
            int out = ::open(outputFile.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (out < 0) out = ::open("/dev/null", O_WRONLY);
            if (out >= 0) {
                ::dup2(out, 1);
                ::dup2(out, 2);
            }
        }
        ::execv(nativePath.c_str(), argv.data());
        int code = errno;
        if (::write(report[1], &code, sizeof code) < 0) {
        }
        _exit(127);
    }
    ::close(report[1]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int code = 0;
    ssize_t n;
    while ((n = ::read(report[0], &code, sizeof code)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    if (n == static_cast<ssize_t>(sizeof code)) return Fail(code);
    return true;
}

void IgnoreBrokenPipes()
{
    ::signal(SIGPIPE, SIG_IGN);
}

bool OnlyOwnerMayWrite(const std::string& nativePath)
{
    size_t slash = nativePath.rfind('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : nativePath.substr(0, slash);
    for (const std::string& path : {nativePath, folder}) {
        struct stat st;
        if (::stat(path.c_str(), &st) != 0) return Posix::FailErrno();
        bool owned = st.st_uid == ::geteuid() || st.st_uid == 0;
        if (!owned || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return Fail(EACCES);
    }
    return true;
}

void DoNotWaitOnPipedOutput(int fd)
{
    struct stat st;
    if (::fstat(fd, &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) return;
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

void KeepStandardStreamsOpen()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        // The lowest free number is this one.
        int opened = ::open("/dev/null", O_RDWR);
        if (opened >= 0 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
}

namespace {
sigset_t TerminationSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    return set;
}
}   // namespace

void BlockTerminationSignals()
{
    sigset_t set = TerminationSignals();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

namespace {
// The thread in WaitForTerminationSignal, and whether the wait was ended.
std::mutex TerminationWaitLock;
bool TerminationWaiting = false;
bool TerminationWaitEnded = false;
pthread_t TerminationWaiter;
// With CatchTerminationSignals: the handler writes the signal's number
// here, EndTerminationWait a zero.
int TerminationPipe[2] = {-1, -1};

void OnTerminationSignal(int sig)
{
    int saved = errno;
    unsigned char number = static_cast<unsigned char>(sig);
    if (::write(TerminationPipe[1], &number, 1) < 0) {
    }
    errno = saved;
}
}   // namespace

void CatchTerminationSignals()
{
    if (TerminationPipe[0] >= 0) return;
    if (::pipe2(TerminationPipe, O_CLOEXEC) != 0) {
        BlockTerminationSignals();   // still ends cleanly; only children inherit the mask
        return;
    }
    ::fcntl(TerminationPipe[1], F_SETFL, O_NONBLOCK);
    struct sigaction action = {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        // One ignored on purpose (nohup) stays ignored.
        struct sigaction before = {};
        if (::sigaction(sig, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
        ::sigaction(sig, &action, nullptr);
    }
    // Blocked by whoever started the program, they would never arrive.
    sigset_t set = TerminationSignals();
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

int WaitForTerminationSignal()
{
    {
        std::lock_guard<std::mutex> guard(TerminationWaitLock);
        if (TerminationWaitEnded) return 0;
        TerminationWaiting = true;
        TerminationWaiter = ::pthread_self();
    }
    int sig = 0;
    if (TerminationPipe[0] >= 0) {
        unsigned char number = 0;
        ssize_t n;
        while ((n = ::read(TerminationPipe[0], &number, 1)) < 0 && errno == EINTR) {
        }
        sig = n == 1 ? number : 0;
    } else {
        sigset_t set = TerminationSignals();
        while (::sigwait(&set, &sig) != 0) {
        }
    }
    std::lock_guard<std::mutex> guard(TerminationWaitLock);
    TerminationWaiting = false;
    return TerminationWaitEnded ? 0 : sig;
}

void EndTerminationWait()
{
    std::lock_guard<std::mutex> guard(TerminationWaitLock);
    TerminationWaitEnded = true;
    if (TerminationPipe[1] >= 0) {
        unsigned char zero = 0;
        if (::write(TerminationPipe[1], &zero, 1) < 0) {
        }
    } else if (TerminationWaiting) {
        // Aimed at the waiting thread alone, which has the signal blocked:
        // it only ends the sigwait.
        ::pthread_kill(TerminationWaiter, SIGTERM);   // NOLINT(bugprone-bad-signal-to-kill-thread)
    }
}

int CurrentProcessId()
{
    return static_cast<int>(::getpid());
}

bool RunsPrivileged()
{
    return ::geteuid() == 0;
}

void SetCurrentThreadName(const std::string& name)
{
    ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
}

}   // namespace Platform
