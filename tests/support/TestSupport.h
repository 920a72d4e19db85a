// Shared test support: a fixture that gives each test its own temporary
// folder with its own drives (LINTWELL_DRIVES), settings folder and runtime
// folder, file helpers that work on system paths, and a way to run another
// program (the command line or a helper process) and read its output.
#pragma once

#include "Common/Classes.h"
#include "Common/Platform/FolderWatch.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace TestSupport {

// Writes through native paths with plain C++ streams, so tests do not
// depend on the code under test to set up their files.
void WriteNative(const std::string& nativePath, const std::string& content);
std::string ReadNative(const std::string& nativePath);
bool NativeExists(const std::string& nativePath);
// What the tests compare of a native file, the name itself (a symbolic
// link is not followed). Mode: the permission bits; on Windows 0444 or
// 0644 after the read-only attribute. Times have 100 ns steps there.
struct TNativeStat {
    bool Exists = false;
    unsigned long long Index = 0;   // inode or file index
    unsigned Links = 0;
    unsigned Mode = 0;
    long long ModifiedNs = 0;   // since 1970
};
TNativeStat NativeStat(const std::string& nativePath);
bool SetNativeModified(const std::string& nativePath, long long seconds, long nanoseconds = 0);

struct TProcessResult {
    int ExitCode = -1;   // -1 when killed by a signal
    std::string Out;
    std::string Err;
};
// Runs a program with arguments (no shell) and waits for it.
TProcessResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                          const std::string& input = "");
// Starts a program in the background; returns its process id. Its standard
// output and error go to the given descriptors (-1: the test's own;
// ClosedStream: closed, as a program started with ">&-" has them).
constexpr int ClosedStream = -2;
int StartProgram(const std::string& program, const std::vector<std::string>& args, int outFd = -1, int errFd = -1);
int WaitProgram(int pid);   // exit code, -1 when killed
void KillProgram(int pid);   // SIGKILL and reap

// Polls `condition` every few milliseconds until it holds or timeoutMs
// passes; returns its last value. Tests wait for observable states this way
// instead of sleeping for a guessed time.
// Whether the program runs under wine (for the tests that cannot hold
// there, which skip saying why).
bool RunsUnderWine();
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 10000);

// Path of a program built by this project (lintwell-cli, test helpers).
std::string BuiltProgram(const std::string& name);

// The per-test environment without a test framework (the window tests use
// it too): MakeTestRoot makes a fresh temporary folder, maps drives C and D
// to Root/C and Root/D, points LINTWELL_COMMON_APPDATA and XDG_CONFIG_HOME
// at Root/config, XDG_RUNTIME_DIR at Root/run and TMPDIR at Root/C/tmp, and
// switches the system-log sinks off (LINTWELL_SYSLOG=0); "" on failure.
std::string MakeTestRoot();
// Maps the given letters to root/<letter> (created) and reloads the table.
void MapTestDrives(const std::string& root, const std::string& letters);
void RemoveTestRoot(const std::string& root);

// Folder watches made from now on use `method` (TTempDrivesTest goes back
// to the default afterwards); false, with the reason, where the machine
// cannot watch `systemDir` that way.
bool UseFolderWatchMethod(Platform::TWatchMethod method, const std::string& systemDir, std::string& why);
// "PerFolder" or "WholeVolume", to name the cases of a test over both.
std::string FolderWatchMethodName(const ::testing::TestParamInfo<Platform::TWatchMethod>& info);

// A chain of folders below a native folder that takes paths past the
// system's path limit, made and removed relative to folder descriptors (the
// fixture's removal goes by whole paths and fails there). The files of the
// deepest folder are reached the same way.
class TDeepFolder {
public:
    // `levels` folders named `part`, one in the other, below `top` (made).
    TDeepFolder(const std::string& top, int levels, const std::string& part);
    ~TDeepFolder();   // removes top with all below it
    TDeepFolder(const TDeepFolder&) = delete;
    TDeepFolder& operator=(const TDeepFolder&) = delete;

    bool Made() const { return FFd >= 0; }
    // The deepest folder's path below top: "part<delimiter>part...".
    std::string Below(char delimiter) const;
    int Fd() const { return FFd; }
    void Write(const std::string& name, const std::string& content) const;
    std::string Read(const std::string& name) const;
    unsigned long long Inode(const std::string& name) const;   // 0 when missing

private:
    std::string FTop;
    std::string FPart;
    int FLevels;
    int FFd = -1;
};

// The strings of a list, for comparing with a vector.
std::vector<std::string> StringsOf(const TStringList& list);

// Runs `f` and returns the message of the exception of type E it raises
// (a test failure when it raises none).
template <typename E, typename F>
std::string MessageOf(F&& f)
{
    try {
        f();
    } catch (const E& e) {
        return e.Message();
    }
    ADD_FAILURE() << "no exception raised";
    return "";
}

}   // namespace TestSupport

// Each test gets: Root (a fresh temporary folder), drives C and D mapped to
// Root/C and Root/D, LINTWELL_COMMON_APPDATA and XDG_CONFIG_HOME = Root/config,
// XDG_RUNTIME_DIR = Root/run, TMPDIR = Root/C/tmp, and the system-log sinks
// switched off (LINTWELL_SYSLOG=0). Everything is removed afterwards.
class TTempDrivesTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Maps the given letters to Root/<letter> (created) and reloads the table.
    void MapDrives(const std::string& letters);
    std::string Native(const std::string& systemPath) const;   // via the drive table
    std::string DriveRoot(char letter) const;   // native root
    // System-path file helpers (create parent folders as needed).
    void Write(const std::string& systemPath, const std::string& content);
    std::string Read(const std::string& systemPath) const;
    bool Exists(const std::string& systemPath) const;
    void MakeDir(const std::string& systemPath);
    void HardLink(const std::string& existingSystemPath, const std::string& newSystemPath);
    unsigned long long Inode(const std::string& systemPath) const;
    unsigned LinkCountOf(const std::string& systemPath) const;

    std::string Root;
};
