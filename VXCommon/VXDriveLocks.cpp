// Drive locks and change records: object names per drive letter, the
// process's record of its own drive-working events, and the per-drive lock
// object (mutex take plus own event mark) that containers hold.
#include "VXCommon/VXDriveLocks.h"

#include "Common/WinTools.h"

#include <algorithm>

std::string DriveMutexName(char driveLetter)
{
    return std::string(DriveMutexPrefix) + driveLetter;
}

std::string DriveWorkingEventName(char driveLetter)
{
    return std::string(DriveWorkingEventPrefix) + driveLetter;
}

std::unique_ptr<Platform::TNamedMutex> CreateKernelMutex()
{
    return std::make_unique<Platform::TNamedMutex>(KernelMutexName);
}

std::unique_ptr<Platform::TNamedMutex> CreateDriveMutex(char driveLetter)
{
    return std::make_unique<Platform::TNamedMutex>(DriveMutexName(driveLetter));
}

std::unique_ptr<Platform::TNamedEvent> CreateDriveWorkingEvent(char driveLetter, bool initialState)
{
    return std::make_unique<Platform::TNamedEvent>(DriveWorkingEventName(driveLetter), initialState);
}

// ---------------------------------------------------------------------------

void TEventsSetByCurrentApplication::Register(const std::string& name, Platform::TNamedEvent* event)
{
    std::lock_guard lock(FLock);
    FEvents.emplace_back(name, event);
}

void TEventsSetByCurrentApplication::Unregister(Platform::TNamedEvent* event)
{
    ResetOwn(event);
    std::lock_guard lock(FLock);
    auto it = std::find_if(FEvents.begin(), FEvents.end(), [event](const auto& e) { return e.second == event; });
    if (it != FEvents.end()) FEvents.erase(it);
}

void TEventsSetByCurrentApplication::SetOwn(Platform::TNamedEvent* event)
{
    event->Set();
    std::lock_guard lock(FLock);
    if (std::find(FOwnSet.begin(), FOwnSet.end(), event) == FOwnSet.end()) FOwnSet.push_back(event);
}

void TEventsSetByCurrentApplication::ResetOwn(Platform::TNamedEvent* event)
{
    event->Reset();
    std::lock_guard lock(FLock);
    std::string name = event->Name();
    std::erase_if(FOwnSet, [&](Platform::TNamedEvent* e) { return e == event || e->Name() == name; });
}

bool TEventsSetByCurrentApplication::IsSetByCurrentApplication(const std::string& name) const
{
    std::lock_guard lock(FLock);
    for (const auto& e : FEvents)
        if (e.first == name && std::find(FOwnSet.begin(), FOwnSet.end(), e.second) != FOwnSet.end()) return true;
    return false;
}

int TEventsSetByCurrentApplication::RegisteredCount() const
{
    std::lock_guard lock(FLock);
    return static_cast<int>(FEvents.size());
}

TEventsSetByCurrentApplication& EventsSetByCurrentApplication()
{
    static TEventsSetByCurrentApplication record;
    return record;
}

// ---------------------------------------------------------------------------

TDriveLock::TDriveLock(char driveLetter, bool initialState)
    : FDriveLetter(driveLetter),
      FMutex(CreateDriveMutex(driveLetter)),
      FEvent(CreateDriveWorkingEvent(driveLetter, initialState))
{
    EventsSetByCurrentApplication().Register(FEvent->Name(), FEvent.get());
}

TDriveLock::~TDriveLock()
{
    try {
        EventsSetByCurrentApplication().Unregister(FEvent.get());
    } catch (...) {
        // Destruction goes on; the handles close below.
    }
}

void TDriveLock::Lock()
{
    // One thread owns a drive from taking its lock to releasing it: another
    // thread of this process asking for it is a programming error, reported
    // at once instead of waiting for ever.
    LW_ASSERT(!FMutex->HeldByOtherThread(),
              Format("Drive %s is locked by another thread of this process", std::string(1, FDriveLetter)));
    try {
        FMutex->Acquire();
    } catch (const EOSError& e) {
        throw ELastWin32Error(e.ErrorCode);
    }
    EventsSetByCurrentApplication().SetOwn(FEvent.get());
}

void TDriveLock::Unlock()
{
    try {
        FMutex->Release();
    } catch (const EOSError& e) {
        throw ELastWin32Error(e.ErrorCode);
    }
}

void TDriveLock::ResetWorkingEvent()
{
    EventsSetByCurrentApplication().ResetOwn(FEvent.get());
}
