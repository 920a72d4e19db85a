// File, drive and version helpers over the platform layer, and the
// exception for a failed system call with its "Win32 error code" text. The
// names keep the program's Windows vocabulary; the work is done by Platform.
#include "Common/WinTools.h"

#include "Common/LangTools.h"
#include "Common/LiteTools.h"

// ---------------------------------------------------------------------------
// Errors

std::string OSErrorText(int code)
{
    // The localized format gets the numeric code and the platform's message text for that code, in
    // that order.
    return Format(LocalizedText("WinTools_OSErrorOccured", "Win32 error code %d message \"%s\" occurred").c_str(), code,
                  Platform::SystemErrorText(code));
}

std::string LastErrorText()
{
    return OSErrorText(Platform::GetLastError());
}

// The last error is read when the exception is built, so it should be constructed straight after
// the failing call, before anything else can change that value.
ELastWin32Error::ELastWin32Error() : ELastWin32Error(Platform::GetLastError())
{
}

ELastWin32Error::ELastWin32Error(int code) : EOSError(OSErrorText(code), code)
{
}

// ---------------------------------------------------------------------------
// Machine facts

int GetOSPlatform()
{
    return 2;
}

Platform::TFormatSettings GetUserFormatSettings()
{
    return Platform::UserFormatSettings();
}

std::string DriveNotFoundText(const std::string& path)
{
    return Format("Drive string is not found in \"%s\". The path lies on no drive: a drive is a folder that stands "
                  "for a drive letter (D: for /srv/data, say). %s Then give the drive a settings directory on the "
                  "settings page.",
                  path, Platform::DriveTableSourceText());
}

std::unique_ptr<TStringList> GetFixedDrives()
{
    auto drives = std::make_unique<TStringList>();
    // Each entry's letter becomes a root: letter 'D' gives "D:\".
    for (const Platform::TDriveEntry& entry : Platform::DriveTable()) drives->Add(std::string(1, entry.Letter) + ":\\");
    return drives;
}

std::string GetTempDir()
{
    std::string native = Platform::TempDirNative();
    std::string system;
    // A native temporary folder that maps onto a drive comes back as a system path with a trailing
    // delimiter. Otherwise the native path is returned with a '/' added only when it lacks one; an
    // empty native path gives "/".
    if (Platform::NativeToSystem(native, system)) return IncludeTrailingPathDelimiter(system);
    if (native.empty() || native.back() != '/') native += '/';
    return native;
}

int64_t GetDiskLength(const std::string& drive, bool raiseOnError)
{
    // Only the first character names the drive, so "D", "D:" and "D:\" ask for the same disk, and
    // an empty string passes '\0'. A negative length means failure: raised as the last error, or
    // reported as 0.
    int64_t length = Platform::DiskLength(drive.empty() ? '\0' : drive[0]);
    if (length >= 0) return length;
    if (raiseOnError) throw ELastWin32Error();
    return 0;
}

// ---------------------------------------------------------------------------
// Versions

std::string GetFileVersionText(const std::string& systemPath)
{
    std::string native;
    // A path that does not convert to a native one has no version text, so "" is returned.
    if (!Platform::SystemToNative(systemPath, native)) return "";
    return Platform::ReadProgramVersion(native);
}

std::string ShortFileVersion(const std::string& systemPath)
{
    std::string version = GetFileVersionText(systemPath);
    size_t dot = version.rfind('.');
    return dot == std::string::npos ? std::string() : version.substr(0, dot);
}

// ---------------------------------------------------------------------------
// File identity and links

int64_t FileIdentity(const std::string& systemPath)
{
    Platform::TFile file;
    if (!file.Open(systemPath, Platform::TFile::omRead))
        throw EFOpenError(Format("Failed to open file %s", systemPath));
    Platform::TFileInfo info;
    if (!file.GetInfo(info)) throw EFOpenError(Format("Failed to get file information for %s", systemPath));
    // Two paths give the same value when they name the same file.
    return static_cast<int64_t>(info.Index);
}

uint32_t LinkCount(const std::string& systemPath)
{
    Platform::TFileInfo info;
    // An unreadable file gives 0, so callers that test for more than one link treat it as not
    // linked.
    if (!Platform::GetFileInfo(systemPath, info)) return 0;
    return info.LinkCount;
}
