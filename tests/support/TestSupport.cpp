// Shared test support: temporary drives, file helpers, child processes.
#include "tests/support/TestSupport.h"

#include "Common/Platform/Platform.h"

#include <cerrno>
#include <chrono>
#include <thread>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
// The parts that start programs and reach below the file system's names
// are the system's own; the Windows ones are in TestSupportWin32.cpp.
#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace TestSupport {

namespace {

// Native paths are UTF-8 text, also where the system's narrow names are not.
fs::path PathOf(const std::string& nativePath)
{
    // Building the path from a u8string makes std::filesystem always take the bytes as UTF-8,
    // whichever narrow encoding the platform's path type would otherwise assume.
    return fs::path(std::u8string(nativePath.begin(), nativePath.end()));
}

}   // namespace

void WriteNative(const std::string& nativePath, const std::string& content)
{
    // Parent folders are made first, so a test can write a file at any depth in one call;
    // create_directories throws when it cannot make them.
    fs::create_directories(PathOf(nativePath).parent_path());
    std::ofstream f(PathOf(nativePath), std::ios::binary | std::ios::trunc);
    // A fatal assertion only leaves this function, so on failure nothing is written and the
    // calling test goes on after WriteNative returns.
    ASSERT_TRUE(f.good()) << nativePath;
    f.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::string ReadNative(const std::string& nativePath)
{
    std::ifstream f(PathOf(nativePath), std::ios::binary);
    std::stringstream ss;
    // When the file cannot be opened, no characters are extracted and the result is an empty
    // string, the same as for an empty file.
    ss << f.rdbuf();
    return ss.str();
}

#ifndef _WIN32
bool NativeExists(const std::string& nativePath)
{
    struct stat st;
    // lstat does not follow a final symbolic link, so a link whose target is gone still counts as
    // existing.
    return ::lstat(nativePath.c_str(), &st) == 0;
}

#ifndef _WIN32
TNativeStat NativeStat(const std::string& nativePath)
{
    TNativeStat out;
    struct stat st {};
    // On failure the default-constructed result is returned: Exists false and every number zero.
    if (::lstat(nativePath.c_str(), &st) != 0) return out;
    out.Exists = true;
    out.Index = st.st_ino;
    out.Links = static_cast<unsigned>(st.st_nlink);
    // The 07777 mask keeps the permission, set-user-ID, set-group-ID and sticky bits and drops the
    // file-type bits.
    out.Mode = static_cast<unsigned>(st.st_mode & 07777);
    // Example: 1 s and 500 ns gives 1000000500 ns.
    out.ModifiedNs = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    return out;
}

bool SetNativeModified(const std::string& nativePath, long long seconds, long nanoseconds)
{
    // The first element is the access time and the second the modification time; both get the same
    // value.
    struct timespec times[2] = {{static_cast<time_t>(seconds), nanoseconds},
                                {static_cast<time_t>(seconds), nanoseconds}};
    // AT_SYMLINK_NOFOLLOW sets a link's own times, matching NativeStat's use of lstat; with
    // AT_FDCWD a relative path starts at the current directory.
    return ::utimensat(AT_FDCWD, nativePath.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}
#endif

static std::string ReadAllFd(int fd)
{
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        // An interrupted read is retried; end of file and any other error both stop the loop, so
        // an error keeps the output read so far.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

// The returned pointers point into storage, so storage must outlive argv and stay unchanged until
// execv; the program path itself becomes argv[0].
static std::vector<char*> Argv(const std::string& program, const std::vector<std::string>& args,
                               std::vector<std::string>& storage)
{
    storage.clear();
    storage.push_back(program);
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : storage) argv.push_back(s.data());
    // execv needs the array to end with a null pointer.
    argv.push_back(nullptr);
    return argv;
}

TProcessResult RunProgram(const std::string& program, const std::vector<std::string>& args, const std::string& input)
{
    TProcessResult result;
    // Output goes through temporary files so that large outputs never block.
    char outName[] = "/tmp/lw-out-XXXXXX";
    char errName[] = "/tmp/lw-err-XXXXXX";
    // The whole input is written before the fork, and the rewind lets the child read it from the
    // start as its standard input.
    char inName[] = "/tmp/lw-in-XXXXXX";
    int outFd = ::mkstemp(outName);
    int errFd = ::mkstemp(errName);
    int inFd = ::mkstemp(inName);
    if (::write(inFd, input.data(), input.size()) < 0) {
    }
    ::lseek(inFd, 0, SEEK_SET);
    std::vector<std::string> storage;
    auto argv = Argv(program, args, storage);
    // dup2 and fork share the open file description with the parent, so the child's writes move
    // the offsets of outFd and errFd; the parent rewinds both before reading them back.
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(inFd, 0);
        ::dup2(outFd, 1);
        ::dup2(errFd, 2);
        ::execv(program.c_str(), argv.data());
        // _exit skips the parent's atexit handlers and stdio buffers copied into the child; 127 is
        // the shell's code for a command that could not be run.
        _exit(127);
    }
    int status = 0;
    // Waits for this child only, retrying when a signal interrupts the wait.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal gives -1.
    result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    ::lseek(outFd, 0, SEEK_SET);
    ::lseek(errFd, 0, SEEK_SET);
    result.Out = ReadAllFd(outFd);
    result.Err = ReadAllFd(errFd);
    ::close(outFd);
    ::close(errFd);
    ::close(inFd);
    ::unlink(outName);
    ::unlink(errName);
    ::unlink(inName);
    return result;
}

// A descriptor of 0 or more replaces the stream, -1 leaves the inherited one, and ClosedStream
// closes it; a failed fork returns -1, and each started child must be reaped by WaitProgram or
// KillProgram.
int StartProgram(const std::string& program, const std::vector<std::string>& args, int outFd, int errFd)
{
    std::vector<std::string> storage;
    auto argv = Argv(program, args, storage);
    pid_t pid = ::fork();
    if (pid == 0) {
        if (outFd >= 0) ::dup2(outFd, 1);
        if (errFd >= 0) ::dup2(errFd, 2);
        if (outFd == ClosedStream) ::close(1);
        if (errFd == ClosedStream) ::close(2);
        ::execv(program.c_str(), argv.data());
        _exit(127);
    }
    return pid;
}

int WaitProgram(int pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void KillProgram(int pid)
{
    ::kill(pid, SIGKILL);
    // Reaping after SIGKILL leaves no zombie process behind.
    WaitProgram(pid);
}

#endif

#ifndef _WIN32
bool RunsUnderWine()
{
    // Wine only runs Windows programs, so this build always answers false.
    return false;
}
#endif

bool WaitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    // steady_clock is used so a change of the wall clock neither shortens nor lengthens the wait.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // The condition is checked before the deadline, so even a timeoutMs of 0 checks once, and
        // false is returned only after a failed check at or past the deadline.
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

#ifndef _WIN32
TDeepFolder::TDeepFolder(const std::string& top, int levels, const std::string& part)
    : FTop(top), FPart(part), FLevels(levels)
{
    fs::create_directories(top);
    // Each level is made and opened relative to the previous folder's descriptor, so no call ever
    // gets a path longer than one part.
    int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int level = 0; level < levels && fd >= 0; ++level) {
        // If mkdirat fails, for example because part already exists, next is -1 and the loop ends
        // with Made() false.
        int next = ::mkdirat(fd, part.c_str(), 0755) == 0
                       ? ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                       : -1;
        ::close(fd);
        fd = next;
    }
    // Only the deepest folder's descriptor stays open; with 0 levels it is top itself.
    FFd = fd;
}

TDeepFolder::~TDeepFolder()
{
    if (FFd >= 0) ::close(FFd);
    // rm walks relative to descriptors.
    RunProgram("/bin/rm", {"-rf", FTop});
}

std::string TDeepFolder::Below(char delimiter) const
{
    std::string path;
    // Example: part "a", 3 levels and '/' give "a/a/a"; 0 levels gives "".
    for (int level = 0; level < FLevels; ++level) path += (level ? std::string(1, delimiter) : "") + FPart;
    return path;
}

void TDeepFolder::Write(const std::string& name, const std::string& content) const
{
    // The name is taken relative to the deepest folder; an existing file is emptied first, and
    // 0644 is still reduced by the umask.
    int file = ::openat(FFd, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(file, 0) << name;
    // A short write counts as a test failure.
    ASSERT_EQ(::write(file, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ::close(file);
}

std::string TDeepFolder::Read(const std::string& name) const
{
    int file = ::openat(FFd, name.c_str(), O_RDONLY | O_CLOEXEC);
    // A file that cannot be opened reads as "", the same as an empty file.
    if (file < 0) return "";
    std::string content;
    char buffer[4096];
    for (ssize_t n; (n = ::read(file, buffer, sizeof buffer)) > 0;) content.append(buffer, static_cast<size_t>(n));
    ::close(file);
    return content;
}

unsigned long long TDeepFolder::Inode(const std::string& name) const
{
    struct stat st;
    return ::fstatat(FFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? st.st_ino : 0;
}

#endif

std::vector<std::string> StringsOf(const TStringList& list)
{
    std::vector<std::string> r;
    for (int i = 0; i < list.Count(); ++i) r.push_back(list.Strings(i));
    return r;
}

#ifndef _WIN32
std::string BuiltProgram(const std::string& name)
{
#ifdef LW_TEST_BINARY_DIR
    std::string dir = LW_TEST_BINARY_DIR;
#else
    std::string dir = ".";
#endif
    // The build folder is searched first, then its tests and tools subfolders, and the first
    // executable match wins; with no match the top-level path is returned, so running it fails at
    // execv.
    for (const char* sub : {"", "/tests", "/tools"}) {
        std::string p = dir + sub + "/" + name;
        if (::access(p.c_str(), X_OK) == 0) return p;
    }
    return dir + "/" + name;
}

std::string MakeTestRoot()
{
    char tmpl[] = "/tmp/lintwell-test-XXXXXX";
    char* made = ::mkdtemp(tmpl);
    // "" on failure, which TTempDrivesTest::SetUp turns into a fatal failure.
    if (!made) return "";
    std::string root = made;
    fs::create_directories(root + "/config");
    fs::create_directories(root + "/run");
    ::chmod((root + "/run").c_str(), 0700);
    ::setenv("LINTWELL_COMMON_APPDATA", (root + "/config").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root + "/run").c_str(), 1);
    ::setenv("LINTWELL_SYSLOG", "0", 1);
    // TMPDIR points inside drive C's folder, so temporary files made by the code under test land
    // on a mapped drive and are removed with the root.
    MapTestDrives(root, "CD");
    fs::create_directories(root + "/C/tmp");
    ::setenv("TMPDIR", (root + "/C/tmp").c_str(), 1);
    return root;
}

void MapTestDrives(const std::string& root, const std::string& letters)
{
    std::string driveList;
    for (char l : letters) {
        fs::create_directories(root + "/" + std::string(1, l));
        if (!driveList.empty()) driveList += ",";
        // Example: root "/r" and letters "CD" give "C=/r/C,D=/r/D"; the variable is replaced as a
        // whole, so letters not given are no longer mapped.
        driveList += std::string(1, l) + "=" + root + "/" + std::string(1, l);
    }
    ::setenv("LINTWELL_DRIVES", driveList.c_str(), 1);
    Platform::ReloadDriveTable();
}

void RemoveTestRoot(const std::string& root)
{
    if (root.empty()) return;
    std::error_code ec;
    // Make read-only folders removable again.
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        // Each folder gets 0755 before the iterator enters it, so unreadable folders can still be
        // walked; symbolic links to folders are skipped so nothing outside root has its
        // permissions changed.
        if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0755);
    }
    // The error_code overload keeps remove_all from throwing, and anything left behind is ignored.
    fs::remove_all(root, ec);
}

#endif

}   // namespace TestSupport

using namespace TestSupport;

void TTempDrivesTest::SetUp()
{
    Root = MakeTestRoot();
    // A fatal failure in SetUp keeps the test body from running.
    ASSERT_FALSE(Root.empty());
}

namespace TestSupport {

bool UseFolderWatchMethod(Platform::TWatchMethod method, const std::string& systemDir, std::string& why)
{
    // Only the whole-volume method is checked for availability; any other method is set at once.
    if (method == Platform::TWatchMethod::WholeVolume && !Platform::WholeVolumeWatchAvailable(systemDir, why))
        return false;
    Platform::SetFolderWatchMethod(method);
    return true;
}

std::string FolderWatchMethodName(const ::testing::TestParamInfo<Platform::TWatchMethod>& info)
{
    // Every value other than WholeVolume, Auto included, is named PerFolder.
    return info.param == Platform::TWatchMethod::WholeVolume ? "WholeVolume" : "PerFolder";
}

}   // namespace TestSupport

void TTempDrivesTest::TearDown()
{
    // The method goes back to Auto before the root is removed, so a method chosen with
    // UseFolderWatchMethod does not carry over to the next test.
    Platform::SetFolderWatchMethod(Platform::TWatchMethod::Auto);
    RemoveTestRoot(Root);
}

void TTempDrivesTest::MapDrives(const std::string& letters)
{
    MapTestDrives(Root, letters);
}

std::string TTempDrivesTest::Native(const std::string& systemPath) const
{
    std::string native;
    // On a failed conversion the test records a non-fatal failure and goes on with the string as
    // the call left it.
    EXPECT_TRUE(Platform::SystemToNative(systemPath, native)) << systemPath;
    return native;
}

#ifndef _WIN32
std::string TTempDrivesTest::DriveRoot(char letter) const
{
    // Built directly from Root, without the drive table.
    return Root + "/" + std::string(1, letter);
}

#endif

void TTempDrivesTest::Write(const std::string& systemPath, const std::string& content)
{
    WriteNative(Native(systemPath), content);
}

std::string TTempDrivesTest::Read(const std::string& systemPath) const
{
    return ReadNative(Native(systemPath));
}

bool TTempDrivesTest::Exists(const std::string& systemPath) const
{
    return NativeExists(Native(systemPath));
}

void TTempDrivesTest::MakeDir(const std::string& systemPath)
{
    fs::create_directories(Native(systemPath));
}

#ifndef _WIN32
void TTempDrivesTest::HardLink(const std::string& existingSystemPath, const std::string& newSystemPath)
{
    std::string to = Native(newSystemPath);
    // The new name's parent folders are made; the existing name must already be there, and
    // strerror gives the reason when link fails.
    fs::create_directories(fs::path(to).parent_path());
    ASSERT_EQ(::link(Native(existingSystemPath).c_str(), to.c_str()), 0) << std::strerror(errno);
}

unsigned long long TTempDrivesTest::Inode(const std::string& systemPath) const
{
    // The lstat result is not checked; the zero-initialized struct makes a missing file give 0.
    struct stat st {};
    ::lstat(Native(systemPath).c_str(), &st);
    return st.st_ino;
}

unsigned TTempDrivesTest::LinkCountOf(const std::string& systemPath) const
{
    struct stat st {};
    if (::lstat(Native(systemPath).c_str(), &st) != 0) return 0;
    return static_cast<unsigned>(st.st_nlink);
}
#endif
