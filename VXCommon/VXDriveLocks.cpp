// Drive locks and change records: object names per drive letter, the
// process's record of its own drive-working events, and the per-drive lock
// object (mutex take plus own event mark) that containers hold.
#include "VXCommon/VXDriveLocks.h"

#include "Common/LiteTools.h"
#include "Common/WinTools.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <map>
#include <mutex>
#include <thread>

std::string DriveMutexName(char driveLetter)
{
    // The letter is appended as given, so 'c' and 'C' name different mutexes, while DriveKey below
    // folds both into one owner entry.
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
    // A name or pointer registered twice gets two entries; Unregister removes only the first
    // match.
    FEvents.emplace_back(name, event);
}

void TEventsSetByCurrentApplication::Unregister(Platform::TNamedEvent* event)
{
    // ResetOwn takes FLock itself, so it must run before the guard below: std::mutex is not
    // recursive and would deadlock.
    ResetOwn(event);
    std::lock_guard lock(FLock);
    auto it = std::find_if(FEvents.begin(), FEvents.end(), [event](const auto& e) { return e.second == event; });
    if (it != FEvents.end()) FEvents.erase(it);
}

void TEventsSetByCurrentApplication::SetOwn(Platform::TNamedEvent* event)
{
    // The event is set before the own mark is recorded, so a concurrent IsSetByCurrentApplication
    // may briefly see a set event without the mark.
    event->Set();
    std::lock_guard lock(FLock);
    if (std::find(FOwnSet.begin(), FOwnSet.end(), event) == FOwnSet.end()) FOwnSet.push_back(event);
}

void TEventsSetByCurrentApplication::ResetOwn(Platform::TNamedEvent* event)
{
    event->Reset();
    std::lock_guard lock(FLock);
    std::string name = event->Name();
    // Entries are matched by name as well as by pointer, because every handle of a name refers to
    // one system event that has just been reset.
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
    // Function-local static: created on first call, and its initialisation is thread-safe.
    static TEventsSetByCurrentApplication record;
    return record;
}

// ---------------------------------------------------------------------------

TDriveLock::TDriveLock(char driveLetter, bool initialState)
    : FDriveLetter(driveLetter), FMutex(CreateDriveMutex(driveLetter)),
      FEvent(CreateDriveWorkingEvent(driveLetter, initialState))
{
    // Without this registration, IsSetByCurrentApplication could never report this drive's event,
    // even after SetOwn.
    EventsSetByCurrentApplication().Register(FEvent->Name(), FEvent.get());
}

TDriveLock::~TDriveLock()
{
    try {
        // Exceptions are swallowed because a destructor must not throw; FMutex and FEvent are
        // still freed as members.
        EventsSetByCurrentApplication().Unregister(FEvent.get());
    } catch (...) {
        // Destruction goes on; the handles close below.
    }
}

namespace {

// The thread of this process that holds each drive, with its number of
// takes. Another thread that asks for a held drive would wait for ever on
// its own process (the holder may be waiting for it): that is a
// programming error, raised at once.
struct TDriveOwners {
    std::mutex Lock;
    std::map<char, std::pair<std::thread::id, int>> Owners;
};

TDriveOwners& DriveOwners()
{
    static TDriveOwners owners;
    return owners;
}

char DriveKey(char letter)
{
    // Upper-casing through unsigned char avoids undefined behaviour for negative char values; 'd'
    // and 'D' share one owner entry.
    return static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
}

void AssertNotHeldByAnotherThread(char letter)
{
    TDriveOwners& owners = DriveOwners();
    std::lock_guard guard(owners.Lock);
    auto it = owners.Owners.find(DriveKey(letter));
    // Passes when no thread of this process holds the drive, or when the caller is the holder (a
    // recursive take).
    LW_ASSERT(it == owners.Owners.end() || it->second.first == std::this_thread::get_id(),
              Format("Drive %s: is held by another thread of this process; one thread owns a drive from taking its "
                     "lock to releasing it",
                     std::string(1, DriveKey(letter))));
}

}   // namespace

namespace {

std::mutex GWaitPolicyLock;
TDriveWaitPolicy GWaitPolicy;

}   // namespace

void SetDriveWaitPolicy(TDriveWaitPolicy policy)
{
    std::lock_guard guard(GWaitPolicyLock);
    GWaitPolicy = std::move(policy);
}

std::string DriveHolderText(Platform::TNamedMutex& mutex)
{
    int pid = 0;
    std::string program;
    // When the mutex cannot name its holder, pid and program are never used.
    if (!mutex.Holder(pid, program)) return "another program";
    // A process names itself: no control character reaches a terminal.
    for (char& c : program)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    // An empty program name still yields the pid, e.g. "process 4242".
    if (program.empty()) return Format("process %d", pid);
    return Format("%s (process %d)", program, pid);
}

void TDriveLock::Lock()
{
    AssertNotHeldByAnotherThread(FDriveLetter);
    TDriveWaitPolicy policy;
    {
        std::lock_guard guard(GWaitPolicyLock);
        // The policy is copied under the lock so that OnWaiting runs without GWaitPolicyLock held,
        // and a policy change during a wait does not affect this wait.
        policy = GWaitPolicy;
    }
    try {
        // The default policy blocks at once; only a callback or a limit needs the zero-time probe
        // below.
        if (!policy.OnWaiting && policy.TimeoutSeconds < 0) {
            FMutex->Acquire();
        } else if (!FMutex->TryAcquire(0)) {
            std::string drive = std::string(1, DriveKey(FDriveLetter)) + ":";
            std::string holder = DriveHolderText(*FMutex);
            if (policy.OnWaiting) policy.OnWaiting(Format("waiting for drive %s, used by %s", drive, holder));
            if (policy.TimeoutSeconds < 0) {
                FMutex->Acquire();
            } else {
                // Clamped before multiplying: a TimeoutSeconds of 3000000 exceeds 2147483 and
                // becomes INT_MAX ms, not an overflowed value.
                int ms = policy.TimeoutSeconds > std::numeric_limits<int>::max() / 1000
                             ? std::numeric_limits<int>::max()
                             : policy.TimeoutSeconds * 1000;
                // A limit of 0 seconds gives up right after the failed probe without a second
                // wait; the holder is looked up again because it may have changed.
                if (ms == 0 || !FMutex->TryAcquire(ms))
                    throw EUserMessage(Format("gave up waiting for drive %s after %d second%s; it is used by %s", drive,
                                              policy.TimeoutSeconds, policy.TimeoutSeconds == 1 ? "" : "s",
                                              DriveHolderText(*FMutex)));
            }
        }
    } catch (const EOSError& e) {
        // The platform error code is kept and rethrown as ELastWin32Error.
        throw ELastWin32Error(e.ErrorCode);
    }
    {
        TDriveOwners& owners = DriveOwners();
        std::lock_guard guard(owners.Lock);
        // operator[] creates the entry with a count of 0 on the first take; each nested Lock adds
        // one.
        auto& owner = owners.Owners[DriveKey(FDriveLetter)];
        owner.first = std::this_thread::get_id();
        ++owner.second;
    }
    // The event is marked as this process's own only once the mutex is held.
    EventsSetByCurrentApplication().SetOwn(FEvent.get());
}

void TDriveLock::Unlock()
{
    AssertNotHeldByAnotherThread(FDriveLetter);
    try {
        // A release that fails leaves the owner count untouched.
        FMutex->Release();
    } catch (const EOSError& e) {
        throw ELastWin32Error(e.ErrorCode);
    }
    TDriveOwners& owners = DriveOwners();
    std::lock_guard guard(owners.Lock);
    auto it = owners.Owners.find(DriveKey(FDriveLetter));
    // The entry goes when the last take is released, so another thread of this process may take
    // the drive from then on.
    if (it != owners.Owners.end() && --it->second.second <= 0) owners.Owners.erase(it);
}

void TDriveLock::ResetWorkingEvent()
{
    EventsSetByCurrentApplication().ResetOwn(FEvent.get());
}
