// POSIX backend: replacing a file in place by a hard link of another file
// or by a private copy, as one transaction (check, build, swap, check,
// commit or roll back). Every change is made relative to folder
// descriptors reached beneath the drive's root (PosixBeneath.cpp), and
// swapped in with one renameat2(RENAME_EXCHANGE) so that a roll-back is one
// more exchange. Writers are kept in view by a read lease on each file
// where one can be had, and by the change time everywhere.
#include "Common/Platform/posix/PosixInternal.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/openat2.h>
#include <map>
#include <mutex>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>

namespace Platform {

using Posix::CloseLate;
using Posix::CloseQuietly;
using Posix::Fail;
using Posix::FailErrno;
using Posix::IdentityOf;
using Posix::OpenFolderBeneath;
using Posix::SplitSystemPath;

bool IsAclAttribute(const std::string& name)
{
    return name == "system.posix_acl_access" || name == "system.posix_acl_default";
}

namespace {

int64_t Ns(const struct timespec& t)
{
    return static_cast<int64_t>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

TFileSnapshot SnapshotOf(const struct stat& st)
{
    TFileSnapshot s;
    s.Id = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    s.Size = static_cast<int64_t>(st.st_size);
    s.ModifiedNs = Ns(st.st_mtim);
    s.ChangedNs = Ns(st.st_ctim);
    s.Mode = st.st_mode & 07777;
    s.Owner = st.st_uid;
    s.Group = st.st_gid;
    s.LinkCount = static_cast<uint32_t>(st.st_nlink);
    return s;
}

TReplaceFailure FailureOfOpen(int err)
{
    switch (err) {
    case ELOOP:
    case EXDEV: return TReplaceFailure::OutsideDrive;
    case ENOENT: return TReplaceFailure::Missing;
    case ENOTDIR: return TReplaceFailure::OutsideDrive;
    default: return TReplaceFailure::System;
    }
}

// The state of an entry of a folder (not followed); false + errno.
bool StatAt(int dirFd, const std::string& name, struct stat& st)
{
    return ::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool HoldsIdentity(int dirFd, const std::string& name, const TFileIdentity& id)
{
    struct stat st;
    return StatAt(dirFd, name, st) && IdentityOf(st) == id;
}

// The file as seen, but for the change time and the link count, which the
// task's own links and renames move on: the change time is compared with
// `changedNs`, the value read right after the task's last own step.
bool StillAsSeen(const TFileSnapshot& seen, const struct stat& st, int64_t changedNs)
{
    TFileSnapshot expected = seen;
    expected.ChangedNs = changedNs;
    return S_ISREG(st.st_mode) && expected.SameState(SnapshotOf(st));
}

// A lease breaker is announced with SIGIO, whose default ends the process;
// the task asks the lease's state instead, so the signal is ignored unless
// the program handles it itself.
void IgnoreLeaseSignal()
{
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction old;
        if (::sigaction(SIGIO, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL) return;
        struct sigaction ignore;
        std::memset(&ignore, 0, sizeof ignore);
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        ::sigaction(SIGIO, &ignore, nullptr);
    });
}

// A read lease on a file opened for reading (see TWriteGuard).
TWriteGuard TakeLease(int fd)
{
    IgnoreLeaseSignal();
    if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) return TWriteGuard::Lease;
    return errno == EAGAIN ? TWriteGuard::Writer : TWriteGuard::ChangeTime;
}

// A new name in a folder for the file open on `fd`: through the descriptor
// itself (needs CAP_DAC_READ_SEARCH), else through its /proc entry; never
// through a name, which somebody may have pointed elsewhere meanwhile. A
// file whose last name is gone cannot be linked again (ENOENT).
bool LinkDescriptor(int fd, int dirFd, const std::string& name)
{
    static std::atomic<bool> throughProc{false};
    if (!throughProc.load(std::memory_order_relaxed)) {
        if (::linkat(fd, "", dirFd, name.c_str(), AT_EMPTY_PATH) == 0) return true;
        if (errno != ENOENT && errno != EPERM) return false;
    }
    char self[40];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    if (::linkat(AT_FDCWD, self, dirFd, name.c_str(), AT_SYMLINK_FOLLOW) != 0) return false;
    throughProc.store(true, std::memory_order_relaxed);
    return true;
}

// Whether a folder keeps every name made in it (append-only or immutable):
// a replace there could never swap nor take back its temporary name. A
// folder found ordinary is not asked again in the process (one that turns
// append-only later leaves a name, which the task then reports).
bool FolderKeepsNames(int dirFd, const TFileIdentity& dirId)
{
    static std::mutex lock;
    static std::map<std::pair<uint64_t, uint64_t>, bool> known;
    std::pair<uint64_t, uint64_t> key{dirId.Volume, dirId.Index};
    {
        std::lock_guard<std::mutex> guard(lock);
        auto it = known.find(key);
        if (it != known.end()) return it->second;
    }
    bool keeps = false;
    int fd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        int flags = 0;
        if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) keeps = (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0;
        CloseQuietly(fd);
    }
    if (keeps) return true;
    std::lock_guard<std::mutex> guard(lock);
    if (known.size() > 4096) known.clear();
    known[key] = false;
    return false;
}

}   // namespace

// ---------------------------------------------------------------------------
// TTaskFile

struct TTaskFile::TImpl {
    char Letter = 0;
    std::string Folder;   // below the root, '/'-separated; "" for the root
    std::string Name;
    int RootFd = -1;   // the drive root held by RootFd's cache (not owned)
    int DirFd = -1;
    int Fd = -1;
    TFileIdentity DirId;
    struct timespec Times[2] = {};   // access and modification, for a copy
    TWriteGuard Guard = TWriteGuard::ChangeTime;
    // The extended attributes as last read, and the change time they hold
    // for: a source linked many times in a row is not asked again while
    // nothing but the task's own links moved its change time.
    std::vector<TExtendedAttribute> Attributes;
    int64_t AttributesChangedNs = 0;
    bool AttributesKnown = false;

    // The guard as it stands now: a lease that a writer broke is given up
    // at once, so the writer waits no longer than it must.
    TWriteGuard CurrentGuard()
    {
        if (Guard == TWriteGuard::Lease && ::fcntl(Fd, F_GETLEASE) != F_RDLCK) {
            ::fcntl(Fd, F_SETLEASE, F_UNLCK);
            Guard = TWriteGuard::Writer;
        }
        return Guard;
    }

    ~TImpl()
    {
        if (Fd >= 0) CloseLate(Fd);
        if (DirFd >= 0) ::close(DirFd);
    }

    // Whether the folder's path still leads to the folder held, without a
    // symbolic link on the way.
    bool FolderStillReached() const
    {
        // The root the file was opened from: should the cache have let it
        // go meanwhile, the check fails safe (the folder is not reached).
        int fd = OpenFolderBeneath(RootFd, Folder);
        if (fd < 0) return false;
        struct stat st;
        bool same = ::fstat(fd, &st) == 0 && IdentityOf(st) == DirId;
        ::close(fd);
        return same;
    }
};

TTaskFile::TTaskFile() : FImpl(std::make_unique<TImpl>())
{
}

TTaskFile::~TTaskFile() = default;

bool TTaskFile::HasFolder() const
{
    return FImpl->DirFd >= 0;
}

bool TTaskFile::IsOpen() const
{
    return FImpl->Fd >= 0;
}

bool TTaskFile::Open(const std::string& systemPath)
{
    if (OpenOnce(systemPath, false)) return true;
    // Not found from a root looked at less than a second ago: the root may
    // have been replaced since; looked at now, a new root is tried once.
    if (FImpl->RootFd < 0 || FFailure != TReplaceFailure::Missing) return false;
    bool reopened = false;
    if (Posix::DriveRootFd(FImpl->Letter, true, &reopened) < 0 || !reopened) {
        FFailure = TReplaceFailure::Missing;
        return Fail(ENOENT);
    }
    return OpenOnce(systemPath, true);
}

bool TTaskFile::OpenOnce(const std::string& systemPath, bool recheckRoot)
{
    FImpl = std::make_unique<TImpl>();
    FPath = systemPath;
    FSnapshot = TFileSnapshot{};
    FFailure = TReplaceFailure::System;
    TImpl& f = *FImpl;
    if (!SplitSystemPath(systemPath, f.Letter, f.Folder, f.Name)) {
        FFailure = Platform::GetLastError() == EISDIR ? TReplaceFailure::NotRegular : FailureOfOpen(errno);
        return false;
    }
    int root = Posix::DriveRootFd(f.Letter, recheckRoot);
    if (root < 0) return false;
    f.RootFd = root;
    f.DirFd = OpenFolderBeneath(root, f.Folder);
    if (f.DirFd < 0) {
        FFailure = FailureOfOpen(errno);
        return FailErrno();
    }
    struct stat dirSt, st;
    if (::fstat(f.DirFd, &dirSt) != 0) return FailErrno();
    f.DirId = IdentityOf(dirSt);
    if (!StatAt(f.DirFd, f.Name, st)) {
        FFailure = errno == ENOENT ? TReplaceFailure::Missing : TReplaceFailure::System;
        return FailErrno();
    }
    // Only regular files are opened: opening a device or FIFO may act.
    if (!S_ISREG(st.st_mode)) {
        FFailure = TReplaceFailure::NotRegular;
        return Fail(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    }
    f.Fd = ::openat(f.DirFd, f.Name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (f.Fd < 0) {
        FFailure = errno == ELOOP ? TReplaceFailure::NotRegular : FailureOfOpen(errno);
        return FailErrno();
    }
    // Before the state is read: a write after the look then either breaks
    // the lease or shows in the change time.
    f.Guard = TakeLease(f.Fd);
    if (f.Guard == TWriteGuard::Writer) {
        ::close(f.Fd);
        f.Fd = -1;
        FFailure = TReplaceFailure::InUse;
        return Fail(EBUSY);
    }
    struct stat opened;
    if (::fstat(f.Fd, &opened) != 0) return FailErrno();
    if (!S_ISREG(opened.st_mode) || IdentityOf(opened) != IdentityOf(st)) {
        ::close(f.Fd);
        f.Fd = -1;
        FFailure = TReplaceFailure::Changed;
        return Fail(ESTALE);
    }
    FSnapshot = SnapshotOf(opened);
    f.Times[0] = opened.st_atim;
    f.Times[1] = opened.st_mtim;
    FFailure = TReplaceFailure::None;
    return true;
}

int64_t TTaskFile::ReadAt(void* buffer, int64_t count, int64_t offset)
{
    char* p = static_cast<char*>(buffer);
    int64_t done = 0;
    while (done < count) {
        ssize_t n = ::pread(FImpl->Fd, p + done, static_cast<size_t>(count - done), static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            FailErrno();
            return -1;
        }
        if (n == 0) break;
        done += n;
    }
    return done;
}

namespace {

// Every extended attribute, sorted by name, through `list` and `get` (the
// calls of a descriptor or of a path); false + errno.
template <typename TList, typename TGet>
bool ListAttributesWith(TList list, TGet get, std::vector<TExtendedAttribute>& out)
{
    out.clear();
    std::string names;
    for (;;) {
        ssize_t n = list(nullptr, 0);
        if (n < 0) {
            if (errno == ENOTSUP) return true;
            return false;
        }
        if (n == 0) return true;
        names.resize(static_cast<size_t>(n));
        n = list(names.data(), names.size());
        if (n < 0 && errno == ERANGE) continue;
        if (n < 0) return false;
        names.resize(static_cast<size_t>(n));
        break;
    }
    for (size_t pos = 0; pos < names.size();) {
        std::string name(names.c_str() + pos);
        pos += name.size() + 1;
        if (name.empty()) continue;
        std::string value;
        for (;;) {
            ssize_t n = get(name.c_str(), nullptr, 0);
            if (n < 0 && errno == ENODATA) break;
            if (n < 0) return false;
            value.resize(static_cast<size_t>(n));
            n = get(name.c_str(), value.data(), value.size());
            if (n < 0 && errno == ERANGE) continue;
            if (n < 0) return false;
            value.resize(static_cast<size_t>(n));
            out.push_back({name, value});
            break;
        }
    }
    std::sort(out.begin(), out.end(), [](auto& a, auto& b) { return a.Name < b.Name; });
    return true;
}

// Every extended attribute of an open file, sorted by name; false + errno.
bool ListAttributes(int fd, std::vector<TExtendedAttribute>& out)
{
    return ListAttributesWith(
        [fd](char* list, size_t size) { return ::flistxattr(fd, list, size); },
        [fd](const char* name, void* value, size_t size) { return ::fgetxattr(fd, name, value, size); }, out);
}

}   // namespace

bool ReadAttributesOf(const std::string& systemPath, std::vector<TExtendedAttribute>& attributes)
{
    std::string native;
    if (!Posix::MapPath(systemPath, native)) return false;
    const char* p = native.c_str();
    bool ok = ListAttributesWith(
        [p](char* list, size_t size) { return ::llistxattr(p, list, size); },
        [p](const char* name, void* value, size_t size) { return ::lgetxattr(p, name, value, size); }, attributes);
    return ok || FailErrno();
}

bool TTaskFile::ReadAttributes(std::vector<TExtendedAttribute>& attributes)
{
    TImpl& f = *FImpl;
    // Any change of an attribute moves the change time on; the snapshot was
    // read before the list, so a change while listing shows next time.
    if (f.AttributesKnown && f.AttributesChangedNs == FSnapshot.ChangedNs) {
        attributes = f.Attributes;
        return true;
    }
    if (!ListAttributes(f.Fd, attributes)) return FailErrno();
    f.Attributes = attributes;
    f.AttributesChangedNs = FSnapshot.ChangedNs;
    f.AttributesKnown = true;
    return true;
}

bool TTaskFile::Refresh()
{
    TImpl& f = *FImpl;
    if (f.Fd < 0) return Fail(EBADF);
    struct stat st;
    if (!StatAt(f.DirFd, f.Name, st)) {
        FFailure = errno == ENOENT ? TReplaceFailure::Missing : TReplaceFailure::System;
        return FailErrno();
    }
    if (!S_ISREG(st.st_mode) || IdentityOf(st) != FSnapshot.Id) {
        FFailure = TReplaceFailure::Changed;
        return Fail(ESTALE);
    }
    // (A lease broken since is asked by the next commit, which marks it.)
    if (f.Guard == TWriteGuard::Writer) {
        FFailure = TReplaceFailure::InUse;
        return Fail(EBUSY);
    }
    FSnapshot = SnapshotOf(st);
    f.Times[0] = st.st_atim;
    f.Times[1] = st.st_mtim;
    FFailure = TReplaceFailure::None;
    return true;
}

TWriteGuard TTaskFile::WriteGuard()
{
    return FImpl->Fd < 0 ? TWriteGuard::ChangeTime : FImpl->CurrentGuard();
}

bool TTaskFile::DeleteIfUnchanged()
{
    TImpl& f = *FImpl;
    struct stat st;
    if (f.Fd < 0) return Fail(EBADF);
    if (!f.FolderStillReached()) {
        FFailure = TReplaceFailure::OutsideDrive;
        return Fail(ELOOP);
    }
    if (f.CurrentGuard() == TWriteGuard::Writer) {
        FFailure = TReplaceFailure::InUse;
        return Fail(EBUSY);
    }
    // The entry itself, last thing before it goes.
    if (!StatAt(f.DirFd, f.Name, st)) {
        FFailure = errno == ENOENT ? TReplaceFailure::Missing : TReplaceFailure::System;
        return FailErrno();
    }
    if (!S_ISREG(st.st_mode) || !FSnapshot.SameState(SnapshotOf(st))) {
        FFailure = TReplaceFailure::Changed;
        return Fail(ESTALE);
    }
    if (FaultHit(TFaultKind::Unlink) || ::unlinkat(f.DirFd, f.Name.c_str(), 0) != 0) {
        FFailure = TReplaceFailure::System;
        return FailErrno();
    }
    FFailure = TReplaceFailure::None;
    return true;
}

bool DeleteFileBeneath(const std::string& systemPath)
{
    char letter;
    std::string folder, name;
    if (!SplitSystemPath(systemPath, letter, folder, name)) return false;
    int root = Posix::DriveRootFd(letter);
    if (root < 0) return false;
    int dir = OpenFolderBeneath(root, folder);
    if (dir < 0) return FailErrno();
    bool ok = false;
    if (!FaultHit(TFaultKind::Unlink)) ok = ::unlinkat(dir, name.c_str(), 0) == 0 || FailErrno();
    CloseQuietly(dir);
    return ok;
}

// ---------------------------------------------------------------------------
// The transactions

namespace {

// Where a replace stands. The path holds a file in every state.
enum class TSwapState {
    ssStart,   // nothing changed
    ssBuilt,   // the new entry exists under its temporary name beside the path
    ssAliased,   // (no exchange) the old data has its spare name too
    ssSwapped,   // the new entry is at the path; the old data lives under its temporary name
    ssCommitted   // the old data's temporary name is gone
};

class TPosixReplace final : public TReplaceTransaction {
public:
    TPosixReplace(TTaskFile* source, TTaskFile& target, std::string tempName, std::string spareName)
        : FSource(source), FTarget(target), FTemp(std::move(tempName)), FSpare(std::move(spareName)),
          FOld(target.Snapshot())
    {
        if (source) FSourceSeen = source->Snapshot();
    }

    ~TPosixReplace() override
    {
        Rollback();
        if (FCopyFd >= 0) ::close(FCopyFd);
    }

    bool Commit() override;
    void Rollback() noexcept override;
    TReplaceFailure Failure() const override { return FFailure; }
    std::string KeptOldData() const override { return FKept; }
    bool Restored() const override { return FRestored; }
    std::vector<std::string> LeftNames() const override { return FLeft; }

    // Steps, each false with FFailure set.
    bool CheckBefore();
    bool BuildLink();
    bool BuildNewLinkAtPath();
    bool BuildCopy(const TCopyProgress& progress, TCopyOutcome& outcome);
    TCopyOutcome FOutcome;   // of a copy, as last carried over
    bool Swap();
    TReplaceFailure FailureSoFar() const { return FFailure; }

private:
    int Dir() const { return FTarget.Impl().DirFd; }
    const std::string& Name() const { return FTarget.Impl().Name; }
    // The name the old data lives under once swapped.
    const std::string& OldName() const { return FExchanged ? FTemp : FSpare; }
    bool Fail(TReplaceFailure failure)
    {
        FFailure = failure;
        return false;
    }
    bool FailSystem() { return Fail(TReplaceFailure::System); }
    bool CheckAfter();
    bool WritersKept();
    bool CopyAccess(const TFileSnapshot& from, TCopyOutcome& outcome);
    bool TakeOverAccessChange(TCopyOutcome& outcome);
    static bool SameAttributes(int originalFd, int copyFd);
    void RemoveOwn(const std::string& name, const TFileIdentity& id) noexcept;

    TTaskFile* FSource;   // null for a copy
    TTaskFile& FTarget;
    std::string FTemp;
    std::string FSpare;
    TSwapState FState = TSwapState::ssStart;
    TReplaceFailure FFailure = TReplaceFailure::None;
    bool FExchanged = true;   // swapped by exchange (else old data aliased under the spare name)
    bool FNewPath = false;   // a new link at a missing path: nothing old to keep
    TFileIdentity FNewId;   // what the path holds once swapped
    int FCopyFd = -1;
    bool FCopyNamed = false;   // the copy was made under its temporary name (no O_TMPFILE)
    // The old data and the source as the task last saw them; their change
    // times as read right after the task's own last link or rename.
    TFileSnapshot FOld;
    TFileSnapshot FSourceSeen;
    int64_t FOldChangedNs = 0;
    int64_t FSourceChangedNs = 0;
    std::string FKept;
    bool FRestored = false;
    std::vector<std::string> FLeft;
};

// Both files still as compared: same identity, size, times, mode, owner and
// group, at their names, and nobody writing to either.
bool TPosixReplace::CheckBefore()
{
    struct stat st;
    if (!StatAt(Dir(), Name(), st)) return Fail(errno == ENOENT ? TReplaceFailure::Missing : TReplaceFailure::System);
    if (!S_ISREG(st.st_mode)) return Fail(TReplaceFailure::NotRegular);
    if (!FOld.SameState(SnapshotOf(st))) return Fail(TReplaceFailure::Changed);
    if (FTarget.Impl().Guard == TWriteGuard::Writer) return Fail(TReplaceFailure::InUse);
    if (FolderKeepsNames(Dir(), FTarget.Impl().DirId)) {
        Platform::Fail(EPERM);
        return FailSystem();
    }
    if (FSource) {
        TTaskFile::TImpl& s = FSource->Impl();
        if (!StatAt(s.DirFd, s.Name, st)) return Fail(TReplaceFailure::Changed);
        if (!S_ISREG(st.st_mode) || !FSourceSeen.SameState(SnapshotOf(st))) return Fail(TReplaceFailure::Changed);
        if (s.Guard == TWriteGuard::Writer) return Fail(TReplaceFailure::InUse);
    }
    return true;
}

bool TPosixReplace::BuildLink()
{
    CallReplaceHook(TReplaceHookPoint::BeforeLink, FTarget.Path());
    TTaskFile::TImpl& s = FSource->Impl();
    // From the descriptor compared: a source saved anew or swapped for a
    // link meanwhile is not what gets linked.
    if (FaultHit(TFaultKind::Link)) return FailSystem();
    if (!LinkDescriptor(s.Fd, Dir(), FTemp)) return errno == ENOENT ? Fail(TReplaceFailure::Changed) : FailSystem();
    FState = TSwapState::ssBuilt;
    FNewId = FSourceSeen.Id;
    // The new name holds that file, unchanged but for its link count.
    struct stat st;
    if (!StatAt(Dir(), FTemp, st) || IdentityOf(st) != FNewId) return Fail(TReplaceFailure::Changed);
    FSourceChangedNs = Ns(st.st_ctim);
    if (!StillAsSeen(FSourceSeen, st, FSourceChangedNs)) return Fail(TReplaceFailure::Changed);
    return true;
}

bool TPosixReplace::BuildNewLinkAtPath()
{
    FNewPath = true;
    TTaskFile::TImpl& s = FSource->Impl();
    struct stat st;
    if (!StatAt(s.DirFd, s.Name, st) || !FSourceSeen.SameState(SnapshotOf(st))) return Fail(TReplaceFailure::Changed);
    if (s.Guard == TWriteGuard::Writer) return Fail(TReplaceFailure::InUse);
    CallReplaceHook(TReplaceHookPoint::BeforeLink, FTarget.Path());
    if (FaultHit(TFaultKind::Link)) return FailSystem();
    if (!LinkDescriptor(s.Fd, Dir(), Name()))
        return errno == EEXIST || errno == ENOENT ? Fail(TReplaceFailure::Changed) : FailSystem();
    FNewId = FSourceSeen.Id;
    FState = TSwapState::ssSwapped;
    if (!StatAt(Dir(), Name(), st) || IdentityOf(st) != FNewId) return Fail(TReplaceFailure::Changed);
    FSourceChangedNs = Ns(st.st_ctim);
    if (!StillAsSeen(FSourceSeen, st, FSourceChangedNs)) return Fail(TReplaceFailure::Changed);
    CallReplaceHook(TReplaceHookPoint::AfterSwap, FTarget.Path());
    return true;
}

// Owner and group where the process may set them (whatever cannot be kept
// takes the set-user-ID and set-group-ID bits with it), extended attributes
// and ACLs as raw attributes, and the mode, as `from` has them.
bool TPosixReplace::CopyAccess(const TFileSnapshot& from, TCopyOutcome& outcome)
{
    TTaskFile::TImpl& f = FTarget.Impl();
    struct stat made;
    if (::fstat(FCopyFd, &made) != 0) return FailSystem();
    outcome = TCopyOutcome{};
    if (made.st_uid != from.Owner || made.st_gid != from.Group) {
        if (::fchown(FCopyFd, from.Owner, from.Group) != 0) {
            if (errno != EPERM) return FailSystem();
            outcome.OwnerKept = made.st_uid == from.Owner;
            outcome.GroupKept = ::fchown(FCopyFd, static_cast<uid_t>(-1), from.Group) == 0 || made.st_gid == from.Group;
        }
    }
    // An ACL the copy has (the folder's default gave it, or the original
    // has lost it since) but the original lacks is taken away.
    std::vector<TExtendedAttribute> wanted, present;
    if (!ListAttributes(f.Fd, wanted) || !ListAttributes(FCopyFd, present)) return FailSystem();
    for (auto& a : present) {
        bool keep = std::any_of(wanted.begin(), wanted.end(), [&](auto& w) { return w.Name == a.Name; });
        if (!keep && IsAclAttribute(a.Name) && ::fremovexattr(FCopyFd, a.Name.c_str()) != 0) return FailSystem();
    }
    for (auto& a : wanted)
        if (::fsetxattr(FCopyFd, a.Name.c_str(), a.Value.data(), a.Value.size(), 0) != 0) return FailSystem();
    uint32_t mode = from.Mode;
    if (!(outcome.OwnerKept && outcome.GroupKept) && (mode & 06000)) {
        mode &= ~06000u;
        outcome.SpecialBitsDropped = true;
    }
    if (FaultHit(TFaultKind::Chmod) || ::fchmod(FCopyFd, static_cast<mode_t>(mode)) != 0) return FailSystem();
    return true;
}

// Whether the copy holds every extended attribute of the original with its
// value, and no other but the security labels the system gives a new file.
bool TPosixReplace::SameAttributes(int originalFd, int copyFd)
{
    std::vector<TExtendedAttribute> original, copy;
    if (!ListAttributes(originalFd, original) || !ListAttributes(copyFd, copy)) return false;
    auto given = [&original](const TExtendedAttribute& a) {
        return a.Name.compare(0, 9, "security.") == 0 &&
               std::none_of(original.begin(), original.end(), [&a](auto& o) { return o.Name == a.Name; });
    };
    copy.erase(std::remove_if(copy.begin(), copy.end(), given), copy.end());
    if (copy.size() != original.size()) return false;
    for (size_t i = 0; i < copy.size(); ++i)
        if (copy[i].Name != original[i].Name || copy[i].Value != original[i].Value) return false;
    return true;
}

// Right before a copy is swapped in: a change of who may use the file
// (mode, owner, group, attributes) made while it was copied is carried
// over to the copy. Only where a lease rules out writes can such a change
// be told from a write with its time put back; elsewhere any change of the
// file refuses the swap.
bool TPosixReplace::TakeOverAccessChange(TCopyOutcome& outcome)
{
    TTaskFile::TImpl& f = FTarget.Impl();
    struct stat st;
    if (::fstat(f.Fd, &st) != 0) return FailSystem();
    TFileSnapshot now = SnapshotOf(st);
    if (FOld.SameState(now)) return true;
    if (now.Id != FOld.Id || now.Size != FOld.Size || now.ModifiedNs != FOld.ModifiedNs ||
        f.CurrentGuard() != TWriteGuard::Lease)
        return Fail(TReplaceFailure::Changed);
    FOld = now;
    if (!CopyAccess(FOld, outcome)) return false;
    // Changed again while that was done: refused rather than chased.
    if (::fstat(f.Fd, &st) != 0) return FailSystem();
    if (!FOld.SameState(SnapshotOf(st))) return Fail(TReplaceFailure::Changed);
    return true;
}

bool TPosixReplace::BuildCopy(const TCopyProgress& progress, TCopyOutcome& outcome)
{
    TTaskFile::TImpl& f = FTarget.Impl();
    if (f.Guard == TWriteGuard::Writer) return Fail(TReplaceFailure::InUse);
    CallReplaceHook(TReplaceHookPoint::BeforeLink, FTarget.Path());
    if (FaultHit(TFaultKind::Copy)) return FailSystem();
    FCopyFd = ::openat(Dir(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (FCopyFd < 0) {
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return FailSystem();
        FCopyFd = ::openat(Dir(), FTemp.c_str(), O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (FCopyFd < 0) return FailSystem();
        FCopyNamed = true;
        FState = TSwapState::ssBuilt;
        struct stat made;
        if (::fstat(FCopyFd, &made) != 0) return FailSystem();
        FNewId = IdentityOf(made);
    }
    if (::lseek(f.Fd, 0, SEEK_SET) != 0) return FailSystem();
    if (!Posix::CopyData(f.Fd, FCopyFd, FOld.Size, progress)) return FailSystem();
    if (!CopyAccess(FOld, outcome) || !TakeOverAccessChange(outcome)) return false;
    if (::futimens(FCopyFd, f.Times) != 0) return FailSystem();
    if (!Posix::FsyncFd(FCopyFd)) return FailSystem();
    struct stat made;
    if (::fstat(FCopyFd, &made) != 0) return FailSystem();
    FNewId = IdentityOf(made);

    // The path must still hold the file copied; then the copy gets its name.
    if (!CheckBefore()) return false;
    if (!FCopyNamed) {
        if (FaultHit(TFaultKind::Link)) return FailSystem();
        if (!LinkDescriptor(FCopyFd, Dir(), FTemp)) return FailSystem();
        FState = TSwapState::ssBuilt;
    }
    return true;
}

bool TPosixReplace::Swap()
{
    CallReplaceHook(TReplaceHookPoint::BeforeSwap, FTarget.Path());
    TTaskFile::TImpl& t = FTarget.Impl();
    struct stat st;
    if (!FSource) {
        // The copy takes who may use the file as it is now.
        if (!TakeOverAccessChange(FOutcome)) return false;
    } else if (t.Guard != TWriteGuard::Lease || FSource->Impl().Guard != TWriteGuard::Lease) {
        // Without a lease a write shows only in the change time, which the
        // swap itself moves on: both are looked at once more first.
        if (::fstat(t.Fd, &st) != 0 || !StillAsSeen(FOld, st, FOld.ChangedNs)) return Fail(TReplaceFailure::Changed);
        if (::fstat(FSource->Impl().Fd, &st) != 0 || !StillAsSeen(FSourceSeen, st, FSourceChangedNs))
            return Fail(TReplaceFailure::Changed);
    }
    if (FaultHit(TFaultKind::Rename)) return FailSystem();
    CallReplaceHook(TReplaceHookPoint::AtExchange, FTarget.Path());
    if (::renameat2(Dir(), FTemp.c_str(), Dir(), Name().c_str(), RENAME_EXCHANGE) != 0) {
        if (errno == ENOENT) return Fail(TReplaceFailure::Missing);
        if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return FailSystem();
        // No exchange on this file system: the old data gets its spare name
        // first, then the new entry is renamed over the path.
        FExchanged = false;
        if (::linkat(Dir(), Name().c_str(), Dir(), FSpare.c_str(), 0) != 0)
            return errno == ENOENT ? Fail(TReplaceFailure::Missing) : FailSystem();
        FState = TSwapState::ssAliased;
        if (!StatAt(Dir(), FSpare, st) || IdentityOf(st) != FOld.Id) return Fail(TReplaceFailure::Changed);
        if (::renameat(Dir(), FTemp.c_str(), Dir(), Name().c_str()) != 0) return FailSystem();
    }
    FState = TSwapState::ssSwapped;
    // The renames moved both change times on: these are the values the
    // commit compares with.
    if (::fstat(t.Fd, &st) != 0) return FailSystem();
    FOldChangedNs = Ns(st.st_ctim);
    if (FSource) {
        if (::fstat(FSource->Impl().Fd, &st) != 0) return FailSystem();
        FSourceChangedNs = Ns(st.st_ctim);
    }
    CallReplaceHook(TReplaceHookPoint::AfterSwap, FTarget.Path());
    return true;
}

// Whether the leases held still rule out a writer (a broken one means
// somebody opened a file for writing or truncated it).
bool TPosixReplace::WritersKept()
{
    if (FTarget.Impl().CurrentGuard() == TWriteGuard::Writer) return false;
    return !FSource || FSource->Impl().CurrentGuard() != TWriteGuard::Writer;
}

// After the swap: the path holds the new entry, the old data is unchanged
// under its temporary name, the source is still at its name, nobody opened
// either for writing, and both folders are still reached from the root
// without a symbolic link.
bool TPosixReplace::CheckAfter()
{
    if (!HoldsIdentity(Dir(), Name(), FNewId)) return Fail(TReplaceFailure::Changed);
    struct stat st;
    if (!FNewPath) {
        if (!StatAt(Dir(), OldName(), st) || IdentityOf(st) != FOld.Id || !StillAsSeen(FOld, st, FOldChangedNs))
            return Fail(TReplaceFailure::Changed);
    }
    // A copy holds the attributes (ACLs included) the file has now: one set
    // right before the swap shows in neither the mode nor, the swap moving
    // it on, the change time.
    if (!FSource && !SameAttributes(FTarget.Impl().Fd, FCopyFd)) return Fail(TReplaceFailure::Changed);
    if (FSource) {
        TTaskFile::TImpl& s = FSource->Impl();
        if (!StatAt(s.DirFd, s.Name, st) || IdentityOf(st) != FSourceSeen.Id ||
            !StillAsSeen(FSourceSeen, st, FSourceChangedNs))
            return Fail(TReplaceFailure::Changed);
        if (!(s.DirId == FTarget.Impl().DirId) && !s.FolderStillReached()) return Fail(TReplaceFailure::OutsideDrive);
    }
    if (!WritersKept()) return Fail(TReplaceFailure::InUse);
    if (!FTarget.Impl().FolderStillReached()) return Fail(TReplaceFailure::OutsideDrive);
    return true;
}

bool TPosixReplace::Commit()
{
    if (FState != TSwapState::ssSwapped) return Fail(TReplaceFailure::System);
    CallReplaceHook(TReplaceHookPoint::AtCommit, FTarget.Path());
    if (!CheckAfter()) return false;
    if (!FNewPath) {
        if (FaultHit(TFaultKind::Unlink) || ::unlinkat(Dir(), OldName().c_str(), 0) != 0) return FailSystem();
    }
    FState = TSwapState::ssCommitted;
    // The source's change time moved on by this link alone (checked just
    // now against the value read right after the task's own last step):
    // attributes read before the link still hold.
    if (FSource) {
        TTaskFile::TImpl& s = FSource->Impl();
        if (s.AttributesKnown && s.AttributesChangedNs == FSourceSeen.ChangedNs)
            s.AttributesChangedNs = FSourceChangedNs;
    }
    return true;
}

// Removes a name of the task's own making while it holds what the task put
// there; one that cannot be removed is noted (LeftNames).
void TPosixReplace::RemoveOwn(const std::string& name, const TFileIdentity& id) noexcept
{
    struct stat st;
    if (!StatAt(Dir(), name, st)) {
        if (errno != ENOENT) FLeft.push_back(name);
        return;
    }
    if (IdentityOf(st) != id) return;   // somebody else's entry now
    if (::unlinkat(Dir(), name.c_str(), 0) != 0 && errno != ENOENT) FLeft.push_back(name);
}

// Puts the old data back at the path, and says only what it saw: Restored
// once the path was seen holding the old data again. Whatever somebody
// else put at the path after the swap stays; the old data then keeps its
// temporary name (KeptOldData).
void TPosixReplace::Rollback() noexcept
{
    if (FState == TSwapState::ssCommitted) return;
    if (FState == TSwapState::ssStart) {
        FRestored = true;
        return;
    }
    int saved = errno;
    int dir = Dir();
    const TFileIdentity oldId = FOld.Id;
    switch (FState) {
    case TSwapState::ssSwapped:
        if (FNewPath) {
            RemoveOwn(Name(), FNewId);
            struct stat st;
            FRestored = !StatAt(dir, Name(), st) && errno == ENOENT;
            break;
        }
        if (HoldsIdentity(dir, Name(), FNewId)) {
            bool back = FExchanged ? ::renameat2(dir, FTemp.c_str(), dir, Name().c_str(), RENAME_EXCHANGE) == 0
                                   : ::renameat(dir, FSpare.c_str(), dir, Name().c_str()) == 0;
            if (back) {
                FRestored = HoldsIdentity(dir, Name(), oldId);
                if (FExchanged) RemoveOwn(FTemp, FNewId);
                break;
            }
        } else {
            struct stat st;
            if (!StatAt(dir, Name(), st) && errno == ENOENT &&
                ::renameat2(dir, OldName().c_str(), dir, Name().c_str(), RENAME_NOREPLACE) == 0) {
                FRestored = HoldsIdentity(dir, Name(), oldId);
                break;
            }
        }
        // Somebody else's entry holds the path now. The temporary name goes
        // when the old data has other names; as its only name it stays.
        if (struct stat st; StatAt(dir, OldName(), st) && IdentityOf(st) == oldId) {
            if (st.st_nlink > 1 && ::unlinkat(dir, OldName().c_str(), 0) == 0) break;
            FKept = OldName();
        }
        break;
    case TSwapState::ssAliased:
        RemoveOwn(FTemp, FNewId);
        RemoveOwn(FSpare, oldId);
        FRestored = HoldsIdentity(dir, Name(), oldId);
        break;
    case TSwapState::ssBuilt:
        // The path itself was not touched.
        RemoveOwn(FTemp, FNewId);
        FRestored = true;
        break;
    default: break;
    }
    FState = TSwapState::ssStart;
    errno = saved;
}

}   // namespace

namespace {

// A task that did not go ahead rolls back at once, so that its leftovers
// can be told.
std::unique_ptr<TReplaceTransaction> Refused(std::unique_ptr<TPosixReplace> t, TReplaceFailure& failure,
                                             TReplaceLeftovers* leftovers)
{
    failure = t->FailureSoFar();
    int saved = errno;
    t->Rollback();
    if (leftovers) leftovers->Names = t->LeftNames();
    errno = saved;
    Platform::SetLastError(saved);
    return nullptr;
}

}   // namespace

std::unique_ptr<TReplaceTransaction> ReplaceWithHardLink(TTaskFile& source, TTaskFile& target,
                                                         const std::string& tempName, const std::string& spareName,
                                                         TReplaceFailure& failure, TReplaceLeftovers* leftovers)
{
    failure = TReplaceFailure::System;
    if (leftovers) leftovers->Names.clear();
    if (!source.IsOpen() || !target.IsOpen()) {
        Fail(EBADF);
        return nullptr;
    }
    auto t = std::make_unique<TPosixReplace>(&source, target, tempName, spareName);
    if (!t->CheckBefore() || !t->BuildLink() || !t->Swap()) return Refused(std::move(t), failure, leftovers);
    failure = TReplaceFailure::None;
    return t;
}

std::unique_ptr<TReplaceTransaction> CreateHardLinkAt(TTaskFile& source, TTaskFile& target, TReplaceFailure& failure)
{
    failure = TReplaceFailure::System;
    if (!source.IsOpen() || !target.HasFolder() || target.IsOpen()) {
        Fail(EBADF);
        return nullptr;
    }
    auto t = std::make_unique<TPosixReplace>(&source, target, "", "");
    if (!t->BuildNewLinkAtPath()) return Refused(std::move(t), failure, nullptr);
    failure = TReplaceFailure::None;
    return t;
}

std::unique_ptr<TReplaceTransaction> ReplaceWithCopy(TTaskFile& file, const std::string& tempName,
                                                     const std::string& spareName, const TCopyProgress& progress,
                                                     TCopyOutcome& outcome, TReplaceFailure& failure,
                                                     TReplaceLeftovers* leftovers)
{
    failure = TReplaceFailure::System;
    outcome = TCopyOutcome{};
    if (leftovers) leftovers->Names.clear();
    if (!file.IsOpen()) {
        Fail(EBADF);
        return nullptr;
    }
    auto t = std::make_unique<TPosixReplace>(nullptr, file, tempName, spareName);
    // A cancel raised by progress passes through; the transaction's
    // destruction discards the copy.
    if (!t->BuildCopy(progress, t->FOutcome) || !t->Swap()) return Refused(std::move(t), failure, leftovers);
    outcome = t->FOutcome;
    failure = TReplaceFailure::None;
    return t;
}

size_t MaxFileNameLength(char driveLetter)
{
    // Read once per drive root: it is asked for every temporary name.
    static std::mutex lock;
    static std::map<std::string, size_t> limits;
    const TDriveEntry* drive = FindDrive(driveLetter);
    if (!drive) return 255;
    std::lock_guard<std::mutex> guard(lock);
    auto it = limits.find(drive->Root);
    if (it != limits.end()) return it->second;
    long n = ::pathconf(drive->Root.c_str(), _PC_NAME_MAX);
    size_t limit = n > 0 ? static_cast<size_t>(n) : 255;
    limits[drive->Root] = limit;
    return limit;
}

}   // namespace Platform
