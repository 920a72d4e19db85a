// The named objects that keep processes off one drive's linked-files record:
// the kernel mutex, a drive mutex and a drive-working event per drive
// letter (as written in the settings, so "c" and "C" are other objects), the
// process-wide record of the events this process has set itself, and the
// per-drive lock object a chained-files container holds.
#pragma once

#include "Common/Platform/Platform.h"
#include "Common/SysUtils.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

constexpr const char* KernelMutexName = "LintwellKernel153BAC6C67504D70942601A0D17D1BA5";
constexpr const char* DriveMutexPrefix = "LintwellDrive17EDB8E420CA40C2B3D7AD0B44CA169F";
constexpr const char* DriveWorkingEventPrefix = "LintwellDriveWorking1F4D5745096448EA973F895BDE0AFB19";

// Names for a drive letter, kept in the case given.
std::string DriveMutexName(char driveLetter);
std::string DriveWorkingEventName(char driveLetter);

// The kernel mutex: created by every hard-link manager, never taken; it
// marks that a manager is alive somewhere.
std::unique_ptr<Platform::TNamedMutex> CreateKernelMutex();
std::unique_ptr<Platform::TNamedMutex> CreateDriveMutex(char driveLetter);
// An event that already exists keeps its state.
std::unique_ptr<Platform::TNamedEvent> CreateDriveWorkingEvent(char driveLetter, bool initialState);

// Which drive-working events this process has set itself, so that the main
// program never waits for its own work. One per process.
class TEventsSetByCurrentApplication : public TObject {
public:
    const char* ClassName() const override { return "TEventsSetByCurrentApplication"; }

    void Register(const std::string& name, Platform::TNamedEvent* event);
    // ResetOwn of the event, then its registration is dropped.
    void Unregister(Platform::TNamedEvent* event);
    // Sets the event and marks it as set by this process.
    void SetOwn(Platform::TNamedEvent* event);
    // Resets the event and drops the own mark of every registered handle of
    // that name (the system object is one, so all of them see it reset).
    void ResetOwn(Platform::TNamedEvent* event);
    // True when a registered event of that name (compared exactly, as the
    // system compares object names) carries the own mark.
    bool IsSetByCurrentApplication(const std::string& name) const;
    int RegisteredCount() const;

private:
    mutable std::mutex FLock;
    std::vector<std::pair<std::string, Platform::TNamedEvent*>> FEvents;
    std::vector<Platform::TNamedEvent*> FOwnSet;
};

// The record of this process.
TEventsSetByCurrentApplication& EventsSetByCurrentApplication();

// How a drive lock of this process waits for a drive another process holds.
// By default without a limit and without a word (the wizard shows its own
// waiting dialog before it takes a drive). The command line tells once what
// it waits for and may give up: then Lock raises EUserMessage.
struct TDriveWaitPolicy {
    std::function<void(const std::string& text)> OnWaiting;   // "waiting for drive D:, used by ..."
    int TimeoutSeconds = -1;   // -1: no limit
};
void SetDriveWaitPolicy(TDriveWaitPolicy policy);
// "Lintwell (process 4242)", or "another program" when the system does not tell.
std::string DriveHolderText(Platform::TNamedMutex& mutex);

// The drive mutex and drive-working event of one drive letter, as a
// chained-files container holds them. The event is registered in the
// process's record at construction and unregistered (which resets it) at
// destruction.
class TDriveLock : public TObject {
public:
    // initialState: the state the event gets when nobody holds it yet.
    TDriveLock(char driveLetter, bool initialState);
    ~TDriveLock() override;
    TDriveLock(const TDriveLock&) = delete;
    TDriveLock& operator=(const TDriveLock&) = delete;
    const char* ClassName() const override { return "TDriveLock"; }

    char DriveLetter() const { return FDriveLetter; }
    // Takes the drive mutex, waiting without a time limit, then sets the
    // event as this process's own. Recursive per thread: every Lock needs
    // its Unlock. A failed wait raises ELastWin32Error. One thread owns a
    // drive from taking its lock to releasing it: a Lock or Unlock from
    // another thread of this process meanwhile fails at once with
    // EAssertionFailed (it would otherwise wait for ever).
    void Lock();
    // Releases one take (the event stays set); raises ELastWin32Error when
    // the calling thread does not hold the mutex.
    void Unlock();
    // Resets the event and drops the own mark: the work on the drive is done.
    void ResetWorkingEvent();
    bool HeldByCurrentThread() const { return FMutex->HeldByCurrentThread(); }
    bool WorkingEventSet() const { return FEvent->IsSet(); }
    const std::string& EventName() const { return FEvent->Name(); }
    Platform::TNamedEvent& Event() { return *FEvent; }
    Platform::TNamedMutex& Mutex() { return *FMutex; }

private:
    char FDriveLetter;
    std::unique_ptr<Platform::TNamedMutex> FMutex;
    std::unique_ptr<Platform::TNamedEvent> FEvent;
};
