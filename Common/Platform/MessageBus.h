// The message bus between the processes of one user: what registered window
// messages, copy-data transfers, broadcasts, posts and sends with a time-out
// are on a desktop with windows. Each receiving "window" is an endpoint in
// the per-user runtime folder; its handle is a number that names it. A peer
// of another user is refused on every connection, and a frame that is too
// large or malformed is dropped and reported, never acted on.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Platform {

// A window handle: names one endpoint; 0 = none.
using TWindowHandle = uint64_t;

// The copy-data message number.
constexpr uint32_t WM_COPYDATA_MSG = 0x004A;
// The largest copy-data block an endpoint accepts (bytes).
constexpr uint32_t MaxCopyDataSize = 1u << 20;

// The number of a registered message name: the same in every process of
// the user (kept in the runtime folder), in 0xC000..0xFFFF; names compare
// without regard to case. Raises EOSError when the runtime folder fails or
// the range is used up.
uint32_t RegisterWindowMessage(const std::string& name);

// One message as it travels.
struct TBusMessage {
    uint32_t Msg = 0;
    uint64_t WParam = 0;
    uint64_t LParam = 0;
    TWindowHandle Sender = 0;   // the sending endpoint, 0 when sent from none
    bool HasCopyData = false;   // a copy-data structure travels (Msg = WM_COPYDATA_MSG)
    uint64_t DwData = 0;
    std::string Data;   // the copy-data bytes
    bool WantsReply = false;   // a send (true) or a post (false)
};

// The wire form of a message and of a reply. Decoding is the one loader of
// outside input here: it checks the header, the sizes against the limits
// and the total length, and says why it refused.
std::string EncodeBusMessage(const TBusMessage& message);
// What a frame needs at least, and how long it is in all once the header
// is there (0 when the header is bad).
constexpr size_t BusHeaderSize = 56;
size_t BusFrameLength(const uint8_t* header, size_t size);
bool DecodeBusMessage(const uint8_t* bytes, size_t size, TBusMessage& message, std::string& error);

// A receiving window. Messages are handled one at a time on the endpoint's
// own thread, in arrival order, as on a window's thread; the handler's
// result is the answer of a send (posts get none).
class TMessageEndpoint {
public:
    using THandler = std::function<int64_t(const TBusMessage&)>;
    using TErrorSink = std::function<void(const std::string&)>;

    // Opens the endpoint and starts its thread. Raises EOSError when the
    // runtime folder or the socket fails.
    TMessageEndpoint(THandler handler, TErrorSink onError = nullptr);
    // Stops the thread and removes the endpoint; a handler call under way ends first.
    ~TMessageEndpoint();
    TMessageEndpoint(const TMessageEndpoint&) = delete;
    TMessageEndpoint& operator=(const TMessageEndpoint&) = delete;

    TWindowHandle Handle() const;
    // Messages refused so far (other user, too large, malformed).
    int RefusedCount() const;

private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
};

// Posts a message to one endpoint; never waits for the handler. False +
// last error when the endpoint is gone.
bool PostBusMessage(TWindowHandle target, const TBusMessage& message);
// Sends and waits for the answer at most timeoutMs. False when the peer is
// gone (last error non-zero, as a failed send) or did not answer in time
// (last error 0: the peer may only be busy).
bool SendBusMessage(TWindowHandle target, const TBusMessage& message, int timeoutMs, int64_t& result);
// Sends the message to all the targets at once and returns the first
// non-zero answer that arrives within timeoutMs; 0 when none does. A target
// that is hung or gone delays the others in nothing.
int64_t SendBusMessageFirstAnswer(const std::vector<TWindowHandle>& targets, const TBusMessage& message, int timeoutMs);
// Posts to every live endpoint of the user (except `except`), removing the
// sockets of endpoints whose process is gone. Returns how many got it.
int BroadcastBusMessage(const TBusMessage& message, TWindowHandle except = 0);
// The handles of the endpoints in the runtime folder (live or not).
std::vector<TWindowHandle> ListEndpoints();
// Removes the sockets of endpoints nobody listens on; returns how many.
int CleanupStaleEndpoints();

}   // namespace Platform
