// The message bus between real processes (through lw_bushelper): registered
// numbers agree across processes, sends are answered, posts and broadcasts
// arrive, a hung peer times out with no error code while a vanished one
// fails with one, stale sockets are removed, and frames that are malformed,
// too large or come from another user are refused without harm.
#include "Common/Platform/MessageBus.h"
#include "Common/Platform/Platform.h"
#include "Common/SysUtils.h"
#include "tests/support/TestSupport.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace Platform;
using namespace TestSupport;

namespace {

// Tests may start helper endpoint processes; their pids are kept in Pids so TearDown can stop and
// reap them.
class TMessageBusTest : public TTempDrivesTest {
protected:
    std::string Helper() const { return BuiltProgram("lw_bushelper"); }

    // Starts a helper endpoint; returns its handle.
    TWindowHandle StartEndpoint(const std::string& name)
    {
        std::string report = Root + "/" + name;
        // The helper writes its endpoint handle as decimal text to the report file, and the test
        // polls for that file and parses it. Every helper is given the shared Root/stop path.
        Pids.push_back(StartProgram(Helper(), {"endpoint", report, Root + "/stop"}));
        EXPECT_TRUE(WaitUntil([&] { return NativeExists(report); }));
        return static_cast<TWindowHandle>(StrToInt(ReadNative(report)));
    }
    std::string LogOf(const std::string& name) const { return ReadNative(Root + "/" + name + ".log"); }

    void TearDown() override
    {
        // Writing the stop file lets each remaining helper end before its pid is reaped and the
        // base fixture cleans up. A helper frozen with SIGSTOP cannot react to it, which is why
        // tests resume such helpers before returning.
        WriteNative(Root + "/stop", "");
        for (int pid : Pids) WaitProgram(pid);
        TTempDrivesTest::TearDown();
    }

    std::vector<int> Pids;
};

// Builds a message with only Msg and WParam set; every other field keeps its default.
TBusMessage Plain(uint32_t msg, uint64_t wParam)
{
    TBusMessage m;
    m.Msg = msg;
    m.WParam = wParam;
    return m;
}

// Writes raw bytes to an endpoint as another program might.
void SendRaw(TWindowHandle target, const std::string& bytes)
{
    // The path is the runtime folder plus the handle as 16 hex digits, the name endpoints listen
    // on here. An empty byte string only connects and closes.
    std::string path = RuntimeDir() + "/wnd-" + IntToHex(target, 16) + ".sock";
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ASSERT_EQ(::connect(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address), 0);
    if (!bytes.empty()) {
        ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    ::close(fd);
}

}   // namespace

TEST_F(TMessageBusTest, RegisteredNumbersAgreeAcrossProcesses)
{
    // The two names serve only as labels. The checks are that numbers fall in 0xC000 to 0xFFFF,
    // differ per name, ignore letter case, and match what a separate process gets for the same
    // name.
    uint32_t started = RegisterWindowMessage("LintwellStarted452A3D6CDAEF4D609B46A0B8A14E0753");
    uint32_t in = RegisterWindowMessage("LintwellIn89118DE6554B409E84671FD29734B8AA");
    EXPECT_GE(started, 0xC000u);
    EXPECT_LE(in, 0xFFFFu);
    EXPECT_NE(started, in);
    EXPECT_EQ(RegisterWindowMessage("LINTWELLSTARTED452A3D6CDAEF4D609B46A0B8A14E0753"), started);
    auto other = RunProgram(Helper(), {"register", "LintwellIn89118DE6554B409E84671FD29734B8AA"});
    ASSERT_EQ(other.ExitCode, 0) << other.Err;
    EXPECT_EQ(StrToInt(Trim(other.Out)), in);
    auto fresh = RunProgram(Helper(), {"register", "SomeOtherName"});
    // A name never registered before gets the next number after the highest so far. For example,
    // if the two above were 0xC000 and 0xC001, SomeOtherName gets 0xC002.
    EXPECT_EQ(StrToInt(Trim(fresh.Out)), std::max(started, in) + 1);
}

TEST_F(TMessageBusTest, SendPostAndCopyDataReachAnotherProcess)
{
    TWindowHandle peer = StartEndpoint("a");
    int64_t result = 0;
    // The helper endpoint is expected to answer a send with WParam plus one, so 41 comes back as
    // 42.
    ASSERT_TRUE(SendBusMessage(peer, Plain(0xC123, 41), 5000, result));
    EXPECT_EQ(result, 42);
    ASSERT_TRUE(PostBusMessage(peer, Plain(0xC124, 7)));
    // A post returns without an answer, so the test waits for the helper's log. 0xC124 is 49444 in
    // decimal, the form the log uses.
    EXPECT_TRUE(WaitUntil([&] { return LogOf("a").find("49444 7 ") != std::string::npos; }));

    // Copy data arrives byte for byte, NULs and all, and is answered the other way.
    std::vector<std::string> got;
    std::mutex lock;
    // The handler runs on the endpoint's own thread, so got is guarded by the lock. It answers
    // with DwData, so the helper's printed 51234 shows the value made the round trip.
    TMessageEndpoint self([&](const TBusMessage& m) -> int64_t {
        std::lock_guard<std::mutex> g(lock);
        got.push_back(m.Data);
        return static_cast<int64_t>(m.DwData);
    });
    auto sent = RunProgram(Helper(), {"copy", std::to_string(self.Handle()), "51234", "a|b c", "5000"});
    EXPECT_EQ(sent.ExitCode, 0) << sent.Err;
    EXPECT_EQ(Trim(sent.Out), "51234");
    // Three bytes with a NUL in the middle check that copy data is not cut at the first zero byte.
    std::string bytes("x\0y", 3);
    TBusMessage copy;
    copy.Msg = WM_COPYDATA_MSG;
    copy.HasCopyData = true;
    copy.Data = bytes;
    ASSERT_TRUE(SendBusMessage(self.Handle(), copy, 5000, result));
    std::lock_guard<std::mutex> g(lock);
    EXPECT_EQ(got, (std::vector<std::string>{"a|b c", bytes}));
}

TEST_F(TMessageBusTest, HungPeerTimesOutWithoutErrorVanishedPeerFailsWithOne)
{
    TWindowHandle peer = StartEndpoint("a");
    int64_t result = 0;
    auto start = MonotonicMs();
    // The helper is expected to leave 0x7777 unanswered. A timed-out send returns false with last
    // error 0, and checking 250 rather than 300 ms allows for timer slack.
    EXPECT_FALSE(SendBusMessage(peer, Plain(0x7777, 0), 300, result));
    EXPECT_EQ(GetLastError(), 0);
    EXPECT_GE(MonotonicMs() - start, 250);

    KillProgram(Pids.back());
    Pids.pop_back();
    // After the kill the socket file remains but nothing listens, so the send fails with a nonzero
    // error code.
    EXPECT_FALSE(SendBusMessage(peer, Plain(1, 0), 1000, result));
    EXPECT_NE(GetLastError(), 0);
    // The dead process's socket is still there until someone cleans up.
    auto listed = ListEndpoints();
    EXPECT_NE(std::find(listed.begin(), listed.end(), peer), listed.end());
    // A broadcast that reaches no live endpoint returns 0 and removes the stale socket, which is
    // why the second listing no longer holds the dead peer.
    EXPECT_EQ(BroadcastBusMessage(Plain(2, 0)), 0);
    listed = ListEndpoints();
    EXPECT_EQ(std::find(listed.begin(), listed.end(), peer), listed.end());
    // Handle 0 has no endpoint, so the post fails.
    EXPECT_FALSE(PostBusMessage(0, Plain(2, 0)));
}

TEST_F(TMessageBusTest, BroadcastReachesEveryLiveEndpoint)
{
    TWindowHandle a = StartEndpoint("a");
    TWindowHandle b = StartEndpoint("b");
    std::atomic<int> selfGot{0};
    TMessageEndpoint self([&](const TBusMessage&) -> int64_t { return ++selfGot; });
    // Passing self.Handle() excludes that endpoint, so only the two helpers are counted. Without
    // it, the same broadcast reaches three endpoints and self's handler runs once.
    EXPECT_EQ(BroadcastBusMessage(Plain(0xC200, 5), self.Handle()), 2);
    EXPECT_TRUE(WaitUntil([&] { return !LogOf("a").empty() && !LogOf("b").empty(); }));
    EXPECT_EQ(selfGot.load(), 0);
    EXPECT_EQ(BroadcastBusMessage(Plain(0xC200, 6)), 3);
    EXPECT_TRUE(WaitUntil([&] { return selfGot.load() == 1; }));
    EXPECT_NE(a, b);
}

TEST_F(TMessageBusTest, BadFramesAreRefusedAndTheEndpointGoesOn)
{
    std::vector<std::string> errors;
    std::mutex lock;
    std::atomic<int> handled{0};
    // The second callback receives refusal reasons. The first callback must not run for any bad
    // frame, so handled stays 0 until the final valid send.
    TMessageEndpoint self([&](const TBusMessage&) -> int64_t { return ++handled; },
                          [&](const std::string& e) {
                              std::lock_guard<std::mutex> g(lock);
                              errors.push_back(e);
                          });
    TBusMessage copy;
    copy.Msg = WM_COPYDATA_MSG;
    copy.HasCopyData = true;
    copy.Data = "abc";
    std::string good = EncodeBusMessage(copy);
    std::string oversize = good;
    uint32_t big = MaxCopyDataSize + 1;
    // Each variant changes one spot of a valid encoded frame, and the case table pairs it with the
    // error text the endpoint must report.
    std::memcpy(oversize.data() + 12, &big, 4);
    std::string badFlags = good;
    badFlags[6] = 0x7F;
    // Appending bytes to a plain message and patching offset 12 gives data on a message without a
    // copy-data structure.
    std::string dataWithoutCopy = EncodeBusMessage(Plain(5, 0)) + "zz";
    dataWithoutCopy[12] = 2;
    std::string copyOtherMsg = good;
    copyOtherMsg[8] = 0x4B;
    std::string reservedSet = good;
    reservedSet[48] = 1;
    struct TCase {
        const char* Name;
        std::string Bytes;
        const char* Error;
    };
    const TCase cases[] = {
        {"nothing", "", "short frame"},
        {"garbage", std::string(80, 'x'), "not a message frame"},
        {"truncated", good.substr(0, good.size() - 1), "short frame"},
        {"oversize", oversize, "over the limit"},
        {"flags", badFlags, "unknown frame flags"},
        {"data on a plain message", dataWithoutCopy, "data without a copy-data structure"},
        {"copy data on another message", copyOtherMsg, "copy-data structure with message"},
        {"reserved bytes set", reservedSet, "reserved header bytes are not zero"},
    };
    // Each refusal raises RefusedCount by one. Waiting for it to equal the running total makes
    // sure errors.back() belongs to the current case before it is checked.
    int refused = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        SendRaw(self.Handle(), c.Bytes);
        ++refused;
        ASSERT_TRUE(WaitUntil([&] { return self.RefusedCount() == refused; }));
        std::lock_guard<std::mutex> g(lock);
        EXPECT_NE(errors.back().find(c.Error), std::string::npos) << errors.back();
    }
    EXPECT_EQ(handled.load(), 0);
    int64_t result = 0;
    // A valid frame afterwards is handled and, as the first handled message, answers 1, showing
    // the endpoint kept running.
    EXPECT_TRUE(SendBusMessage(self.Handle(), copy, 5000, result));
    EXPECT_EQ(result, 1);
}

TEST_F(TMessageBusTest, PeerOfAnotherUserIsRefused)
{
    // The helper has to switch to user id 65534 to send, which only root can do.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to send as another user id";
    std::atomic<int> handled{0};
    std::string lastError;
    std::mutex lock;
    TMessageEndpoint self([&](const TBusMessage&) -> int64_t { return ++handled; },
                          [&](const std::string& e) {
                              std::lock_guard<std::mutex> g(lock);
                              lastError = e;
                          });
    auto other = RunProgram(Helper(), {"send-as", "65534", std::to_string(self.Handle()), "49152", "1", "2000"});
    // The helper is expected to exit with 3 when its send is refused.
    EXPECT_EQ(other.ExitCode, 3) << other.Err;
    // The sender may see its connection closed before the endpoint's
    // thread has reported the refusal.
    EXPECT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> g(lock);
        return !lastError.empty();
    }));
    // Exactly one refusal and no handled message: the frame from the other user never reaches the
    // handler.
    EXPECT_EQ(self.RefusedCount(), 1);
    EXPECT_EQ(handled.load(), 0);
    std::lock_guard<std::mutex> g(lock);
    EXPECT_NE(lastError.find("of user 65534 refused"), std::string::npos) << lastError;
}

// Asking several endpoints at once: the stopped one and the gone one delay
// nobody, and the answer of the live one comes back.
TEST_F(TMessageBusTest, FirstAnswerOfManyIsNotHeldByAStoppedPeer)
{
    TWindowHandle stopped = StartEndpoint("stopped");
    int stoppedPid = Pids.back();
    TWindowHandle gone = StartEndpoint("gone");
    KillProgram(Pids.back());
    Pids.pop_back();
    TWindowHandle live = StartEndpoint("live");
    // SIGSTOP freezes the helper while its socket still exists, so connections to it are not
    // refused but never answered.
    ASSERT_EQ(::kill(stoppedPid, SIGSTOP), 0);
    // The stopped peer first: asked in turn, it would use up the whole time.
    EXPECT_EQ(SendBusMessageFirstAnswer({stopped, gone, live}, Plain(0xC300, 41), 1000), 42);
    // With no live peer the call returns 0 once the 100 ms budget runs out, and an empty list
    // returns 0 too. The stopped helper is resumed afterwards so TearDown's stop file can end it.
    EXPECT_EQ(SendBusMessageFirstAnswer({stopped, gone}, Plain(0xC300, 41), 100), 0);
    EXPECT_EQ(SendBusMessageFirstAnswer({}, Plain(0xC300, 41), 100), 0);
    ::kill(stoppedPid, SIGCONT);
}

// A post never waits on its peer: one larger than the socket takes at once
// is taken while the peer is stopped, and arrives whole once it runs again.
TEST_F(TMessageBusTest, LargePostToAStoppedPeerIsTakenAndArrives)
{
    TWindowHandle peer = StartEndpoint("a");
    // The peer is stopped before posting, so it cannot read. PostBusMessage returning true
    // therefore shows the frame was taken without waiting.
    ASSERT_EQ(::kill(Pids.back(), SIGSTOP), 0);
    TBusMessage big;
    big.Msg = WM_COPYDATA_MSG;
    big.HasCopyData = true;
    big.DwData = 77;
    // About 900 KiB of 'p' is followed by "end", so a log entry ending in "pend" and a newline
    // shows the tail arrived.
    big.Data = std::string(900 * 1024, 'p') + "end";
    EXPECT_TRUE(PostBusMessage(peer, big));
    EXPECT_TRUE(PostBusMessage(peer, Plain(0xC125, 8)));
    ::kill(Pids.back(), SIGCONT);
    // The 10-second limit gives the large frame time to be read. The plain post after it, 0xC125
    // or 49445, must arrive as well.
    EXPECT_TRUE(WaitUntil([&] { return LogOf("a").find("pend\n") != std::string::npos; }, 10000));
    EXPECT_TRUE(WaitUntil([&] { return LogOf("a").find("49445 8 ") != std::string::npos; }));
}
