// Private helpers shared by the files of the Win32 backend: text in the
// system's UTF-16, the last error (the layer's error numbers are errno
// values on every backend, so Win32 codes are translated), native paths in
// the long form the wide API takes. The fault-injection points are
// PlatformInternal.h's.
#pragma once

#include "Common/Platform/Platform.h"
#include "Common/Platform/PlatformInternal.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

// The layer's names that windows.h defines as macros.
#undef CreateDirectory
#undef CreateHardLink
#undef DeleteFile
#undef RemoveDirectory
#undef GetEnvironmentVariable
#undef RegisterWindowMessage

// "The file is no longer the one seen": Linux's number, as the core
// compares against it.
#ifndef ESTALE
#define ESTALE 116
#endif

namespace Platform::Win32 {

std::wstring Wide(const std::string& utf8);
std::string Narrow(const std::wstring& wide);
std::string Narrow(const wchar_t* wide, size_t length);

// Sets the last error to `code` (an errno value); returns false.
bool Fail(int code);
// The same for the calling thread's Win32 error, translated.
bool FailWin32();
bool FailWin32(DWORD code);
int ErrnoOfWin32(DWORD code);

// A native path ("C:\a\b", '/' taken as '\') in the form the wide API
// takes without the path limit ("\\?\C:\a\b").
std::wstring LongPath(const std::string& native);
// "C:\a\b" -> "C:\a"; a root stays itself.
std::string ParentOfNative(const std::string& native);
std::string NameOfNative(const std::string& native);
// Lexically normalised absolute form ('\' delimiters, "." and ".."
// resolved, no trailing '\' except after a drive).
std::string NormaliseNative(const std::string& native);

// SystemToNative for the layer's own use: false + last error when unmappable.
inline bool MapPath(const std::string& systemPath, std::string& nativePath)
{
    return SystemToNative(systemPath, nativePath);
}

// 100 ns ticks since 1601 -> nanoseconds since 1970.
int64_t UnixNsOfFileTime(const FILETIME& time);
int64_t UnixNsOfTicks(int64_t ticks);
// File information through an open handle.
bool InfoOfHandle(HANDLE handle, TFileInfo& info);
// Opens what a native path names without following a reparse point at its
// end (a symbolic link or junction is opened itself). INVALID_HANDLE_VALUE
// + last error.
HANDLE OpenNoFollow(const std::string& native, DWORD access, DWORD share, DWORD disposition = OPEN_EXISTING,
                    DWORD flags = 0);
// Whether a folder on the way from the drive root to the path (the path
// itself included) is a reparse point: those are where a walk would leave
// the drive.
bool ReparsePointOnTheWay(const std::string& systemPath);

// A CRT descriptor for a handle (the layer's file classes keep an int), and back.
int DescriptorOf(HANDLE handle);
HANDLE HandleOf(int fd);

// Random suffix for temporary names.
std::string RandomSuffix();

// A handle closed on destruction.
class THandle {
public:
    THandle() = default;
    explicit THandle(HANDLE handle) : FHandle(handle) {}
    ~THandle() { Reset(); }
    THandle(const THandle&) = delete;
    THandle& operator=(const THandle&) = delete;
    THandle(THandle&& other) noexcept : FHandle(other.Release()) {}
    THandle& operator=(THandle&& other) noexcept
    {
        if (this != &other) Reset(other.Release());
        return *this;
    }
    HANDLE Get() const { return FHandle; }
    bool Valid() const { return FHandle != nullptr && FHandle != INVALID_HANDLE_VALUE; }
    HANDLE Release()
    {
        HANDLE h = FHandle;
        FHandle = INVALID_HANDLE_VALUE;
        return h;
    }
    void Reset(HANDLE handle = INVALID_HANDLE_VALUE)
    {
        if (Valid()) ::CloseHandle(FHandle);
        FHandle = handle;
    }

private:
    HANDLE FHandle = INVALID_HANDLE_VALUE;
};

}   // namespace Platform::Win32
