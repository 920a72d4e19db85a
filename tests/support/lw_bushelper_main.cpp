// Helper process for the message-bus tests: a receiving endpoint in another
// process, or a sender in another process (also under another user id).
// The environment (runtime folder) comes from the test that starts it.
//
//   endpoint REPORT STOP      open an endpoint; REPORT gets "HANDLE"; every
//                             message is appended to REPORT.log as
//                             "msg wparam lparam dwdata data"; a send is
//                             answered with wparam + 1; message 0x7777
//                             hangs until STOP exists; ends when STOP exists
//   register NAME             print the number of a registered name
//   send HANDLE MSG WPARAM MS print the answer; exit 0, 1 time-out, 3 peer gone
//   copy HANDLE DWDATA TEXT MS  a copy-data send, as send
//   send-as UID HANDLE MSG WPARAM MS  as send, with the effective user id UID
//   fake-executor DIR [launch line]   a command executor: writes DIR/pid-<pid>,
//                             announces itself, answers In with its window and
//                             appends each hand-over to DIR/handovers as
//                             "<pid> <text>"; when DIR/mode holds "hang" it
//                             never answers a hand-over, "refuse" answers 0
#include "Common/InteropTools.h"
#include "Common/Platform/MessageBus.h"
#include "Common/Platform/Platform.h"
#include "Common/SysUtils.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

bool Exists(const std::string& path)
{
    return ::access(path.c_str(), F_OK) == 0;
}

void WaitForFile(const std::string& path)
{
    // A forgotten helper ends by itself after a minute.
    for (int i = 0; i < 6000 && !Exists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void WriteReport(const std::string& path, const std::string& text)
{
    {
        std::ofstream f(path + ".part", std::ios::trunc);
        f << text;
    }
    std::rename((path + ".part").c_str(), path.c_str());
}

int Send(const std::vector<std::string>& a, size_t at, bool copy)
{
    Platform::TBusMessage m;
    Platform::TWindowHandle target = StrToInt(a[at]);
    int timeout = static_cast<int>(StrToInt(a[at + 3]));
    if (copy) {
        m.Msg = Platform::WM_COPYDATA_MSG;
        m.HasCopyData = true;
        m.DwData = StrToInt(a[at + 1]);
        m.Data = a[at + 2];
    } else {
        m.Msg = static_cast<uint32_t>(StrToInt(a[at + 1]));
        m.WParam = StrToInt(a[at + 2]);
    }
    int64_t result = 0;
    if (Platform::SendBusMessage(target, m, timeout, result)) {
        std::printf("%lld\n", static_cast<long long>(result));
        return 0;
    }
    return Platform::GetLastError() == 0 ? 1 : 3;
}

int Run(const std::vector<std::string>& a)
{
    const std::string cmd = a.size() > 1 ? a[1] : "";
    if (cmd == "endpoint" && a.size() == 4) {
        std::string log = a[2] + ".log";
        const std::string stop = a[3];
        Platform::TMessageEndpoint endpoint([&](const Platform::TBusMessage& m) -> int64_t {
            {
                std::ofstream f(log, std::ios::app);
                f << m.Msg << ' ' << m.WParam << ' ' << m.LParam << ' ' << m.DwData << ' ' << m.Data << '\n';
            }
            if (m.Msg == 0x7777) WaitForFile(stop);
            return static_cast<int64_t>(m.WParam + 1);
        });
        WriteReport(a[2], std::to_string(endpoint.Handle()));
        WaitForFile(stop);
        return 0;
    }
    if (cmd == "fake-executor" && a.size() >= 3) {
        const std::string dir = a[2];
        std::string mode;
        {
            std::ifstream f(dir + "/mode");
            std::getline(f, mode);
        }
        uint32_t in = Platform::RegisterWindowMessage(InMessageName);
        std::atomic<Platform::TWindowHandle> self{0};
        std::string pid = std::to_string(::getpid());
        Platform::TMessageEndpoint endpoint([&](const Platform::TBusMessage& m) -> int64_t {
            if (m.Msg == in) return static_cast<int64_t>(self.load());
            if (m.Msg != Platform::WM_COPYDATA_MSG || m.DwData != in) return 0;
            {
                std::ofstream f(dir + "/handovers", std::ios::app);
                f << pid << ' ' << TextOfUtf16Block(m.Data) << '\n';
            }
            if (mode == "hang") WaitForFile(dir + "/never");
            return mode == "refuse" ? 0 : 1;
        });
        self = endpoint.Handle();
        BroadcastStarted(StartedExecutor, self);
        WriteReport(dir + "/pid-" + pid, std::to_string(self.load()));
        WaitForFile(dir + "/stop");
        BroadcastStarted(StartedQuit, self);
        return 0;
    }
    if (cmd == "register" && a.size() == 3) {
        std::printf("%u\n", Platform::RegisterWindowMessage(a[2]));
        return 0;
    }
    if (cmd == "send" && a.size() == 6) return Send(a, 2, false);
    if (cmd == "copy" && a.size() == 6) return Send(a, 2, true);
    if (cmd == "send-as" && a.size() == 7) {
        // Another effective user that may still reach the runtime folder:
        // the file-system user id goes back to the real one.
        // The endpoint's own checks would refuse the root-owned folder, so
        // this sender speaks the wire form itself.
        std::string path = Platform::RuntimeDir() + "/wnd-" + IntToHex(StrToInt(a[3]), 16) + ".sock";
        if (::seteuid(static_cast<uid_t>(StrToInt(a[2]))) != 0) return 2;
        // Exit handlers (a leak checker among them) cannot work under the
        // other user id: every way out from here skips them.
        auto leave = [](int code) {
            std::fflush(stdout);
            _exit(code);
        };
        ::setfsuid(::getuid());
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        struct sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        if (::connect(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0) leave(3);
        Platform::TBusMessage m;
        m.Msg = static_cast<uint32_t>(StrToInt(a[4]));
        m.WParam = StrToInt(a[5]);
        m.WantsReply = true;
        std::string frame = Platform::EncodeBusMessage(m);
        // The endpoint may refuse and close before the frame is written.
        if (::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frame.size())) leave(3);
        char reply[16];
        int code = ::read(fd, reply, sizeof reply) == static_cast<ssize_t>(sizeof reply) ? 0 : 3;
        leave(code);
    }
    std::fprintf(stderr, "lw_bushelper: unknown command or wrong arguments\n");
    return 2;
}

}   // namespace

int main(int argc, char** argv)
{
    try {
        return Run(std::vector<std::string>(argv, argv + argc));
    } catch (const Exception& e) {
        std::fprintf(stderr, "lw_bushelper: %s\n", e.Message().c_str());
        return 2;
    }
}
