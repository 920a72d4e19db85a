// Private to the platform layer: what both backends share, written once
// above them (PlatformShared.cpp, PlatformFaults.cpp): the backend's
// loader under the drive table's cache, and the fault-injection points,
// which cost nothing in the normal build.
#pragma once

#include "Common/Platform/Platform.h"

#include <string>
#include <vector>

namespace Platform {

// The backend's reading of the drive table from its sources; `error` says
// why a table the user wrote was refused (the table is then empty).
std::vector<TDriveEntry> LoadDrives(std::string& error);

// FaultHit counts a call of that kind; true (with last error and errno
// EIO) when an armed fault fires. CallReplaceHook runs the test hook of
// the replace tasks; ReorderListing puts a listing in the order
// SetListingOrder asked for. The normal build compiles them away.
#ifdef LINTWELL_FAULT_INJECTION
bool FaultHitSlow(TFaultKind kind);
inline bool FaultHit(TFaultKind kind)
{
    return FaultHitSlow(kind);
}
void CallReplaceHook(TReplaceHookPoint point, const std::string& systemPath);
void ReorderListingSlow(std::vector<TDirEntry>& entries);
inline void ReorderListing(std::vector<TDirEntry>& entries)
{
    ReorderListingSlow(entries);
}
#else
inline bool FaultHit(TFaultKind)
{
    return false;
}
inline void CallReplaceHook(TReplaceHookPoint, const std::string&)
{
}
inline void ReorderListing(std::vector<TDirEntry>&)
{
}
#endif

}   // namespace Platform
