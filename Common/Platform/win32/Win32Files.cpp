// Win32 backend: file information (the volume serial number and the file
// index are a file's identity), listings, open files, links, renames,
// copies and durable writes on the wide API.
#include "Common/Platform/win32/Win32Internal.h"

#include "Common/SysUtils.h"

#include <fcntl.h>
#include <io.h>
#include <algorithm>
#include <cstring>

namespace Platform {

using namespace Win32;

namespace Win32 {

// Turns a FILETIME tick count into nanoseconds since the Unix epoch: the offset is taken first,
// then each 100 ns tick becomes 100 ns. Example: 116444736000000001 ticks gives 100. Times before
// 1970 come out negative.
int64_t UnixNsOfTicks(int64_t ticks)
{
    // 1601-01-01 to 1970-01-01 in 100 ns ticks.
    return (ticks - 116444736000000000LL) * 100;
}

int64_t UnixNsOfFileTime(const FILETIME& time)
{
    // The two 32-bit halves joined into one count. Example: high 1 and low 0 give 4294967296
    // ticks.
    int64_t ticks = (static_cast<int64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    return UnixNsOfTicks(ticks);
}

// Fills a TFileInfo from an open handle. The read-only attribute decides Mode: 0444 when set, 0644
// otherwise, with 0111 added for a directory, so 0755 or 0555. The reparse-point test comes before
// the directory test, so a linked folder reports Other rather than Directory.
bool InfoOfHandle(HANDLE handle, TFileInfo& info)
{
    BY_HANDLE_FILE_INFORMATION bh;
    if (!::GetFileInformationByHandle(handle, &bh)) return FailWin32();
    // Reset first, so fields this function never sets, such as Owner and Group, hold a
    // value-initialised TFileInfo's values and nothing left from the caller.
    info = TFileInfo{};
    info.Volume = bh.dwVolumeSerialNumber;
    info.Index = (static_cast<uint64_t>(bh.nFileIndexHigh) << 32) | bh.nFileIndexLow;
    info.LinkCount = bh.nNumberOfLinks;
    info.Size = static_cast<int64_t>((static_cast<uint64_t>(bh.nFileSizeHigh) << 32) | bh.nFileSizeLow);
    info.ModifiedNs = UnixNsOfFileTime(bh.ftLastWriteTime);
    // The read-only attribute stands for the absence of write bits.
    info.Mode = (bh.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0644;
    if (bh.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) info.Kind = TFileKind::Other;
    else if (bh.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        info.Kind = TFileKind::Directory;
        info.Mode |= 0111;
    } else info.Kind = TFileKind::Regular;
    return true;
}

// FILE_FLAG_OPEN_REPARSE_POINT opens a link itself instead of its target, and
// FILE_FLAG_BACKUP_SEMANTICS lets the call open a folder as well as a file. On failure it returns
// INVALID_HANDLE_VALUE with the Win32 error already recorded.
HANDLE OpenNoFollow(const std::string& native, DWORD access, DWORD share, DWORD disposition, DWORD flags)
{
    HANDLE h = ::CreateFileW(LongPath(native).c_str(), access, share, nullptr, disposition,
                             flags | FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) FailWin32();
    return h;
}

// Walks the canonical path one name at a time from the drive root, the first three characters such
// as "C:\", and returns true at the first existing element that is a reparse point, including the
// last name. Example: "C:\a\b" checks "C:\a", then "C:\a\b". An element whose attributes cannot be
// read is passed over. False also comes back when canonicalising or mapping fails.
bool ReparsePointOnTheWay(const std::string& systemPath)
{
    std::string canonical;
    if (!CanonicalSystemPath(systemPath, canonical)) return false;
    std::string walk = canonical.substr(0, 3);
    size_t i = 3;
    while (i < canonical.size()) {
        size_t next = canonical.find(PathDelim, i);
        if (next == std::string::npos) next = canonical.size();
        // The root already ends with the delimiter, so it is added only after later names.
        if (walk.back() != PathDelim) walk += PathDelim;
        walk += canonical.substr(i, next - i);
        i = next + 1;
        std::string native;
        if (!SystemToNative(walk, native)) return false;
        DWORD attributes = ::GetFileAttributesW(LongPath(native).c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return true;
    }
    return false;
}

// On success the CRT descriptor takes over the handle, and _close later closes both. On failure
// the handle is closed here, so the caller never holds it either way.
int DescriptorOf(HANDLE handle)
{
    int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY);
    if (fd < 0) ::CloseHandle(handle);
    return fd;
}

HANDLE HandleOf(int fd)
{
    // A negative descriptor gives INVALID_HANDLE_VALUE without asking the CRT.
    return fd < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
}

// Six random bytes as twelve lowercase hex digits, used to make names of temporary files unique.
std::string RandomSuffix()
{
    uint8_t bytes[6];
    RandomBytes(bytes, sizeof bytes);
    std::string out;
    for (uint8_t b : bytes) out += Format("%02x", static_cast<int>(b));
    return out;
}

}   // namespace Win32

namespace {

bool InfoOfNative(const std::string& native, TFileInfo& info)
{
    // Only attribute access with every kind of sharing, so looking at a file neither needs read
    // rights nor blocks anyone who has it open.
    THandle h(OpenNoFollow(native, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE));
    if (!h.Valid()) return false;
    return InfoOfHandle(h.Get(), info);
}

bool InfoOfSystem(const std::string& systemPath, TFileInfo& info)
{
    std::string native;
    if (!MapPath(systemPath, native)) return false;
    return InfoOfNative(native, info);
}

// The path is ignored, and the call always succeeds.
bool SyncNativeDirectory(const std::string&)
{
    // Renames on NTFS are journalled with the volume's metadata: there is
    // no folder to flush.
    return true;
}

}   // namespace

bool CanRead(const TFileInfo& info)
{
    // Any read bit counts. For information from InfoOfHandle this is always true, since its Mode
    // always carries 0444.
    return (info.Mode & 0444) != 0;
}

// The first class that matches decides alone. An owner with mode 0044 is refused even though group
// and others may read. User 0 reads everything.
bool CanReadAs(const TFileInfo& info, uint32_t user, const std::vector<uint32_t>& groups)
{
    if (user == 0) return true;
    if (info.Owner == user) return (info.Mode & 0400) != 0;
    if (std::find(groups.begin(), groups.end(), info.Group) != groups.end()) return (info.Mode & 0040) != 0;
    return (info.Mode & 0004) != 0;
}

bool GetFileInfo(const std::string& systemPath, TFileInfo& info)
{
    return InfoOfSystem(systemPath, info);
}

bool GetFileAge(const std::string& systemPath, TFileAge& age)
{
    // Only time, size and index are copied. These three are what an age compares.
    TFileInfo info;
    if (!InfoOfSystem(systemPath, info)) return false;
    age.ModifiedNs = info.ModifiedNs;
    age.Size = info.Size;
    age.Index = info.Index;
    return true;
}

bool FileExists(const std::string& systemPath)
{
    TFileInfo info;
    // A reparse point reports Other, so a link to a file is not a file here, and a link to a
    // folder is not a folder in DirectoryExists.
    return InfoOfSystem(systemPath, info) && info.Kind == TFileKind::Regular;
}

bool DirectoryExists(const std::string& systemPath)
{
    TFileInfo info;
    return InfoOfSystem(systemPath, info) && info.Kind == TFileKind::Directory;
}

bool PathExists(const std::string& systemPath)
{
    TFileInfo info;
    return InfoOfSystem(systemPath, info);
}

// Refuses with ELOOP any folder reached through a reparse point, then lists "folder\*". Each
// entry's kind comes from its attributes, with reparse points checked first just as in
// InfoOfHandle.
bool ListDirectory(const std::string& systemDir, std::vector<TDirEntry>& entries)
{
    std::string native;
    if (!MapPath(systemDir, native)) return false;
    if (ReparsePointOnTheWay(systemDir)) return Fail(ELOOP);
    // Cleared only after both checks pass, so a refused call leaves the caller's vector as it was.
    entries.clear();
    WIN32_FIND_DATAW data;
    std::wstring pattern = LongPath(native);
    if (pattern.back() != L'\\') pattern += L'\\';
    pattern += L'*';
    HANDLE find = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                     FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) {
        DWORD code = ::GetLastError();
        // An empty match is an empty listing, not an error.
        if (code == ERROR_FILE_NOT_FOUND) return true;
        return FailWin32(code);
    }
    do {
        std::string name = Narrow(data.cFileName);
        if (name == "." || name == "..") continue;
        TDirEntry entry;
        entry.Name = name;
        if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) entry.Kind = TFileKind::Other;
        else if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) entry.Kind = TFileKind::Directory;
        else entry.Kind = TFileKind::Regular;
        entries.push_back(std::move(entry));
    } while (::FindNextFileW(find, &data));
    // Read before FindClose, which may change the last error. ERROR_NO_MORE_FILES is the only
    // normal end of the loop.
    DWORD code = ::GetLastError();
    ::FindClose(find);
    if (code != ERROR_NO_MORE_FILES) return FailWin32(code);
    ReorderListing(entries);
    return true;
}

// ---------------------------------------------------------------------------
// TFile: a CRT descriptor over the file's handle.

TFile::TFile() : FHandle(-1)
{
}

TFile::~TFile()
{
    Close();
}

bool TFile::Open(const std::string& systemPath, TMode mode, uint32_t createMode)
{
    std::string native;
    if (!MapPath(systemPath, native)) return false;
    // Every open by path first refuses a path that passes a reparse point anywhere on the way.
    if (ReparsePointOnTheWay(systemPath)) return Fail(ELOOP);
    return OpenNative(native, mode, createMode);
}

bool TFile::OpenNative(const std::string& native, TMode mode, uint32_t createMode)
{
    Close();
    // omRead and omReadWrite need an existing file. omCreateExclusive fails if the name exists.
    // omCreateTruncate creates or empties it.
    DWORD access = GENERIC_READ;
    DWORD disposition = OPEN_EXISTING;
    switch (mode) {
    case omRead: break;
    case omReadWrite: access = GENERIC_READ | GENERIC_WRITE; break;
    case omCreateExclusive:
        access = GENERIC_WRITE;
        disposition = CREATE_NEW;
        break;
    case omCreateTruncate:
        access = GENERIC_WRITE;
        disposition = CREATE_ALWAYS;
        break;
    }
    // Injected write faults are checked before anything on disk is touched, for every mode that
    // can write.
    if (mode != omRead && FaultHit(TFaultKind::Write)) return false;
    // Only the owner write bit of createMode counts, and only when a file is created: 0644 gives a
    // normal file and 0444 a read-only one.
    DWORD attributes = (createMode & 0200) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
    HANDLE h = ::CreateFileW(LongPath(native).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, disposition, attributes | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return FailWin32();
    TFileInfo info;
    // The file was opened without following a link, so a link is refused here as ELOOP and its
    // target is never read.
    if (!InfoOfHandle(h, info) || info.Kind != TFileKind::Regular) {
        ::CloseHandle(h);
        return Fail(info.Kind == TFileKind::Directory ? EISDIR : ELOOP);
    }
    FHandle = DescriptorOf(h);
    // A descriptor table that is full is reported as EMFILE. DescriptorOf has already closed the
    // handle.
    return FHandle >= 0 || Fail(EMFILE);
}

void TFile::Close()
{
    if (FHandle >= 0) ::_close(FHandle);
    FHandle = -1;
}

bool TFile::IsOpen() const
{
    return FHandle >= 0;
}

int64_t TFile::Read(void* buffer, int64_t count)
{
    int64_t done = 0;
    while (done < count) {
        // ReadFile takes a DWORD count, so reads go in pieces of at most 1 GiB. Example: 3 GiB
        // takes three calls. A read of 0 bytes or end of file stops the loop, and the count read
        // so far is returned.
        DWORD chunk = static_cast<DWORD>(std::min<int64_t>(count - done, 1 << 30));
        DWORD got = 0;
        if (!::ReadFile(HandleOf(FHandle), static_cast<char*>(buffer) + done, chunk, &got, nullptr)) {
            if (::GetLastError() == ERROR_HANDLE_EOF) break;
            FailWin32();
            return -1;
        }
        if (got == 0) break;
        done += got;
    }
    return done;
}

int64_t TFile::ReadAt(void* buffer, int64_t count, int64_t offset)
{
    int64_t done = 0;
    while (done < count) {
        // Each piece carries its own absolute offset, split into 32-bit halves. Example: 5 GiB
        // gives OffsetHigh 1 and Offset 1 GiB. The file pointer is not what positions these reads.
        OVERLAPPED at = {};
        at.Offset = static_cast<DWORD>(offset + done);
        at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset + done) >> 32);
        DWORD chunk = static_cast<DWORD>(std::min<int64_t>(count - done, 1 << 30));
        DWORD got = 0;
        if (!::ReadFile(HandleOf(FHandle), static_cast<char*>(buffer) + done, chunk, &got, &at)) {
            if (::GetLastError() == ERROR_HANDLE_EOF) break;
            FailWin32();
            return -1;
        }
        if (got == 0) break;
        done += got;
    }
    return done;
}

int64_t TFile::Write(const void* buffer, int64_t count)
{
    // The injected fault is checked once per call, before any byte is written.
    if (FaultHit(TFaultKind::Write)) return -1;
    int64_t done = 0;
    while (done < count) {
        DWORD chunk = static_cast<DWORD>(std::min<int64_t>(count - done, 1 << 30));
        DWORD put = 0;
        if (!::WriteFile(HandleOf(FHandle), static_cast<const char*>(buffer) + done, chunk, &put, nullptr)) {
            FailWin32();
            return -1;
        }
        done += put;
    }
    return done;
}

int64_t TFile::Seek(int64_t offset, int origin)
{
    LARGE_INTEGER to;
    to.QuadPart = offset;
    LARGE_INTEGER now;
    // Origin 0 is from the start, 1 from the current position, and any other value from the end.
    // The new absolute position is returned.
    DWORD method = origin == 0 ? FILE_BEGIN : origin == 1 ? FILE_CURRENT : FILE_END;
    if (!::SetFilePointerEx(HandleOf(FHandle), to, &now, method)) {
        FailWin32();
        return -1;
    }
    return now.QuadPart;
}

bool TFile::Truncate(int64_t size)
{
    FILE_END_OF_FILE_INFO eof;
    eof.EndOfFile.QuadPart = size;
    // Sets the end of file to size, which can shrink the file or lengthen it.
    if (!::SetFileInformationByHandle(HandleOf(FHandle), FileEndOfFileInfo, &eof, sizeof eof)) return FailWin32();
    return true;
}

bool TFile::GetInfo(TFileInfo& info)
{
    return InfoOfHandle(HandleOf(FHandle), info);
}

bool TFile::Sync()
{
    if (FaultHit(TFaultKind::Fsync)) return false;
    if (!::FlushFileBuffers(HandleOf(FHandle))) return FailWin32();
    return true;
}

void TFile::AdviseSequential()
{
}

// The same checks as any read-only open, including the walk for reparse points.
bool TFile::OpenForScan(const std::string& systemPath)
{
    return Open(systemPath, omRead);
}

int64_t TFile::ReadOnceAt(void* buffer, int64_t count, int64_t offset)
{
    // Reads the whole range, waiting for the disk as needed. No attempt is made to tell cached
    // data apart.
    return ReadAt(buffer, count, offset);
}

void TFile::LeaveCacheAsFound()
{
    // Reads here cannot tell cached data from data on the disk: every page
    // stays where the system puts it.
}

bool TFile::TakeBroughtIn()
{
    // Always false, so no read here is ever reported as having filled the cache, and DropCache has
    // nothing to undo.
    return false;
}

void TFile::DropCache()
{
}

void TFile::Prefetch()
{
    // Reads keep the cache manager's own read-ahead.
}

int64_t TFile::DataPosition()
{
    return -1;   // not asked here: reads keep the order given
}

size_t OpenFileLimit()
{
    // The CRT's table of descriptors is the limit here.
    return static_cast<size_t>(::_getmaxstdio());
}

// ---------------------------------------------------------------------------
// TScanDirectory: holds the folder's path; each file is opened by its name
// below it.

TScanDirectory::TScanDirectory() : FHandle(-1)
{
}

TScanDirectory::~TScanDirectory()
{
    Close();
}

// No folder handle is kept. Each name is later joined to FPath and opened through the full path
// checks. FHandle = 0 only marks the object as open.
bool TScanDirectory::Open(const std::string& systemDir)
{
    Close();
    // When the check fails without an error of its own, as for a path that exists but is not a
    // folder, ENOTDIR is reported.
    if (!DirectoryExists(systemDir)) return Fail(GetLastError() ? GetLastError() : ENOTDIR);
    if (ReparsePointOnTheWay(systemDir)) return Fail(ELOOP);
    // The trailing delimiter lets each name be appended directly.
    FPath = IncludeTrailingPathDelimiter(systemDir);
    FHandle = 0;
    return true;
}

void TScanDirectory::Close()
{
    FHandle = -1;
    FPath.clear();
}

bool TScanDirectory::GetFileInfo(const std::string& name, TFileInfo& info)
{
    return Platform::GetFileInfo(FPath + name, info);
}

bool TScanDirectory::OpenFile(const std::string& name, TFile& file)
{
    // Every file goes through TFile::Open, so the walk for reparse points is repeated for each
    // file.
    return file.Open(FPath + name, TFile::omRead);
}

// ---------------------------------------------------------------------------
// File operations

bool CreateHardLink(const std::string& existingPath, const std::string& newPath)
{
    std::string from, to;
    if (!MapPath(existingPath, from) || !MapPath(newPath, to)) return false;
    if (FaultHit(TFaultKind::Link)) return false;
    // The Win32 call takes the new name first and the existing file second.
    if (!::CreateHardLinkW(LongPath(to).c_str(), LongPath(from).c_str(), nullptr)) return FailWin32();
    return true;
}

bool RenameFile(const std::string& from, const std::string& to, bool replace)
{
    std::string a, b;
    if (!MapPath(from, a) || !MapPath(to, b)) return false;
    if (FaultHit(TFaultKind::Rename)) return false;
    // With write-through the call returns only after the move is flushed. Without replace, an
    // existing target makes it fail.
    DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
    if (!::MoveFileExW(LongPath(a).c_str(), LongPath(b).c_str(), flags)) return FailWin32();
    return true;
}

bool DeleteFile(const std::string& systemPath)
{
    return DeleteFileBeneath(systemPath);
}

bool CreateDirectory(const std::string& systemPath)
{
    std::string native;
    if (!MapPath(systemPath, native)) return false;
    if (!::CreateDirectoryW(LongPath(native).c_str(), nullptr)) return FailWin32();
    return true;
}

bool ForceDirectories(const std::string& systemPath)
{
    std::string native;
    if (!MapPath(systemPath, native)) return false;
    return ForceDirectoriesNative(native);
}

bool RemoveDirectory(const std::string& systemPath)
{
    std::string native;
    if (!MapPath(systemPath, native)) return false;
    if (!::RemoveDirectoryW(LongPath(native).c_str())) return FailWin32();
    return true;
}

bool GetAttributes(const std::string& systemPath, uint32_t& mode)
{
    TFileInfo info;
    if (!InfoOfSystem(systemPath, info)) return false;
    mode = info.Mode;
    return true;
}

namespace {

// Changes only the read-only attribute and keeps every other attribute bit. A reparse point is
// refused with ELOOP, so its target's attribute is never changed.
bool SetReadOnly(const std::string& systemPath, bool readOnly)
{
    std::string native;
    if (!MapPath(systemPath, native)) return false;
    if (FaultHit(TFaultKind::Chmod)) return false;
    std::wstring path = LongPath(native);
    DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return FailWin32();
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return Fail(ELOOP);
    attributes = readOnly ? (attributes | FILE_ATTRIBUTE_READONLY) : (attributes & ~FILE_ATTRIBUTE_READONLY);
    if (!::SetFileAttributesW(path.c_str(), attributes)) return FailWin32();
    return true;
}

}   // namespace

bool SetAttributes(const std::string& systemPath, uint32_t mode)
{
    // Whatever IsReadOnly reports for mode becomes the single attribute. All other mode bits are
    // dropped.
    return SetReadOnly(systemPath, IsReadOnly(mode));
}

bool ClearAttributes(const std::string& systemPath)
{
    return SetReadOnly(systemPath, false);
}

namespace {

// Copies the whole file in large chunks with progress, keeping the
// modification time and the read-only attribute, flushed.
bool CopyNative(const std::string& src, const std::string& dst, bool failIfExists, const TCopyProgress& progress)
{
    if (FaultHit(TFaultKind::Copy)) return false;
    // The source is shared for reading and deleting but not writing, so no writer can change it
    // during the copy. It is opened as itself if it is a link and then refused as not regular.
    THandle in(OpenNoFollow(src, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE));
    if (!in.Valid()) return false;
    TFileInfo info;
    if (!InfoOfHandle(in.Get(), info)) return false;
    if (info.Kind != TFileKind::Regular) return Fail(EINVAL);
    // Share mode 0 keeps the half-written copy to this handle. CREATE_NEW fails when failIfExists
    // is set and the name is taken.
    THandle out(::CreateFileW(LongPath(dst).c_str(), GENERIC_WRITE, 0, nullptr,
                              failIfExists ? CREATE_NEW : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!out.Valid()) return FailWin32();
    bool ok = false;
    try {
        std::vector<char> buffer(1 << 20);
        int64_t copied = 0;
        ok = true;
        while (true) {
            DWORD got = 0;
            if (!::ReadFile(in.Get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
                ok = FailWin32();
                break;
            }
            if (got == 0) break;
            DWORD put = 0;
            if (FaultHit(TFaultKind::Write) || !::WriteFile(out.Get(), buffer.data(), got, &put, nullptr) ||
                put != got) {
                ok = GetLastError() == EIO ? false : FailWin32();
                break;
            }
            copied += got;
            // Progress comes after each chunk of up to 1 MiB, with the size as read at the start
            // as the total.
            if (progress) progress(copied, info.Size);
        }
        if (ok) {
            BY_HANDLE_FILE_INFORMATION bh;
            // The modification time is copied before the final flush, and any copy left behind is
            // removed, so that no partial copy remains.
            if (::GetFileInformationByHandle(in.Get(), &bh))
                ::SetFileTime(out.Get(), nullptr, nullptr, &bh.ftLastWriteTime);
            if (FaultHit(TFaultKind::Fsync) || !::FlushFileBuffers(out.Get()))
                ok = GetLastError() == EIO ? false : FailWin32();
        }
    } catch (...) {
        // The exclusive handle is closed first, because the delete cannot reach a file still held
        // with share mode 0.
        out.Reset();
        ::DeleteFileW(LongPath(dst).c_str());
        throw;
    }
    out.Reset();
    if (!ok) {
        // The error is saved before DeleteFileW, which may change the last error.
        int code = GetLastError();
        ::DeleteFileW(LongPath(dst).c_str());
        return Fail(code);
    }
    // The read-only attribute is set only after the handle is closed and every write and time
    // change is done.
    if (IsReadOnly(info.Mode)) ::SetFileAttributesW(LongPath(dst).c_str(), FILE_ATTRIBUTE_READONLY);
    return true;
}

std::string TempNameBeside(const std::string& native)
{
    // A hidden-style temporary name in the target's own folder, so the final move is a rename on
    // the same volume. Example: "C:\d\f.txt" gives a name like ".f.txt.lw-" plus twelve hex digits
    // plus ".tmp" inside "C:\d".
    return ParentOfNative(native) + "\\." + NameOfNative(native) + ".lw-" + RandomSuffix() + ".tmp";
}

// Puts a finished temporary file at the path, write-through.
bool MoveOver(const std::string& temp, const std::string& native)
{
    if (FaultHit(TFaultKind::Rename)) return false;
    if (!::MoveFileExW(LongPath(temp).c_str(), LongPath(native).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return FailWin32();
    return true;
}

}   // namespace

bool CopyFileWithProgress(const std::string& source, const std::string& dest, bool failIfExists,
                          const TCopyProgress& progress)
{
    std::string src, dst;
    if (!MapPath(source, src) || !MapPath(dest, dst)) return false;
    return CopyNative(src, dst, failIfExists, progress);
}

bool WriteFileDurable(const std::string& systemPath, const void* data, size_t size, int32_t newMode)
{
    std::string native;
    if (!MapPath(systemPath, native)) return false;
    if (ReparsePointOnTheWay(systemPath)) return Fail(ELOOP);
    return WriteFileDurableNative(native, data, size, newMode);
}

bool WriteFileDurableNative(const std::string& nativePath, const void* data, size_t size, int32_t newMode)
{
    // The writer's destructor calls Discard, so a failed Write or Commit leaves no temporary file
    // behind.
    TDurableWriter writer;
    if (!writer.OpenNative(nativePath, newMode)) return false;
    if (!writer.Write(data, size)) return false;
    return writer.Commit();
}

TDurableWriter::~TDurableWriter()
{
    Discard();
}

// Can be called more than once. After a successful Commit, FTemp is empty, so the finished file is
// never deleted here.
void TDurableWriter::Discard()
{
    if (FHandle >= 0) ::_close(FHandle);
    FHandle = -1;
    if (!FTemp.empty()) ::DeleteFileW(LongPath(FTemp).c_str());
    FTemp.clear();
}

bool TDurableWriter::OpenNative(const std::string& nativePath, int32_t newMode)
{
    Discard();
    FPath = NormaliseNative(nativePath);
    if (FPath.empty()) return Fail(EINVAL);
    // With newMode negative, an existing read-only file keeps 0444. A writable file or a missing
    // one gets 0644.
    FMode = 0644;
    if (newMode >= 0) {
        FMode = static_cast<uint32_t>(newMode);
    } else {
        DWORD attributes = ::GetFileAttributesW(LongPath(FPath).c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) FMode = 0444;
    }
    FTemp = TempNameBeside(FPath);
    // CREATE_NEW with no sharing: a clash with an existing name fails instead of overwriting it,
    // and no one else can open the file while it is written.
    HANDLE h =
        ::CreateFileW(LongPath(FTemp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        FTemp.clear();
        return FailWin32();
    }
    FHandle = DescriptorOf(h);
    if (FHandle < 0) {
        ::DeleteFileW(LongPath(FTemp).c_str());
        FTemp.clear();
        return Fail(EMFILE);
    }
    return true;
}

bool TDurableWriter::Write(const void* data, size_t size)
{
    if (FHandle < 0) return Fail(EBADF);
    const char* p = static_cast<const char*>(data);
    size_t done = 0;
    while (done < size) {
        // The fault is checked for every chunk, so an injected failure can strike partway through.
        if (FaultHit(TFaultKind::Write)) return false;
        DWORD chunk = static_cast<DWORD>(std::min<size_t>(size - done, 1 << 30));
        DWORD put = 0;
        if (!::WriteFile(HandleOf(FHandle), p + done, chunk, &put, nullptr)) return FailWin32();
        done += put;
    }
    return true;
}

bool TDurableWriter::Commit()
{
    if (FHandle < 0) return Fail(EBADF);
    if (FaultHit(TFaultKind::Fsync)) return false;
    // The order is flush, then close, then attributes, then move. The temporary file must be
    // closed before it is renamed. Setting read-only on it first means the final name appears with
    // its attribute already in place.
    if (!::FlushFileBuffers(HandleOf(FHandle))) return FailWin32();
    ::_close(FHandle);
    FHandle = -1;
    if (!(FMode & 0200)) ::SetFileAttributesW(LongPath(FTemp).c_str(), FILE_ATTRIBUTE_READONLY);
    if (!MoveOver(FTemp, FPath)) return false;
    // Cleared only after the move succeeds. If the move fails, Discard still removes the temporary
    // file.
    FTemp.clear();
    return SyncNativeDirectory(ParentOfNative(FPath));
}

bool KeepBackupNative(const std::string& nativePath, const std::string& backupPath)
{
    std::string temp = TempNameBeside(backupPath);
    // A hard link costs no copy. A durable write later renames a new file over the original, so
    // the link keeps the old content. Where linking fails, a full copy is made.
    bool made = ::CreateHardLinkW(LongPath(temp).c_str(), LongPath(nativePath).c_str(), nullptr) ||
                CopyNative(nativePath, temp, true, nullptr);
    if (!made) return false;
    if (!MoveOver(temp, backupPath)) {
        int code = GetLastError();
        ::DeleteFileW(LongPath(temp).c_str());
        return Fail(code);
    }
    return true;
}

bool SyncDirectory(const std::string& systemDir)
{
    std::string native;
    if (!MapPath(systemDir, native)) return false;
    return SyncNativeDirectory(native);
}

bool ReadWholeFileNative(const std::string& nativePath, std::string& content, int64_t maxBytes)
{
    THandle h(OpenNoFollow(nativePath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE));
    if (!h.Valid()) return false;
    TFileInfo info;
    if (!InfoOfHandle(h.Get(), info)) return false;
    if (info.Kind != TFileKind::Regular) return Fail(info.Kind == TFileKind::Directory ? EISDIR : ELOOP);
    // A negative maxBytes means no limit. Example: maxBytes 100 and a 150-byte file fail with
    // EFBIG before any read.
    if (maxBytes >= 0 && info.Size > maxBytes) return Fail(EFBIG);
    content.clear();
    std::vector<char> buffer(1 << 16);
    while (true) {
        DWORD got = 0;
        if (!::ReadFile(h.Get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) return FailWin32();
        if (got == 0) break;
        content.append(buffer.data(), got);
        // Checked again while reading, because the file can grow after its size was taken.
        if (maxBytes >= 0 && static_cast<int64_t>(content.size()) > maxBytes) return Fail(EFBIG);
    }
    return true;
}

bool ReadWholeFile(const std::string& systemPath, std::string& content, int64_t maxBytes)
{
    std::string native;
    if (!MapPath(systemPath, native)) return false;
    if (ReparsePointOnTheWay(systemPath)) return Fail(ELOOP);
    return ReadWholeFileNative(native, content, maxBytes);
}

bool FileExistsNative(const std::string& nativePath)
{
    TFileInfo info;
    return InfoOfNative(nativePath, info) && info.Kind == TFileKind::Regular;
}

bool DeleteFileNative(const std::string& nativePath)
{
    if (FaultHit(TFaultKind::Unlink)) return false;
    if (!::DeleteFileW(LongPath(nativePath).c_str())) return FailWin32();
    return true;
}

std::string ResolveSymlinkNative(const std::string& nativePath)
{
    // Opened without FILE_FLAG_OPEN_REPARSE_POINT, so links are followed to their target. Access 0
    // needs no read rights.
    THandle h(::CreateFileW(LongPath(nativePath).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h.Valid()) return nativePath;
    std::wstring out(1024, L'\0');
    DWORD n = ::GetFinalPathNameByHandleW(h.Get(), out.data(), static_cast<DWORD>(out.size()), FILE_NAME_NORMALIZED);
    // The input comes back unchanged when the open fails or the final name would take 1024 wide
    // characters or more.
    if (n == 0 || n >= out.size()) return nativePath;
    out.resize(n);
    std::string result = Narrow(out);
    // The long-path prefix is removed. Example: "\\?\C:\x" becomes "C:\x".
    if (result.rfind("\\\\?\\", 0) == 0) result = result.substr(4);
    return result;
}

bool ForceDirectoriesNative(const std::string& nativePath)
{
    std::string full = NormaliseNative(nativePath);
    if (full.empty()) return Fail(EINVAL);
    // Starts past the drive root "C:\" and creates each prefix in turn. Example: "C:\a\b" creates
    // "C:\a", then "C:\a\b". A prefix that already exists is accepted only if it is a folder.
    size_t i = 3;
    while (i <= full.size()) {
        size_t next = full.find('\\', i);
        if (next == std::string::npos) next = full.size();
        std::string part = full.substr(0, next);
        i = next + 1;
        if (part.size() <= 3) continue;
        if (!::CreateDirectoryW(LongPath(part).c_str(), nullptr)) {
            DWORD code = ::GetLastError();
            if (code != ERROR_ALREADY_EXISTS) return FailWin32(code);
            DWORD attributes = ::GetFileAttributesW(LongPath(part).c_str());
            if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return Fail(ENOTDIR);
        }
    }
    return true;
}

size_t MaxFileNameLength(char driveLetter)
{
    const TDriveEntry* drive = FindDrive(driveLetter);
    // 255 is used when the drive is unknown, the query fails or the volume reports 0.
    if (!drive) return 255;
    std::string root = drive->Root.substr(0, 3);
    DWORD length = 0;
    if (!::GetVolumeInformationW(Wide(root).c_str(), nullptr, 0, nullptr, &length, nullptr, nullptr, 0)) return 255;
    return length ? length : 255;
}

}   // namespace Platform
