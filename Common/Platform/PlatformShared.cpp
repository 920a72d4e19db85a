// What both backends keep alike: the thread's last error, the drive table
// (read once from the backend's sources by LoadDrives, then handed out
// without a lock) and the mapping's throwing form.
#include "Common/Platform/PlatformInternal.h"

#include "Common/SysUtils.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <mutex>

namespace Platform {

namespace {

thread_local int GLastError = 0;

std::mutex GDriveLock;
std::vector<TDriveEntry> GDrives;
std::string GDriveTableError;
std::atomic<bool> GDrivesLoaded{false};

}   // namespace

int GetLastError()
{
    return GLastError;
}

void SetLastError(int code)
{
    GLastError = code;
}

const std::vector<TDriveEntry>& DriveTable()
{
    // Every path mapping passes here: no lock once the table is read.
    if (GDrivesLoaded.load(std::memory_order_acquire)) return GDrives;
    std::lock_guard<std::mutex> lock(GDriveLock);
    if (!GDrivesLoaded.load(std::memory_order_relaxed)) {
        GDrives = LoadDrives(GDriveTableError);
        GDrivesLoaded.store(true, std::memory_order_release);
    }
    return GDrives;
}

const std::string& DriveTableError()
{
    DriveTable();
    return GDriveTableError;
}

// Meant for start-up and tests: entries handed out before stay valid only
// until the table is read again.
void ReloadDriveTable()
{
    std::string error;
    std::vector<TDriveEntry> fresh = LoadDrives(error);
    std::lock_guard<std::mutex> lock(GDriveLock);
    GDrives = std::move(fresh);
    GDriveTableError = std::move(error);
    GDrivesLoaded.store(true, std::memory_order_release);
}

const TDriveEntry* FindDrive(char letter)
{
    char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    for (const auto& d : DriveTable()) {
        if (d.Letter == upper) return &d;
    }
    return nullptr;
}

std::string NativeOf(const std::string& systemPath)
{
    std::string native;
    if (!SystemToNative(systemPath, native)) {
        int code = GetLastError();
        if (code == EINVAL) throw EOSError(Format("Invalid path \"%s\"", systemPath), code);
        throw EOSError(Format("No drive for path \"%s\"", systemPath), ENOENT);
    }
    return native;
}

}   // namespace Platform
