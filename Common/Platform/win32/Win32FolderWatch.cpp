// Win32 backend of folder watching: ReadDirectoryChangesW on the folder's
// handle, overlapped, with the whole subtree in one watch when asked (the
// system follows new folders itself and knows no per-user limit). The
// records' actions are the system's own numbers; an overflow of its buffer
// comes as a read of no records.
#include "Common/Platform/FolderWatch.h"
#include "Common/Platform/win32/Win32Internal.h"

#include "Common/SysUtils.h"

#include <atomic>

namespace Platform {

using namespace Win32;

namespace {

// Holds the method set by SetFolderWatchMethod; atomic so any thread can set or read it without a
// lock. In this file only FolderWatchMethod reads it.
std::atomic<TWatchMethod> GMethod{TWatchMethod::Auto};

// Maps each of the layer's filter bits to its ReadDirectoryChangesW flag and drops any other bit,
// so a filter with none of these five bits gives 0. For example, fwFileName | fwLastWrite gives
// FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE.
DWORD NotifyFilterOf(uint32_t filter)
{
    DWORD out = 0;
    if (filter & fwFileName) out |= FILE_NOTIFY_CHANGE_FILE_NAME;
    if (filter & fwDirName) out |= FILE_NOTIFY_CHANGE_DIR_NAME;
    if (filter & fwAttributes) out |= FILE_NOTIFY_CHANGE_ATTRIBUTES;
    if (filter & fwSize) out |= FILE_NOTIFY_CHANGE_SIZE;
    if (filter & fwLastWrite) out |= FILE_NOTIFY_CHANGE_LAST_WRITE;
    return out;
}

}   // namespace

void SetFolderWatchMethod(TWatchMethod method)
{
    GMethod.store(method);
}

TWatchMethod FolderWatchMethod()
{
    return GMethod.load();
}

// Folders never wait for a free watch here.
void SetFolderWatchRetryInterval(int)
{
}

// Always answers no and fills `why`, whatever the path.
bool WholeVolumeWatchAvailable(const std::string&, std::string& why)
{
    why = "a watch of the whole volume is not needed on Windows: one watch follows the whole subtree";
    return false;
}

struct TDirectoryWatch::TImpl {
    // Kept in the system form, not the native one, so Wait reports each change as this prefix
    // joined to the record's relative name.
    std::string Path;   // with a trailing delimiter
    DWORD Filter = 0;
    bool Subtree = false;
    THandle Folder;
    THandle IoEvent;
    THandle CancelEvent;
    // The system writes into Io and Buffer until the read completes, so both must outlive it; the
    // destructor waits for that.
    OVERLAPPED Io = {};
    // 64 KiB of DWORDs, so the first record starts DWORD-aligned as FILE_NOTIFY_INFORMATION needs.
    std::vector<DWORD> Buffer = std::vector<DWORD>(64 * 1024 / sizeof(DWORD));
    // True while a read is in flight. Wait starts a new read when this is false, and the
    // destructor cancels the read when it is true.
    bool Pending = false;

    bool Start()
    {
        // Cleared on every start, because the previous read left its status in the structure.
        Io = OVERLAPPED{};
        Io.hEvent = IoEvent.Get();
        if (!::ReadDirectoryChangesW(Folder.Get(), Buffer.data(), static_cast<DWORD>(Buffer.size() * sizeof(DWORD)),
                                     Subtree ? TRUE : FALSE, Filter, nullptr, &Io, nullptr))
            return FailWin32();
        Pending = true;
        return true;
    }
};

// Order matters here: the path is checked, then the folder is opened, the events are created, and
// the first read is started. Any failure throws, and the THandle members close whatever was
// already opened.
TDirectoryWatch::TDirectoryWatch(const std::string& systemDir, uint32_t filter, bool subtree, TWatchMethod method)
    : FImpl(std::make_unique<TImpl>())
{
    if (method == TWatchMethod::WholeVolume)
        throw EOSError(Format("A watch of the whole volume is not available for \"%s\"", systemDir), ENOSYS);
    std::string native;
    if (!MapPath(systemDir, native)) throw EOSError(Format("No drive for path \"%s\"", systemDir), ENOENT);
    TImpl& w = *FImpl;
    w.Path = IncludeTrailingPathDelimiter(systemDir);
    w.Filter = NotifyFilterOf(filter);
    w.Subtree = subtree;
    // FILE_FLAG_BACKUP_SEMANTICS lets CreateFileW open a folder, and FILE_FLAG_OVERLAPPED makes
    // the read asynchronous. The share modes leave others free to write, rename and delete in the
    // folder.
    w.Folder.Reset(::CreateFileW(LongPath(native).c_str(), FILE_LIST_DIRECTORY,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr));
    if (!w.Folder.Valid()) {
        FailWin32();
        throw EOSError(Format("Cannot watch the folder \"%s\"", systemDir), GetLastError());
    }
    // Both events are manual-reset and start unsignalled. IoEvent is reset by Wait after each
    // completion. CancelEvent is never reset, so after Cancel every Wait returns wrCancelled.
    w.IoEvent.Reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    w.CancelEvent.Reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!w.IoEvent.Valid() || !w.CancelEvent.Valid() || !w.Start()) {
        // A failed event creation records no error of its own, so the thread's Win32 error is
        // recorded here for the exception to carry.
        if (!GetLastError()) FailWin32();
        throw EOSError(Format("Cannot watch the folder \"%s\"", systemDir), GetLastError());
    }
}

TDirectoryWatch::~TDirectoryWatch()
{
    // The cancelled read is waited for (bWait TRUE) before FImpl frees Io and Buffer.
    if (FImpl->Pending) {
        ::CancelIoEx(FImpl->Folder.Get(), &FImpl->Io);
        DWORD bytes = 0;
        ::GetOverlappedResult(FImpl->Folder.Get(), &FImpl->Io, &bytes, TRUE);
    }
}

TDirectoryWatch::TWaitResult TDirectoryWatch::Wait(int timeoutMs, std::vector<TFolderChange>& changes, bool& overflow)
{
    TImpl& w = *FImpl;
    overflow = false;
    // Restarts a read when the previous call could not start one.
    if (!w.Pending && !w.Start()) return wrFailed;
    // The cancel event comes first because WaitForMultipleObjects reports the lowest signalled
    // index, so a cancel wins over changes that arrive at the same time.
    HANDLE events[2] = {w.CancelEvent.Get(), w.IoEvent.Get()};
    // Any negative timeout waits forever; for example, 250 waits 250 ms.
    DWORD result = ::WaitForMultipleObjects(2, events, FALSE, timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs));
    if (result == WAIT_OBJECT_0) return wrCancelled;
    if (result == WAIT_TIMEOUT) return wrTimeout;
    if (result != WAIT_OBJECT_0 + 1) {
        FailWin32();
        return wrFailed;
    }
    DWORD bytes = 0;
    // Cleared before the result is read, so that after a failure the next Wait starts a fresh
    // read.
    w.Pending = false;
    if (!::GetOverlappedResult(w.Folder.Get(), &w.Io, &bytes, FALSE)) {
        DWORD code = ::GetLastError();
        // ERROR_NOTIFY_ENUM_DIR means the system's buffer overflowed. It is handled like a read of
        // no records.
        if (code != ERROR_NOTIFY_ENUM_DIR) {
            FailWin32(code);
            return wrFailed;
        }
        bytes = 0;
    }
    ::ResetEvent(w.IoEvent.Get());
    // Zero bytes means the changes were lost, so the caller must look at the folder again.
    if (bytes == 0) {
        overflow = true;
    } else {
        const char* p = reinterpret_cast<const char*>(w.Buffer.data());
        while (true) {
            const auto* record = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(p);
            TFolderChange change;
            change.Action = static_cast<int>(record->Action);
            // FileNameLength is in bytes and the name has no terminator; for example, 10 bytes
            // give 5 characters.
            change.Path = w.Path + Narrow(record->FileName, record->FileNameLength / sizeof(wchar_t));
            changes.push_back(std::move(change));
            // A NextEntryOffset of 0 marks the last record; any other value is the byte distance
            // to the next record.
            if (record->NextEntryOffset == 0) break;
            p += record->NextEntryOffset;
        }
    }
    // The next read is asked for at once, so nothing happens unseen.
    if (!w.Start()) return wrFailed;
    return wrChanges;
}

void TDirectoryWatch::Cancel()
{
    ::SetEvent(FImpl->CancelEvent.Get());
}

std::vector<std::string> TDirectoryWatch::TakeNotes()
{
    return {};
}

// One handle covers the whole subtree, so the count is 1 whatever the depth.
int TDirectoryWatch::WatchedFolderCount() const
{
    return 1;
}

TWatchMethod TDirectoryWatch::Method() const
{
    return TWatchMethod::PerFolder;
}

}   // namespace Platform
