// What the two programs, the command executor and outside clients share:
// the names of the messages and named objects, the command strings with
// their status texts, the UTF-16 texts that copy-data transfers carry, the
// hand-over payload and the command-line keys. Pure text work; the
// transport is the platform's message bus.
#pragma once

#include "Common/Platform/MessageBus.h"

#include <cstdint>
#include <string>
#include <vector>

// Registered message names.
constexpr const char* StartedMessageName = "LintwellStarted452A3D6CDAEF4D609B46A0B8A14E0753";
constexpr const char* InMessageName = "LintwellIn89118DE6554B409E84671FD29734B8AA";
constexpr const char* SchedulerInCmdName = "LintwellSchedulerInCmd85AC94F3198E4ddb847489A7D55AFB85";
constexpr const char* ShowMessageName = "LintwellShowMessage3EEEB3975FC64264AA310EB3B5373639";
constexpr const char* ShowErrorName = "LintwellShowError5285036D34A04AF8A63CAFF1FB298C77";
constexpr const char* ShowWarningName = "LintwellShowWarning9DC62A9BB08F4A6A80D96C24D0CFA104";
constexpr const char* AliveMessageName = "LintwellShellTaskBarAliveC69FD167FD0A4a308FB8F340223D8CFB";
constexpr const char* WakeUpMessageName = "LintwellShellTaskBarWakeUpC007A30AFD80432a99D151590117F068";
// Named objects.
constexpr const char* SchedulerMutexPrefix = "LintwellTaskBarApp1CC4EB08BBB04735801A61372E8395E0";
constexpr const char* AliveEventName = "Local\\LintwellAliveRawD56E324064EC433D9077BB4DB9FAAF02";
// Plain messages and texts.
constexpr uint32_t GreetingMessage = 0x0404;   // WM_USER + 4
constexpr const char* GreetingText = "Lintwell is ready to assist you";
constexpr const char* CleanupNotifyText = "CleanupNotifyIcon7C20D36E30214DF7A9C2449BCBCF0AF5";
// Registry keys (their default values).
constexpr const char* ExecPathKey = "Software\\Corvatek\\Lintwell\\ExecPath";
constexpr const char* ExecPathAutoKey = "Software\\Corvatek\\Lintwell\\ExecPathAuto";
// The executor's launch line.
constexpr const char* ExecutorLaunchArguments =
    "visible=false CloseWhenInactive=true InactivityPeriodSecs=60 automatic=true";
// Started message wParam values.
constexpr uint64_t StartedQuit = 0;
constexpr uint64_t StartedExecutor = 1;
constexpr uint64_t StartedKick = 2;
// Send time-out of the In message.
constexpr int InMessageTimeoutMs = 10000;

// Where the executor started by the scheduler writes its output (not to the
// scheduler's terminal): "executor.log" in the per-user runtime folder; a
// file grown over 1 MiB is kept once as "executor.log.old" and started anew.
std::string ExecutorOutputFile();

// The per-user scheduler mutex: the prefix followed by the user name.
std::string SchedulerMutexName(const std::string& userName);

// Command strings.
constexpr const char* cmdDropHardLinks = "DropHardLinks";
constexpr const char* cmdMakeHardLinks = "MakeHardLinks";
constexpr const char* cmdGetInfo = "GetInfo";
constexpr const char* cmdNewFileChanges = "NewFileChanges";
constexpr const char* NewFileChangesHint = "Linked files updating detected";

struct TCommandString {
    std::string Command;
    std::vector<std::string> Source;
    std::string Target;
    std::string Hint;
    std::string Param;
};
// Entries in the order Command, Source (a nested comma text), Target, Hint,
// Param; an entry whose value is empty is left out.
std::string BuildCommandString(const TCommandString& command);
// The value of the first entry of that name (without case); "" when none.
std::string CommandStringValue(const std::string& commandString, const std::string& name);
// All five parts; Source read as a nested comma text.
TCommandString ParseCommandString(const std::string& commandString);
// The status text of a command string ("Unlink %s", "Unlink %d file(s)", ...).
std::string CommandStatusText(const std::string& commandString);

// Copy-data texts: UTF-16 little-endian with a terminating NUL. Reading
// stops at the first NUL or at the end of the block, whichever comes
// first. A byte that is not part of well-formed UTF-8 (a file name's, say)
// goes out as the lone surrogate U+DC00 + byte and is read back as that
// byte; any other lone surrogate or an odd last byte becomes U+FFFD.
std::string Utf16Block(const std::string& utf8);
std::string TextOfUtf16Block(const std::string& block);
// The hand-over payload: status text + "|" + command string as a block.
std::string HandOverPayload(const std::string& commandString);
// The command string of a hand-over's text, and its status text. A path
// may hold "|", in the status as in the command: the text is split where
// what comes before is the status of what follows, else at the first "|".
std::string CommandOfHandOver(const std::string& text, std::string* status = nullptr);

// Command-line keys (Name=Value, names without case); "" when absent.
std::string CommandLineValue(const std::vector<std::string>& args, const std::string& name);

// The sending side (over the platform's message bus).
// The scheduler's window: the first endpoint that answers the Alive
// message with a non-zero handle within timeoutMs; 0 when none does.
Platform::TWindowHandle FindSchedulerWindow(int timeoutMs = 1000);
// Sends a text as copy data with the number of a registered name (the
// SchedulerInCmd or a Show name) to the scheduler's window. False when no
// scheduler answers; `result` is its answer.
bool SendTextToScheduler(const std::string& registeredName, const std::string& text, int timeoutMs, int64_t& result);
// Posts the Started message to every endpoint of the user (what a program
// that takes commands, or the main program at start, announces).
int BroadcastStarted(uint64_t wParam, Platform::TWindowHandle window);
