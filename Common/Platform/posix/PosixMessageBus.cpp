// POSIX backend of the message bus: every endpoint is a Unix stream socket
// "wnd-<handle>.sock" in the per-user runtime folder, one connection per
// message. An endpoint reads all its connections at once, so a peer that
// connects and stays silent delays nobody else; a post never waits. The peer's credentials are checked on both ends of every
// connection; registered message numbers live in a small file there, taken
// under an exclusive lock so that all processes of the user agree.
#include "Common/Platform/MessageBus.h"
#include "Common/Platform/posix/PosixInternal.h"

#include "Common/SysUtils.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace Platform {

using Posix::Fail;

namespace {

constexpr uint32_t FrameMagic = 0x424D574C;   // "LWMB"
constexpr uint32_t ReplyMagic = 0x524D574C;   // "LWMR"
constexpr uint16_t FrameVersion = 1;
constexpr uint16_t FlagWantsReply = 1;
constexpr uint16_t FlagCopyData = 2;
constexpr size_t ReplySize = 16;
// How long a connected peer may take to deliver its whole frame.
constexpr int FrameReadTimeoutMs = 2000;
// How long the rest of a large post may take to drain, on a thread of its own.
constexpr int PostTimeoutMs = 2000;
// Connections an endpoint reads at once; a newcomer beyond them closes the oldest.
constexpr size_t MaxPendingConnections = 64;

void PutU16(std::string& s, uint16_t v)
{
    for (int i = 0; i < 2; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}
void PutU32(std::string& s, uint32_t v)
{
    for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}
void PutU64(std::string& s, uint64_t v)
{
    for (int i = 0; i < 8; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}
uint64_t GetLE(const uint8_t* p, int bytes)
{
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

using TClock = std::chrono::steady_clock;

int RemainingMs(TClock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

// Waits for `events` on fd until the deadline: 1 ready, 0 time-out, -1 error.
int PollUntil(int fd, short events, TClock::time_point deadline)
{
    for (;;) {
        struct pollfd p = {fd, events, 0};
        int r = ::poll(&p, 1, RemainingMs(deadline));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return r;
        return 1;
    }
}

// Reads exactly `size` bytes before the deadline. 1 done, 0 time-out, -1
// error or end of stream (errno set).
int ReadFull(int fd, void* buffer, size_t size, TClock::time_point deadline)
{
    auto* p = static_cast<uint8_t*>(buffer);
    while (size > 0) {
        ssize_t n = ::recv(fd, p, size, MSG_DONTWAIT);
        if (n > 0) {
            p += n;
            size -= static_cast<size_t>(n);
            continue;
        }
        if (n == 0) {
            errno = ECONNRESET;
            return -1;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
        int r = PollUntil(fd, POLLIN, deadline);
        if (r <= 0) return r;
    }
    return 1;
}

int WriteFull(int fd, const void* buffer, size_t size, TClock::time_point deadline)
{
    auto* p = static_cast<const uint8_t*>(buffer);
    while (size > 0) {
        ssize_t n = ::send(fd, p, size, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            p += n;
            size -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return -1;
        int r = PollUntil(fd, POLLOUT, deadline);
        if (r <= 0) return r;
    }
    return 1;
}

bool PeerIsSameUser(int fd)
{
    struct ucred cred;
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    return cred.uid == ::geteuid();
}

std::string EndpointPath(TWindowHandle handle)
{
    return RuntimeDir() + "/wnd-" + IntToHex(handle, 16) + ".sock";
}

bool FillAddress(const std::string& path, struct sockaddr_un& address)
{
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return Fail(ENAMETOOLONG);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// The process that made an endpoint (its handle carries the process id).
int ProcessOf(TWindowHandle handle)
{
    return static_cast<int>(handle >> 20);
}

bool ProcessAlive(int pid)
{
    return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

// Connects to an endpoint, non-blocking, and checks that a process of this
// user listens there. -1 + last error on failure; ECONNREFUSED means
// nobody listens.
int ConnectEndpoint(TWindowHandle target, TClock::time_point deadline)
{
    struct sockaddr_un address;
    if (target == 0) {
        Fail(ENOENT);
        return -1;
    }
    if (!FillAddress(EndpointPath(target), address)) return -1;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        Posix::FailErrno();
        return -1;
    }
    for (;;) {
        if (::connect(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) == 0) break;
        if (errno == EINTR) continue;
        // A full queue of pending connections: try again until the deadline.
        if (errno == EAGAIN && TClock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        int code = errno == EAGAIN ? ETIMEDOUT : errno;
        ::close(fd);
        Fail(code);
        return -1;
    }
    if (!PeerIsSameUser(fd)) {
        ::close(fd);
        Fail(EACCES);
        return -1;
    }
    return fd;
}

// Removes an endpoint's socket when nobody listens and its process is gone.
bool RemoveIfStale(TWindowHandle handle)
{
    if (ProcessAlive(ProcessOf(handle))) return false;
    int fd = ConnectEndpoint(handle, TClock::now());
    if (fd >= 0) {
        ::close(fd);
        return false;
    }
    if (GetLastError() != ECONNREFUSED) return false;
    return ::unlink(EndpointPath(handle).c_str()) == 0;
}

}   // namespace

// ---------------------------------------------------------------------------
// Frames

std::string EncodeBusMessage(const TBusMessage& m)
{
    std::string s;
    s.reserve(BusHeaderSize + m.Data.size());
    PutU32(s, FrameMagic);
    PutU16(s, FrameVersion);
    PutU16(s, static_cast<uint16_t>((m.WantsReply ? FlagWantsReply : 0) | (m.HasCopyData ? FlagCopyData : 0)));
    PutU32(s, m.Msg);
    PutU32(s, static_cast<uint32_t>(m.HasCopyData ? m.Data.size() : 0));
    PutU64(s, m.WParam);
    PutU64(s, m.LParam);
    PutU64(s, m.Sender);
    PutU64(s, m.DwData);
    PutU64(s, 0);
    if (m.HasCopyData) s += m.Data;
    return s;
}

size_t BusFrameLength(const uint8_t* header, size_t size)
{
    if (size < BusHeaderSize || GetLE(header, 4) != FrameMagic || GetLE(header + 4, 2) != FrameVersion) return 0;
    uint64_t dataSize = GetLE(header + 12, 4);
    if (dataSize > MaxCopyDataSize) return 0;
    return BusHeaderSize + static_cast<size_t>(dataSize);
}

bool DecodeBusMessage(const uint8_t* bytes, size_t size, TBusMessage& m, std::string& error)
{
    if (size < BusHeaderSize) {
        error = Format("short frame (%u bytes)", static_cast<unsigned>(size));
        return false;
    }
    if (GetLE(bytes, 4) != FrameMagic) {
        error = "not a message frame";
        return false;
    }
    if (GetLE(bytes + 4, 2) != FrameVersion) {
        error = Format("unknown frame version %u", static_cast<unsigned>(GetLE(bytes + 4, 2)));
        return false;
    }
    uint16_t flags = static_cast<uint16_t>(GetLE(bytes + 6, 2));
    if ((flags & ~(FlagWantsReply | FlagCopyData)) != 0) {
        error = Format("unknown frame flags %x", static_cast<unsigned>(flags));
        return false;
    }
    uint64_t dataSize = GetLE(bytes + 12, 4);
    if (dataSize > MaxCopyDataSize) {
        error = Format("copy-data block of %u bytes is over the limit of %u bytes", static_cast<unsigned>(dataSize),
                       MaxCopyDataSize);
        return false;
    }
    if ((flags & FlagCopyData) == 0 && dataSize != 0) {
        error = "data without a copy-data structure";
        return false;
    }
    // The reserved word is zero, so that a frame has one spelling.
    if (GetLE(bytes + 48, 8) != 0) {
        error = "reserved header bytes are not zero";
        return false;
    }
    if (size != BusHeaderSize + dataSize) {
        error = Format("frame length %u does not match its header", static_cast<unsigned>(size));
        return false;
    }
    m.WantsReply = (flags & FlagWantsReply) != 0;
    m.HasCopyData = (flags & FlagCopyData) != 0;
    m.Msg = static_cast<uint32_t>(GetLE(bytes + 8, 4));
    m.WParam = GetLE(bytes + 16, 8);
    m.LParam = GetLE(bytes + 24, 8);
    m.Sender = GetLE(bytes + 32, 8);
    m.DwData = GetLE(bytes + 40, 8);
    m.Data.assign(reinterpret_cast<const char*>(bytes) + BusHeaderSize, static_cast<size_t>(dataSize));
    if (m.HasCopyData && m.Msg != WM_COPYDATA_MSG) {
        error = Format("copy-data structure with message %x", m.Msg);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Registered message numbers

uint32_t RegisterWindowMessage(const std::string& name)
{
    static std::mutex cacheLock;
    static std::map<std::string, uint32_t> cache;
    std::string key = LowerCase(name);
    std::string dir = RuntimeDir();
    std::lock_guard<std::mutex> guard(cacheLock);
    // The cache is per runtime folder: tests switch folders within a process.
    auto found = cache.find(dir + '\n' + key);
    if (found != cache.end()) return found->second;

    std::string path = dir + "/messages";
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) throw EOSError(Format("Cannot open \"%s\": %s", path, SystemErrorText(errno)), errno);
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    std::string content;
    char buf[8192];
    ssize_t n;
    while ((n = ::pread(fd, buf, sizeof buf, static_cast<off_t>(content.size()))) > 0)
        content.append(buf, static_cast<size_t>(n));
    // Lines "XXXX name"; a torn last line (a writer that died) is ignored
    // and overwritten.
    uint32_t next = 0xC000;
    uint32_t number = 0;
    size_t good = 0;
    for (size_t pos = 0; pos < content.size();) {
        size_t end = content.find('\n', pos);
        if (end == std::string::npos) break;
        std::string line = content.substr(pos, end - pos);
        pos = end + 1;
        if (line.size() < 6 || line[4] != ' ') break;
        long long v = StrToIntDef("$" + line.substr(0, 4), -1);
        if (v < 0xC000 || v > 0xFFFF) break;
        good = pos;
        next = std::max<uint32_t>(next, static_cast<uint32_t>(v) + 1);
        if (line.substr(5) == key) number = static_cast<uint32_t>(v);
    }
    if (number == 0) {
        if (next > 0xFFFF) {
            ::close(fd);
            throw EOSError("No registered message numbers left", ENOSPC);
        }
        number = next;
        std::string line = IntToHex(number, 4) + " " + key + "\n";
        bool ok =
            ::pwrite(fd, line.data(), line.size(), static_cast<off_t>(good)) == static_cast<ssize_t>(line.size()) &&
            ::ftruncate(fd, static_cast<off_t>(good + line.size())) == 0;
        if (!ok) {
            int code = errno;
            ::close(fd);
            throw EOSError(Format("Cannot write \"%s\": %s", path, SystemErrorText(code)), code);
        }
    }
    ::close(fd);
    cache[dir + '\n' + key] = number;
    return number;
}

// ---------------------------------------------------------------------------
// Endpoint

struct TMessageEndpoint::TImpl {
    // A connection whose frame is still arriving.
    struct TConnection {
        int Fd = -1;
        std::string Frame;   // the bytes read so far
        size_t Length = 0;   // the whole frame's length, once the header is in
        TClock::time_point Deadline;
    };

    THandler Handler;
    TErrorSink OnError;
    TWindowHandle Handle = 0;
    std::string Path;
    int Listener = -1;
    int Stop = -1;   // eventfd that ends the thread
    std::thread Thread;
    std::atomic<int> Refused{0};
    std::vector<TConnection> Connections;   // oldest first

    void Report(const std::string& text)
    {
        ++Refused;
        if (OnError) OnError(text);
    }

    void Drop(size_t index)
    {
        ::close(Connections[index].Fd);
        Connections.erase(Connections.begin() + static_cast<std::ptrdiff_t>(index));
    }

    // Takes every waiting connection; a peer of another user is refused at
    // once. At the cap the oldest unfinished connection makes room, so that
    // silent peers can never lock the endpoint.
    void AcceptAll()
    {
        for (;;) {
            int fd = ::accept4(Listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (!PeerIsSameUser(fd)) {
                struct ucred cred = {};
                socklen_t len = sizeof cred;
                ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len);
                ::close(fd);
                Report(Format("Message from process %d of user %u refused: not this user", static_cast<int>(cred.pid),
                              static_cast<unsigned>(cred.uid)));
                continue;
            }
            if (Connections.size() >= MaxPendingConnections) {
                Drop(0);
                Report("Message refused: the sender did not deliver it in time");
            }
            TConnection c;
            c.Fd = fd;
            c.Deadline = TClock::now() + std::chrono::milliseconds(FrameReadTimeoutMs);
            Connections.push_back(std::move(c));
        }
    }

    // Reads what a connection has; true when it is finished with (served or
    // refused) and can be dropped.
    bool ReadSome(TConnection& c)
    {
        for (;;) {
            size_t want = c.Length ? c.Length - c.Frame.size() : BusHeaderSize - c.Frame.size();
            size_t have = c.Frame.size();
            c.Frame.resize(have + want);
            ssize_t n = ::recv(c.Fd, c.Frame.data() + have, want, MSG_DONTWAIT);
            c.Frame.resize(have + (n > 0 ? static_cast<size_t>(n) : 0));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
            if (n <= 0) {
                Report("Message refused: short frame");
                return true;
            }
            if (c.Length == 0 && c.Frame.size() == BusHeaderSize) {
                c.Length = BusFrameLength(reinterpret_cast<const uint8_t*>(c.Frame.data()), c.Frame.size());
                if (c.Length == 0) {
                    TBusMessage ignored;
                    std::string error;
                    DecodeBusMessage(reinterpret_cast<const uint8_t*>(c.Frame.data()), c.Frame.size(), ignored, error);
                    Report("Message refused: " + error);
                    return true;
                }
            }
            if (c.Length != 0 && c.Frame.size() == c.Length) {
                Serve(c);
                return true;
            }
        }
    }

    void Serve(TConnection& c)
    {
        TBusMessage message;
        std::string error;
        if (!DecodeBusMessage(reinterpret_cast<const uint8_t*>(c.Frame.data()), c.Frame.size(), message, error)) {
            Report("Message refused: " + error);
            return;
        }
        c.Frame = std::string();
        int64_t result = 0;
        try {
            result = Handler(message);
        } catch (const std::exception& e) {
            if (OnError) OnError(std::string("Message handler failed: ") + e.what());
        }
        if (message.WantsReply) {
            // The reply is small and the connection's buffer empty: it goes
            // at once, or the peer is gone and it is dropped.
            std::string reply;
            PutU32(reply, ReplyMagic);
            PutU32(reply, 0);
            PutU64(reply, static_cast<uint64_t>(result));
            WriteFull(c.Fd, reply.data(), reply.size(), TClock::now());
        }
    }

    void Run()
    {
        ::pthread_setname_np(::pthread_self(), "MessageEndpoint");
        std::vector<struct pollfd> polls;
        for (;;) {
            polls.assign({{Stop, POLLIN, 0}, {Listener, POLLIN, 0}});
            auto now = TClock::now();
            int timeout = -1;
            for (const TConnection& c : Connections) {
                polls.push_back({c.Fd, POLLIN, 0});
                int left = RemainingMs(c.Deadline) + 1;
                if (c.Deadline <= now) left = 0;
                if (timeout < 0 || left < timeout) timeout = left;
            }
            int r = ::poll(polls.data(), polls.size(), timeout);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0 || (polls[0].revents & POLLIN)) break;
            // Connections first (their indexes are those of this round), then newcomers.
            for (size_t i = Connections.size(); i-- > 0;) {
                if (polls[i + 2].revents && ReadSome(Connections[i])) Drop(i);
            }
            // A connection past its time gets a last read first: a slow
            // handler of another message may have kept it waiting.
            now = TClock::now();
            for (size_t i = Connections.size(); i-- > 0;) {
                if (Connections[i].Deadline > now) continue;
                if (!ReadSome(Connections[i])) Report("Message refused: the sender did not deliver it in time");
                Drop(i);
            }
            if (polls[1].revents & POLLIN) AcceptAll();
        }
        for (const TConnection& c : Connections) ::close(c.Fd);
        Connections.clear();
    }
};

TMessageEndpoint::TMessageEndpoint(THandler handler, TErrorSink onError) : FImpl(std::make_unique<TImpl>())
{
    static std::atomic<uint32_t> counter{0};
    FImpl->Handler = std::move(handler);
    FImpl->OnError = std::move(onError);
    FImpl->Handle = (static_cast<uint64_t>(::getpid()) << 20) | ((++counter) & 0xFFFFF);
    FImpl->Path = EndpointPath(FImpl->Handle);
    auto fail = [&](const std::string& what) {
        int code = errno;
        if (FImpl->Listener >= 0) ::close(FImpl->Listener);
        if (FImpl->Stop >= 0) ::close(FImpl->Stop);
        SetLastError(code);
        throw EOSError(Format("%s \"%s\": %s", what, FImpl->Path, SystemErrorText(code)), code);
    };
    struct sockaddr_un address;
    if (!FillAddress(FImpl->Path, address)) fail("Endpoint path too long");
    FImpl->Listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (FImpl->Listener < 0) fail("Cannot create endpoint");
    // A socket of a dead process that had this process id.
    RemoveIfStale(FImpl->Handle);
    ::unlink(FImpl->Path.c_str());
    if (::bind(FImpl->Listener, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0)
        fail("Cannot bind endpoint");
    ::chmod(FImpl->Path.c_str(), 0600);
    if (::listen(FImpl->Listener, 128) != 0) {
        ::unlink(FImpl->Path.c_str());
        fail("Cannot listen on endpoint");
    }
    FImpl->Stop = ::eventfd(0, EFD_CLOEXEC);
    if (FImpl->Stop < 0) {
        ::unlink(FImpl->Path.c_str());
        fail("Cannot create endpoint");
    }
    FImpl->Thread = std::thread([impl = FImpl.get()] { impl->Run(); });
}

TMessageEndpoint::~TMessageEndpoint()
{
    uint64_t one = 1;
    if (::write(FImpl->Stop, &one, sizeof one) < 0) {
    }
    if (FImpl->Thread.joinable()) FImpl->Thread.join();
    ::unlink(FImpl->Path.c_str());
    ::close(FImpl->Listener);
    ::close(FImpl->Stop);
}

TWindowHandle TMessageEndpoint::Handle() const
{
    return FImpl->Handle;
}

int TMessageEndpoint::RefusedCount() const
{
    return FImpl->Refused.load();
}

// ---------------------------------------------------------------------------
// Sending

bool PostBusMessage(TWindowHandle target, const TBusMessage& message)
{
    // Never waits on the peer: a full queue of connections fails at once,
    // and the part of a large frame that does not fit the socket now is
    // finished by a thread of its own.
    int fd = ConnectEndpoint(target, TClock::now());
    if (fd < 0) return false;
    TBusMessage m = message;
    m.WantsReply = false;
    std::string frame = EncodeBusMessage(m);
    size_t sent = 0;
    while (sent < frame.size()) {
        ssize_t n = ::send(fd, frame.data() + sent, frame.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        int code = errno;
        ::close(fd);
        return Fail(code ? code : ECONNRESET);
    }
    if (sent == frame.size()) {
        ::close(fd);
        return true;
    }
    std::thread([fd, rest = frame.substr(sent)] {
        WriteFull(fd, rest.data(), rest.size(), TClock::now() + std::chrono::milliseconds(PostTimeoutMs));
        ::close(fd);
    }).detach();
    return true;
}

bool SendBusMessage(TWindowHandle target, const TBusMessage& message, int timeoutMs, int64_t& result)
{
    result = 0;
    auto deadline = TClock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    int fd = ConnectEndpoint(target, deadline);
    if (fd < 0) return false;
    TBusMessage m = message;
    m.WantsReply = true;
    std::string frame = EncodeBusMessage(m);
    int r = WriteFull(fd, frame.data(), frame.size(), deadline);
    uint8_t reply[ReplySize];
    if (r > 0) r = ReadFull(fd, reply, sizeof reply, deadline);
    int code = errno;
    ::close(fd);
    if (r == 0) {
        // No answer in time: the peer lives but is busy or hung.
        SetLastError(0);
        return false;
    }
    if (r < 0) return Fail(code == 0 ? ECONNRESET : code);
    if (GetLE(reply, 4) != ReplyMagic) return Fail(EPROTO);
    result = static_cast<int64_t>(GetLE(reply + 8, 8));
    SetLastError(0);
    return true;
}

int64_t SendBusMessageFirstAnswer(const std::vector<TWindowHandle>& targets, const TBusMessage& message, int timeoutMs)
{
    auto deadline = TClock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    TBusMessage m = message;
    m.WantsReply = true;
    std::string frame = EncodeBusMessage(m);
    // Each connection with the reply bytes read so far.
    struct TAsked {
        int Fd;
        std::string Reply;
    };
    std::vector<TAsked> asked;
    for (TWindowHandle h : targets) {
        int fd = ConnectEndpoint(h, TClock::now());
        if (fd < 0) continue;
        // The frame is small: it goes into the socket at once, or the peer is no use.
        if (WriteFull(fd, frame.data(), frame.size(), TClock::now()) > 0) asked.push_back({fd, {}});
        else ::close(fd);
    }
    int64_t result = 0;
    while (!asked.empty() && result == 0) {
        std::vector<struct pollfd> polls;
        polls.reserve(asked.size());
        for (const TAsked& a : asked) polls.push_back({a.Fd, POLLIN, 0});
        int r = ::poll(polls.data(), polls.size(), RemainingMs(deadline));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        for (size_t i = asked.size(); i-- > 0;) {
            if (!polls[i].revents) continue;
            TAsked& a = asked[i];
            char buffer[ReplySize];
            ssize_t n = ::recv(a.Fd, buffer, ReplySize - a.Reply.size(), MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            if (n > 0) a.Reply.append(buffer, static_cast<size_t>(n));
            bool whole = a.Reply.size() == ReplySize;
            if (whole && GetLE(reinterpret_cast<const uint8_t*>(a.Reply.data()), 4) == ReplyMagic) {
                int64_t answer = static_cast<int64_t>(GetLE(reinterpret_cast<const uint8_t*>(a.Reply.data()) + 8, 8));
                if (answer != 0 && result == 0) result = answer;
            }
            if (whole || n <= 0) {
                ::close(a.Fd);
                asked.erase(asked.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
    }
    for (const TAsked& a : asked) ::close(a.Fd);
    return result;
}

std::vector<TWindowHandle> ListEndpoints()
{
    std::vector<TWindowHandle> handles;
    std::string dir = RuntimeDir();
    DIR* d = ::opendir(dir.c_str());
    if (!d) return handles;
    while (struct dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name.size() != 4 + 16 + 5 || name.compare(0, 4, "wnd-") != 0 || !EndsStr(".sock", name)) continue;
        long long v = StrToIntDef("$" + name.substr(4, 16), -1);
        // Handles above the signed range do not occur (process ids are small).
        if (v > 0) handles.push_back(static_cast<TWindowHandle>(v));
    }
    ::closedir(d);
    return handles;
}

int CleanupStaleEndpoints()
{
    int removed = 0;
    for (TWindowHandle h : ListEndpoints())
        if (RemoveIfStale(h)) ++removed;
    return removed;
}

int BroadcastBusMessage(const TBusMessage& message, TWindowHandle except)
{
    int reached = 0;
    for (TWindowHandle h : ListEndpoints()) {
        if (h == except) continue;
        if (PostBusMessage(h, message)) ++reached;
        else if (GetLastError() == ECONNREFUSED) RemoveIfStale(h);
    }
    return reached;
}

}   // namespace Platform
