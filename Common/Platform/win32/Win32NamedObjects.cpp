// Win32 backend: named mutexes and manual-reset events are the kernel's
// own objects under the design's names; the per-user folder of the
// programs' runtime files; record files and journals held with a lock on
// their whole range (the system drops it when the holder ends).
#include "Common/Platform/win32/Win32Internal.h"

#include "Common/SysUtils.h"

#include <io.h>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

namespace Platform {

using namespace Win32;

namespace {

// Turns the int kept in a field back into a kernel handle. The value goes through intptr_t, so a
// handle stored by IntOfHandle comes back unchanged.
HANDLE HandleOfInt(int value)
{
    return reinterpret_cast<HANDLE>(static_cast<intptr_t>(value));
}
// Kernel handles fit in 32 bits on every Windows (so that 32-bit and
// 64-bit processes can share them).
int IntOfHandle(HANDLE handle)
{
    return static_cast<int>(reinterpret_cast<intptr_t>(handle));
}

}   // namespace

// What the mutexes of one name in this process share: which thread holds
// it and how often.
struct TNamedMutex::TState {
    // Guards Owner and Count, which every TNamedMutex object of the same name in this process
    // reads and writes.
    std::mutex Lock;
    // The id of the thread in this process that holds the mutex. It is 0 when no thread here holds
    // it.
    DWORD Owner = 0;
    // How many acquisitions the owning thread has made and not yet released. Nested Acquire calls
    // on one thread each add 1.
    int Count = 0;
};

namespace {

// Lets constructors on different threads find or create the same state for a name without racing.
std::mutex GStatesLock;
// Kept without their type, which is the class's own.
std::map<std::string, std::weak_ptr<void>> GStates;

}   // namespace

// Opens the kernel mutex of this name, or creates it unowned, and then joins the state shared by
// every object of that name in this process. For example, two objects for "A" share one TState, so
// an Acquire through either counts in the same Count.
TNamedMutex::TNamedMutex(const std::string& name) : FName(name), FPresence(0)
{
    HANDLE h = ::CreateMutexW(nullptr, FALSE, Wide(name).c_str());
    if (!h) {
        // FailWin32 replaces the last error with the matching errno value, so the exception
        // carries that value rather than the raw system code.
        FailWin32();
        throw EOSError(Format("Cannot create the mutex \"%s\"", name), GetLastError());
    }
    // CreateMutexW succeeds on an existing name and then reports ERROR_ALREADY_EXISTS, so the last
    // error must be read before any other call changes it.
    FExisted = ::GetLastError() == ERROR_ALREADY_EXISTS;
    FPresence = IntOfHandle(h);
    std::lock_guard<std::mutex> lock(GStatesLock);
    // For a new name, operator[] inserts an empty weak pointer. Its lock() then yields null, and a
    // fresh state is made and stored.
    auto& slot = GStates[name];
    // The map keeps pointers with their type erased, so static_pointer_cast restores TState. A
    // state whose objects are all gone has expired and yields null here.
    FState = std::static_pointer_cast<TState>(slot.lock());
    if (!FState) {
        FState = std::make_shared<TState>();
        slot = FState;
    }
}

TNamedMutex::~TNamedMutex()
{
    {
        std::lock_guard<std::mutex> lock(FState->Lock);
        // A handle dropped by its holder lets go of what it held.
        if (FState->Owner == ::GetCurrentThreadId()) {
            while (FState->Count > 0) {
                ::ReleaseMutex(HandleOfInt(FPresence));
                --FState->Count;
            }
            FState->Owner = 0;
        }
    }
    ::CloseHandle(HandleOfInt(FPresence));
}

void TNamedMutex::Acquire()
{
    // A negative timeout waits without limit, so false here means only that the wait itself
    // failed.
    if (!TryAcquire(-1)) throw EOSError(Format("Cannot wait for the mutex \"%s\"", FName), GetLastError());
}

bool TNamedMutex::TryAcquire(int timeoutMs)
{
    // A negative timeout becomes INFINITE. For example, -1 waits forever and 250 waits up to 250
    // ms.
    DWORD result =
        ::WaitForSingleObject(HandleOfInt(FPresence), timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs));
    // An abandoned mutex (its holder died) goes to the next waiter.
    if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED) {
        // The kernel grants ownership first; only then is it recorded in the shared state, under
        // that state's lock.
        std::lock_guard<std::mutex> lock(FState->Lock);
        FState->Owner = ::GetCurrentThreadId();
        ++FState->Count;
        return true;
    }
    if (result == WAIT_TIMEOUT) {
        // A timeout clears the last error to 0, so a caller can tell it apart from a failed wait,
        // which sets a nonzero errno value.
        SetLastError(0);
        return false;
    }
    return FailWin32();
}

void TNamedMutex::Release()
{
    std::lock_guard<std::mutex> lock(FState->Lock);
    // This check runs before the kernel call and throws EPERM. It does so when this thread is not
    // the recorded owner or has no acquisition left.
    if (FState->Owner != ::GetCurrentThreadId() || FState->Count == 0)
        throw EOSError(Format("The mutex \"%s\" is not held by this thread", FName), EPERM);
    if (!::ReleaseMutex(HandleOfInt(FPresence))) {
        FailWin32();
        throw EOSError(Format("Cannot release the mutex \"%s\"", FName), GetLastError());
    }
    // The owner is cleared only when the last nested acquisition is released. Two Acquire calls
    // followed by one Release leave Count at 1 with the owner unchanged.
    if (--FState->Count == 0) FState->Owner = 0;
}

bool TNamedMutex::HeldByCurrentThread() const
{
    std::lock_guard<std::mutex> lock(FState->Lock);
    // Only holders in this process are recorded, so a holder in another process shows up in
    // neither this check nor HeldByOtherThread.
    return FState->Count > 0 && FState->Owner == ::GetCurrentThreadId();
}

bool TNamedMutex::HeldByOtherThread() const
{
    std::lock_guard<std::mutex> lock(FState->Lock);
    return FState->Count > 0 && FState->Owner != ::GetCurrentThreadId();
}

// The system does not tell which process holds a mutex.
bool TNamedMutex::Holder(int&, std::string&) const
{
    return false;
}

// ---------------------------------------------------------------------------

TNamedEvent::TNamedEvent(const std::string& name, bool initialState) : FName(name), FHandle(0)
{
    // The event is manual-reset (the second argument is TRUE), so once set it wakes every waiter
    // and stays set until Reset. initialState counts only when this call creates the event; an
    // existing event keeps its state.
    HANDLE h = ::CreateEventW(nullptr, TRUE, initialState ? TRUE : FALSE, Wide(name).c_str());
    if (!h) {
        FailWin32();
        throw EOSError(Format("Cannot create the event \"%s\"", name), GetLastError());
    }
    FExisted = ::GetLastError() == ERROR_ALREADY_EXISTS;
    FHandle = IntOfHandle(h);
}

TNamedEvent::~TNamedEvent()
{
    ::CloseHandle(HandleOfInt(FHandle));
}

void TNamedEvent::Set()
{
    ::SetEvent(HandleOfInt(FHandle));
}

void TNamedEvent::Reset()
{
    ::ResetEvent(HandleOfInt(FHandle));
}

bool TNamedEvent::IsSet() const
{
    // A zero timeout tests the state without blocking. On a manual-reset event a successful wait
    // does not clear the state.
    return ::WaitForSingleObject(HandleOfInt(FHandle), 0) == WAIT_OBJECT_0;
}

bool TNamedEvent::WaitFor(int timeoutMs) const
{
    // A timeout and a failed wait both give false.
    return ::WaitForSingleObject(HandleOfInt(FHandle), timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs)) ==
           WAIT_OBJECT_0;
}

bool TNamedEvent::Exists(const std::string& name)
{
    // Opening asks only for SYNCHRONIZE. Any failure to open, including lack of access, reads as
    // "does not exist".
    THandle h(::OpenEventW(SYNCHRONIZE, FALSE, Wide(name).c_str()));
    return h.Valid();
}

bool TNamedEvent::IsNamedSet(const std::string& name)
{
    THandle h(::OpenEventW(SYNCHRONIZE, FALSE, Wide(name).c_str()));
    return h.Valid() && ::WaitForSingleObject(h.Get(), 0) == WAIT_OBJECT_0;
}

// The per-user folder below the user's local application data (or the
// folder LINTWELL_RUNTIME_DIR names, for tests).
std::string RuntimeDir()
{
    // A folder named by this variable overrides the per-user location.
    std::string dir = GetEnv("LINTWELL_RUNTIME_DIR");
    if (dir.empty()) {
        std::string local = GetEnv("LOCALAPPDATA");
        // When LOCALAPPDATA is unset, the temporary folder is used as the base.
        if (local.empty()) local = TempDirNative();
        dir = local + "\\Corvatek\\Lintwell\\Runtime";
    }
    // The folder is created on every call, so callers can write into the returned path at once.
    ForceDirectoriesNative(dir);
    return dir;
}

// ---------------------------------------------------------------------------
// Held files

namespace {

bool LockWhole(HANDLE h, bool wait)
{
    // A zeroed OVERLAPPED puts the lock's start at offset 0. The length of MAXDWORD:MAXDWORD bytes
    // reaches far past the current end, so data appended later still lies inside the locked range.
    OVERLAPPED at = {};
    // Without wait, the call returns false at once when another handle already holds the range.
    DWORD flags = LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
    return ::LockFileEx(h, flags, 0, MAXDWORD, MAXDWORD, &at) != 0;
}

bool WriteAllHandle(HANDLE h, const std::string& bytes)
{
    size_t done = 0;
    // WriteFile may accept fewer bytes than asked, so the loop repeats from the first unwritten
    // byte until all are written.
    while (done < bytes.size()) {
        DWORD put = 0;
        if (!::WriteFile(h, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &put, nullptr))
            return FailWin32();
        done += put;
    }
    return true;
}

bool ReadAllHandle(HANDLE h, std::string& content)
{
    LARGE_INTEGER zero = {};
    // Seeking to the start first means the whole file is read, wherever earlier appends left the
    // file pointer.
    if (!::SetFilePointerEx(h, zero, nullptr, FILE_BEGIN)) return FailWin32();
    content.clear();
    char buffer[65536];
    while (true) {
        DWORD got = 0;
        if (!::ReadFile(h, buffer, sizeof buffer, &got, nullptr)) return FailWin32();
        // A successful read of 0 bytes means the end of the file was reached.
        if (got == 0) return true;
        content.append(buffer, got);
    }
}

}   // namespace

THeldRecordFile::THeldRecordFile() : FHandle(-1)
{
}

THeldRecordFile::~THeldRecordFile()
{
    Close();
}

bool THeldRecordFile::Open(const std::string& nativePath, int waitMs)
{
    // A second Open on an object that is already open fails with EBUSY instead of dropping the
    // lock it holds.
    if (FHandle >= 0) return Fail(EBUSY);
    // The folder is made when missing; one that is a reparse point (it
    // could lead anywhere) is not used.
    std::string folder = ParentOfNative(nativePath);
    // CreateDirectoryW makes only the last folder level; ERROR_ALREADY_EXISTS counts as success.
    if (!::CreateDirectoryW(LongPath(folder).c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
        return FailWin32();
    DWORD attributes = ::GetFileAttributesW(LongPath(folder).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return Fail(EACCES);
    // OPEN_ALWAYS creates a missing file. FILE_FLAG_OPEN_REPARSE_POINT opens a link itself rather
    // than its target, so the kind check below turns a link away with EPERM.
    HANDLE h =
        ::CreateFileW(LongPath(nativePath).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return FailWin32();
    TFileInfo info;
    if (!InfoOfHandle(h, info) || info.Kind != TFileKind::Regular) {
        ::CloseHandle(h);
        return Fail(EPERM);
    }
    // The lock is polled every 20 ms until the deadline. A waitMs of 0 or less gives a single
    // attempt; 100 gives about six.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(waitMs, 0));
    while (!LockWhole(h, false)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::CloseHandle(h);
            return Fail(EBUSY);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // From here on the file is kept as a descriptor and closed with _close. A negative descriptor
    // is reported as EMFILE.
    FHandle = DescriptorOf(h);
    return FHandle >= 0 || Fail(EMFILE);
}

bool THeldRecordFile::ReadAll(std::string& content)
{
    return ReadAllHandle(HandleOf(FHandle), content);
}

bool THeldRecordFile::AppendDurable(const std::string& bytes)
{
    HANDLE h = HandleOf(FHandle);
    LARGE_INTEGER zero = {};
    // Every append moves to the current end first, so writes never land in the middle of the file.
    if (!::SetFilePointerEx(h, zero, nullptr, FILE_END)) return FailWin32();
    // When FaultHit reports true for a step, that step returns false without being done.
    if (FaultHit(TFaultKind::Write) || !WriteAllHandle(h, bytes)) return false;
    if (FaultHit(TFaultKind::Fsync)) return false;
    // True is returned only after FlushFileBuffers has pushed the bytes to the disk.
    return ::FlushFileBuffers(h) || FailWin32();
}

bool THeldRecordFile::TruncateDurable(int64_t size)
{
    HANDLE h = HandleOf(FHandle);
    FILE_END_OF_FILE_INFO eof;
    eof.EndOfFile.QuadPart = size;
    // This sets the end of the file to exactly size bytes, then flushes so the new length is on
    // disk.
    if (!::SetFileInformationByHandle(h, FileEndOfFileInfo, &eof, sizeof eof)) return FailWin32();
    return ::FlushFileBuffers(h) || FailWin32();
}

void THeldRecordFile::Close()
{
    // Close can be called repeatedly: after the first call FHandle is -1.
    if (FHandle >= 0) ::_close(FHandle);
    FHandle = -1;
}

// ---------------------------------------------------------------------------

TJournalFile::TJournalFile() : FHandle(-1)
{
}

TJournalFile::~TJournalFile()
{
    if (FHandle >= 0) ::_close(FHandle);
}

bool TJournalFile::Create(const std::string& systemPath)
{
    std::string native;
    if (!MapPath(systemPath, native)) return false;
    // CREATE_NEW fails when the file already exists, so a journal is never reused by Create. Other
    // handles may read or delete it but not write to it, and DELETE access is what lets TryDelete
    // mark it for deletion.
    HANDLE h = ::CreateFileW(LongPath(native).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                             FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return FailWin32();
    LockWhole(h, false);
    // Any journal already open on this object is closed without being deleted.
    if (FHandle >= 0) ::_close(FHandle);
    FHandle = DescriptorOf(h);
    FNative = native;
    return FHandle >= 0 || Fail(EMFILE);
}

bool TJournalFile::Append(const std::string& text)
{
    HANDLE h = HandleOf(FHandle);
    LARGE_INTEGER zero = {};
    if (!::SetFilePointerEx(h, zero, nullptr, FILE_END)) return FailWin32();
    // Unlike AppendDurable, this does not flush.
    return WriteAllHandle(h, text);
}

void TJournalFile::CloseAndDelete()
{
    TryDelete();
}

bool TJournalFile::TryDelete()
{
    if (FHandle < 0) return true;
    // Marking the file for deletion makes it disappear when the descriptor closes. When the mark
    // cannot be set, the file is deleted by its path instead.
    FILE_DISPOSITION_INFO disposition = {TRUE};
    if (!::SetFileInformationByHandle(HandleOf(FHandle), FileDispositionInfo, &disposition, sizeof disposition))
        ::DeleteFileW(LongPath(FNative).c_str());
    ::_close(FHandle);
    FHandle = -1;
    return true;
}

// Ownership of the open journal moves from other to this object. other is left empty, so its
// destructor closes nothing.
void TJournalFile::TakeOver(TJournalFile& other)
{
    if (FHandle >= 0) ::_close(FHandle);
    FHandle = other.FHandle;
    FNative = other.FNative;
    other.FHandle = -1;
    other.FNative.clear();
}

bool TJournalFile::OpenAbandoned(const std::string& systemPath, std::string& content)
{
    std::string native;
    if (!MapPath(systemPath, native)) return false;
    // The journal is opened for write sharing too, so the open itself does not conflict with a
    // handle left by its creator. The lock attempt below decides whether the journal is taken.
    HANDLE h = ::CreateFileW(LongPath(native).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return FailWin32();
    // The lock still held by a creator that is running makes this attempt fail at once with EBUSY.
    if (!LockWhole(h, false)) {
        ::CloseHandle(h);
        return Fail(EBUSY);
    }
    if (!ReadAllHandle(h, content)) {
        // The code is saved before CloseHandle, which could change the last error.
        int code = GetLastError();
        ::CloseHandle(h);
        return Fail(code);
    }
    if (FHandle >= 0) ::_close(FHandle);
    FHandle = DescriptorOf(h);
    FNative = native;
    return FHandle >= 0 || Fail(EMFILE);
}

}   // namespace Platform
