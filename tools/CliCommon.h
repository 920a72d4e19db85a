// The command line front end's shared pieces: the command registry (each
// command lives in its own file and registers itself), argument helpers,
// path conversion (native or system paths), progress on a terminal, and
// the exit codes 0 done, 1 failed, 2 usage.
#pragma once

#include "Common/Classes.h"

#include <functional>
#include <string>
#include <vector>

namespace Cli {

constexpr int ExitDone = 0;
constexpr int ExitFailed = 1;
constexpr int ExitUsage = 2;

// A usage error: printed with the command's usage, exit code 2.
class EUsage : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct TArgs {
    std::vector<std::string> Positional;
    std::vector<std::pair<std::string, std::string>> Options;   // "--name" -> value ("" for flags)
    bool Has(const std::string& name) const;
    std::string Value(const std::string& name, const std::string& def = "") const;
};

struct TCommand {
    std::string Name;
    std::string Usage;   // "find PATH [--json]"
    std::string Summary;   // one line for --help
    // Options that take a value ("--source"); other options are flags.
    std::vector<std::string> ValueOptions;
    std::vector<std::string> FlagOptions;
    std::function<int(const TArgs&)> Run;
};

// Registers a command; used from a static object in each command's file.
struct TRegistrar {
    explicit TRegistrar(TCommand command);
};
const std::vector<TCommand>& Commands();

// A path as the user gave it (native or system) as a system path; raises
// EUsage "not on any drive: %s" when it lies outside every drive.
std::string ToSystemPath(const std::string& path);
// A drive argument ("D", "D:", "d:\", or a native path on the drive) as "D:".
std::string ToDrive(const std::string& arg);

// A progress procedure that draws one live line with the percentage on
// standard error when it is a terminal, and reports nothing otherwise.
TProgressProc TerminalProgress();
// Ends the live line (if any) before other output.
void EndProgressLine();

// A JSON string of the text. Well-formed UTF-8 is copied; every other byte
// XX becomes the lone surrogate escape \udcXX (U+DC00 + XX), so the
// document is valid JSON and the exact bytes can be recovered (Python:
// text.encode("utf-8", "surrogateescape")).
std::string JsonString(const std::string& s);
// A path for text output: as it is, or in double quotes with C escapes
// (\n, \t, \", \\, \xHH) when it holds a control character or starts
// with a double quote, so that one path is always one line.
std::string TextPath(const std::string& path);
// What the user is told of an exception: its message and, for a failed
// system call, the system's reason; no class name.
std::string UserMessage(const Exception& e);

}   // namespace Cli
