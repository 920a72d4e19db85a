// Run-time basics every module stands on: the root object, the exception
// family with class names and raise addresses, the printf-style Format used
// for every message text, and small string and path helpers for system
// paths ("D:\dir\file"). Nothing here calls the operating system.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <vector>

// Root of the class tree: a virtual destructor and a class name, so that
// lists can own any object and messages can print what they hold.
class TObject {
public:
    virtual ~TObject() = default;
    virtual const char* ClassName() const { return "TObject"; }
};

// ---------------------------------------------------------------------------
// Format

// One argument of Format. Integers, floating point values, texts and
// pointers are accepted; a placeholder that does not fit its argument
// raises EConvertError instead of reading garbage.
class TFormatArg {
public:
    enum class TKind { Int, UInt, Float, Text, Pointer };
    TFormatArg(int v) : FKind(TKind::Int), FInt(v) {}
    TFormatArg(long v) : FKind(TKind::Int), FInt(v) {}
    TFormatArg(long long v) : FKind(TKind::Int), FInt(v) {}
    TFormatArg(unsigned v) : FKind(TKind::UInt), FUInt(v) {}
    TFormatArg(unsigned long v) : FKind(TKind::UInt), FUInt(v) {}
    TFormatArg(unsigned long long v) : FKind(TKind::UInt), FUInt(v) {}
    TFormatArg(unsigned char v) : FKind(TKind::UInt), FUInt(v) {}
    TFormatArg(char v) : FKind(TKind::Text), FText(1, v) {}
    TFormatArg(bool v) : FKind(TKind::Int), FInt(v ? 1 : 0) {}
    TFormatArg(double v) : FKind(TKind::Float), FFloat(v) {}
    TFormatArg(float v) : FKind(TKind::Float), FFloat(v) {}
    TFormatArg(const char* v) : FKind(TKind::Text), FText(v ? v : "") {}
    TFormatArg(const std::string& v) : FKind(TKind::Text), FText(v) {}
    TFormatArg(const void* v) : FKind(TKind::Pointer), FPtr(v) {}

    TKind Kind() const { return FKind; }
    long long AsInt() const { return FInt; }
    unsigned long long AsUInt() const { return FUInt; }
    double AsFloat() const { return FFloat; }
    const std::string& AsText() const { return FText; }
    const void* AsPointer() const { return FPtr; }

private:
    TKind FKind;
    long long FInt = 0;
    unsigned long long FUInt = 0;
    double FFloat = 0;
    std::string FText;
    const void* FPtr = nullptr;
};

// Fills a printf-style text: %s %d %u %x %X %f %e %g %p %c and %%, with
// flags, width and precision ("%3.2f", "%-8s", "%08X"). %p prints eight
// upper-case hex digits (sixteen when the address needs them).
std::string FormatArgs(const char* format, const std::vector<TFormatArg>& args);

template <typename... Args>
std::string Format(const char* format, const Args&... args)
{
    return FormatArgs(format, std::vector<TFormatArg>{TFormatArg(args)...});
}

// ---------------------------------------------------------------------------
// Exceptions

// The base exception: a message, the class name for logs and dialogs, and
// the code address where it was raised (for the "on address %p" log line).
class Exception : public std::exception {
public:
    explicit Exception(std::string message);
    Exception(const Exception&) = default;
    Exception& operator=(const Exception&) = default;
    ~Exception() override = default;

    const std::string& Message() const { return FMessage; }
    void SetMessage(const std::string& message) { FMessage = message; }
    virtual const char* ClassName() const { return "Exception"; }
    const void* Address() const { return FAddress; }
    const char* what() const noexcept override { return FMessage.c_str(); }

    // Raises a copy of the object as its own class (for rethrowing an
    // exception held by base reference).
    [[noreturn]] virtual void Raise() const { throw *this; }

protected:
    std::string FMessage;
    const void* FAddress;
};

// A class and its base are named, not computed: no parentheses.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define LW_DECLARE_EXCEPTION(Name, Base)                                                                               \
    class Name : public Base {                                                                                         \
    public:                                                                                                            \
        using Base::Base;                                                                                              \
        const char* ClassName() const override { return #Name; }                                                       \
        [[noreturn]] void Raise() const override { throw *this; }                                                      \
    }
// NOLINTEND(bugprone-macro-parentheses)

LW_DECLARE_EXCEPTION(EConvertError, Exception);
LW_DECLARE_EXCEPTION(EListError, Exception);   // list index, count, capacity errors
LW_DECLARE_EXCEPTION(EStringListError, Exception);
LW_DECLARE_EXCEPTION(EStreamError, Exception);
LW_DECLARE_EXCEPTION(EReadError, EStreamError);   // a read found fewer bytes than it needs
LW_DECLARE_EXCEPTION(EWriteError, EStreamError);
LW_DECLARE_EXCEPTION(EFileStreamError, EStreamError);
LW_DECLARE_EXCEPTION(EFOpenError, EFileStreamError);   // a file stream could not be opened
LW_DECLARE_EXCEPTION(EFCreateError, EFileStreamError);
LW_DECLARE_EXCEPTION(EAbort, Exception);   // silent abort: never shown

// An internal assertion failed: a programming error, with source location.
class EAssertionFailed : public Exception {
public:
    EAssertionFailed(const std::string& message, const char* file, int line);
    const char* ClassName() const override { return "EAssertionFailed"; }
    [[noreturn]] void Raise() const override { throw *this; }
    const std::string& File() const { return FFile; }
    int Line() const { return FLine; }

private:
    std::string FFile;
    int FLine;
};

// A failed operating-system call: the error number and its text.
class EOSError : public Exception {
public:
    EOSError(const std::string& message, int errorCode) : Exception(message), ErrorCode(errorCode) {}
    const char* ClassName() const override { return "EOSError"; }
    [[noreturn]] void Raise() const override { throw *this; }
    int ErrorCode;
};

// Internal assertion: raises EAssertionFailed with the message and location.
#define LW_ASSERT(cond, msg)                                                                                           \
    do {                                                                                                               \
        if (!(cond)) throw EAssertionFailed((msg), __FILE__, __LINE__);                                                \
    } while (0)

// Raises the silent abort ("Operation aborted").
[[noreturn]] void Abort();

// ---------------------------------------------------------------------------
// Strings (UTF-8 throughout; upper/lower case conversions affect ASCII
// letters and the Latin-1 supplement's letters)

std::string UpperCase(const std::string& s);
std::string LowerCase(const std::string& s);
bool SameText(const std::string& a, const std::string& b);   // ignoring case
int CompareText(const std::string& a, const std::string& b);   // ignoring case, <0 0 >0
int CompareStr(const std::string& a, const std::string& b);   // byte by byte
std::string Trim(const std::string& s);   // blanks and control characters
std::string TrimLeft(const std::string& s);
std::string TrimRight(const std::string& s);
bool StartsText(const std::string& prefix, const std::string& s);   // ignoring case
bool EndsStr(const std::string& suffix, const std::string& s);
std::string IntToStr(long long v);
std::string IntToHex(unsigned long long v, int digits);
long long StrToInt(const std::string& s);   // EConvertError on bad text
long long StrToIntDef(const std::string& s, long long def);
std::string StringReplaceAll(const std::string& s, const std::string& from, const std::string& to);

// ---------------------------------------------------------------------------
// System paths: "D:\dir\name.ext". The delimiter is the backslash.

constexpr char PathDelim = '\\';
constexpr char DriveDelim = ':';

std::string IncludeTrailingPathDelimiter(const std::string& path);
std::string ExcludeTrailingPathDelimiter(const std::string& path);
std::string ExtractFileDrive(const std::string& path);   // "D:" for a drive path, else ""
std::string ExtractFilePath(const std::string& path);   // up to and including the last delimiter (or the colon of "D:")
std::string ExtractFileDir(const std::string& path);   // ExtractFilePath without a trailing delimiter (a root keeps it)
std::string ExtractFileName(const std::string& path);   // after the last delimiter (or the colon of "D:")
std::string ExtractFileExt(const std::string& path);   // from the last '.' of the name, with the dot
std::string ChangeFileExt(const std::string& path, const std::string& ext);
bool IsPathDelimiter(const std::string& s, int index0);
// The one spelling of a system path: "." and empty names dropped, ".."
// resolved, no trailing delimiter ("D:\" and "D:" stay as they are). False
// when the path has no drive, is drive-relative ("D:a"), holds '/' or NUL,
// or ".." would climb above the drive root.
bool CanonicalSystemPath(const std::string& path, std::string& canonical);
// The canonical spelling, or the path unchanged when it has none.
std::string CanonicalSystemPathOr(const std::string& path);

// Milliseconds since an arbitrary start, monotonic.
long long MonotonicMs();
// Days since 1899-12-30 with the time of day as fraction, local wall clock.
double Now();
