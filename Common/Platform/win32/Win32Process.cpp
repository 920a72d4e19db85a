// Win32 backend of processes and threads: a detached start with
// CreateProcessW (no console, no inherited handles but the output file),
// termination requests taken from the console's control handler, thread
// descriptions for debuggers.
#include "Common/Platform/Process.h"
#include "Common/Platform/win32/Win32Internal.h"

#include <io.h>
#include <fcntl.h>
#include <atomic>
#include <cstdio>
#include <shlobj.h>

namespace Platform {

using namespace Win32;

namespace {

// One argument quoted as the C runtime's parser reads it back.
std::wstring QuoteArgument(const std::wstring& arg)
{
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') out.append(backslashes * 2 + 1, L'\\');
        else out.append(backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    out += L'"';
    return out;
}

}   // namespace

bool StartDetachedProgram(const std::string& nativePath, const std::vector<std::string>& args,
                          const std::string& outputFile)
{
    std::wstring command = QuoteArgument(Wide(nativePath));
    for (const std::string& a : args) command += L" " + QuoteArgument(Wide(a));
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    THandle output;
    BOOL inherit = FALSE;
    if (!outputFile.empty()) {
        SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
        output.Reset(::CreateFileW(LongPath(outputFile).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   &sa, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (!output.Valid()) return FailWin32();
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = nullptr;
        startup.hStdOutput = output.Get();
        startup.hStdError = output.Get();
        inherit = TRUE;
    }
    PROCESS_INFORMATION info = {};
    std::string program = NormaliseNative(nativePath);
    if (program.empty()) return Fail(ENOENT);
    if (!::CreateProcessW(Wide(program).c_str(), command.data(), nullptr, nullptr, inherit,
                          DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr,
                          &startup, &info))
        return FailWin32();
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
    return true;
}

// Writes to a closed pipe fail with EPIPE on Windows already.
void IgnoreBrokenPipes()
{
}

void DoNotWaitOnPipedOutput(int fd)
{
    HANDLE h = HandleOf(fd);
    if (h == INVALID_HANDLE_VALUE || ::GetFileType(h) != FILE_TYPE_PIPE) return;
    DWORD mode = PIPE_NOWAIT;
    ::SetNamedPipeHandleState(h, &mode, nullptr, nullptr);
}

// Reading who may write a file needs its access control list weighed
// against this user, the administrators and the system; until that is
// done no such file is trusted (EACCES), so a program named in one is
// never started.
bool OnlyOwnerMayWrite(const std::string&)
{
    return Fail(EACCES);
}

void KeepStandardStreamsOpen()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (::_get_osfhandle(fd) != -1 && ::_get_osfhandle(fd) != -2) continue;
        int null = ::_open("NUL", fd == 0 ? _O_RDONLY : _O_WRONLY);
        if (null >= 0 && null != fd) {
            ::_dup2(null, fd);
            ::_close(null);
        }
    }
}

// ---------------------------------------------------------------------------
// Termination: the console's Ctrl+C, Ctrl+Break, close, log-off and
// shut-down events set an event the waiting thread takes.

namespace {

std::atomic<int> GTermination{0};
HANDLE TerminationEvent()
{
    static HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return event;
}

BOOL WINAPI OnTermination(DWORD kind)
{
    GTermination.store(static_cast<int>(kind) + 1);
    ::SetEvent(TerminationEvent());
    // Close, log-off and shut-down end the process when the handler
    // returns: give the waiting thread a moment to finish.
    if (kind == CTRL_CLOSE_EVENT || kind == CTRL_LOGOFF_EVENT || kind == CTRL_SHUTDOWN_EVENT) ::Sleep(5000);
    return TRUE;
}

}   // namespace

void BlockTerminationSignals()
{
    TerminationEvent();
    ::SetConsoleCtrlHandler(OnTermination, TRUE);
}

void CatchTerminationSignals()
{
    BlockTerminationSignals();
}

int WaitForTerminationSignal()
{
    ::WaitForSingleObject(TerminationEvent(), INFINITE);
    int kind = GTermination.exchange(0);
    ::ResetEvent(TerminationEvent());
    // The numbers of the signals a POSIX system would have sent.
    switch (kind - 1) {
    case CTRL_C_EVENT: return 2;
    case CTRL_BREAK_EVENT: return 15;
    case -1: return 0;
    default: return 1;
    }
}

void EndTerminationWait()
{
    ::SetEvent(TerminationEvent());
}

int CurrentProcessId()
{
    return static_cast<int>(::GetCurrentProcessId());
}

bool RunsPrivileged()
{
    return ::IsUserAnAdmin() != FALSE;
}

void SetCurrentThreadName(const std::string& name)
{
    using TSetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    static auto setDescription = reinterpret_cast<TSetDescription>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
    if (setDescription) setDescription(::GetCurrentThread(), Wide(name.substr(0, 15)).c_str());
}

}   // namespace Platform
