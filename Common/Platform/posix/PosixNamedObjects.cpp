// POSIX backend: named mutexes and manual-reset events shared by every
// process of the user. Each object is a small file in the per-user runtime
// folder held with flock: the mutex by an exclusive lock, presence and
// events by shared locks; a short guard lock makes "does anyone hold it,
// then hold it" one step for other processes.
#include "Common/Platform/posix/PosixInternal.h"

#include "Common/SysUtils.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

namespace Platform {

using Posix::Fail;

namespace Posix {

std::string EscapeObjectName(const std::string& name)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        bool escape = c == '\\' || c == '/' || c == '%' || c < 0x20 || c == 0x7F || (i == 0 && c == '.');
        if (escape) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    if (out.empty()) out = "%";
    // File names have a length limit: long names keep a prefix and a hash.
    if (out.size() > 200) {
        uint64_t h = 1469598103934665603ULL;
        for (unsigned char c : name) h = (h ^ c) * 1099511628211ULL;
        out = out.substr(0, 180) + "~" + IntToHex(h, 16);
    }
    return out;
}

}   // namespace Posix

namespace {

[[noreturn]] void RaiseObjectError(const std::string& what, const std::string& name, int code)
{
    SetLastError(code);
    throw EOSError(Format("%s \"%s\": %s", what, name, SystemErrorText(code)), code);
}

// The path of an object's files without their suffix.
std::string ObjectBase(const std::string& name)
{
    return RuntimeDir() + "/" + Posix::EscapeObjectName(name);
}

int OpenObjectFile(const std::string& path, bool create)
{
    return ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0), 0600);
}

bool FlockRetry(int fd, int op)
{
    while (::flock(fd, op) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

// Takes an exclusive lock when nobody holds one on the file: true when the
// file was free (the caller now holds it exclusively).
bool TakeIfUnheld(int fd, const std::string& name)
{
    if (FlockRetry(fd, LOCK_EX | LOCK_NB)) return true;
    if (errno != EWOULDBLOCK) RaiseObjectError("Cannot lock named object", name, errno);
    return false;
}

// The short exclusive lock around the test of presence and the taking of a
// handle, so that two processes never both find a name free.
class TGuard {
public:
    TGuard(const std::string& base, const std::string& name)
    {
        FHandle = OpenObjectFile(base + ".guard", true);
        if (FHandle < 0) RaiseObjectError("Cannot open named object", name, errno);
        if (!FlockRetry(FHandle, LOCK_EX)) {
            int code = errno;
            ::close(FHandle);
            RaiseObjectError("Cannot lock named object", name, code);
        }
    }
    ~TGuard() { ::close(FHandle); }
    TGuard(const TGuard&) = delete;
    TGuard& operator=(const TGuard&) = delete;

private:
    int FHandle;
};

// Opens `path` with its own open file description and holds it with a
// shared lock; `existed` tells whether anyone held it before. When nobody
// did, `first` runs while the lock is still exclusive.
int OpenShared(const std::string& base, const std::string& suffix, const std::string& name, bool& existed,
               const std::function<void(int)>& first)
{
    int fd = OpenObjectFile(base + suffix, true);
    if (fd < 0) RaiseObjectError("Cannot open named object", name, errno);
    try {
        TGuard guard(base, name);
        existed = !TakeIfUnheld(fd, name);
        if (!existed && first) first(fd);
        // The conversion from exclusive is not atomic, but the guard keeps
        // every other opener out meanwhile.
        if (!FlockRetry(fd, LOCK_SH)) RaiseObjectError("Cannot lock named object", name, errno);
    } catch (...) {
        ::close(fd);
        throw;
    }
    return fd;
}

// Whether anyone holds the file of an existing object, without creating it.
// Runs `whenHeld` on the open file when so.
bool ObjectHeld(const std::string& name, const std::string& suffix, const std::function<void(int)>& whenHeld)
{
    std::string base = ObjectBase(name);
    int fd = ::open((base + suffix).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    bool held = false;
    try {
        TGuard guard(base, name);
        held = !TakeIfUnheld(fd, name);
        if (held && whenHeld) whenHeld(fd);
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
    return held;
}

using TClock = std::chrono::steady_clock;

}   // namespace

// ---------------------------------------------------------------------------
// Runtime folder

std::string RuntimeDir()
{
    std::string base = GetEnv("XDG_RUNTIME_DIR");
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    // A runtime folder that is named but missing is a broken session
    // setting: the per-user folder below /tmp serves instead.
    struct stat baseInfo;
    bool useBase = !base.empty() && ::stat(base.c_str(), &baseInfo) == 0 && S_ISDIR(baseInfo.st_mode);
    std::string dir = useBase ? base + "/lintwell" : "/tmp/lintwell-" + std::to_string(::getuid());
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        int code = errno;
        SetLastError(code);
        throw EOSError(Format("Cannot create the folder of named objects \"%s\": %s", dir, SystemErrorText(code)),
                       code);
    }
    // Someone else's folder, or one others may write, could be used to
    // steal or block this user's objects: refused.
    struct stat st;
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
        SetLastError(EACCES);
        throw EOSError(Format("The folder of named objects \"%s\" is not private to this user", dir), EACCES);
    }
    return dir;
}

// ---------------------------------------------------------------------------
// Named mutex

// What all handles of one name in this process share: the one descriptor
// that carries the exclusive flock, and the owning thread with its count.
struct TNamedMutex::TState {
    int Handle = -1;
    std::mutex Lock;
    std::condition_variable Freed;
    bool Claimed = false;   // a thread holds it or is waiting for the flock
    std::thread::id Owner;
    int Count = 0;   // takes by Owner
    ~TState()
    {
        if (Handle >= 0) ::close(Handle);
    }
};

namespace {

// Takes the mutex for the calling thread; timeoutMs < 0 waits without limit.
template <typename TState>
bool TakeMutex(TState& s, const std::string& name, int timeoutMs)
{
    auto self = std::this_thread::get_id();
    auto deadline = TClock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    std::unique_lock<std::mutex> lock(s.Lock);
    if (s.Claimed && s.Owner == self && s.Count > 0) {
        ++s.Count;
        return true;
    }
    // First among the threads of this process...
    while (s.Claimed) {
        if (timeoutMs < 0) s.Freed.wait(lock);
        else if (s.Freed.wait_until(lock, deadline) == std::cv_status::timeout && s.Claimed) return false;
    }
    s.Claimed = true;
    s.Owner = self;
    lock.unlock();
    // ...then among the processes.
    bool taken = false;
    int error = 0;
    if (timeoutMs < 0) {
        taken = FlockRetry(s.Handle, LOCK_EX);
        if (!taken) error = errno;
    } else {
        for (;;) {
            if (FlockRetry(s.Handle, LOCK_EX | LOCK_NB)) {
                taken = true;
                break;
            }
            if (errno != EWOULDBLOCK) {
                error = errno;
                break;
            }
            auto now = TClock::now();
            if (now >= deadline) break;
            std::this_thread::sleep_for(std::min<TClock::duration>(std::chrono::milliseconds(10), deadline - now));
        }
    }
    lock.lock();
    if (taken) {
        s.Count = 1;
        return true;
    }
    s.Claimed = false;
    s.Owner = std::thread::id();
    s.Freed.notify_one();
    lock.unlock();
    if (error != 0) RaiseObjectError("Cannot wait for mutex", name, error);
    return false;
}

}   // namespace

TNamedMutex::TNamedMutex(const std::string& name) : FName(name), FPresence(-1)
{
    std::string base = ObjectBase(name);
    FPresence = OpenShared(base, ".present", name, FExisted, nullptr);
    try {
        // Every handle of a name in this process shares one state.
        static std::mutex registryLock;
        static std::map<std::string, std::weak_ptr<TState>> registry;
        std::lock_guard<std::mutex> guard(registryLock);
        for (auto it = registry.begin(); it != registry.end();) {
            it = it->second.expired() ? registry.erase(it) : std::next(it);
        }
        FState = registry[base].lock();
        if (!FState) {
            auto state = std::make_shared<TState>();
            state->Handle = OpenObjectFile(base + ".mutex", true);
            if (state->Handle < 0) RaiseObjectError("Cannot open mutex", name, errno);
            FState = state;
            registry[base] = state;
        }
    } catch (...) {
        ::close(FPresence);
        throw;
    }
}

TNamedMutex::~TNamedMutex()
{
    FState.reset();
    if (FPresence >= 0) ::close(FPresence);
}

void TNamedMutex::Acquire()
{
    TakeMutex(*FState, FName, -1);
}

bool TNamedMutex::TryAcquire(int timeoutMs)
{
    return TakeMutex(*FState, FName, timeoutMs < 0 ? 0 : timeoutMs);
}

void TNamedMutex::Release()
{
    TState& s = *FState;
    std::lock_guard<std::mutex> lock(s.Lock);
    if (!s.Claimed || s.Owner != std::this_thread::get_id() || s.Count == 0) {
        SetLastError(EPERM);
        throw EOSError("Attempt to release mutex not owned by caller", EPERM);
    }
    if (--s.Count > 0) return;
    FlockRetry(s.Handle, LOCK_UN);
    s.Claimed = false;
    s.Owner = std::thread::id();
    s.Freed.notify_one();
}

bool TNamedMutex::HeldByCurrentThread() const
{
    TState& s = *FState;
    std::lock_guard<std::mutex> lock(s.Lock);
    return s.Claimed && s.Owner == std::this_thread::get_id() && s.Count > 0;
}

bool TNamedMutex::HeldByOtherThread() const
{
    TState& s = *FState;
    std::lock_guard<std::mutex> lock(s.Lock);
    return s.Claimed && s.Owner != std::this_thread::get_id() && s.Count > 0;
}

// The system's table of file locks names the process that took each one:
// the line of a granted exclusive flock on this mutex's file ("->" lines
// are waiters). Its program name is what the process calls itself.
bool TNamedMutex::Holder(int& processId, std::string& program) const
{
    processId = 0;
    program.clear();
    struct stat st {};
    if (::fstat(FState->Handle, &st) != 0) return false;
    std::string table;
    if (!ReadWholeFileNative("/proc/locks", table, 16 << 20)) return false;
    char file[64];
    std::snprintf(file, sizeof file, "%02x:%02x:%llu", ::major(st.st_dev), ::minor(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    size_t start = 0;
    while (start < table.size()) {
        size_t end = table.find('\n', start);
        if (end == std::string::npos) end = table.size();
        std::string line = table.substr(start, end - start);
        start = end + 1;
        char kind[16] = {}, mode[16] = {}, access[16] = {}, where[64] = {};
        int pid = 0;
        if (line.find("->") != std::string::npos) continue;
        if (std::sscanf(line.c_str(), "%*d: %15s %15s %15s %d %63s", kind, mode, access, &pid, where) != 5) continue;
        if (std::string(kind) != "FLOCK" || std::string(access) != "WRITE" || std::string(where) != file || pid <= 0)
            continue;
        processId = pid;
        std::string comm;
        if (ReadWholeFileNative("/proc/" + std::to_string(pid) + "/comm", comm, 256)) {
            while (!comm.empty() && (comm.back() == '\n' || comm.back() == '\r')) comm.pop_back();
            program = comm;
        }
        return true;
    }
    return false;
}

// ---------------------------------------------------------------------------
// Named event

namespace {

void WriteEventState(int fd, bool state, const std::string& name)
{
    char c = state ? '1' : '0';
    ssize_t n;
    while ((n = ::pwrite(fd, &c, 1, 0)) < 0 && errno == EINTR) {
    }
    if (n != 1) RaiseObjectError("Cannot set event", name, n < 0 ? errno : EIO);
}

bool ReadEventState(int fd)
{
    char c = 0;
    ssize_t n;
    while ((n = ::pread(fd, &c, 1, 0)) < 0 && errno == EINTR) {
    }
    return n == 1 && c == '1';
}

}   // namespace

TNamedEvent::TNamedEvent(const std::string& name, bool initialState) : FName(name), FHandle(-1)
{
    FHandle = OpenShared(ObjectBase(name), ".event", name, FExisted,
                         [&](int fd) { WriteEventState(fd, initialState, name); });
}

TNamedEvent::~TNamedEvent()
{
    if (FHandle >= 0) ::close(FHandle);
}

void TNamedEvent::Set()
{
    WriteEventState(FHandle, true, FName);
}

void TNamedEvent::Reset()
{
    WriteEventState(FHandle, false, FName);
}

bool TNamedEvent::IsSet() const
{
    return ReadEventState(FHandle);
}

bool TNamedEvent::WaitFor(int timeoutMs) const
{
    auto deadline = TClock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        if (IsSet()) return true;
        auto now = TClock::now();
        if (timeoutMs >= 0 && now >= deadline) return false;
        auto step = std::chrono::milliseconds(10);
        if (timeoutMs >= 0) std::this_thread::sleep_for(std::min<TClock::duration>(step, deadline - now));
        else std::this_thread::sleep_for(step);
    }
}

bool TNamedEvent::Exists(const std::string& name)
{
    return ObjectHeld(name, ".event", nullptr);
}

bool TNamedEvent::IsNamedSet(const std::string& name)
{
    bool set = false;
    ObjectHeld(name, ".event", [&](int fd) { set = ReadEventState(fd); });
    return set;
}

}   // namespace Platform
