// POSIX backend: the few machine facts the program asks for (folders,
// user, own executable and its version, disk size, random bytes, the
// system log, the user's number and date formats, the environment).
#include "Common/Platform/posix/PosixInternal.h"

#include "Common/SysUtils.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <mutex>
#include <pwd.h>
#include <sys/random.h>
#include <sys/statvfs.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>
#include <vector>

extern "C" const char lintwell_version_marker[];

namespace Platform {

using Posix::Fail;
using Posix::FailErrno;

namespace {

// Strips every trailing slash but keeps a lone root: "/tmp//" becomes "/tmp", "/" stays "/", and
// "" stays "".
std::string WithoutTrailingSlash(std::string path)
{
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

std::string EnvOr(const char* name, const std::string& fallback)
{
    const char* v = std::getenv(name);
    // An unset or empty variable yields the fallback as given, without stripping; a set value
    // loses its trailing slashes.
    return v && *v ? WithoutTrailingSlash(v) : fallback;
}

// The password database entry of the real user: name or home.
std::string PasswdField(bool wantHome)
{
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when the system sets no size, so the first try then uses 16 KiB.
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd pw;
    struct passwd* found = nullptr;
    // Only ERANGE is retried, doubling the buffer (16384, 32768, …) until it reaches 1 MiB; any
    // other error, or no entry for the uid, leaves found null.
    while (::getpwuid_r(::getuid(), &pw, buffer.data(), buffer.size(), &found) == ERANGE && buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    if (!found) return "";
    const char* v = wantHome ? found->pw_dir : found->pw_name;
    return v ? v : "";
}

}   // namespace

std::string TempDirNative()
{
    return EnvOr("TMPDIR", "/tmp");
}

std::string UserAppDataDirNative()
{
    // HomeDirNative is evaluated as the fallback argument even when XDG_CONFIG_HOME is set.
    return EnvOr("XDG_CONFIG_HOME", HomeDirNative() + "/.config");
}

std::string MachineSettingsDirNative()
{
    return EnvOr("LINTWELL_COMMON_APPDATA", UserAppDataDirNative());
}

std::string HomeDirNative()
{
    // If the password database has no home either, the result is "".
    return EnvOr("HOME", WithoutTrailingSlash(PasswdField(true)));
}

std::string UserName()
{
    return PasswdField(false);
}

std::string ExecutablePath()
{
    // Keeps the version marker in every program, however it is linked.
    volatile char keep = lintwell_version_marker[0];
    (void)keep;
    char buffer[PATH_MAX];
    // One byte is held back from the buffer, and the result is built from the returned length n
    // because readlink writes no terminator.
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n < 0) {
        FailErrno();
        return "";
    }
    return std::string(buffer, static_cast<size_t>(n));
}

std::string ReadProgramVersion(const std::string& nativePath)
{
    // Built in two pieces so that this text is not itself taken for a marker.
    const std::string marker = std::string("LWVERSION") + ":";
    int fd = ::open(nativePath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        FailErrno();
        return "";
    }
    const size_t tail = 64;
    std::string window;
    // The file is read in 1 MiB chunks; between reads only the last 64 bytes are kept, so a marker
    // split across two chunks is still found.
    std::vector<char> buffer(1 << 20);
    bool atEnd = false;
    std::string result;
    while (!atEnd && result.empty()) {
        ssize_t n = ::read(fd, buffer.data(), buffer.size());
        // Only EINTR is retried; any other read error ends the scan as if the file were at its
        // end.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) atEnd = true;
        else window.append(buffer.data(), static_cast<size_t>(n));
        // Matches that begin in the last 64 bytes wait for the next chunk, so their digits are not
        // cut off. With a 1,000,064-byte window the limit is 1,000,000, and a marker at 1,000,010
        // is checked next round at offset 10.
        size_t limit = atEnd ? window.size() : (window.size() > tail ? window.size() - tail : 0);
        size_t pos = 0;
        while ((pos = window.find(marker, pos)) != std::string::npos && pos < limit) {
            size_t p = pos + marker.size();
            std::string version;
            while (p < window.size() && (std::isdigit(static_cast<unsigned char>(window[p])) || window[p] == '.'))
                version += window[p++];
            while (!version.empty() && version.back() == '.') version.pop_back();
            // Trailing dots are dropped ("LWVERSION:1.2." gives "1.2"), and text not starting with
            // a digit is skipped. The search then resumes one byte further on, so a later marker
            // can still match.
            if (!version.empty() && std::isdigit(static_cast<unsigned char>(version[0]))) {
                result = version;
                break;
            }
            pos += 1;
        }
        if (window.size() > tail) window.erase(0, window.size() - tail);
    }
    ::close(fd);
    // Empty when the file holds no valid marker.
    return result;
}

int64_t DiskLength(char driveLetter)
{
    const TDriveEntry* drive = FindDrive(driveLetter);
    if (!drive) {
        Fail(ENOENT);
        return -1;
    }
    struct statvfs vfs;
    if (::statvfs(drive->Root.c_str(), &vfs) != 0) {
        FailErrno();
        return -1;
    }
    // Total capacity, not free space: 1,000,000 blocks of 4096 bytes give 4,096,000,000.
    return static_cast<int64_t>(vfs.f_blocks) * static_cast<int64_t>(vfs.f_frsize);
}

void RandomBytes(void* buffer, size_t size)
{
    char* p = static_cast<char*>(buffer);
    while (size > 0) {
        // getrandom may fill fewer bytes than asked, so the loop advances by n until size reaches
        // zero.
        ssize_t n = ::getrandom(p, size, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            int code = errno;
            throw EOSError(Format("Cannot read random bytes: %s", SystemErrorText(code)), code);
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
}

bool SystemLogWrite(const std::string& ident, bool error, const std::string& text)
{
    // Setting the variable to "0" drops the message but still reports success.
    if (GetEnv("LINTWELL_SYSLOG") == "0") return true;
    // A datagram socket of the caller's choosing instead of the system log
    // (tests listen there), in the system log's own line format.
    std::string socketPath = GetEnv("LINTWELL_SYSLOG_SOCKET");
    if (!socketPath.empty()) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // sun_path must also hold the terminating NUL, so a path of sizeof sun_path bytes is
        // already too long.
        if (socketPath.size() >= sizeof address.sun_path) return Posix::Fail(ENAMETOOLONG);
        std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
        int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return Posix::FailErrno();
        // The priority is facility plus level: LOG_USER (8) with LOG_ERR (3) gives "<11>", with
        // LOG_INFO (6) gives "<14>". That yields lines such as "<14>tool[1234]: text".
        std::string line = "<" + std::to_string(LOG_USER | (error ? LOG_ERR : LOG_INFO)) + ">" + ident + "[" +
                           std::to_string(::getpid()) + "]: " + text;
        bool sent = ::sendto(fd, line.data(), line.size(), 0, reinterpret_cast<const sockaddr*>(&address),
                             sizeof address) == static_cast<ssize_t>(line.size());
        // errno is saved around close so that FailErrno reports the sendto failure, not the close.
        int error = errno;
        ::close(fd);
        errno = error;
        return sent || Posix::FailErrno();
    }
    // openlog keeps the pointer to the ident, so it must outlive the call.
    static std::mutex lock;
    static std::string openIdent;
    // The mutex keeps concurrent callers from replacing openIdent while another
    // openlog/syslog/closelog sequence uses it.
    std::lock_guard<std::mutex> guard(lock);
    openIdent = ident;
    ::openlog(openIdent.c_str(), LOG_PID, LOG_USER);
    ::syslog(error ? LOG_ERR : LOG_INFO, "%s", text.c_str());
    ::closelog();
    return true;
}

// strftime pattern -> the program's date and time pattern ("%d.%m.%Y" -> "dd.mm.yyyy").
std::string Posix::ConvertTimePattern(const std::string& pattern)
{
    std::string out;
    for (size_t i = 0; i < pattern.size(); ++i) {
        char c = pattern[i];
        // A lone '%' at the end of the pattern is copied literally.
        if (c != '%' || i + 1 >= pattern.size()) {
            out += c;
            continue;
        }
        c = pattern[++i];
        // The E and O modifiers are skipped, so "%Ey" converts like "%y" to "yy".
        if ((c == 'E' || c == 'O') && i + 1 < pattern.size()) c = pattern[++i];
        switch (c) {
        case 'd': out += "dd"; break;
        case 'e': out += "d"; break;
        case 'm': out += "mm"; break;
        case 'y': out += "yy"; break;
        case 'Y': out += "yyyy"; break;
        case 'b':
        case 'h': out += "mmm"; break;
        case 'B': out += "mmmm"; break;
        case 'a': out += "ddd"; break;
        case 'A': out += "dddd"; break;
        case 'H':
        case 'I': out += "hh"; break;
        case 'M': out += "nn"; break;
        case 'S': out += "ss"; break;
        case 'p': out += "ampm"; break;
        case 'T': out += "hh:nn:ss"; break;
        case 'R': out += "hh:nn"; break;
        case 'r': out += "hh:nn:ss ampm"; break;
        case 'D': out += "mm/dd/yy"; break;
        case 'F': out += "yyyy-mm-dd"; break;
        case '%': out += '%'; break;
        // Conversions with no equivalent, such as "%Z", are dropped from the output.
        default: break;
        }
    }
    return out;
}

namespace {

bool IsCLocaleName(const char* name)
{
    // Null, empty, "C", "POSIX" and any "C." name such as "C.UTF-8" all count as the C locale.
    return !name || !*name || std::strcmp(name, "C") == 0 || std::strcmp(name, "POSIX") == 0 ||
           std::strncmp(name, "C.", 2) == 0;
}

}   // namespace

TFormatSettings UserFormatSettings()
{
    TFormatSettings fs;
    // The user's locale from the environment, without touching the
    // process-wide locale (which stays "C" for parsing and printing).
    locale_t loc = ::newlocale(LC_ALL_MASK, "", static_cast<locale_t>(nullptr));
    // If the environment names a locale that cannot be loaded, the defaults of TFormatSettings are
    // returned unchanged.
    if (!loc) return fs;
    // A C numeric locale leaves both separators at their defaults; only the user's own locale
    // overrides them.
    if (!IsCLocaleName(::nl_langinfo_l(_NL_LOCALE_NAME(LC_NUMERIC), loc))) {
        const char* dec = ::nl_langinfo_l(RADIXCHAR, loc);
        const char* thou = ::nl_langinfo_l(THOUSEP, loc);
        // A multi-byte decimal separator keeps the default, unlike the thousand separator below.
        if (dec && std::strlen(dec) == 1) fs.DecimalSeparator = dec[0];
        // Multi-byte separators (a narrow no-break space) become a blank.
        if (thou && std::strlen(thou) == 1) fs.ThousandSeparator = thou[0];
        else if (thou && *thou) fs.ThousandSeparator = ' ';
    }
    if (!IsCLocaleName(::nl_langinfo_l(_NL_LOCALE_NAME(LC_TIME), loc))) {
        // For example, a D_FMT of "%m/%d/%y" becomes "mm/dd/yy".
        std::string date = Posix::ConvertTimePattern(::nl_langinfo_l(D_FMT, loc));
        std::string time = Posix::ConvertTimePattern(::nl_langinfo_l(T_FMT, loc));
        // A pattern whose conversions were all dropped converts to "" and leaves the default in
        // place.
        if (!date.empty()) fs.ShortDateFormat = date;
        if (!time.empty()) fs.LongTimeFormat = time;
    }
    ::freelocale(loc);
    return fs;
}

std::string GetEnv(const std::string& name)
{
    const char* v = std::getenv(name.c_str());
    // Unset and empty variables both give "".
    return v ? v : "";
}

bool StdErrIsTerminal()
{
    // Descriptor 2 is standard error; isatty returns 1 only for a terminal.
    return ::isatty(2) == 1;
}

}   // namespace Platform
