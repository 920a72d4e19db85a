// Names, command strings, status texts and UTF-16 blocks shared by the
// programs and the parties that talk to the scheduler.
#include "Common/InteropTools.h"

#include "Common/LiteTools.h"

#include "Common/Classes.h"
#include "Common/Platform/MessageBus.h"
#include "Common/Platform/Platform.h"
#include "Common/SysUtils.h"

#include <algorithm>
#include <filesystem>

std::string SchedulerMutexName(const std::string& userName)
{
    return std::string(SchedulerMutexPrefix) + userName;
}

std::string BuildCommandString(const TCommandString& c)
{
    std::vector<std::string> entries;
    // Empty values are left out; CommandStringValue returns "" for an absent name anyway, so
    // parsing gives back the same struct.
    auto add = [&](const char* name, const std::string& value) {
        if (!value.empty()) entries.push_back(std::string(name) + "=" + value);
    };
    add("Command", c.Command);
    // Source is turned into one comma text and then embedded as a single entry, so paths holding
    // commas survive the outer list.
    add("Source", c.Source.empty() ? std::string() : CommaTextOf(c.Source));
    add("Target", c.Target);
    add("Hint", c.Hint);
    add("Param", c.Param);
    return CommaTextOf(entries);
}

std::string CommandStringValue(const std::string& commandString, const std::string& name)
{
    // The first entry of that name wins. Entries without '=' are ignored.
    for (const std::string& entry : ParseCommaText(commandString)) {
        size_t eq = entry.find('=');
        if (eq != std::string::npos && SameText(entry.substr(0, eq), name)) return entry.substr(eq + 1);
    }
    return "";
}

TCommandString ParseCommandString(const std::string& commandString)
{
    TCommandString c;
    c.Command = CommandStringValue(commandString, "Command");
    std::string source = CommandStringValue(commandString, "Source");
    // An empty Source gives an empty vector rather than a list holding one empty path.
    if (!source.empty()) c.Source = ParseCommaText(source);
    c.Target = CommandStringValue(commandString, "Target");
    c.Hint = CommandStringValue(commandString, "Hint");
    c.Param = CommandStringValue(commandString, "Param");
    return c;
}

std::string CommandStatusText(const std::string& commandString)
{
    std::string command = CommandStringValue(commandString, "Command");
    // NewFileChanges has a fixed hint whatever its Source says.
    if (SameText(command, cmdNewFileChanges)) return NewFileChangesHint;
    struct TForms {
        const char* Name;
        const char* One;
        const char* Many;
    };
    static const TForms forms[] = {
        {cmdDropHardLinks, "Unlink %s", "Unlink %d file(s)"},
        {cmdMakeHardLinks, "Make hard link to %s", "Make hard link(s) to %d file(s)"},
        {cmdGetInfo, "Get info for %s", "Get info for %d file(s)"},
    };
    for (const TForms& f : forms) {
        if (!SameText(command, f.Name)) continue;
        std::string source = CommandStringValue(commandString, "Source");
        std::vector<std::string> paths = source.empty() ? std::vector<std::string>() : ParseCommaText(source);
        // A known command without paths, or any unknown command, gives "". One path is named;
        // three paths give, for example, "Unlink 3 file(s)".
        if (paths.empty()) return "";
        if (paths.size() == 1) return Format(f.One, paths[0]);
        return Format(f.Many, static_cast<int>(paths.size()));
    }
    return "";
}

namespace {

void PutUnit(std::string& out, uint32_t unit)
{
    // Little-endian, low byte first: U+00E9 becomes the bytes E9 00.
    out += static_cast<char>(unit & 0xFF);
    out += static_cast<char>((unit >> 8) & 0xFF);
}

// A byte of a name that is not UTF-8 travels as the lone low surrogate
// U+DC00 + byte (0x80-0xFF), so that the name comes back byte for byte.
constexpr uint32_t EscapedByteBase = 0xDC00;

// The next code point of UTF-8 text; the first byte of a malformed
// sequence is escaped and the reading moves on by one byte.
uint32_t NextUtf8(const std::string& s, size_t& i)
{
    uint32_t cp;
    if (DecodeUtf8(s, i, cp)) return cp;
    // When decoding fails the index has already moved one byte on, so s[i - 1] is the byte to
    // escape.
    return EscapedByteBase + static_cast<unsigned char>(s[i - 1]);
}

}   // namespace

std::string Utf16Block(const std::string& utf8)
{
    std::string out;
    out.reserve(utf8.size() * 2 + 2);
    for (size_t i = 0; i < utf8.size();) {
        uint32_t cp = NextUtf8(utf8, i);
        // Code points above the BMP become a surrogate pair. U+1F600 leaves 0xF600 after
        // subtracting 0x10000, giving D83D (high) and DE00 (low).
        if (cp >= 0x10000) {
            cp -= 0x10000;
            PutUnit(out, 0xD800 | (cp >> 10));
            PutUnit(out, 0xDC00 | (cp & 0x3FF));
        } else {
            PutUnit(out, cp);
        }
    }
    // The terminating NUL unit is always appended, even for empty text.
    PutUnit(out, 0);
    return out;
}

std::string TextOfUtf16Block(const std::string& block)
{
    std::string out;
    size_t units = block.size() / 2;
    auto unitAt = [&](size_t k) {
        return static_cast<uint32_t>(static_cast<unsigned char>(block[2 * k])) |
               (static_cast<uint32_t>(static_cast<unsigned char>(block[2 * k + 1])) << 8);
    };
    size_t k = 0;
    for (; k < units; ++k) {
        uint32_t u = unitAt(k);
        // The first NUL ends the text; any units after it are ignored.
        if (u == 0) return out;
        // A high surrogate forms a pair only when a low surrogate follows inside the block.
        // Otherwise it falls through to U+FFFD.
        if (u >= 0xD800 && u <= 0xDBFF && k + 1 < units && unitAt(k + 1) >= 0xDC00 && unitAt(k + 1) <= 0xDFFF) {
            AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (unitAt(k + 1) - 0xDC00));
            ++k;
        } else if (u >= EscapedByteBase + 0x80 && u <= EscapedByteBase + 0xFF) {
            out += static_cast<char>(u - EscapedByteBase);
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            AppendUtf8(out, 0xFFFD);
        } else {
            AppendUtf8(out, u);
        }
    }
    // Reached only when no NUL was found; a dangling odd byte becomes U+FFFD.
    if (block.size() % 2 != 0) AppendUtf8(out, 0xFFFD);
    return out;
}

std::string HandOverPayload(const std::string& commandString)
{
    // The status text is derived from the command itself, so CommandOfHandOver can find the split
    // again by recomputing it.
    return Utf16Block(CommandStatusText(commandString) + "|" + commandString);
}

std::string CommandOfHandOver(const std::string& text, std::string* status)
{
    size_t first = text.find('|');
    size_t split = first;
    // Each '|' is tried from left to right. The first one whose prefix equals the status of its
    // suffix is the split; if none does, the first '|' is used. A text without '|' is taken whole
    // as the command with an empty status.
    for (size_t bar = first; bar != std::string::npos; bar = text.find('|', bar + 1)) {
        if (CommandStatusText(text.substr(bar + 1)) == text.substr(0, bar)) {
            split = bar;
            break;
        }
    }
    if (split == std::string::npos) {
        if (status) status->clear();
        return text;
    }
    if (status) *status = text.substr(0, split);
    return text.substr(split + 1);
}

std::string CommandLineValue(const std::vector<std::string>& args, const std::string& name)
{
    for (const std::string& a : args) {
        size_t eq = a.find('=');
        if (eq != std::string::npos && SameText(a.substr(0, eq), name)) return a.substr(eq + 1);
    }
    return "";
}

// ---------------------------------------------------------------------------
// Sending side

std::string ExecutorOutputFile()
{
    std::string path = Platform::RuntimeDir() + "/executor.log";
    std::error_code ec;
    // The !ec test matters because a failing file_size returns the largest uintmax_t, which would
    // pass the size test. A rename error is ignored, and an existing ".old" is replaced by the
    // rename.
    if (std::filesystem::file_size(path, ec) > 1024 * 1024 && !ec) std::filesystem::rename(path, path + ".old", ec);
    return path;
}

Platform::TWindowHandle FindSchedulerWindow(int timeoutMs)
{
    Platform::TBusMessage alive;
    // Both sides register the same name, so they agree on the message number without a fixed
    // constant.
    alive.Msg = Platform::RegisterWindowMessage(AliveMessageName);
    // All endpoints at once: a hung one (a stopped program) delays nobody.
    return static_cast<Platform::TWindowHandle>(
        Platform::SendBusMessageFirstAnswer(Platform::ListEndpoints(), alive, timeoutMs));
}

bool SendTextToScheduler(const std::string& registeredName, const std::string& text, int timeoutMs, int64_t& result)
{
    result = 0;
    // Discovery gets at most 1000 ms even when the send itself may take longer.
    Platform::TWindowHandle scheduler = FindSchedulerWindow(std::min(timeoutMs, 1000));
    if (scheduler == 0) return false;
    Platform::TBusMessage m;
    m.Msg = Platform::WM_COPYDATA_MSG;
    m.HasCopyData = true;
    // The number of the registered name travels in DwData, so the receiver can tell a command from
    // a Show text.
    m.DwData = Platform::RegisterWindowMessage(registeredName);
    m.Data = Utf16Block(text);
    return Platform::SendBusMessage(scheduler, m, timeoutMs, result);
}

int BroadcastStarted(uint64_t wParam, Platform::TWindowHandle window)
{
    Platform::TBusMessage m;
    m.Msg = Platform::RegisterWindowMessage(StartedMessageName);
    m.WParam = wParam;
    m.LParam = window;
    m.Sender = window;
    return Platform::BroadcastBusMessage(m, window);
}
