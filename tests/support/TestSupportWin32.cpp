// Test support on Windows: the parts of TestSupport.cpp that start
// programs, make temporary drives and reach below the file system's names.
#ifdef _WIN32
#include "tests/support/TestSupport.h"

#include "Common/Platform/Platform.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace fs = std::filesystem;

namespace TestSupport {

// A length of 0 would make MultiByteToWideChar fail, so empty input returns at once; the first
// call only counts the wide characters needed and the second fills them in.
std::wstring Wide(const std::string& s)
{
    if (s.empty()) return {};
    int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
    return out;
}

namespace {

// Folders past the path limit are reached in the long form.
std::wstring LongForm(const std::string& path)
{
    std::string p = fs::absolute(fs::path(path)).string();
    for (char& c : p)
        if (c == '/') c = '\\';
    return L"\\\\?\\" + Wide(p);
}

std::wstring QuoteArgument(const std::wstring& arg)
{
    std::wstring out = L"\"";
    size_t slashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++slashes;
            continue;
        }
        out.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
        slashes = 0;
        out += c;
    }
    out.append(slashes * 2, L'\\');
    return out + L"\"";
}

// The mutex guards every access to the map from StartProgram ids to open process handles; a handle
// stays there until WaitProgram takes it out.
std::mutex GProcessLock;
std::map<int, HANDLE> GProcesses;

HANDLE InheritableFile(const std::string& path, DWORD access, DWORD disposition)
{
    // bInheritHandle TRUE lets the child, which is created with handle inheritance, receive these
    // files as its standard handles.
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
    // The share flags let the parent read and delete the files while the child still holds them
    // open.
    return ::CreateFileW(Wide(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa,
                         disposition, FILE_ATTRIBUTE_TEMPORARY, nullptr);
}

// Starts a program with the given standard handles (null: this process's).
HANDLE Start(const std::string& program, const std::vector<std::string>& args, HANDLE in, HANDLE out, HANDLE err)
{
    std::wstring command = QuoteArgument(Wide(program));
    for (const std::string& a : args) command += L" " + QuoteArgument(Wide(a));
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    // With STARTF_USESTDHANDLES all three handles are taken from the structure, hence the fallback
    // to this process's own for each null one.
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in ? in : ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out ? out : ::GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = err ? err : ::GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION info = {};
    // Giving the program path as the application name means no search of PATH, and the quoted
    // program is also the first word of the command line, the child's argv[0].
    if (!::CreateProcessW(Wide(program).c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                          &info))
        return nullptr;
    ::CloseHandle(info.hThread);
    // The caller owns the returned process handle and must close it; nullptr when the start fails.
    return info.hProcess;
}

std::string ReadFileText(const std::string& path)
{
    std::string content;
    Platform::ReadWholeFileNative(path, content);
    return content;
}

std::string UniqueName(const std::string& prefix)
{
    unsigned char bytes[6];
    // Six random bytes give twelve hex digits after the prefix; bytes 0x0a and 0xff, for example,
    // add "0aff".
    Platform::RandomBytes(bytes, sizeof bytes);
    std::string out = prefix;
    for (unsigned char b : bytes) {
        char hex[3];
        // The 3-byte buffer holds two hex digits and the terminator.
        std::snprintf(hex, sizeof hex, "%02x", b);
        out += hex;
    }
    return out;
}

}   // namespace

bool RunsUnderWine()
{
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    // Wine's ntdll exports wine_get_version and the system's own does not, so finding that export
    // detects Wine.
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

bool NativeExists(const std::string& nativePath)
{
    std::error_code ec;
    // symlink_status does not follow a link, matching lstat on other systems; with the error_code
    // form a failure yields false instead of an exception.
    return fs::exists(fs::symlink_status(nativePath, ec));
}

namespace {

// Windows file times count 100 ns steps from 1601.
constexpr long long UnixEpochSteps = 116444736000000000LL;

HANDLE OpenName(const std::string& nativePath, DWORD access)
{
    // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself rather than its target,
    // FILE_FLAG_BACKUP_SEMANTICS allows opening a folder, and the long form reaches paths past the
    // path limit.
    return ::CreateFileW(LongForm(nativePath).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

}   // namespace

TNativeStat NativeStat(const std::string& nativePath)
{
    TNativeStat out;
    HANDLE h = OpenName(nativePath, FILE_READ_ATTRIBUTES);
    if (h == INVALID_HANDLE_VALUE) return out;
    BY_HANDLE_FILE_INFORMATION bh;
    if (::GetFileInformationByHandle(h, &bh)) {
        out.Exists = true;
        out.Index = (static_cast<unsigned long long>(bh.nFileIndexHigh) << 32) | bh.nFileIndexLow;
        out.Links = bh.nNumberOfLinks;
        // Only the read-only attribute affects the mode; every other file or folder reads as 0644.
        out.Mode = (bh.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0644;
        long long steps =
            (static_cast<long long>(bh.ftLastWriteTime.dwHighDateTime) << 32) | bh.ftLastWriteTime.dwLowDateTime;
        // Example: a write time of UnixEpochSteps plus 10000000 steps gives 1000000000 ns, one
        // second after 1970.
        out.ModifiedNs = (steps - UnixEpochSteps) * 100;
    }
    ::CloseHandle(h);
    return out;
}

bool SetNativeModified(const std::string& nativePath, long long seconds, long nanoseconds)
{
    HANDLE h = OpenName(nativePath, FILE_WRITE_ATTRIBUTES);
    if (h == INVALID_HANDLE_VALUE) return false;
    // Nanoseconds below 100 are dropped by the integer division: 150 ns becomes one step.
    long long steps = seconds * 10000000LL + nanoseconds / 100 + UnixEpochSteps;
    FILETIME time{static_cast<DWORD>(steps & 0xFFFFFFFF), static_cast<DWORD>(steps >> 32)};
    // The creation time is left unchanged; the last-access and last-write times both get the new
    // value.
    bool ok = ::SetFileTime(h, nullptr, &time, &time) != 0;
    ::CloseHandle(h);
    return ok;
}

TProcessResult RunProgram(const std::string& program, const std::vector<std::string>& args, const std::string& input)
{
    TProcessResult result;
    // The three files share one random base name in the system's temporary folder.
    std::string base = Platform::TempDirNative() + "\\" + UniqueName("lw-run-");
    std::string inName = base + ".in", outName = base + ".out", errName = base + ".err";
    // The input file is written first, even when empty, because it is opened with OPEN_EXISTING.
    Platform::WriteFileDurableNative(inName, input.data(), input.size());
    HANDLE in = InheritableFile(inName, GENERIC_READ, OPEN_EXISTING);
    HANDLE out = InheritableFile(outName, GENERIC_WRITE, CREATE_ALWAYS);
    HANDLE err = InheritableFile(errName, GENERIC_WRITE, CREATE_ALWAYS);
    // Right after the start the parent closes its own copies of the three handles; the child keeps
    // its inherited ones until it ends.
    HANDLE process = Start(program, args, in, out, err);
    ::CloseHandle(in);
    ::CloseHandle(out);
    ::CloseHandle(err);
    if (process) {
        ::WaitForSingleObject(process, INFINITE);
        DWORD code = 0;
        ::GetExitCodeProcess(process, &code);
        result.ExitCode = static_cast<int>(code);
        ::CloseHandle(process);
    } else {
        // A failed start gives 127, like the POSIX child when execv fails.
        result.ExitCode = 127;
    }
    // Read only after the wait, when the child has finished writing.
    result.Out = ReadFileText(outName);
    result.Err = ReadFileText(errName);
    // All three files are deleted, and failures to delete are ignored.
    for (const std::string& name : {inName, outName, errName}) ::DeleteFileW(Wide(name).c_str());
    return result;
}

int StartProgram(const std::string& program, const std::vector<std::string>& args, int outFd, int errFd)
{
    // _get_osfhandle gives the system handle of a C runtime descriptor; any negative value,
    // ClosedStream included, gives null, which Start replaces with this process's own handle.
    HANDLE out = outFd >= 0 ? reinterpret_cast<HANDLE>(::_get_osfhandle(outFd)) : nullptr;
    HANDLE err = errFd >= 0 ? reinterpret_cast<HANDLE>(::_get_osfhandle(errFd)) : nullptr;
    HANDLE process = Start(program, args, nullptr, out, err);
    // On failure -1 is returned and nothing is stored.
    if (!process) return -1;
    int pid = static_cast<int>(::GetProcessId(process));
    std::lock_guard<std::mutex> lock(GProcessLock);
    GProcesses[pid] = process;
    return pid;
}

int WaitProgram(int pid)
{
    HANDLE process;
    {
        std::lock_guard<std::mutex> lock(GProcessLock);
        auto it = GProcesses.find(pid);
        if (it == GProcesses.end()) return -1;
        process = it->second;
        // The entry is removed under the lock and the wait happens outside it, so a second wait on
        // the same id returns -1 at once.
        GProcesses.erase(it);
    }
    ::WaitForSingleObject(process, INFINITE);
    // Any exit code of 9 maps to -1, the code KillProgram passes to TerminateProcess.
    DWORD code = 0;
    ::GetExitCodeProcess(process, &code);
    ::CloseHandle(process);
    // A program ended by TerminateProcess counts as killed.
    return code == 9 ? -1 : static_cast<int>(code);
}

void KillProgram(int pid)
{
    {
        std::lock_guard<std::mutex> lock(GProcessLock);
        auto it = GProcesses.find(pid);
        // An unknown id terminates nothing, and the following WaitProgram returns -1.
        if (it != GProcesses.end()) ::TerminateProcess(it->second, 9);
    }
    WaitProgram(pid);
}

TDeepFolder::TDeepFolder(const std::string& top, int levels, const std::string& part)
    : FTop(top), FPart(part), FLevels(levels)
{
    fs::create_directories(top);
    // Folders are made one level at a time by full long-form path, and the loop stops at the first
    // failure.
    std::wstring path = LongForm(top);
    bool made = true;
    for (int level = 0; level < levels && made; ++level) {
        path += L"\\" + Wide(part);
        made = ::CreateDirectoryW(path.c_str(), nullptr) != 0;
    }
    // No descriptor exists here: 0 marks that every level was made so Made() holds, and Fd()
    // returns that 0.
    FFd = made ? 0 : -1;
}

namespace {

// Removes depth first, resetting attributes to normal so read-only entries can be deleted; folder
// reparse points are removed without being entered, so nothing outside the tree is touched, and
// every error is ignored.
void RemoveTree(const std::wstring& path)
{
    WIN32_FIND_DATAW data;
    HANDLE find = ::FindFirstFileW((path + L"\\*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = data.cFileName;
            if (name == L"." || name == L"..") continue;
            std::wstring child = path + L"\\" + name;
            ::SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
            if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                !(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
                RemoveTree(child);
            else if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ::RemoveDirectoryW(child.c_str());
            else ::DeleteFileW(child.c_str());
        } while (::FindNextFileW(find, &data));
        ::FindClose(find);
    }
    ::RemoveDirectoryW(path.c_str());
}

// Example: top "C:/t", part "p", 2 levels and name "f" give \\?\C:\t\p\p\f.
std::wstring DeepPath(const std::string& top, const std::string& part, int levels, const std::string& name)
{
    std::wstring path = LongForm(top);
    for (int level = 0; level < levels; ++level) path += L"\\" + Wide(part);
    return path + L"\\" + Wide(name);
}

}   // namespace

TDeepFolder::~TDeepFolder()
{
    // Nothing is open to close; the tree is removed through the long form.
    RemoveTree(LongForm(FTop));
}

std::string TDeepFolder::Below(char delimiter) const
{
    std::string path;
    for (int level = 0; level < FLevels; ++level) path += (level ? std::string(1, delimiter) : "") + FPart;
    return path;
}

void TDeepFolder::Write(const std::string& name, const std::string& content) const
{
    // Share mode 0 keeps other opens out while writing, and CREATE_ALWAYS replaces an existing
    // file.
    HANDLE h = ::CreateFileW(DeepPath(FTop, FPart, FLevels, name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << name;
    DWORD put = 0;
    ::WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &put, nullptr);
    ::CloseHandle(h);
    // Checked after the handle is closed, so a failed assertion leaves no handle open.
    ASSERT_EQ(put, content.size());
}

std::string TDeepFolder::Read(const std::string& name) const
{
    HANDLE h = ::CreateFileW(DeepPath(FTop, FPart, FLevels, name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return "";
    std::string content;
    char buffer[4096];
    // The loop ends at end of file, when got is 0, or when ReadFile fails.
    DWORD got = 0;
    while (::ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got > 0) content.append(buffer, got);
    ::CloseHandle(h);
    return content;
}

unsigned long long TDeepFolder::Inode(const std::string& name) const
{
    HANDLE h = ::CreateFileW(DeepPath(FTop, FPart, FLevels, name).c_str(), FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 0;
    BY_HANDLE_FILE_INFORMATION info;
    unsigned long long index = 0;
    if (::GetFileInformationByHandle(h, &info))
        index = (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    ::CloseHandle(h);
    return index;
}

std::string BuiltProgram(const std::string& name)
{
#ifdef LW_TEST_BINARY_DIR
    std::string dir = LW_TEST_BINARY_DIR;
#else
    std::string dir = ".";
#endif
    // The build folder's path as the build saw it: a folder of the machine
    // that builds, which wine shows as drive Z:.
    if (!dir.empty() && dir[0] == '/') dir = "Z:" + dir;
    // ".exe" is appended to the name; the first existing candidate wins, and with none the
    // top-level path is returned.
    for (const char* sub : {"", "/tests", "/tools"}) {
        std::string p = dir + sub + "/" + name + ".exe";
        if (NativeExists(p)) return p;
    }
    return dir + "/" + name + ".exe";
}

std::string MakeTestRoot()
{
    // Every test of a program runs in one process here: the roots all go
    // into the temporary folder the program started with, not into the
    // previous test's.
    static const std::string base = Platform::TempDirNative();
    std::string root = base + "\\" + UniqueName("lintwell-test-");
    std::error_code ec;
    // create_directories also returns false when the folder already exists, so a name collision
    // gives "".
    if (!fs::create_directories(root, ec)) return "";
    // Joined with '/' as the tests join their own paths.
    fs::create_directories(root + "/config");
    fs::create_directories(root + "/run");
    // These variables take the place of the XDG ones used on other systems: LINTWELL_USER_APPDATA
    // and LINTWELL_RUNTIME_DIR.
    _putenv_s("LINTWELL_COMMON_APPDATA", (root + "/config").c_str());
    _putenv_s("LINTWELL_USER_APPDATA", (root + "/config").c_str());
    _putenv_s("LINTWELL_RUNTIME_DIR", (root + "/run").c_str());
    _putenv_s("LINTWELL_SYSLOG", "0");
    MapTestDrives(root, "CD");
    fs::create_directories(root + "/C/tmp");
    // GetTempPath looks at TMP before TEMP, so both are set to the same folder.
    _putenv_s("TMP", (root + "/C/tmp").c_str());
    _putenv_s("TEMP", (root + "/C/tmp").c_str());
    return root;
}

void MapTestDrives(const std::string& root, const std::string& letters)
{
    std::string driveList;
    for (char l : letters) {
        fs::create_directories(root + "\\" + std::string(1, l));
        if (!driveList.empty()) driveList += ",";
        // Example: root "R" and letters "CD" give "C=R\C,D=R\D".
        driveList += std::string(1, l) + "=" + root + "\\" + std::string(1, l);
    }
    _putenv_s("LINTWELL_DRIVES", driveList.c_str());
    Platform::ReloadDriveTable();
}

void RemoveTestRoot(const std::string& root)
{
    if (root.empty()) return;
    // The long form lets folders past the path limit be removed too.
    RemoveTree(LongForm(root));
}

}   // namespace TestSupport

using TestSupport::Wide;

std::string TTempDrivesTest::DriveRoot(char letter) const
{
    return Root + "/" + std::string(1, letter);
}

void TTempDrivesTest::HardLink(const std::string& existingSystemPath, const std::string& newSystemPath)
{
    std::string to = Native(newSystemPath);
    fs::create_directories(fs::path(to).parent_path());
    // CreateHardLinkW takes the new name first and the existing one second, the reverse of link;
    // the last error code is shown on failure.
    ASSERT_TRUE(::CreateHardLinkW(Wide(to).c_str(), Wide(Native(existingSystemPath)).c_str(), nullptr))
        << ::GetLastError();
}

unsigned long long TTempDrivesTest::Inode(const std::string& systemPath) const
{
    Platform::TFileInfo info;
    // Goes through Platform::GetFileInfo on the system path instead of the native one, giving 0
    // when the lookup fails.
    return Platform::GetFileInfo(systemPath, info) ? info.Index : 0;
}

unsigned TTempDrivesTest::LinkCountOf(const std::string& systemPath) const
{
    Platform::TFileInfo info;
    return Platform::GetFileInfo(systemPath, info) ? info.LinkCount : 0;
}
#endif
