// File, drive and version helpers over the platform layer: fixed drives,
// temporary folder, disk length, file identity and link count, version
// text, and the exception for a failed system call.
#pragma once

#include "Common/Classes.h"
#include "Common/Platform/Platform.h"
#include "Common/SysUtils.h"

#include <cstdint>
#include <memory>
#include <string>

// A failed system call: reads the thread's last error and builds
// "Win32 error code %d message "%s" occurred".
class ELastWin32Error : public EOSError {
public:
    ELastWin32Error();
    explicit ELastWin32Error(int code);
    const char* ClassName() const override { return "ELastWin32Error"; }
    [[noreturn]] void Raise() const override { throw *this; }
};

// "Win32 error code %d message "%s" occurred" for the given / last error.
std::string OSErrorText(int code);
std::string LastErrorText();

int GetOSPlatform();   // 2 (the NT family) here
Platform::TFormatSettings GetUserFormatSettings();
// "Drive string is not found in "<path>"", followed by what a drive is here
// and how a folder becomes one: for every path that lies on no drive.
std::string DriveNotFoundText(const std::string& path);
// Roots ("C:\") of every drive of the drive table, in table order.
std::unique_ptr<TStringList> GetFixedDrives();
// The temporary folder as a system path with a trailing backslash; a
// native path when it lies outside every drive.
std::string GetTempDir();
int64_t GetDiskLength(const std::string& drive, bool raiseOnError);
std::string GetFileVersionText(const std::string& systemPath);
std::string ShortFileVersion(const std::string& systemPath);
// The inode of the file; EFOpenError "Failed to open file %s" when it cannot
// be opened, "Failed to get file information for %s" when it cannot be read.
int64_t FileIdentity(const std::string& systemPath);
// The number of hard links; 0 when the file cannot be read.
uint32_t LinkCount(const std::string& systemPath);
