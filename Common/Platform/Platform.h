// The platform layer: the only code that talks to the operating system.
// Everything above it works with system paths ("D:\dir\file"); this layer
// maps drive letters to native roots through the drive table and gives
// whole-task entry points for files, identities, links, named objects and
// the few machine facts the program needs. No system type appears here.
//
// Convention: functions that can fail return false (or -1) and leave the
// error number in the thread's last error (GetLastError); functions marked
// "raises" throw EOSError carrying the error number and the failing path.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Platform {

// ---------------------------------------------------------------------------
// Last error of the calling thread (an errno value; 0 = none).

int GetLastError();
void SetLastError(int code);
// The system's text for an error number.
std::string SystemErrorText(int code);

// ---------------------------------------------------------------------------
// Drives and paths

struct TDriveEntry {
    char Letter;   // upper case, 'C'..'Z'
    std::string Root;   // native root directory, no trailing '/' (except "/")
};

// The drive table: from LINTWELL_DRIVES ("C=/home/me,D=/srv/data"), else
// drives.conf in the machine-wide settings folder, else discovered from the
// mounted local file systems that support hard links. Read once per
// process; ReloadDriveTable reads it again (tests change the variable).
const std::vector<TDriveEntry>& DriveTable();
void ReloadDriveTable();
// What is wrong with a drive list in the LINTWELL_DRIVES form, one text per
// entry that is left out or whose folder does not exist; empty when all is
// well.
std::vector<std::string> DriveListProblems(const std::string& text);
// The entry of a drive letter (either case), or nullptr.
const TDriveEntry* FindDrive(char letter);

// "D:\a\b" -> "/srv/data/a/b". False when the path has no drive or the drive
// is not in the table. A path of just "D:" or "D:\" maps to the root.
bool SystemToNative(const std::string& systemPath, std::string& nativePath);
// Raises EOSError (ENOENT) "No drive for path \"%s\"" when unmappable.
std::string NativeOf(const std::string& systemPath);
// "/srv/data/a/b" -> "D:\a\b" (the deepest drive root that contains it).
// Relative paths are taken from the current directory. False when the path
// lies outside every drive.
bool NativeToSystem(const std::string& nativePath, std::string& systemPath);
// Accepts either form: a system path is returned in its canonical spelling
// (when its drive exists; CanonicalSystemPath), a native path is converted.
// False when neither works.
bool AnyToSystem(const std::string& path, std::string& systemPath);

// Why the drive table was refused ("" when it was taken): a table that maps
// two letters to one folder, or one letter's root inside another's on the
// same volume, would let two runs work on one tree under two locks, so it
// is refused whole (the table is then empty) and this text says which
// letters and folders clash.
const std::string& DriveTableError();
// Where the drive table comes from and how another folder becomes a drive,
// in words, for the messages about a path that lies outside every drive.
std::string DriveTableSourceText();

// File and folder names below the drive compare as the file system does:
// exactly on this platform. Drive letters always compare without case.
bool NamesCaseSensitive();
bool SameFileName(const std::string& a, const std::string& b);
// Whole system paths: the drive letter without case, the rest by SameFileName.
bool SamePath(const std::string& a, const std::string& b);
// Whether `path` is `ancestor` itself or lies below it (either may end with
// a delimiter), under the SamePath rules.
bool IsSameOrBelow(const std::string& path, const std::string& ancestor);

// ---------------------------------------------------------------------------
// File information

enum class TFileKind : uint8_t {
    Regular,   // a regular file
    Directory,   // a directory on the same volume as its drive's root
    Other   // symbolic link, FIFO, socket, device, or a mount point of another volume
};

// Which file: the same on every backend for every link of one data body.
struct TFileIdentity {
    uint64_t Volume = 0;
    uint64_t Index = 0;
    bool operator==(const TFileIdentity&) const = default;
};

struct TFileInfo {
    uint64_t Volume = 0;   // device number
    uint64_t Index = 0;   // inode number
    uint32_t LinkCount = 0;
    int64_t Size = 0;
    int64_t ModifiedNs = 0;   // last write, nanoseconds since 1970-01-01 UTC
    uint32_t Mode = 0;   // permission bits (07777)
    uint32_t Owner = 0;   // user id
    uint32_t Group = 0;   // group id
    TFileKind Kind = TFileKind::Other;
    TFileIdentity Identity() const { return {Volume, Index}; }
};

// Whether this process may read the file, judged from the information
// alone (no system call): the permission bits of the owner, the group or
// others against the process's effective user and groups; the super-user
// reads everything.
bool CanRead(const TFileInfo& info);
// The same for given ids (for tests).
bool CanReadAs(const TFileInfo& info, uint32_t user, const std::vector<uint32_t>& groups);

// lstat of the path (links are not followed). False + last error on failure.
bool GetFileInfo(const std::string& systemPath, TFileInfo& info);
// Identity of a file for "did it change on disk": full-resolution
// modification time, size and inode.
struct TFileAge {
    int64_t ModifiedNs = 0;
    int64_t Size = 0;
    uint64_t Index = 0;
    bool operator==(const TFileAge&) const = default;
    bool IsZero() const { return ModifiedNs == 0 && Size == 0 && Index == 0; }
};
bool GetFileAge(const std::string& systemPath, TFileAge& age);

// Whether a folder may hold files that only this user may change.
enum class TFolderTrust : uint8_t {
    Trusted,   // a folder, owned by this process's user or by root
    Missing,   // it (or a folder on the way) does not exist
    SymbolicLink,   // it, or a folder on the way below the drive root, is a symbolic link
    NotFolder,   // something on the way is not a folder
    OtherOwner,   // it belongs to another user
    OpenToOthers,   // its group or other users may write in it
    OthersMayMove   // a folder on the way (the drive root and the folders above it included) is another user's,
    // or others may write in it without the sticky bit: they could move the folder (or the
    // whole drive) away and put theirs there
};
// `where` receives the system path that decided the answer, `owner` the
// folder's user id (OtherOwner, OthersMayMove). Unmappable paths give Missing.
TFolderTrust CheckFolderTrust(const std::string& systemDir, std::string& where, uint32_t& owner);

bool FileExists(const std::string& systemPath);   // a regular file (not followed through links)
bool DirectoryExists(const std::string& systemPath);   // a directory
bool PathExists(const std::string& systemPath);   // anything

// ---------------------------------------------------------------------------
// Directory enumeration

struct TDirEntry {
    std::string Name;
    TFileKind Kind;
    // The name holds a '\': no system path can address it (Kind is Other).
    bool Unaddressable = false;
};

// Lists a directory's entries (without "." and ".."), in the order the file
// system gives them (reversed or shuffled in the fault-injecting build when
// asked, see SetListingOrder). A subdirectory that is the mount point of
// another file system (or a bind mount) is reported as Other, so walks stay
// on one volume. The folder is reached from the drive root's descriptor
// without following a symbolic link below the root or crossing a mount
// (ELOOP, EXDEV, ENOTDIR otherwise). False + last error when the directory
// cannot be read. Folders deeper than the system's path limit are reached
// folder by folder.
bool ListDirectory(const std::string& systemDir, std::vector<TDirEntry>& entries);

// ---------------------------------------------------------------------------
// Open files

class TFile {
public:
    enum TMode {
        omRead,   // existing regular file, read only (never blocks on a FIFO)
        omReadWrite,   // existing file, read and write
        omCreateExclusive,   // new file, fails when the path exists; write only
        omCreateTruncate   // create or truncate; write only
    };

    TFile();
    ~TFile();
    TFile(const TFile&) = delete;
    TFile& operator=(const TFile&) = delete;

    bool Open(const std::string& systemPath, TMode mode, uint32_t createMode = 0644);
    // The same for a native path (a file that may lie outside every drive).
    bool OpenNative(const std::string& nativePath, TMode mode, uint32_t createMode = 0644);
    void Close();
    bool IsOpen() const;
    int64_t Read(void* buffer, int64_t count);   // bytes read, 0 at end, -1 on error
    int64_t ReadAt(void* buffer, int64_t count, int64_t offset);
    int64_t Write(const void* buffer, int64_t count);   // bytes written, -1 on error
    int64_t Seek(int64_t offset, int origin);   // origin 0 begin, 1 current, 2 end; -1 on error
    bool Truncate(int64_t size);
    bool GetInfo(TFileInfo& info);
    bool Sync();   // fsync
    void AdviseSequential();   // read-ahead hint

    // For whole-drive scans, which open tens of thousands of files: opens an
    // existing regular file for reading like omRead (no final link followed,
    // never blocks on a FIFO, anything but a regular file refused) with the
    // fewest system calls.
    bool OpenForScan(const std::string& systemPath);
    // One read at an offset: the bytes read, -1 on error. Fewer bytes than
    // asked means the end of the file (or that it changed while read).
    int64_t ReadOnceAt(void* buffer, int64_t count, int64_t offset);
    // For data read only to compare it: from now until the handle closes,
    // ReadOnceAt tells the pages it finds in the page cache from those it
    // has to bring in from the disk, and Close drops the latter again, so
    // that a search leaves the cache to the user's own work. Pages found
    // cached stay. Where the system cannot tell, nothing is dropped.
    void LeaveCacheAsFound();
    // Whether reads through this handle had to bring pages in from the
    // disk; from now on Close leaves them in the cache (for a caller that
    // reads the file again soon and drops the pages later by DropCache).
    bool TakeBroughtIn();
    // Drops the file's pages from the page cache now (those in use
    // elsewhere stay).
    void DropCache();
    // Asks the system to start bringing the file's data into the page
    // cache, without waiting for it: a read soon after finds it there.
    void Prefetch();
    // Where the file's data begins on its disk, in bytes, as the file
    // system tells it; -1 where it does not (no data yet, not supported).
    // Files read in this order make the disk seek the least.
    int64_t DataPosition();

private:
    friend class TScanDirectory;
    int FHandle;
    bool FWatchCache = false;
    int64_t FBroughtInFrom = -1;   // the lowest offset read from the disk, -1 none
};

// How many descriptors the process may hold open at once (its soft limit,
// read once): caches of open files and folders keep well below it.
size_t OpenFileLimit();

// A directory held open while a scan reads the files in it: each file is
// reached by its name alone instead of walking its whole path again. The
// folder is reached as ListDirectory reaches it; so is the folder of a file
// opened by TFile::OpenForScan.
class TScanDirectory {
public:
    TScanDirectory();
    ~TScanDirectory();
    TScanDirectory(const TScanDirectory&) = delete;
    TScanDirectory& operator=(const TScanDirectory&) = delete;

    bool Open(const std::string& systemDir);
    void Close();
    bool IsOpen() const { return FHandle >= 0; }
    const std::string& Path() const { return FPath; }
    // As GetFileInfo for the entry of that name (links are not followed).
    bool GetFileInfo(const std::string& name, TFileInfo& info);
    // As TFile::OpenForScan for the entry of that name.
    bool OpenFile(const std::string& name, TFile& file);

private:
    int FHandle;
    std::string FPath;
};

// ---------------------------------------------------------------------------
// File operations (system paths; false + last error on failure)

// A new directory entry `newPath` for the data of `existingPath`. Fails when
// newPath exists, and across volumes (EXDEV).
bool CreateHardLink(const std::string& existingPath, const std::string& newPath);
// rename(2). With replace false, fails when `to` exists (EEXIST).
bool RenameFile(const std::string& from, const std::string& to, bool replace);
// Removes the name (unlink(2)), reached beneath its drive's root without
// following a symbolic link on the way (as DeleteFileBeneath).
bool DeleteFile(const std::string& systemPath);
bool CreateDirectory(const std::string& systemPath);
bool ForceDirectories(const std::string& systemPath);
bool RemoveDirectory(const std::string& systemPath);

// Attributes: the permission bits. "Read-only" is the absence of the
// owner's write bit; clearing all attributes adds the owner's write bit.
bool GetAttributes(const std::string& systemPath, uint32_t& mode);
bool SetAttributes(const std::string& systemPath, uint32_t mode);
bool ClearAttributes(const std::string& systemPath);
inline bool IsReadOnly(uint32_t mode)
{
    return (mode & 0200) == 0;
}

// Copy with progress: creates the destination (exclusively when
// failIfExists), copies in large chunks, calls progress after each chunk
// with the bytes copied and the total, keeps mode and modification time, and
// flushes the copy to the disk. An exception raised by progress ends the copy;
// the partial destination is removed and the exception passes on.
using TCopyProgress = std::function<void(int64_t copied, int64_t total)>;
bool CopyFileWithProgress(const std::string& source, const std::string& dest, bool failIfExists,
                          const TCopyProgress& progress);

// Writes `size` bytes as the whole new content of `systemPath` durably:
// written to a temporary name beside it (created 0600), flushed, renamed
// over the path, and the folder flushed, so a crash leaves the old or the
// new content. The file gets the permission bits `newMode` when it is not
// negative, else the old file's (0644 for a new file).
bool WriteFileDurable(const std::string& systemPath, const void* data, size_t size, int32_t newMode = -1);
// Flushes a directory (after a rename in it).
bool SyncDirectory(const std::string& systemDir);
// Reads a whole file. False + last error on failure; with maxBytes not
// negative, a file larger than that is refused (EFBIG) before it is read.
bool ReadWholeFile(const std::string& systemPath, std::string& content, int64_t maxBytes = -1);

// ---------------------------------------------------------------------------
// Native-path files: for the few files that may lie outside every drive
// (the program settings file in the machine-wide settings folder). Same
// convention: false + last error on failure.

bool FileExistsNative(const std::string& nativePath);
bool ReadWholeFileNative(const std::string& nativePath, std::string& content, int64_t maxBytes = -1);
// As WriteFileDurable: temporary name beside it, flushed, renamed over the
// path, folder flushed; a crash leaves the old or the new content.
bool WriteFileDurableNative(const std::string& nativePath, const void* data, size_t size, int32_t newMode = -1);

// WriteFileDurableNative for content written piece by piece: Open makes the
// temporary name beside the path, Write appends, Commit sets the mode,
// flushes, renames over the path and flushes the folder. Until Commit the
// path keeps its old content; a writer dropped before (or after a failed
// Commit) removes its temporary file.
class TDurableWriter {
public:
    TDurableWriter() = default;
    ~TDurableWriter();
    TDurableWriter(const TDurableWriter&) = delete;
    TDurableWriter& operator=(const TDurableWriter&) = delete;

    bool OpenNative(const std::string& nativePath, int32_t newMode = -1);
    bool Write(const void* data, size_t size);
    bool Commit();

private:
    void Discard();
    int FHandle = -1;
    uint32_t FMode = 0644;
    std::string FPath;
    std::string FTemp;
};
// Makes `backupPath` hold the current content of `nativePath` durably: a
// hard link (a flushed copy where links fail) under a temporary name,
// renamed over backupPath, folder flushed. nativePath stays untouched.
bool KeepBackupNative(const std::string& nativePath, const std::string& backupPath);
bool DeleteFileNative(const std::string& nativePath);
// The path a chain of symbolic links ends at (relative targets taken from
// the link's folder); the path itself when it is no link, and the last
// link's target when that does not exist (yet).
std::string ResolveSymlinkNative(const std::string& nativePath);
bool ForceDirectoriesNative(const std::string& nativePath);

// ---------------------------------------------------------------------------
// Named objects between processes (per-user runtime folder)

// A named mutex: recursive per thread; a holder that dies releases it and
// the next waiter gets it. Objects of one name in one process share state.
class TNamedMutex {
public:
    explicit TNamedMutex(const std::string& name);
    ~TNamedMutex();
    TNamedMutex(const TNamedMutex&) = delete;
    TNamedMutex& operator=(const TNamedMutex&) = delete;

    const std::string& Name() const { return FName; }
    // Whether any handle to the name existed (in any process) when this one was made.
    bool ExistedAlready() const { return FExisted; }
    // Waits without limit. Raises EOSError when the wait itself fails.
    void Acquire();
    // Waits up to timeoutMs (0 = try once). True when taken.
    bool TryAcquire(int timeoutMs);
    // Raises EOSError (EPERM) when the calling thread does not hold it.
    void Release();
    // Whether the calling thread holds it.
    bool HeldByCurrentThread() const;
    // Whether another thread of this process holds it.
    bool HeldByOtherThread() const;
    // The process that holds it now, as far as the system tells: its id and
    // program name. False when nobody holds it or the holder is not known.
    bool Holder(int& processId, std::string& program) const;

private:
    struct TState;
    std::string FName;
    bool FExisted = false;
    std::shared_ptr<TState> FState;
    int FPresence;   // this handle's presence lock
};

// A named manual-reset event: one state per name for every process of the
// user while any handle exists; the creator of a name nobody holds gets the
// initial state, later openers find it as it is.
class TNamedEvent {
public:
    TNamedEvent(const std::string& name, bool initialState);
    ~TNamedEvent();
    TNamedEvent(const TNamedEvent&) = delete;
    TNamedEvent& operator=(const TNamedEvent&) = delete;

    const std::string& Name() const { return FName; }
    bool ExistedAlready() const { return FExisted; }
    void Set();
    void Reset();
    bool IsSet() const;
    // Waits (polling) until set or timeoutMs passes (-1 = no limit).
    bool WaitFor(int timeoutMs) const;
    // Whether anyone holds a handle to the name, without creating it.
    static bool Exists(const std::string& name);
    // The state of an existing event of that name; false when none exists.
    static bool IsNamedSet(const std::string& name);

private:
    std::string FName;
    bool FExisted = false;
    int FHandle;   // state file, held with a shared lock while open
};

// The per-user folder of named objects and endpoints (native path).
std::string RuntimeDir();

// ---------------------------------------------------------------------------
// Machine facts (native paths where a path is returned)

std::string TempDirNative();   // $TMPDIR or /tmp
std::string MachineSettingsDirNative();   // $LINTWELL_COMMON_APPDATA, $XDG_CONFIG_HOME or ~/.config
std::string UserAppDataDirNative();   // $XDG_CONFIG_HOME or ~/.config
std::string HomeDirNative();
std::string UserName();
std::string ExecutablePath();   // /proc/self/exe
// The version marker compiled into a program of this project
// ("1.0.0.1"), read from the file; "" when it carries none.
std::string ReadProgramVersion(const std::string& nativePath);
// Total size of the file system holding the drive's root; -1 + last error.
int64_t DiskLength(char driveLetter);
// Bytes from the kernel's random source.
void RandomBytes(void* buffer, size_t size);
// The system log: error = true for errors, false for information.
bool SystemLogWrite(const std::string& ident, bool error, const std::string& text);
// Decimal separator, thousands separator, short date format of the user's locale.
struct TFormatSettings {
    char DecimalSeparator = '.';
    char ThousandSeparator = ',';
    std::string ShortDateFormat = "yyyy-mm-dd";
    std::string LongTimeFormat = "hh:nn:ss";
};
TFormatSettings UserFormatSettings();
// Environment access (for settings the tests override).
std::string GetEnv(const std::string& name);
// Whether standard error is a terminal (live progress lines).
bool StdErrIsTerminal();

// ---------------------------------------------------------------------------
// Replacing a file in place: the whole tasks of the link operations
//
// A file taking part is opened from its drive's root without following a
// symbolic link anywhere below the root, and every change is made relative
// to the folders so reached. A replace goes ahead only while both files are
// still the ones the caller compared (identity, size, modification and
// change time), and is checked once more after the swap, before the old
// data's temporary name is let go; any difference rolls it back. Each task
// returns a transaction that rolls back on destruction unless committed.

// A file as it was seen through an open descriptor.
struct TFileSnapshot {
    TFileIdentity Id;
    int64_t Size = 0;
    int64_t ModifiedNs = 0;
    int64_t ChangedNs = 0;   // status change (any write, link, chmod, chown, xattr change)
    uint32_t Mode = 0;   // 07777
    uint32_t Owner = 0;
    uint32_t Group = 0;
    uint32_t LinkCount = 0;
    // The same file holding the same data for the same people: identity,
    // size, modification and change time agree to the nanosecond, and so
    // do mode, owner and group (a change within one tick of the clock
    // leaves the change time as it was).
    bool SameState(const TFileSnapshot& later) const
    {
        return Id == later.Id && Size == later.Size && ModifiedNs == later.ModifiedNs && ChangedNs == later.ChangedNs &&
               Mode == later.Mode && Owner == later.Owner && Group == later.Group;
    }
};

// One extended attribute; ACLs are the attributes "system.posix_acl_access"
// and "system.posix_acl_default".
struct TExtendedAttribute {
    std::string Name;
    std::string Value;
    bool operator==(const TExtendedAttribute&) const = default;
};
bool IsAclAttribute(const std::string& name);
// Every extended attribute of the file at a path (a symbolic link at its
// end is not followed), sorted by name; false + last error. A look for
// planning: a replace reads them on its own descriptors (TTaskFile).
bool ReadAttributesOf(const std::string& systemPath, std::vector<TExtendedAttribute>& attributes);

// Why a task did not go ahead (the last error holds the system's error).
enum class TReplaceFailure : uint8_t {
    None,
    System,   // a system call failed
    Changed,   // a file is no longer the one compared
    NotRegular,   // the path holds a symbolic link, FIFO, device or folder
    OutsideDrive,   // a symbolic link (or another volume) lies on the way below the drive root
    Missing,   // nothing at the path (or its folder is missing)
    InUse   // another program has the file open for writing
};

// Whether writes by others can be ruled out while a task holds a file: a
// read lease (F_SETLEASE) is broken by any open for writing or truncation,
// and cannot be taken while anyone has the file open for writing. Where the
// file system or the process's rights offer no lease, the change time is
// the only guard.
enum class TWriteGuard : uint8_t {
    Lease,   // held; writers wait for it and the task learns of them
    ChangeTime,   // no lease to be had here: writes show in the change time only
    Writer   // the file is open for writing elsewhere (or a lease was broken)
};

// A regular file opened for a replace, with the folder that holds it.
class TTaskFile {
public:
    TTaskFile();
    ~TTaskFile();
    TTaskFile(const TTaskFile&) = delete;
    TTaskFile& operator=(const TTaskFile&) = delete;

    // Opens the file at a system path for reading. False with Failure() set
    // when it cannot; a missing file whose folder was reached keeps the
    // folder (HasFolder), so that a new link can be made there.
    bool Open(const std::string& systemPath);
    TReplaceFailure Failure() const { return FFailure; }
    bool HasFolder() const;
    bool IsOpen() const;
    const std::string& Path() const { return FPath; }
    const TFileSnapshot& Snapshot() const { return FSnapshot; }
    // Bytes read at an offset; -1 + last error.
    int64_t ReadAt(void* buffer, int64_t count, int64_t offset);
    // Every extended attribute, sorted by name; false + last error.
    bool ReadAttributes(std::vector<TExtendedAttribute>& attributes);
    // Reads the state of the file opened afresh through its name in the
    // folder held: true (the snapshot updated) while the name still holds
    // that file as a regular file; false + last error otherwise (Failure()
    // then says why). For the source of several links in turn, whose link
    // count and change time each link moves on.
    bool Refresh();
    // Removes the name while it still holds the file as opened (same
    // state, same folder reached from the root) and nobody has it open for
    // writing (where the file system can tell). False + last error, with
    // Failure() saying why: the one deletion step for files a plan names.
    bool DeleteIfUnchanged();
    // How writes by others are kept from going unseen (see TWriteGuard);
    // asked afresh each time (a broken lease turns it to Writer).
    TWriteGuard WriteGuard();

    struct TImpl;
    TImpl& Impl() { return *FImpl; }

private:
    bool OpenOnce(const std::string& systemPath, bool recheckRoot);

    std::unique_ptr<TImpl> FImpl;
    std::string FPath;
    TFileSnapshot FSnapshot;
    TReplaceFailure FFailure = TReplaceFailure::None;
};

class TReplaceTransaction {
public:
    virtual ~TReplaceTransaction() = default;   // rolls back unless committed
    // Checks both files once more (the old data under its temporary name
    // unchanged, the new data at the path, both folders still reached from
    // the root), then lets the temporary name go. False with Failure() when
    // a check fails or the name cannot be removed: nothing is committed.
    virtual bool Commit() = 0;
    // Puts the old data back at the path (at most once; destruction without
    // a commit does it too).
    virtual void Rollback() = 0;
    virtual TReplaceFailure Failure() const = 0;
    // Where the old data stays when a roll-back could not put it back
    // (somebody else changed the path meanwhile); empty otherwise.
    virtual std::string KeptOldData() const = 0;
    // After a roll-back: whether the path was seen to hold its old data
    // again (for a new link: that the new name is gone). Only what was
    // checked counts.
    virtual bool Restored() const = 0;
    // The transaction's own temporary names (in the target's folder) that
    // could not be removed, a folder that refuses removals for one.
    virtual std::vector<std::string> LeftNames() const = 0;
};

// What a task that did not go ahead left behind: its own temporary names
// that could not be removed (the task rolled itself back).
struct TReplaceLeftovers {
    std::vector<std::string> Names;
};

// Makes `target` a link of `source`'s data. Both must be open and still as
// their snapshots say. `tempName` and `spareName` are names in the target's
// folder for the old data and for the new link while they are swapped.
// Null with `failure` set when nothing was changed.
// The link is made from the source's descriptor (never its name), and the
// new name is checked to hold that file before the swap.
std::unique_ptr<TReplaceTransaction> ReplaceWithHardLink(TTaskFile& source, TTaskFile& target,
                                                         const std::string& tempName, const std::string& spareName,
                                                         TReplaceFailure& failure,
                                                         TReplaceLeftovers* leftovers = nullptr);
// A new name for `source`'s data at the missing `target` (opened with
// HasFolder). Fails when something appears at the path meanwhile.
std::unique_ptr<TReplaceTransaction> CreateHardLinkAt(TTaskFile& source, TTaskFile& target, TReplaceFailure& failure);

// What a private copy kept of its original.
struct TCopyOutcome {
    bool OwnerKept = true;
    bool GroupKept = true;
    bool SpecialBitsDropped = false;   // set-user-ID / set-group-ID not carried over
};
// Gives `file` its own copy of its data: the copy is made without a visible
// name, gets owner and group (where the process may set them), extended
// attributes and ACLs, mode and times of the file, and is swapped in only
// while the path still holds the file copied. A set-user-ID or set-group-ID
// bit is dropped when owner or group could not be kept. A change of mode,
// owner, group or extended attributes made to the file while it is copied
// is carried over to the copy (it is read afresh just before the swap).
std::unique_ptr<TReplaceTransaction> ReplaceWithCopy(TTaskFile& file, const std::string& tempName,
                                                     const std::string& spareName, const TCopyProgress& progress,
                                                     TCopyOutcome& outcome, TReplaceFailure& failure,
                                                     TReplaceLeftovers* leftovers = nullptr);

// Removes the name at a system path, reached beneath its drive's root
// without following a symbolic link on the way or leaving the root's
// volume, relative to the folder so reached. False + last error (ELOOP or
// EXDEV for a link or another volume on the way).
bool DeleteFileBeneath(const std::string& systemPath);

// The name-length limit of file names on the volume of a drive's root
// (bytes); 255 when it cannot be read.
size_t MaxFileNameLength(char driveLetter);

// A record file of one process in a private folder (native path): opened
// or created (0600, no final link followed), held with an exclusive lock
// while open, written only at its end. A second opener waits for the lock
// up to its time-out; a holder that dies releases it.
class THeldRecordFile {
public:
    THeldRecordFile();
    ~THeldRecordFile();   // closes, keeping the file
    THeldRecordFile(const THeldRecordFile&) = delete;
    THeldRecordFile& operator=(const THeldRecordFile&) = delete;

    // False + last error (EBUSY: still held by another process after waitMs;
    // EPERM: not a regular file of this user).
    bool Open(const std::string& nativePath, int waitMs);
    bool IsOpen() const { return FHandle >= 0; }
    bool ReadAll(std::string& content);
    // Appends in one go and flushes the data to the disk before returning.
    bool AppendDurable(const std::string& bytes);
    // Cuts the file to `size` bytes, flushed.
    bool TruncateDurable(int64_t size);
    void Close();

private:
    int FHandle;
};

// A process's journal of the temporary names it has in flight: created new
// (0600) and held locked until closed or the process ends; another process
// can take a journal over only once its holder has ended.
class TJournalFile {
public:
    TJournalFile();
    ~TJournalFile();   // closes, keeping the file
    TJournalFile(const TJournalFile&) = delete;
    TJournalFile& operator=(const TJournalFile&) = delete;

    bool Create(const std::string& systemPath);
    bool IsOpen() const { return FHandle >= 0; }
    bool Append(const std::string& text);   // one write, unbuffered
    void CloseAndDelete();
    // Deletes the file and closes it; where its folder keeps every name
    // (append-only), false with the journal still open and held, so that it
    // can serve on instead of a new name per run.
    bool TryDelete();
    // Takes over the open journal of `other` (which is left closed).
    void TakeOver(TJournalFile& other);
    // Reads the journal of an ended process and holds it (EBUSY: its
    // holder is alive; EPERM: it belongs to another user, or others may
    // write it, and is not read). False + last error.
    bool OpenAbandoned(const std::string& systemPath, std::string& content);

private:
    int FHandle;
    std::string FNative;
};

// ---------------------------------------------------------------------------
// Stopping a run: SIGINT, SIGTERM and SIGHUP (their equivalents elsewhere)
// set a flag that long operations check at their safe points. A second
// signal of a kind ends the process at once.

void InstallStopHandler();
bool StopRequested();
void ClearStopRequest();

// ---------------------------------------------------------------------------
// The process's heap

// One allocation arena for every thread from now on: memory a helper thread
// frees then serves the others, instead of staying in an arena of its own
// (a program calls it at start, before its threads).
void UseSharedHeap();
// Hands the heap's free pages back to the system (after a large structure
// is gone), so that the next phase does not sit on the last one's peak.
void ReleaseFreeHeap();

// ---------------------------------------------------------------------------
// The desktop shell

// The command that opens a folder in the desktop's file manager
// ({"xdg-open", native path}); false when the path lies on no drive.
bool ShellExploreCommand(const std::string& systemPath, std::vector<std::string>& command);
// Runs that command detached (its window is none of this program's
// business); false + last error when it cannot be started.
bool ShellExplore(const std::string& systemPath);

// ---------------------------------------------------------------------------
// Fault injection (only in the fault-injecting build of this layer; in the
// normal build Arm does nothing and FaultsAvailable is false).

enum class TFaultKind { Rename, Link, Unlink, Copy, Write, Fsync, Chmod, Count_ };
bool FaultsAvailable();
// The order in which ListDirectory gives each folder's entries. Until set,
// the environment variable LINTWELL_LISTING_ORDER decides ("reversed",
// "shuffled" or "shuffled:SEED"), so that a program started by a test can
// be switched as well.
enum class TListingOrder { AsListed, Reversed, Shuffled };
void SetListingOrder(TListingOrder order, unsigned seed = 1);
// The n-th (1-based) next call of that kind fails with EIO; 0 disarms.
void ArmFault(TFaultKind kind, int n);
void DisarmFaults();
// Calls of that kind seen since the last DisarmFaults/ResetFaultCounts.
int FaultCallCount(TFaultKind kind);
void ResetFaultCounts();
// A hook the replace tasks call at each step (the path is the target's
// system path); tests change files there. Null removes it.
enum class TReplaceHookPoint {
    BeforeLink,   // the files checked; the new entry (link or copy) not made yet
    BeforeSwap,   // the new entry made under its temporary name
    AfterSwap,   // the new entry at the path, the old data under its temporary name
    AtCommit,   // Commit called; its checks not made yet
    AtExchange   // every check before the swap made; the exchange of the names next
};
using TReplaceHook = std::function<void(TReplaceHookPoint point, const std::string& systemPath)>;
void SetReplaceHook(TReplaceHook hook);

}   // namespace Platform
