// Tests of the machine facts: the folders taken from the environment, the
// own executable and the version marker compiled into it, disk size,
// random bytes, the system log switch, locale formats, and that the normal
// build has no fault injection.
#include "Common/Platform/Platform.h"
#include "Common/Platform/posix/PosixInternal.h"
#include "Common/SysUtils.h"
#include "tests/support/TestSupport.h"

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <sys/un.h>
#include <unistd.h>

using namespace Platform;

namespace {

class TMachineTest : public TTempDrivesTest {};

}   // namespace

TEST_F(TMachineTest, FoldersFollowTheEnvironment)
{
    // The fixture's environment makes the temp folder Root/C/tmp. An explicit TMPDIR wins with its
    // trailing slash dropped, so "/var/tmp/" gives "/var/tmp", and with TMPDIR unset the answer is
    // /tmp.
    EXPECT_EQ(TempDirNative(), Root + "/C/tmp");
    ::setenv("TMPDIR", "/var/tmp/", 1);
    EXPECT_EQ(TempDirNative(), "/var/tmp");
    ::unsetenv("TMPDIR");
    EXPECT_EQ(TempDirNative(), "/tmp");

    // HOME is saved so it can be put back at the end. An empty saved value leaves HOME unset
    // afterwards.
    const std::string savedHome = GetEnv("HOME");
    ::setenv("HOME", (Root + "/home").c_str(), 1);
    EXPECT_EQ(HomeDirNative(), Root + "/home");
    ::setenv("LINTWELL_COMMON_APPDATA", (Root + "/machine").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (Root + "/xdg").c_str(), 1);
    // Machine settings look at LINTWELL_COMMON_APPDATA first, then XDG_CONFIG_HOME, then
    // HOME/.config. The user folder skips the first of these, as the unsets below show step by
    // step.
    EXPECT_EQ(MachineSettingsDirNative(), Root + "/machine");
    EXPECT_EQ(UserAppDataDirNative(), Root + "/xdg");
    ::unsetenv("LINTWELL_COMMON_APPDATA");
    EXPECT_EQ(MachineSettingsDirNative(), Root + "/xdg");
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(MachineSettingsDirNative(), Root + "/home/.config");
    EXPECT_EQ(UserAppDataDirNative(), Root + "/home/.config");
    ::unsetenv("HOME");
    EXPECT_FALSE(HomeDirNative().empty());   // from the password database
    if (!savedHome.empty()) ::setenv("HOME", savedHome.c_str(), 1);

    // LINTWELL_SYSLOG is expected to hold "0" in the test environment, and a variable that is not
    // set reads as an empty string rather than failing.
    EXPECT_EQ(GetEnv("LINTWELL_SYSLOG"), "0");
    EXPECT_EQ(GetEnv("LINTWELL_NO_SUCH_VARIABLE"), "");
    EXPECT_FALSE(UserName().empty());
}

TEST_F(TMachineTest, ExecutableCarriesTheProjectVersion)
{
    std::string exe = ExecutablePath();
    char buffer[4096];
    // readlink adds no terminating NUL, so only the n bytes it returned form the expected path.
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    ASSERT_GT(n, 0);
    EXPECT_EQ(exe, std::string(buffer, static_cast<size_t>(n)));
    // The version marker found in the running test binary must equal the project's version text.
    EXPECT_EQ(ReadProgramVersion(exe), LINTWELL_VERSION_TEXT);
}

TEST_F(TMachineTest, ReadProgramVersionFindsTheMarkerAnywhere)
{
    struct TCase {
        std::string Content;
        const char* Version;
    };
    const std::string marker = std::string("LWVERSION") + ":";
    // Each case is written to its own file. A file with no marker gives "", the first marker
    // followed by digits wins, a trailing dot is not part of the version ("1.0." gives "1.0"), and
    // an empty file gives "". The long case starts the marker at offset 1048572, so its ten bytes
    // span the 1 MiB mark at 1048576.
    const TCase cases[] = {
        {"no marker here", ""},
        {marker + "2.3.4.5\0rest", "2.3.4.5"},
        {marker + "x " + marker + "1.0.", "1.0"},   // a marker without digits is skipped
        {std::string(1024 * 1024 - 4, 'a') + marker + "7.8.9.10", "7.8.9.10"},   // across a read boundary
        {"", ""},
    };
    int i = 0;
    for (const auto& c : cases) {
        std::string path = Root + "/bin" + std::to_string(i++);
        TestSupport::WriteNative(path, c.Content);
        EXPECT_EQ(ReadProgramVersion(path), c.Version) << path;
    }
    // A file that cannot be opened yields an empty version, not an error.
    EXPECT_EQ(ReadProgramVersion(Root + "/missing"), "");
}

TEST_F(TMachineTest, DiskLengthIsTheFileSystemSize)
{
    struct statvfs vfs;
    ASSERT_EQ(::statvfs(DriveRoot('C').c_str(), &vfs), 0);
    // The expected size is the total block count times the fragment size of the file system
    // holding drive C. The lower-case letter shows that drive letters match without regard to
    // case.
    EXPECT_EQ(DiskLength('c'), static_cast<int64_t>(vfs.f_blocks) * static_cast<int64_t>(vfs.f_frsize));
    EXPECT_GT(DiskLength('C'), 0);
    // An unknown drive gives -1 and leaves ENOENT as the last error.
    EXPECT_EQ(DiskLength('Q'), -1);
    EXPECT_EQ(GetLastError(), ENOENT);
}

TEST_F(TMachineTest, RandomBytesDiffer)
{
    unsigned char a[32] = {}, b[32] = {};
    RandomBytes(a, sizeof a);
    RandomBytes(b, sizeof b);
    // Two independent 32-byte draws match only with a chance of 2^-256, so the test treats equal
    // buffers as a failure.
    EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
}

TEST_F(TMachineTest, SystemLogCanBeSwitchedOff)
{
    // A socket of the test's own stands in for the system log.
    std::string socketPath = Root + "/log.sock";
    // The socket is non-blocking, so recv in the lambda returns at once when nothing was sent, and
    // the lambda turns that into an empty string.
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // address was zero-filled and at most size minus one bytes are copied, so sun_path stays
    // NUL-terminated.
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::setenv("LINTWELL_SYSLOG_SOCKET", socketPath.c_str(), 1);
    auto received = [fd]() {
        char buffer[512];
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
    };

    ::setenv("LINTWELL_SYSLOG", "1", 1);
    // With the switch on, one datagram reaches the socket named by LINTWELL_SYSLOG_SOCKET. Its
    // <11> prefix is syslog priority 1*8+3, user facility at error severity, followed by the tag,
    // a bracketed part, and then the message.
    EXPECT_TRUE(SystemLogWrite("lintwell-test", true, "an error line"));
    std::string line = received();
    EXPECT_EQ(line.rfind("<11>lintwell-test[", 0), 0u) << line;
    EXPECT_NE(line.find("]: an error line"), std::string::npos) << line;

    ::setenv("LINTWELL_SYSLOG", "0", 1);
    // Switched off, the write still reports success.
    EXPECT_TRUE(SystemLogWrite("lintwell-test", true, "not written anywhere"));
    EXPECT_EQ(received(), "");   // switched off: nothing arrives
    ::unsetenv("LINTWELL_SYSLOG_SOCKET");
    ::close(fd);
}

TEST_F(TMachineTest, FormatSettingsOfTheCLocaleAreTheDefaults)
{
    ::setenv("LC_ALL", "C", 1);
    // With LC_ALL=C the separators and formats are the defaults checked below.
    TFormatSettings fs = UserFormatSettings();
    EXPECT_EQ(fs.DecimalSeparator, '.');
    EXPECT_EQ(fs.ThousandSeparator, ',');
    EXPECT_EQ(fs.ShortDateFormat, "yyyy-mm-dd");
    EXPECT_EQ(fs.LongTimeFormat, "hh:nn:ss");

    const std::pair<const char*, const char*> patterns[] = {
        {"%d.%m.%Y", "dd.mm.yyyy"}, {"%m/%d/%y", "mm/dd/yy"},         {"%F", "yyyy-mm-dd"},
        {"%H:%M:%S", "hh:nn:ss"},   {"%I:%M:%S %p", "hh:nn:ss ampm"}, {"%T", "hh:nn:ss"},
        {"%e %b %Y", "d mmm yyyy"}, {"%Od.%Om.", "dd.mm."},
    };
    // Each strftime pattern becomes a format of dd, mm, yyyy, hh, nn, ss and ampm tokens. %F and
    // %T expand to their full forms, %e gives a single d, %b gives mmm, and the O modifier is
    // dropped.
    for (const auto& p : patterns) EXPECT_EQ(Posix::ConvertTimePattern(p.first), p.second) << p.first;
}

TEST_F(TMachineTest, FormatSettingsOfAGermanLocale)
{
    ::setenv("LC_ALL", "de_DE.UTF-8", 1);
    locale_t de = ::newlocale(LC_ALL_MASK, "de_DE.UTF-8", static_cast<locale_t>(nullptr));
    // LC_ALL is set before the probe. When the system lacks the locale the test is skipped rather
    // than failed, and the probe locale is freed at once.
    if (!de) GTEST_SKIP() << "no de_DE.UTF-8 locale";
    ::freelocale(de);
    TFormatSettings fs = UserFormatSettings();
    EXPECT_EQ(fs.DecimalSeparator, ',');
    EXPECT_EQ(fs.ThousandSeparator, '.');
    EXPECT_EQ(fs.ShortDateFormat, "dd.mm.yyyy");
}

TEST_F(TMachineTest, NormalBuildHasNoFaultInjection)
{
    EXPECT_FALSE(FaultsAvailable());
    // Arming a fault must do nothing in this build: the delete succeeds and the unlink call
    // counter stays at zero.
    ArmFault(TFaultKind::Unlink, 1);
    Write("C:\\f", "x");
    EXPECT_TRUE(DeleteFile("C:\\f"));
    EXPECT_EQ(FaultCallCount(TFaultKind::Unlink), 0);
}
