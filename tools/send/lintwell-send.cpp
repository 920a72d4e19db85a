// lintwell-send: hands the running scheduler of this user a command string
// or a text for its notification pop-up, and prints the answer. This is how
// users and scripts reach the scheduler.
//
// Exit codes: 0 the scheduler took it, 1 no scheduler answered or it
// refused, 2 usage error.
#include "Common/InteropTools.h"
#include "Common/Platform/MessageBus.h"
#include "Common/SysUtils.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

void Usage()
{
    std::fprintf(stderr,
                 "Usage: lintwell-send [--timeout MS] command COMMAND-STRING\n"
                 "       lintwell-send [--timeout MS] message|error|warning TEXT\n"
                 "       lintwell-send [--timeout MS] find\n"
                 "       lintwell-send kick\n\n"
                 "find prints the scheduler's window; kick makes the scheduler look at its\n"
                 "queue and its watched drives now (the Started message a program posts at start).\n"
                 "COMMAND-STRING is a comma text of Name=Value entries, for example\n"
                 "  Command=GetInfo,Source=\"D:\\a file.txt\"\n"
                 "Exit codes: 0 taken, 1 no scheduler answered or it refused, 2 usage error.\n");
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    int timeoutMs = 10000;
    if (args.size() >= 2 && args[0] == "--timeout") {
        timeoutMs = static_cast<int>(StrToIntDef(args[1], -1));
        args.erase(args.begin(), args.begin() + 2);
        if (timeoutMs < 0) {
            Usage();
            return 2;
        }
    }
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        Usage();
        return 0;
    }
    try {
        if (args.size() == 1 && args[0] == "find") {
            Platform::TWindowHandle scheduler = FindSchedulerWindow(timeoutMs);
            if (scheduler == 0) {
                std::fprintf(stderr, "lintwell-send: no scheduler is running\n");
                return 1;
            }
            std::printf("scheduler window %llu\n", static_cast<unsigned long long>(scheduler));
            return 0;
        }
        if (args.size() == 1 && args[0] == "kick") {
            int reached = BroadcastStarted(StartedKick, 0);
            std::printf("posted to %d endpoint(s)\n", reached);
            return reached > 0 ? 0 : 1;
        }
        const char* name = nullptr;
        if (args.size() == 2) {
            if (args[0] == "command") name = SchedulerInCmdName;
            else if (args[0] == "message") name = ShowMessageName;
            else if (args[0] == "error") name = ShowErrorName;
            else if (args[0] == "warning") name = ShowWarningName;
        }
        if (!name) {
            Usage();
            return 2;
        }
        int64_t result = 0;
        if (!SendTextToScheduler(name, args[1], timeoutMs, result)) {
            std::fprintf(stderr, "lintwell-send: no scheduler answered\n");
            return 1;
        }
        std::printf("result %lld\n", static_cast<long long>(result));
        return result != 0 ? 0 : 1;
    } catch (const Exception& e) {
        std::fprintf(stderr, "lintwell-send: %s\n", e.Message().c_str());
        return 1;
    }
}
