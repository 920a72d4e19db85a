// Run-time basics: exceptions, Format, string and system-path helpers.
#include "Common/SysUtils.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

// Stores the return address of this constructor call, a code address just after the place that
// built the exception. `__builtin_return_address` is a GCC and Clang builtin.
Exception::Exception(std::string message) : FMessage(std::move(message)), FAddress(__builtin_return_address(0))
{
}

EAssertionFailed::EAssertionFailed(const std::string& message, const char* file, int line)
    : Exception(Format("%s (%s, line %d)", message, file ? file : "", line)), FFile(file ? file : ""), FLine(line)
{
}

void Abort()
{
    throw EAbort("Operation aborted");
}

// ---------------------------------------------------------------------------
// Format

namespace {

// The text quotes the whole format, not the one directive that failed. Being [[noreturn]] lets the
// type checks below leave v unset on the throwing branch.
[[noreturn]] void FormatError(const char* format)
{
    throw EConvertError(std::string("Format '") + format + "' invalid or incompatible with argument");
}

}   // namespace

// Walks the format once and copies plain bytes as they are. For each directive it rebuilds the
// flags, width and precision and hands them to snprintf with a length modifier that fits the
// argument's widened type. Arguments are taken left to right. Surplus arguments are ignored.
std::string FormatArgs(const char* format, const std::vector<TFormatArg>& args)
{
    std::string out;
    size_t next = 0;
    const char* p = format;
    while (*p) {
        if (*p != '%') {
            out += *p++;
            continue;
        }
        const char* specStart = p++;
        // "%%" consumes no argument.
        if (*p == '%') {
            out += '%';
            ++p;
            continue;
        }
        std::string flags;
        while (*p && std::strchr("-+ #0", *p)) flags += *p++;
        std::string width;
        while (*p >= '0' && *p <= '9') width += *p++;
        std::string precision;
        bool hasPrecision = false;
        if (*p == '.') {
            hasPrecision = true;
            ++p;
            while (*p >= '0' && *p <= '9') precision += *p++;
        }
        // Length modifiers carry no meaning here: the argument knows its type.
        while (*p == 'l' || *p == 'h' || *p == 'z' || *p == 'j' || *p == 'L') ++p;
        // A format that ends inside a directive, such as "abc%5", has NUL here and raises.
        char conv = *p;
        if (!conv) FormatError(format);
        ++p;
        // More directives than arguments raise rather than read past the vector.
        if (next >= args.size()) FormatError(format);
        const TFormatArg& a = args[next++];
        // The directive is rebuilt without any length modifier from the format, so each branch can
        // append the one its C type needs.
        std::string directive = "%" + flags;
        directive += width;
        if (hasPrecision) directive += "." + precision;
        // snprintf cuts a numeric piece at 511 bytes. %s pads in std::string and has no such
        // limit.
        char buf[512];
        std::string piece;
        switch (conv) {
        case 'd':
        case 'i':
        case 'u': {
            long long v;
            if (a.Kind() == TFormatArg::TKind::Int) v = a.AsInt();
            else if (a.Kind() == TFormatArg::TKind::UInt) v = static_cast<long long>(a.AsUInt());
            else FormatError(format);
            // %u with an unsigned argument prints through llu, so values above LLONG_MAX survive.
            // A signed argument under %u prints signed: Format("%u", -1) gives "-1".
            if (conv == 'u' && a.Kind() == TFormatArg::TKind::UInt) {
                std::snprintf(buf, sizeof buf, (directive + "llu").c_str(), a.AsUInt());
            } else {
                std::snprintf(buf, sizeof buf, (directive + "lld").c_str(), v);
            }
            piece = buf;
            break;
        }
        case 'x':
        case 'X': {
            unsigned long long v;
            // A signed value is reinterpreted as 64-bit unsigned. Format("%x", -1) gives sixteen
            // 'f's, not eight.
            if (a.Kind() == TFormatArg::TKind::Int) v = static_cast<unsigned long long>(a.AsInt());
            else if (a.Kind() == TFormatArg::TKind::UInt) v = a.AsUInt();
            else FormatError(format);
            // For example, "%08X" is sent as "%08llX".
            std::snprintf(buf, sizeof buf, (directive + "ll" + conv).c_str(), v);
            piece = buf;
            break;
        }
        case 'f':
        case 'e':
        case 'g':
        case 'E':
        case 'G': {
            double v;
            // Integers are widened to double. Text and pointers raise.
            if (a.Kind() == TFormatArg::TKind::Float) v = a.AsFloat();
            else if (a.Kind() == TFormatArg::TKind::Int) v = static_cast<double>(a.AsInt());
            else if (a.Kind() == TFormatArg::TKind::UInt) v = static_cast<double>(a.AsUInt());
            else FormatError(format);
            std::snprintf(buf, sizeof buf, (directive + conv).c_str(), v);
            piece = buf;
            break;
        }
        case 's': {
            std::string text;
            // %s also prints integers as decimal text. Floats and pointers raise.
            switch (a.Kind()) {
            case TFormatArg::TKind::Text: text = a.AsText(); break;
            case TFormatArg::TKind::Int: text = std::to_string(a.AsInt()); break;
            case TFormatArg::TKind::UInt: text = std::to_string(a.AsUInt()); break;
            default: FormatError(format);
            }
            // Precision and width count bytes, not characters. "%.2s" of "abc" gives "ab". "%."
            // with no digits keeps the whole text.
            if (hasPrecision && !precision.empty()) {
                size_t n = static_cast<size_t>(std::stoul(precision));
                if (text.size() > n) text.resize(n);
            }
            // Only the '-' flag is honoured here; "%-5s" of "ab" gives "ab   ". The '0' flag is
            // ignored and padding is always blanks.
            size_t w = width.empty() ? 0 : static_cast<size_t>(std::stoul(width));
            if (text.size() < w) {
                if (flags.find('-') != std::string::npos) text.append(w - text.size(), ' ');
                else text.insert(0, w - text.size(), ' ');
            }
            piece = text;
            break;
        }
        case 'c': {
            // Text yields its first byte, or nothing when it is empty. An integer is narrowed to
            // one char. Flags, width and precision are ignored for %c and %p.
            if (a.Kind() == TFormatArg::TKind::Text) piece = a.AsText().substr(0, 1);
            else if (a.Kind() == TFormatArg::TKind::Int) piece = std::string(1, static_cast<char>(a.AsInt()));
            else FormatError(format);
            break;
        }
        case 'p': {
            unsigned long long v;
            if (a.Kind() == TFormatArg::TKind::Pointer) v = reinterpret_cast<uintptr_t>(a.AsPointer());
            else if (a.Kind() == TFormatArg::TKind::Int) v = static_cast<unsigned long long>(a.AsInt());
            else if (a.Kind() == TFormatArg::TKind::UInt) v = a.AsUInt();
            else FormatError(format);
            // The width is chosen from the value alone. 0x1234 gives "00001234", and any value
            // above 32 bits gets sixteen digits.
            std::snprintf(buf, sizeof buf, v > 0xFFFFFFFFull ? "%016llX" : "%08llX", v);
            piece = buf;
            break;
        }
        // Any other conversion letter, such as 'n', raises.
        default: (void)specStart; FormatError(format);
        }
        out += piece;
    }
    return out;
}

// ---------------------------------------------------------------------------
// Strings

namespace {

// Upper-cases ASCII letters and the two-byte UTF-8 forms of the Latin-1
// supplement's lower-case letters (U+00E0..U+00FE except U+00F7).
std::string MapCase(const std::string& s, bool upper)
{
    // Works byte by byte on a copy, so the byte length never changes. For example, "é" (0xC3 0xA9)
    // becomes 0xC3 0x89 ("É"). The two excluded bytes keep ÷ and × unchanged, and ß and ÿ fall
    // outside both ranges.
    std::string r = s;
    for (size_t i = 0; i < r.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(r[i]);
        if (c < 0x80) {
            if (upper && c >= 'a' && c <= 'z') r[i] = static_cast<char>(c - 32);
            else if (!upper && c >= 'A' && c <= 'Z') r[i] = static_cast<char>(c + 32);
        } else if (c == 0xC3 && i + 1 < r.size()) {
            unsigned char d = static_cast<unsigned char>(r[i + 1]);
            // U+00C0..U+00DE are 0xC3 0x80..0x9E; U+00E0..U+00FE are 0xC3 0xA0..0xBE
            if (upper && d >= 0xA0 && d <= 0xBE && d != 0xB7) r[i + 1] = static_cast<char>(d - 0x20);
            else if (!upper && d >= 0x80 && d <= 0x9E && d != 0x97) r[i + 1] = static_cast<char>(d + 0x20);
            // Skips the continuation byte so it is never taken for a lead byte.
            ++i;
        }
    }
    return r;
}

}   // namespace

std::string UpperCase(const std::string& s)
{
    return MapCase(s, true);
}
std::string LowerCase(const std::string& s)
{
    return MapCase(s, false);
}

bool SameText(const std::string& a, const std::string& b)
{
    // Comparing sizes first is exact because case mapping keeps byte lengths equal.
    return a.size() == b.size() && UpperCase(a) == UpperCase(b);
}

int CompareText(const std::string& a, const std::string& b)
{
    // std::string::compare only promises a sign, so the result is normalised to -1, 0 or 1.
    int r = UpperCase(a).compare(UpperCase(b));
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

int CompareStr(const std::string& a, const std::string& b)
{
    int r = a.compare(b);
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

std::string TrimLeft(const std::string& s)
{
    size_t i = 0;
    while (i < s.size() && static_cast<unsigned char>(s[i]) <= ' ') ++i;
    return s.substr(i);
}

std::string TrimRight(const std::string& s)
{
    size_t n = s.size();
    while (n > 0 && static_cast<unsigned char>(s[n - 1]) <= ' ') --n;
    return s.substr(0, n);
}

std::string Trim(const std::string& s)
{
    return TrimLeft(TrimRight(s));
}

bool StartsText(const std::string& prefix, const std::string& s)
{
    return s.size() >= prefix.size() && SameText(s.substr(0, prefix.size()), prefix);
}

bool EndsStr(const std::string& suffix, const std::string& s)
{
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string IntToStr(long long v)
{
    return std::to_string(v);
}

std::string IntToHex(unsigned long long v, int digits)
{
    char buf[32];
    // digits is a minimum, not a limit: IntToHex(0x1234, 2) gives "1234".
    std::snprintf(buf, sizeof buf, "%0*llX", digits, v);
    return buf;
}

// Blanks around the number are allowed. A leading '$' means hexadecimal, so "$1F" gives 31.
// Overflow or text with no digits raises, and the message quotes the untrimmed input.
long long StrToInt(const std::string& s)
{
    std::string t = Trim(s);
    if (t.empty()) throw EConvertError(Format("'%s' is not a valid integer value", s));
    size_t pos = 0;
    long long v = 0;
    try {
        if (t[0] == '$') {
            v = std::stoll(t.substr(1), &pos, 16);
            // pos was counted inside the text after '$', so one is added back before checking that
            // the whole trimmed text was used. "12a" stops at 2 of 3 and raises.
            ++pos;
        } else {
            v = std::stoll(t, &pos, 10);
        }
    } catch (const std::exception&) {
        throw EConvertError(Format("'%s' is not a valid integer value", s));
    }
    if (pos != t.size()) throw EConvertError(Format("'%s' is not a valid integer value", s));
    return v;
}

long long StrToIntDef(const std::string& s, long long def)
{
    try {
        // Only conversion errors become def. Any other exception still propagates.
        return StrToInt(s);
    } catch (const EConvertError&) {
        return def;
    }
}

std::string StringReplaceAll(const std::string& s, const std::string& from, const std::string& to)
{
    // An empty pattern returns the text unchanged, since find would match at every position
    // without moving forward.
    if (from.empty()) return s;
    std::string r;
    size_t i = 0;
    for (;;) {
        size_t j = s.find(from, i);
        if (j == std::string::npos) break;
        r.append(s, i, j - i);
        r += to;
        // The search resumes after the match and never rescans inserted text. Replacing "aa" by
        // "a" in "aaaa" gives "aa".
        i = j + from.size();
    }
    r.append(s, i, std::string::npos);
    return r;
}

// ---------------------------------------------------------------------------
// System paths

std::string IncludeTrailingPathDelimiter(const std::string& path)
{
    if (!path.empty() && path.back() == PathDelim) return path;
    // At most one delimiter is added. An empty path gives "\".
    return path + PathDelim;
}

std::string ExcludeTrailingPathDelimiter(const std::string& path)
{
    // Removes just one delimiter, so "a\\" becomes "a\".
    if (!path.empty() && path.back() == PathDelim) return path.substr(0, path.size() - 1);
    return path;
}

// Only the colon of the drive string ("D:") delimits; a colon anywhere else
// is part of a name (Maildir names such as "1234.host:2,S").
static bool HasDriveString(const std::string& path)
{
    return path.size() >= 2 && path[1] == DriveDelim && std::isalpha(static_cast<unsigned char>(path[0]));
}

std::string ExtractFileDrive(const std::string& path)
{
    if (HasDriveString(path)) return path.substr(0, 2);
    return "";
}

// Position of the last '\', else of the drive's colon, else npos.
static size_t LastDelimiterPos(const std::string& path)
{
    size_t p = path.rfind(PathDelim);
    // For "D:name" the colon acts as the delimiter. ExtractFilePath then gives "D:" and
    // ExtractFileName gives "name".
    if (p == std::string::npos && HasDriveString(path)) return 1;
    return p;
}

std::string ExtractFilePath(const std::string& path)
{
    size_t p = LastDelimiterPos(path);
    return p == std::string::npos ? "" : path.substr(0, p + 1);
}

std::string ExtractFileDir(const std::string& path)
{
    size_t p = LastDelimiterPos(path);
    if (p == std::string::npos) return "";
    // "C:\" stays a root; "C:\a\b" gives "C:\a"
    bool root = p == 2 && HasDriveString(path);
    // A leading "\x" keeps its "\" (p is 0), and "D:x" gives "D:" because path[p] is the colon.
    if (p > 0 && path[p] == PathDelim && !root) return path.substr(0, p);
    return path.substr(0, p + 1);
}

std::string ExtractFileName(const std::string& path)
{
    size_t p = LastDelimiterPos(path);
    return p == std::string::npos ? path : path.substr(p + 1);
}

// The last '.' of the name part, or npos.
static size_t ExtensionPos(const std::string& path)
{
    size_t p = path.rfind('.');
    size_t d = LastDelimiterPos(path);
    // A dot before the last delimiter belongs to a folder, so "C:\a.b\c" has no extension. "file."
    // has the extension ".".
    if (p == std::string::npos || (d != std::string::npos && p < d)) return std::string::npos;
    return p;
}

std::string ExtractFileExt(const std::string& path)
{
    size_t p = ExtensionPos(path);
    return p == std::string::npos ? "" : path.substr(p);
}

std::string ChangeFileExt(const std::string& path, const std::string& ext)
{
    size_t p = ExtensionPos(path);
    // ext carries its own dot. Without an extension it is appended: ("a.txt", ".bak") gives
    // "a.bak", and ("a", ".bak") gives "a.bak".
    return p == std::string::npos ? path + ext : path.substr(0, p) + ext;
}

bool CanonicalSystemPath(const std::string& path, std::string& canonical)
{
    if (!HasDriveString(path)) return false;
    // Below the drive only the backslash separates names; '/' and NUL cannot be part
    // of a name, and a drive-relative "D:name" has no meaning.
    if (path.find('/') != std::string::npos || path.find('\0') != std::string::npos) return false;
    // A lone "D:" passes. Anything longer must continue with the root delimiter.
    if (path.size() > 2 && path[2] != PathDelim) return false;
    // Most paths are canonical already: one scan tells, without splitting.
    bool plain = true;
    for (size_t k = 2; k < path.size() && plain; ++k) {
        // Each delimiter that is not the last one is checked together with the name that follows
        // it. An empty name (a doubled delimiter), "." or ".." clears plain and sends the path to
        // the rebuild below.
        if (path[k] != PathDelim || k + 1 == path.size()) continue;
        size_t end = path.find(PathDelim, k + 1);
        if (end == std::string::npos) end = path.size();
        size_t length = end - (k + 1);
        plain = length > 2 || (length == 1 && path[k + 1] != '.') ||
                (length == 2 && (path[k + 1] != '.' || path[k + 2] != '.'));
    }
    // The scan skips a final delimiter, so one beyond "D:\" is caught here and dropped by the
    // rebuild.
    if (plain && (path.size() <= 3 || path.back() != PathDelim)) {
        canonical = path;
        return true;
    }
    std::vector<std::string> names;
    // Names start after "D:\".
    size_t i = 3;
    while (i <= path.size()) {
        size_t next = path.find(PathDelim, i);
        if (next == std::string::npos) next = path.size();
        std::string name = path.substr(i, next - i);
        i = next + 1;
        if (name.empty() || name == ".") continue;
        if (name == "..") {
            // "C:\.." is rejected, while "C:\a\.." resolves to "C:\".
            if (names.empty()) return false;   // never above the drive root
            names.pop_back();
            continue;
        }
        names.push_back(std::move(name));
    }
    std::string out = path.substr(0, 2);
    // The root delimiter is kept even when no names remain.
    if (path.size() > 2) out += PathDelim;
    for (size_t k = 0; k < names.size(); ++k) {
        if (k) out += PathDelim;
        out += names[k];
    }
    canonical = std::move(out);
    return true;
}

std::string CanonicalSystemPathOr(const std::string& path)
{
    std::string canonical;
    // Paths without a drive, or with '/', come back as they were.
    return CanonicalSystemPath(path, canonical) ? canonical : path;
}

bool IsPathDelimiter(const std::string& s, int index0)
{
    // index0 is zero-based. A negative or out-of-range index gives false.
    return index0 >= 0 && static_cast<size_t>(index0) < s.size() && s[static_cast<size_t>(index0)] == PathDelim;
}

long long MonotonicMs()
{
    using namespace std::chrono;
    // steady_clock is not affected by changes to the wall clock. Only differences between two
    // calls have meaning.
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

double Now()
{
    using namespace std::chrono;
    auto now = system_clock::now();
    std::time_t t = system_clock::to_time_t(now);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &t);
#else
    localtime_r(&t, &local);
#endif
    long long ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    // days from 1899-12-30 to 1970-01-01 are 25569
    std::tm copy = local;
#ifdef _WIN32
    // Treating the local broken-down time as UTC gives the local wall-clock time as seconds since
    // 1970.
    long long localSeconds = static_cast<long long>(_mkgmtime(&copy));
#else
    long long localSeconds = static_cast<long long>(timegm(&copy));
#endif
    // For example, local 1970-01-02 12:00:00.000 gives 129600 seconds, and 25569 + 1.5 = 25570.5.
    return 25569.0 + (static_cast<double>(localSeconds) + ms / 1000.0) / 86400.0;
}
