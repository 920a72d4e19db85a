// lintwell-send: hands the running scheduler of this user a command string
// or a text for its notification pop-up, and prints the answer. This is how
// users and scripts reach the scheduler. The verbs info, drop and link build
// the command string themselves, so that a path with blanks, commas or
// quotes reaches the executor whole.
//
// Exit codes: 0 the scheduler took it, 1 no scheduler answered or it
// refused, 2 usage error.
#include "Common/InteropTools.h"
#include "Common/Platform/MessageBus.h"
#include "Common/Platform/Process.h"
#include "Common/SysUtils.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

void Usage()
{
    TCommandString example;
    example.Command = "GetInfo";
    // The example path contains a blank, so the printed string shows the nested quoting that the
    // help text describes.
    example.Source = {"D:\\a file.txt"};
    std::string exampleText = BuildCommandString(example);
    std::fprintf(stderr,
                 "Usage: lintwell-send [--timeout MS] info|drop PATH...\n"
                 "       lintwell-send [--timeout MS] link PATH [SAME-FILE]\n"
                 "       lintwell-send [--timeout MS] command COMMAND-STRING\n"
                 "       lintwell-send [--timeout MS] message|error|warning TEXT\n"
                 "       lintwell-send [--timeout MS] find\n"
                 "       lintwell-send kick\n\n"
                 "info asks for the link counts of the paths, drop gives each path its own copy\n"
                 "again, link makes PATH a hard link of SAME-FILE (without it, of a file of the\n"
                 "same content found on its drive). Paths are given as they are, for example\n"
                 "  lintwell-send info 'D:\\a file.txt'\n"
                 "find prints the scheduler's window; kick makes the scheduler look at its\n"
                 "queue and its watched drives now (the Started message a program posts at start).\n"
                 "COMMAND-STRING is a comma text of Name=Value entries; Source is itself a comma\n"
                 "text, so a path with a blank is quoted inside it and the entry again as a whole:\n"
                 "  %s\n"
                 "(in a shell, put the whole string in single quotes).\n"
                 "Exit codes: 0 taken, 1 no scheduler answered or it refused, 2 usage error.\n",
                 exampleText.c_str());
}

// The command string of a verb that takes paths; "" when the verb is not one
// or its paths do not fit it.
std::string VerbCommand(const std::vector<std::string>& args)
{
    // A verb with no path yields "", which main turns into a usage error with exit code 2.
    if (args.size() < 2) return "";
    TCommandString c;
    if (args[0] == "info") {
        c.Command = "GetInfo";
    } else if (args[0] == "drop") {
        c.Command = "DropHardLinks";
    } else if (args[0] == "link" && args.size() <= 3) {
        c.Command = "MakeHardLinks";
        c.Source = {args[1]};
        if (args.size() == 3) c.Target = args[2];
        return BuildCommandString(c);
    } else {
        return "";
    }
    // info and drop put every remaining argument into Source in the given order, so "drop a b"
    // gives Source {a, b}.
    c.Source.assign(args.begin() + 1, args.end());
    return BuildCommandString(c);
}

}   // namespace

int main(int argc, char** argv)
{
    Platform::KeepStandardStreamsOpen();
    std::vector<std::string> args(argv + 1, argv + argc);
    // The default wait is ten seconds. It is used by find and by the send below, but not by kick.
    int timeoutMs = 10000;
    // --timeout is recognised only as the first argument. It is removed before the verb is
    // examined, so args[0] below is always the verb.
    if (args.size() >= 2 && args[0] == "--timeout") {
        timeoutMs = static_cast<int>(StrToIntDef(args[1], -1));
        args.erase(args.begin(), args.begin() + 2);
        // StrToIntDef falls back to -1 for text that is not a number, so such a value and a
        // negative one are usage errors. "--timeout 0" is accepted.
        if (timeoutMs < 0) {
            Usage();
            return 2;
        }
    }
    // --help and -h exit with 0, unlike the other usage errors, which exit with 2.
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
            // The exit code depends only on how many endpoints the Started message reached. No
            // answer is awaited.
            int reached = BroadcastStarted(StartedKick, 0);
            std::printf("posted to %d endpoint(s)\n", reached);
            return reached > 0 ? 0 : 1;
        }
        const char* name = nullptr;
        // Only the two-argument forms send args[1] unchanged. The path verbs replace the text with
        // their built command string.
        std::string text = args.size() == 2 ? args[1] : std::string();
        if (!args.empty() && (args[0] == "info" || args[0] == "drop" || args[0] == "link")) {
            text = VerbCommand(args);
            // An empty result leaves name null, so a malformed path verb ends in the usage error
            // below and is never sent.
            if (!text.empty()) name = SchedulerInCmdName;
        } else if (args.size() == 2) {
            // command passes the string through as given, so the caller must supply the quoting
            // that BuildCommandString would add.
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
        // A false return means no scheduler answered within timeoutMs, and leaves result unused.
        if (!SendTextToScheduler(name, text, timeoutMs, result)) {
            std::fprintf(stderr, "lintwell-send: no scheduler answered\n");
            return 1;
        }
        std::printf("result %lld\n", static_cast<long long>(result));
        // The scheduler answered, but a zero result counts as refusal. For example, "result 0"
        // still exits with 1.
        return result != 0 ? 0 : 1;
    } catch (const Exception& e) {
        std::fprintf(stderr, "lintwell-send: %s\n", e.Message().c_str());
        return 1;
    }
}
