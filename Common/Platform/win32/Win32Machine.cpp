// Win32 backend: the machine's facts (folders, user, own executable, disk
// size, random bytes, the user's number and date formats), the event log
// as the system log, stopping a run on a console interrupt, and opening a
// folder in the shell's file manager.
#include "Common/Platform/win32/Win32Internal.h"

#include "Common/SysUtils.h"

#include <io.h>
#include <shellapi.h>
#include <shlobj.h>
#include <atomic>
#include <cctype>
#include <mutex>
#include <random>

// The system's random source (advapi32), declared here as the SDK hides it.
extern "C" BOOLEAN NTAPI SystemFunction036(PVOID buffer, ULONG length);

namespace Platform {

using namespace Win32;

namespace {

// Strips trailing '\' or '/' but never shortens the path below three characters, so a root keeps
// its delimiter. For example, "C:\Temp\\" becomes "C:\Temp", while "C:\" stays "C:\".
std::string WithoutTrailingDelimiter(std::string path)
{
    while (path.size() > 3 && (path.back() == '\\' || path.back() == '/')) path.pop_back();
    return path;
}

// A non-empty variable wins and loses its trailing delimiters. Otherwise the fallback is returned
// as it came, untrimmed.
std::string EnvOr(const char* name, const std::string& fallback)
{
    std::string value = GetEnv(name);
    return value.empty() ? fallback : WithoutTrailingDelimiter(value);
}

// Returns an empty string when the shell has no such folder.
std::string ShellFolder(int id)
{
    wchar_t path[MAX_PATH] = {};
    if (FAILED(::SHGetFolderPathW(nullptr, id, nullptr, SHGFP_TYPE_CURRENT, path))) return "";
    return Narrow(path);
}

}   // namespace

std::string TempDirNative()
{
    wchar_t path[MAX_PATH + 2] = {};
    DWORD n = ::GetTempPathW(MAX_PATH + 1, path);
    // GetTempPathW returns the length without the terminator, so n is used as the length. A result
    // of 0 falls back to the fixed folder.
    return n ? WithoutTrailingDelimiter(Narrow(path, n)) : "C:\\Windows\\Temp";
}

std::string UserAppDataDirNative()
{
    // The shell folder is looked up even when the variable is set, because it is evaluated as an
    // argument.
    return EnvOr("LINTWELL_USER_APPDATA", ShellFolder(CSIDL_APPDATA));
}

std::string MachineSettingsDirNative()
{
    return EnvOr("LINTWELL_COMMON_APPDATA", ShellFolder(CSIDL_COMMON_APPDATA));
}

std::string HomeDirNative()
{
    return EnvOr("USERPROFILE", ShellFolder(CSIDL_PROFILE));
}

std::string UserName()
{
    // Room for 256 characters plus the terminator.
    wchar_t name[257] = {};
    DWORD size = 257;
    if (!::GetUserNameW(name, &size)) return "";
    return Narrow(name);
}

// When GetModuleFileNameW returns the full buffer size, the name was cut, so the buffer doubles
// and the call repeats (260, 520, 1040, …) until the name fits.
std::string ExecutablePath()
{
    std::wstring path(MAX_PATH, L'\0');
    while (true) {
        DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return "";
        if (n < path.size()) {
            path.resize(n);
            return Narrow(path);
        }
        path.resize(path.size() * 2);
    }
}

std::string ReadProgramVersion(const std::string& nativePath)
{
    // Scans the file, read up to 256 MiB (256 << 20), for the marker and takes the digits and dots
    // after it, minus any trailing dots. The first occurrence whose version starts with a digit
    // wins. For example, "LWVERSION:3.1." gives "3.1", while "LWVERSION:.4" is skipped and the
    // search moves on by one byte.
    const std::string marker = std::string("LWVERSION") + ":";
    std::string content;
    if (!ReadWholeFileNative(nativePath, content, 256 << 20)) return "";
    size_t pos = 0;
    while ((pos = content.find(marker, pos)) != std::string::npos) {
        size_t p = pos + marker.size();
        std::string version;
        while (p < content.size() && (std::isdigit(static_cast<unsigned char>(content[p])) || content[p] == '.'))
            version += content[p++];
        while (!version.empty() && version.back() == '.') version.pop_back();
        if (!version.empty() && std::isdigit(static_cast<unsigned char>(version[0]))) return version;
        pos += 1;
    }
    return "";
}

// Returns the drive's total size, not its free space. An unknown letter gives -1 with ENOENT.
int64_t DiskLength(char driveLetter)
{
    const TDriveEntry* drive = FindDrive(driveLetter);
    if (!drive) {
        Fail(ENOENT);
        return -1;
    }
    ULARGE_INTEGER total;
    if (!::GetDiskFreeSpaceExW(Wide(drive->Root).c_str(), nullptr, &total, nullptr)) {
        FailWin32();
        return -1;
    }
    return static_cast<int64_t>(total.QuadPart);
}

void RandomBytes(void* buffer, size_t size)
{
    auto* p = static_cast<unsigned char*>(buffer);
    while (size > 0) {
        // The system function takes a ULONG length, so the buffer is filled in chunks of 1 MiB,
        // and each chunk falls back on its own.
        ULONG chunk = static_cast<ULONG>(std::min<size_t>(size, 1 << 20));
        if (!SystemFunction036(p, chunk)) {
            // No system source: the standard library's is the fallback.
            std::random_device device;
            for (ULONG i = 0; i < chunk; ++i) p[i] = static_cast<unsigned char>(device());
        }
        p += chunk;
        size -= chunk;
    }
}

// The event log: one source per program name, an error or information
// entry with the text as its one string.
bool SystemLogWrite(const std::string& ident, bool error, const std::string& text)
{
    // Setting the variable to "0" turns logging off, and that counts as success.
    if (GetEnv("LINTWELL_SYSLOG") == "0") return true;
    HANDLE source = ::RegisterEventSourceW(nullptr, Wide(ident).c_str());
    if (!source) return FailWin32();
    std::wstring wide = Wide(text);
    const wchar_t* strings[] = {wide.c_str()};
    BOOL ok = ::ReportEventW(source, error ? EVENTLOG_ERROR_TYPE : EVENTLOG_INFORMATION_TYPE, 0, 0, nullptr, 1, 0,
                             strings, nullptr);
    // Captured before DeregisterEventSource can change the thread's error.
    DWORD code = ::GetLastError();
    ::DeregisterEventSource(source);
    return ok || FailWin32(code);
}

namespace {

std::string LocaleText(LCTYPE type)
{
    wchar_t buffer[128] = {};
    int n = ::GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, type, buffer, 128);
    // n counts the terminator. A result of 0 (failure) or 1 (empty text) gives "".
    return n > 1 ? Narrow(buffer, static_cast<size_t>(n - 1)) : "";
}

// The system's date pattern ("dd.MM.yyyy", "H:mm:ss") in the program's
// notation ("dd.mm.yyyy", "hh:nn:ss").
std::string ConvertLocalePattern(const std::string& pattern, bool time)
{
    std::string out;
    for (char c : pattern) {
        if (c == 'M') out += 'm';
        else if (time && c == 'm') out += 'n';
        else if (c == 'H') out += 'h';
        else if (c == 't') continue;
        else out += c;
    }
    return Trim(out);
}

}   // namespace

TFormatSettings UserFormatSettings()
{
    TFormatSettings settings;
    std::string decimal = LocaleText(LOCALE_SDECIMAL);
    std::string thousand = LocaleText(LOCALE_STHOUSAND);
    // Separators longer than one character cannot be held, so the defaults stay.
    if (decimal.size() == 1) settings.DecimalSeparator = decimal[0];
    if (thousand.size() == 1) settings.ThousandSeparator = thousand[0];
    std::string date = ConvertLocalePattern(LocaleText(LOCALE_SSHORTDATE), false);
    std::string time = ConvertLocalePattern(LocaleText(LOCALE_STIMEFORMAT), true);
    if (!date.empty()) settings.ShortDateFormat = date;
    if (!time.empty()) settings.LongTimeFormat = time;
    return settings;
}

std::string GetEnv(const std::string& name)
{
    std::wstring wname = Wide(name);
    // The first call returns the size with the terminator. The second returns the characters
    // copied without it, and the resize drops the terminator.
    DWORD n = ::GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
    if (n == 0) return "";
    std::wstring value(n, L'\0');
    n = ::GetEnvironmentVariableW(wname.c_str(), value.data(), n);
    value.resize(n);
    return Narrow(value);
}

bool StdErrIsTerminal()
{
    DWORD mode = 0;
    // GetConsoleMode fails when stderr is redirected to a file or a pipe.
    return ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

// ---------------------------------------------------------------------------
// Stopping a run: Ctrl+C, Ctrl+Break, closing the console. A second one
// of a kind ends the process as the system would.

namespace {

// -1 means no request. Any other value is the kind of the first event received.
std::atomic<int> GStopEvent{-1};

// The first event of any kind is recorded and swallowed (TRUE). A repeat of the recorded kind
// returns FALSE, so the next handler in the chain (by default the system's) ends the process. An
// event of a different kind is swallowed. For example, Ctrl+C followed by Ctrl+C ends the process,
// while Ctrl+C followed by Ctrl+Break does not.
BOOL WINAPI OnConsoleStop(DWORD kind)
{
    int expected = -1;
    if (GStopEvent.compare_exchange_strong(expected, static_cast<int>(kind))) return TRUE;
    return expected == static_cast<int>(kind) ? FALSE : TRUE;
}

}   // namespace

void InstallStopHandler()
{
    ::SetConsoleCtrlHandler(OnConsoleStop, TRUE);
}

bool StopRequested()
{
    return GStopEvent.load() >= 0;
}

void ClearStopRequest()
{
    // After this, the next event counts as a first one again.
    GStopEvent.store(-1);
}

// ---------------------------------------------------------------------------
// The shell

bool ShellExploreCommand(const std::string& systemPath, std::vector<std::string>& command)
{
    std::string native;
    if (!SystemToNative(systemPath, native)) return Fail(ENOENT);
    command = {"explorer.exe", native};
    return true;
}

bool ShellExplore(const std::string& systemPath)
{
    std::string native;
    if (!SystemToNative(systemPath, native)) return Fail(ENOENT);
    auto result = reinterpret_cast<intptr_t>(
        ::ShellExecuteW(nullptr, L"explore", Wide(native).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    // ShellExecuteW signals success with a value above 32; every failure is reported as ENOENT.
    return result > 32 || Fail(ENOENT);
}

// The process heap of Windows needs no arena setting and gives free pages
// back by itself.
void UseSharedHeap()
{
}
void ReleaseFreeHeap()
{
}

}   // namespace Platform
