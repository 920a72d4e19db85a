// lintwell-cli: the command line front end over the core library. Each
// command lives in its own Cli*.cpp file and registers itself here.
#include "tools/CliCommon.h"

#include "Common/InteropTools.h"
#include "Common/LiteTools.h"
#include "Common/Platform/Platform.h"
#include "Common/Platform/Process.h"
#include "Common/VXLogs.h"
#include "VXCommon/VXDriveLocks.h"

#include <algorithm>
#include <cstdio>
#include <iostream>

namespace Cli {

namespace {
// The list is a function-local static so it is built on first use. Registrar objects in other
// files run during static initialization in an order the language leaves open, so a
// namespace-scope vector here might not yet exist when they push into it.
std::vector<TCommand>& Registry()
{
    static std::vector<TCommand> commands;
    return commands;
}
}   // namespace

// A TRegistrar exists only for this side effect: constructing one adds its command to the
// registry.
TRegistrar::TRegistrar(TCommand command)
{
    Registry().push_back(std::move(command));
}

const std::vector<TCommand>& Commands()
{
    return Registry();
}

bool TArgs::Has(const std::string& name) const
{
    for (auto& o : Options)
        if (o.first == name) return true;
    return false;
}

// With a repeated option the first occurrence wins, so "--x=1 --x=2" gives "1". The def value is
// returned only when the option is absent, and a flag yields its stored empty value.
std::string TArgs::Value(const std::string& name, const std::string& def) const
{
    for (auto& o : Options)
        if (o.first == name) return o.second;
    return def;
}

// Converts a native or system path to the system form. A failure is a usage error whose text also
// says where the drive table came from.
std::string ToSystemPath(const std::string& path)
{
    std::string sys;
    if (!Platform::AnyToSystem(path, sys))
        throw EUsage("not on any drive: " + path +
                     ". A drive is a folder that stands for a drive letter (D: for "
                     "/srv/data, say). " +
                     Platform::DriveTableSourceText());
    return sys;
}

// Accepts a letter alone, with a colon, or with colon and backslash, and returns it uppercased
// with a colon: "e", "e:" and "e:\" all give "E:" once FindDrive knows the letter. Anything else
// is converted as a path, and its drive part is taken from the system form.
std::string ToDrive(const std::string& arg)
{
    std::string a = arg;
    if (a.size() == 1 && std::isalpha(static_cast<unsigned char>(a[0]))) a += ":";
    if (a.size() >= 2 && a[1] == ':' && std::isalpha(static_cast<unsigned char>(a[0])) &&
        (a.size() == 2 || (a.size() == 3 && a[2] == '\\'))) {
        if (!Platform::FindDrive(a[0])) throw EUsage("no such drive: " + arg);
        return std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(a[0])))) + ":";
    }
    return ExtractFileDrive(ToSystemPath(arg));
}

namespace {
// Set while a progress line is drawn without a newline, so EndProgressLine knows whether there is
// a line to clear.
bool GProgressLineOpen = false;
}

TProgressProc TerminalProgress()
{
    // When stderr is not a terminal no progress callback is returned, so redirected output gets no
    // carriage-return lines.
    if (!Platform::StdErrIsTerminal()) return nullptr;
    return [](TObject*, const std::string& caption, const std::string& message, const TProgressValues& values) {
        std::string line = caption;
        if (!values.empty() && values[0] != 0) {
            // values[0] is read in hundredths of a percent. With values[1] equal to 1 it counts
            // up, otherwise down: {2500, 1} shows 25.0% and {2500} shows 75.0%. A zero or missing
            // first value shows no percentage.
            double pct = values.size() >= 2 && values[1] == 1 ? values[0] / 100.0 : 100.0 - values[0] / 100.0;
            char buf[32];
            std::snprintf(buf, sizeof buf, " %5.1f%%", pct);
            line += buf;
        }
        // Only the message's first line fits on the one-line display.
        std::string first = message.substr(0, message.find('\n'));
        if (!first.empty()) line += "  " + first;
        // Capped at 110 columns: 107 characters plus "...".
        if (line.size() > 110) line = line.substr(0, 107) + "...";
        // Returning to the line start and clearing to its end lets each call overwrite the
        // previous progress line.
        std::fprintf(stderr, "\r\033[K%s", line.c_str());
        std::fflush(stderr);
        GProgressLineOpen = true;
    };
}

// Called before other stderr output, so error and wait messages start on a clean line instead of
// after a half-drawn progress line.
void EndProgressLine()
{
    if (GProgressLineOpen) {
        std::fprintf(stderr, "\r\033[K");
        std::fflush(stderr);
        GProgressLineOpen = false;
    }
}

namespace {
// Length of the well-formed UTF-8 sequence at s[i] (1 to 4), or 0.
size_t Utf8SequenceAt(const std::string& s, size_t i)
{
    size_t next = i;
    uint32_t cp;
    return DecodeUtf8(s, next, cp) ? next - i : 0;
}
}   // namespace

std::string JsonString(const std::string& s)
{
    std::string r = "\"";
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            size_t n = Utf8SequenceAt(s, i);
            if (n > 0) {
                r.append(s, i, n);
                i += n - 1;
            } else {
                // A byte that is no part of well-formed UTF-8 becomes the
                // lone surrogate U+DC00 + byte, so the document stays valid
                // and the exact bytes come back by that rule.
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\udc%02x", c);
                r += buf;
            }
            continue;
        }
        switch (c) {
        case '"': r += "\\\""; break;
        case '\\': r += "\\\\"; break;
        case '\n': r += "\\n"; break;
        case '\r': r += "\\r"; break;
        case '\t': r += "\\t"; break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                r += buf;
            } else {
                r += static_cast<char>(c);
            }
        }
    }
    return r + "\"";
}

// Returns the path unchanged when it is non-empty, does not start with a quote and has no control
// byte; otherwise it quotes it with C-style escapes. A plain result never starts with a quote, so
// the two forms can be told apart: "a", newline, "b" prints as "a\nb" in quotes, and an empty path
// prints as "".
std::string TextPath(const std::string& path)
{
    bool plain = !path.empty() && path.front() != '"';
    for (unsigned char c : path)
        if (c < 0x20 || c == 0x7F) plain = false;
    if (plain) return path;
    std::string r = "\"";
    for (unsigned char c : path) {
        switch (c) {
        case '"': r += "\\\""; break;
        case '\\': r += "\\\\"; break;
        case '\n': r += "\\n"; break;
        case '\r': r += "\\r"; break;
        case '\t': r += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\x%02X", c);
                r += buf;
            } else {
                r += static_cast<char>(c);
            }
        }
    }
    return r + "\"";
}

std::string UserMessage(const Exception& e)
{
    std::string message = e.Message();
    // The system's reason, when the message does not carry it already.
    if (auto* os = dynamic_cast<const EOSError*>(&e); os && os->ErrorCode != 0) {
        std::string reason = Platform::SystemErrorText(os->ErrorCode);
        // Skipped when the message already contains the system's text, so the reason is not
        // printed twice.
        if (message.find(reason) == std::string::npos) message += ": " + reason;
    }
    return message;
}

}   // namespace Cli

using namespace Cli;

namespace {

constexpr const char* WaitOption = "--wait";

// The value of --wait: whole seconds, 0 or more.
int WaitSeconds(const std::string& text)
{
    // At most nine digits keep the value within int, since 999999999 is below 2^31-1, so stoi
    // cannot overflow. Signs, spaces and an empty text are usage errors.
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
        throw EUsage("option --wait needs a number of seconds (0 or more), not \"" + text + "\"");
    return std::stoi(text);
}

}   // namespace

static void PrintHelp()
{
    std::cout << "Usage: lintwell-cli COMMAND [ARGS] [--wait SECONDS]\n\n"
                 "Finds files with identical content on a drive and replaces the copies\n"
                 "with hard links. Paths may be native (/srv/data/a) or system paths (D:\\a).\n\n"
                 "Commands:\n";
    // A copy is sorted, so the help lists commands by name and the registry's order is left
    // unchanged.
    auto commands = Commands();
    std::sort(commands.begin(), commands.end(), [](auto& a, auto& b) { return a.Name < b.Name; });
    for (auto& c : commands) {
        std::string u = "  " + c.Usage;
        // Usage texts shorter than 40 columns are padded so the summaries line up; longer ones get
        // two spaces.
        if (u.size() < 40) u.append(40 - u.size(), ' ');
        else u += "  ";
        std::cout << u << c.Summary << "\n";
    }
    std::cout << "\nEvery command that works on a drive takes --wait SECONDS: while another program\n"
                 "(the wizard, the scheduler's executor, another lintwell-cli) holds the drive, it\n"
                 "says so and waits; without --wait for as long as it takes, with it at most that\n"
                 "many seconds, then it gives up (exit code 1).\n"
                 "\nExit codes: 0 done, 1 failed, 2 usage error.\n";
}

int main(int argc, char** argv)
{
    Platform::KeepStandardStreamsOpen();
    // The search's read threads allocate little: one arena keeps what they
    // free in reach of the others.
    Platform::UseSharedHeap();
    std::vector<std::string> args(argv + 1, argv + argc);
    // The scheduler starts its command executor with the launch line alone.
    if (!args.empty() && args[0].find('=') != std::string::npos &&
        SameText(CommandLineValue(args, "automatic"), "true"))
        args.insert(args.begin(), "executor");
    if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        PrintHelp();
        // No arguments at all prints the help but counts as a usage error; asking for help
        // explicitly is a success.
        return args.empty() ? ExitUsage : ExitDone;
    }
    const TCommand* command = nullptr;
    // The loop does not stop at the first match, so if two commands share a name, the last one
    // registered runs.
    for (auto& c : Commands())
        if (SameText(c.Name, args[0])) command = &c;
    if (!command) {
        std::cerr << "lintwell-cli: unknown command \"" << args[0] << "\" (try --help)\n";
        return ExitUsage;
    }
    // The executor lives on after whoever read its output stopped reading.
    if (SameText(command->Name, "executor")) Platform::IgnoreBrokenPipes();
    // A drive list given in the environment that the program cannot use
    // fully is explained before anything else.
    std::string driveList = Platform::GetEnv("LINTWELL_DRIVES");
    // A blank variable is ignored. Otherwise each problem is printed and an empty resulting table
    // is called out, but the run goes on.
    if (!Trim(driveList).empty()) {
        for (const std::string& problem : Platform::DriveListProblems(driveList))
            std::cerr << "lintwell-cli: LINTWELL_DRIVES: " << problem << "\n";
        if (Platform::DriveTable().empty())
            std::cerr << "lintwell-cli: LINTWELL_DRIVES names no usable drive, so there are no drives\n";
    }
    // The try starts after the command lookup, so command is set in every handler below.
    try {
        RunStartupSelfTests();
        // A refused drive table maps no drive: every command would only say
        // "not on any drive" without this.
        if (!Platform::DriveTableError().empty()) throw EUserMessage(Platform::DriveTableError());
        TArgs parsed;
        // -1 stands for no time limit.
        int waitSeconds = -1;
        // Options take the form "--name=value" or "--name value". A bare "-x" or any other text is
        // positional.
        for (size_t i = 1; i < args.size(); ++i) {
            const std::string& a = args[i];
            if (a == "--help" || a == "-h") {
                // The executor does not take --wait, so its help leaves it out.
                bool waits = !SameText(command->Name, "executor");
                std::cout << "Usage: lintwell-cli " << command->Usage << (waits ? " [--wait SECONDS]" : "") << "\n"
                          << command->Summary << "\n";
                if (waits)
                    std::cout << "--wait SECONDS: while another program holds a drive, wait at most that long, "
                                 "then give up (without it: wait as long as it takes)\n";
                return ExitDone;
            }
            if (a == "--") {
                // Everything after "--" is an argument, even when it looks like an option.
                parsed.Positional.insert(parsed.Positional.end(), args.begin() + static_cast<long>(i) + 1, args.end());
                break;
            }
            if (a.rfind("--", 0) == 0 && a.size() > 2) {
                std::string name = a, value;
                size_t eq = a.find('=');
                if (eq != std::string::npos) {
                    name = a.substr(0, eq);
                    value = a.substr(eq + 1);
                }
                // --wait is handled here for every command but the executor. For the executor it
                // falls through to the command's own lists and is unknown unless listed there.
                // When --wait is given twice, the last one counts.
                if (name == WaitOption && !SameText(command->Name, "executor")) {
                    // Every command that takes a drive knows it.
                    if (eq == std::string::npos) {
                        if (i + 1 >= args.size()) throw EUsage("option --wait needs a value");
                        value = args[++i];
                    }
                    waitSeconds = WaitSeconds(value);
                    continue;
                }
                bool takesValue = std::find(command->ValueOptions.begin(), command->ValueOptions.end(), name) !=
                                  command->ValueOptions.end();
                bool isFlag = std::find(command->FlagOptions.begin(), command->FlagOptions.end(), name) !=
                              command->FlagOptions.end();
                // An option must be in the command's value or flag list. A value option takes the
                // next argument when no "=" was given, and a flag given with "=" is an error even
                // when the value is empty.
                if (!takesValue && !isFlag) throw EUsage("unknown option " + name);
                if (takesValue && eq == std::string::npos) {
                    if (i + 1 >= args.size()) throw EUsage("option " + name + " needs a value");
                    value = args[++i];
                }
                if (isFlag && eq != std::string::npos) throw EUsage("option " + name + " takes no value");
                parsed.Options.emplace_back(name, value);
            } else {
                parsed.Positional.push_back(a);
            }
        }
        // A drive another program holds is waited for with a word on what
        // for (the scheduler's executor keeps to its own log).
        if (!SameText(command->Name, "executor")) {
            std::string commandName = command->Name;
            // The callback ends any progress line before printing why it waits and its limit, such
            // as ", at most 1 second" or ", at most 5 seconds".
            SetDriveWaitPolicy(
                {[commandName, waitSeconds](const std::string& text) {
                     EndProgressLine();
                     std::string limit =
                         waitSeconds < 0 ? std::string(" (no time limit; --wait SECONDS sets one)")
                                         : Format(", at most %d second%s", waitSeconds, waitSeconds == 1 ? "" : "s");
                     std::fprintf(stderr, "lintwell-cli %s: %s%s\n", commandName.c_str(), text.c_str(), limit.c_str());
                     std::fflush(stderr);
                 },
                 waitSeconds});
        }
        int rc = command->Run(parsed);
        // Clears any progress line the command left open, so later output starts on a fresh line.
        EndProgressLine();
        return rc;
    } catch (const EUsage& e) {
        EndProgressLine();
        std::cerr << "lintwell-cli " << command->Name << ": " << e.what() << "\n"
                  << "Usage: lintwell-cli " << command->Usage << "\n";
        return ExitUsage;
    } catch (const EAbort& e) {
        // A stop signal: the file in hand was finished or rolled back.
        EndProgressLine();
        std::cerr << "lintwell-cli " << command->Name << ": " << e.Message() << "\n";
        return ExitFailed;
    } catch (const EUserMessage& e) {
        EndProgressLine();
        std::cerr << "lintwell-cli " << command->Name << ": " << e.Message() << "\n";
        return ExitFailed;
    } catch (const Exception& e) {
        EndProgressLine();
        // The class name is for the log; the user gets the message and the
        // system's reason.
        ErrorLog().LogException(e);
        std::cerr << "lintwell-cli " << command->Name << ": " << UserMessage(e) << "\n";
        return ExitFailed;
    } catch (const std::exception& e) {
        EndProgressLine();
        std::cerr << "lintwell-cli " << command->Name << ": " << e.what() << "\n";
        return ExitFailed;
    }
}
