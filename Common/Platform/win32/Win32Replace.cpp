// Win32 backend: replacing a file in place by a hard link of another file
// or by a private copy. Each file taking part is held open with sharing
// that refuses writers (so nobody can write it while the task holds it,
// and a file open for writing elsewhere is refused up front), and every
// rename is made on a handle (SetFileInformationByHandle with a rename
// relative to the folder's handle), so that a roll-back moves back the
// very file that was moved away whatever names others changed meanwhile.
// ReplaceFileW is not used: it merges the replaced file's attributes and
// security into the replacement, which for a hard link would change the
// source's data body and every other link of it.
#include "Common/Platform/win32/Win32Internal.h"

#include "Common/SysUtils.h"

#include <aclapi.h>
#include <algorithm>
#include <cstring>

namespace Platform {

using namespace Win32;

// Windows keeps no extended attributes in the POSIX sense; alternate data
// streams are not carried (see ReplaceWithCopy).
bool IsAclAttribute(const std::string&)
{
    return false;
}

namespace {

constexpr DWORD ShareNoWriters = FILE_SHARE_READ | FILE_SHARE_DELETE;

bool SnapshotOfHandle(HANDLE h, TFileSnapshot& s, TFileKind* kind = nullptr)
{
    TFileInfo info;
    if (!InfoOfHandle(h, info)) return false;
    FILE_BASIC_INFO basic;
    if (!::GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic)) return FailWin32();
    s = TFileSnapshot{};
    s.Id = info.Identity();
    s.Size = info.Size;
    s.ModifiedNs = info.ModifiedNs;
    s.ChangedNs = UnixNsOfTicks(basic.ChangeTime.QuadPart);
    s.Mode = info.Mode;
    s.LinkCount = info.LinkCount;
    if (kind) *kind = info.Kind;
    return true;
}

bool SplitSystemPath(const std::string& systemPath, std::string& folderNative, std::string& name)
{
    std::string native;
    if (!MapPath(systemPath, native)) return false;
    std::string canonical;
    if (!CanonicalSystemPath(systemPath, canonical) || canonical.size() <= 3) return Fail(EISDIR);
    folderNative = ParentOfNative(native);
    name = NameOfNative(native);
    return true;
}

std::string Join(const std::string& folder, const std::string& name)
{
    return folder.back() == '\\' ? folder + name : folder + "\\" + name;
}

// The identity of what a name holds now (no reparse point followed).
bool IdentityAt(const std::string& native, TFileIdentity& id, TFileKind* kind = nullptr)
{
    THandle h(OpenNoFollow(native, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE));
    if (!h.Valid()) return false;
    TFileInfo info;
    if (!InfoOfHandle(h.Get(), info)) return false;
    id = info.Identity();
    if (kind) *kind = info.Kind;
    return true;
}

// Renames the file a handle holds to `name` in the folder `folder` (a
// native path), never over an existing name. The name is given whole in
// the kernel's form ("\\??\\C:\\..."), which every system takes.
bool RenameHandle(HANDLE file, const std::string& folder, const std::string& name)
{
    if (FaultHit(TFaultKind::Rename)) return false;
    std::wstring wide = L"\\??\\" + Wide(NormaliseNative(Join(folder, name)));
    std::vector<char> buffer(sizeof(FILE_RENAME_INFO) + (wide.size() + 1) * sizeof(wchar_t));
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->ReplaceIfExists = FALSE;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(wide.size() * sizeof(wchar_t));
    std::memcpy(info->FileName, wide.c_str(), (wide.size() + 1) * sizeof(wchar_t));
    if (!::SetFileInformationByHandle(file, FileRenameInfo, info, static_cast<DWORD>(buffer.size())))
        return FailWin32();
    return true;
}

// Removes the name a handle was opened through (DELETE access). With the
// POSIX semantics the name goes when this handle closes even while other
// handles to the file (the source of a link, say) stay open; systems
// without them remove it when the file's last handle closes.
bool DeleteByHandle(HANDLE file)
{
    if (FaultHit(TFaultKind::Unlink)) return false;
    // A read-only file's name goes too (the data kept under another name
    // stays read-only): the attribute belongs to every name of the file.
    FILE_DISPOSITION_INFO_EX posix = {FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS |
                                      FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE};
    // FileDispositionInfoEx (21), which the compiler's headers hide behind a
    // later version number.
    const auto dispositionEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
    if (::SetFileInformationByHandle(file, dispositionEx, &posix, sizeof posix)) return true;
    // Without that flag a read-only file is not deleted: the attribute is
    // lifted for the delete and put back through the same handle, so that
    // the file's other names keep it.
    FILE_BASIC_INFO basic = {};
    bool readOnly = ::GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic) &&
                    (basic.FileAttributes & FILE_ATTRIBUTE_READONLY);
    FILE_BASIC_INFO changed = {};
    changed.FileAttributes = (basic.FileAttributes & ~FILE_ATTRIBUTE_READONLY) | FILE_ATTRIBUTE_NORMAL;
    if (readOnly && !::SetFileInformationByHandle(file, FileBasicInfo, &changed, sizeof changed)) return FailWin32();
    FILE_DISPOSITION_INFO disposition = {TRUE};
    bool deleted = ::SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition);
    DWORD code = ::GetLastError();
    if (readOnly) {
        FILE_BASIC_INFO back = {};
        back.FileAttributes = basic.FileAttributes;
        ::SetFileInformationByHandle(file, FileBasicInfo, &back, sizeof back);
    }
    if (!deleted) return FailWin32(code);
    return true;
}

TReplaceFailure FailureOfOpen(int err)
{
    switch (err) {
    case ENOENT: return TReplaceFailure::Missing;
    case EBUSY: return TReplaceFailure::InUse;
    case ELOOP:
    case EXDEV: return TReplaceFailure::OutsideDrive;
    default: return TReplaceFailure::System;
    }
}

}   // namespace

// ---------------------------------------------------------------------------
// TTaskFile

struct TTaskFile::TImpl {
    std::string FolderNative;
    std::string Name;
    THandle Folder;   // the folder, held so that renames are made relative to it
    THandle File;   // read, delete and read-control access; writers refused
    TFileIdentity FolderId;
    FILETIME Times[2] = {};   // access and modification, for a copy

    std::string Native() const { return Join(FolderNative, Name); }
    // Whether the folder's path still leads to the folder held.
    bool FolderStillReached() const
    {
        TFileIdentity id;
        return IdentityAt(FolderNative, id) && id == FolderId;
    }
};

TTaskFile::TTaskFile() : FImpl(std::make_unique<TImpl>())
{
}

TTaskFile::~TTaskFile() = default;

bool TTaskFile::HasFolder() const
{
    return FImpl->Folder.Valid();
}

bool TTaskFile::IsOpen() const
{
    return FImpl->File.Valid();
}

bool TTaskFile::Open(const std::string& systemPath)
{
    return OpenOnce(systemPath, false);
}

bool TTaskFile::OpenOnce(const std::string& systemPath, bool)
{
    FImpl = std::make_unique<TImpl>();
    FPath = systemPath;
    FSnapshot = TFileSnapshot{};
    FFailure = TReplaceFailure::System;
    TImpl& f = *FImpl;
    if (!SplitSystemPath(systemPath, f.FolderNative, f.Name)) {
        FFailure = GetLastError() == EISDIR ? TReplaceFailure::NotRegular : FailureOfOpen(GetLastError());
        return false;
    }
    if (ReparsePointOnTheWay(ExtractFilePath(systemPath))) {
        FFailure = TReplaceFailure::OutsideDrive;
        return Fail(ELOOP);
    }
    f.Folder.Reset(OpenNoFollow(f.FolderNative, FILE_LIST_DIRECTORY | FILE_TRAVERSE | SYNCHRONIZE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE));
    if (!f.Folder.Valid()) {
        FFailure = FailureOfOpen(GetLastError());
        return false;
    }
    TFileInfo folderInfo;
    if (!InfoOfHandle(f.Folder.Get(), folderInfo)) return false;
    if (folderInfo.Kind != TFileKind::Directory) {
        f.Folder.Reset();
        FFailure = TReplaceFailure::OutsideDrive;
        return Fail(ENOTDIR);
    }
    f.FolderId = folderInfo.Identity();
    // Attribute access lets a read-only name be removed where the system
    // cannot ignore the attribute on delete (see DeleteByHandle).
    HANDLE h = OpenNoFollow(f.Native(), GENERIC_READ | DELETE | READ_CONTROL | FILE_WRITE_ATTRIBUTES, ShareNoWriters);
    if (h == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_ACCESS_DENIED)
        h = OpenNoFollow(f.Native(), GENERIC_READ | DELETE | READ_CONTROL, ShareNoWriters);
    if (h == INVALID_HANDLE_VALUE) {
        // A sharing violation: somebody has it open for writing (or
        // refuses readers), which the task must not overrule.
        FFailure = FailureOfOpen(GetLastError());
        return false;
    }
    f.File.Reset(h);
    TFileKind kind;
    if (!SnapshotOfHandle(h, FSnapshot, &kind)) return false;
    if (kind != TFileKind::Regular) {
        f.File.Reset();
        FFailure = TReplaceFailure::NotRegular;
        return Fail(kind == TFileKind::Directory ? EISDIR : EINVAL);
    }
    FILETIME created;
    ::GetFileTime(h, &created, &f.Times[0], &f.Times[1]);
    FFailure = TReplaceFailure::None;
    return true;
}

int64_t TTaskFile::ReadAt(void* buffer, int64_t count, int64_t offset)
{
    int64_t done = 0;
    while (done < count) {
        OVERLAPPED at = {};
        at.Offset = static_cast<DWORD>(offset + done);
        at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset + done) >> 32);
        DWORD got = 0;
        DWORD chunk = static_cast<DWORD>(std::min<int64_t>(count - done, 1 << 30));
        if (!::ReadFile(FImpl->File.Get(), static_cast<char*>(buffer) + done, chunk, &got, &at)) {
            if (::GetLastError() == ERROR_HANDLE_EOF) break;
            FailWin32();
            return -1;
        }
        if (got == 0) break;
        done += got;
    }
    return done;
}

bool ReadAttributesOf(const std::string& systemPath, std::vector<TExtendedAttribute>& attributes)
{
    attributes.clear();
    return PathExists(systemPath);
}

bool TTaskFile::ReadAttributes(std::vector<TExtendedAttribute>& attributes)
{
    attributes.clear();
    return IsOpen() || Fail(EBADF);
}

bool TTaskFile::Refresh()
{
    TImpl& f = *FImpl;
    if (!f.File.Valid()) return Fail(EBADF);
    TFileIdentity id;
    TFileKind kind;
    if (!IdentityAt(f.Native(), id, &kind)) {
        FFailure = FailureOfOpen(GetLastError());
        return false;
    }
    if (kind != TFileKind::Regular || id != FSnapshot.Id) {
        FFailure = TReplaceFailure::Changed;
        return Fail(ESTALE);
    }
    if (!SnapshotOfHandle(f.File.Get(), FSnapshot)) {
        FFailure = TReplaceFailure::System;
        return false;
    }
    FILETIME created;
    ::GetFileTime(f.File.Get(), &created, &f.Times[0], &f.Times[1]);
    FFailure = TReplaceFailure::None;
    return true;
}

// The handle refuses writers for as long as it is held: stronger than a
// lease, and there is no writer once it was opened.
TWriteGuard TTaskFile::WriteGuard()
{
    return FImpl->File.Valid() ? TWriteGuard::Lease : TWriteGuard::ChangeTime;
}

bool TTaskFile::DeleteIfUnchanged()
{
    TImpl& f = *FImpl;
    if (!f.File.Valid()) return Fail(EBADF);
    if (!f.FolderStillReached()) {
        FFailure = TReplaceFailure::OutsideDrive;
        return Fail(ELOOP);
    }
    TFileIdentity id;
    if (!IdentityAt(f.Native(), id)) {
        FFailure = FailureOfOpen(GetLastError());
        return false;
    }
    TFileSnapshot now;
    if (id != FSnapshot.Id || !SnapshotOfHandle(f.File.Get(), now) || !FSnapshot.SameState(now)) {
        FFailure = TReplaceFailure::Changed;
        return Fail(ESTALE);
    }
    if (!DeleteByHandle(f.File.Get())) {
        FFailure = TReplaceFailure::System;
        return false;
    }
    f.File.Reset();
    FFailure = TReplaceFailure::None;
    return true;
}

bool DeleteFileBeneath(const std::string& systemPath)
{
    std::string native;
    if (!MapPath(systemPath, native)) return false;
    if (ReparsePointOnTheWay(ExtractFilePath(systemPath))) return Fail(ELOOP);
    THandle h(OpenNoFollow(native, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE));
    if (!h.Valid()) return false;
    return DeleteByHandle(h.Get());
}

// ---------------------------------------------------------------------------
// The transactions

namespace {

enum class TSwapState {
    ssStart,   // nothing changed
    ssBuilt,   // the new entry exists under its temporary name beside the path
    ssSwapped,   // the new entry is at the path; the old data under its spare name
    ssCommitted   // the old data's spare name is gone
};

class TWin32Replace final : public TReplaceTransaction {
public:
    TWin32Replace(TTaskFile* source, TTaskFile& target, std::string temp, std::string spare)
        : FSource(source), FTarget(target), FTemp(std::move(temp)), FSpare(std::move(spare))
    {
        FOld = target.Snapshot();
        if (source) FSourceSeen = source->Snapshot();
    }
    ~TWin32Replace() override
    {
        if (FState != TSwapState::ssCommitted) Rollback();
    }

    bool CheckBefore();
    bool BuildLink();
    bool BuildNewLinkAtPath();
    bool BuildCopy(const TCopyProgress& progress, TCopyOutcome& outcome);
    bool Swap();
    bool Commit() override;
    void Rollback() override;
    TReplaceFailure Failure() const override { return FFailure; }
    std::string KeptOldData() const override { return FKept; }
    bool Restored() const override { return FRestored; }
    std::vector<std::string> LeftNames() const override { return FLeft; }

    bool Fail(TReplaceFailure failure)
    {
        FFailure = failure;
        return false;
    }
    bool FailSystem() { return Fail(TReplaceFailure::System); }

    TTaskFile* FSource;
    TTaskFile& FTarget;
    std::string FTemp;
    std::string FSpare;
    TSwapState FState = TSwapState::ssStart;
    TReplaceFailure FFailure = TReplaceFailure::None;
    bool FNewPath = false;   // a new link at a missing path: nothing old to keep
    THandle FNew;   // the new entry (link or copy), DELETE access
    TFileIdentity FNewId;
    TFileSnapshot FOld;
    TFileSnapshot FSourceSeen;
    std::string FKept;
    bool FRestored = false;
    std::vector<std::string> FLeft;

private:
    // The task's own link moved the source's link count and change time:
    // what it saw is read again, its data unchanged.
    bool TakeOwnLinkIntoAccount()
    {
        TFileSnapshot now;
        if (!SnapshotOfHandle(FSource->Impl().File.Get(), now)) return FailSystem();
        if (now.Id != FSourceSeen.Id || now.Size != FSourceSeen.Size || now.ModifiedNs != FSourceSeen.ModifiedNs ||
            now.Mode != FSourceSeen.Mode)
            return Fail(TReplaceFailure::Changed);
        FSourceSeen = now;
        return true;
    }
    TTaskFile::TImpl& T() { return FTarget.Impl(); }
    std::string At(const std::string& name) { return Join(T().FolderNative, name); }
    bool OpenNew(const std::string& name)
    {
        FNew.Reset(OpenNoFollow(At(name), GENERIC_READ | DELETE | WRITE_DAC | WRITE_OWNER, ShareNoWriters));
        if (!FNew.Valid()) FNew.Reset(OpenNoFollow(At(name), GENERIC_READ | DELETE, ShareNoWriters));
        return FNew.Valid();
    }
};

bool TWin32Replace::CheckBefore()
{
    if (!T().FolderStillReached()) {
        Platform::Fail(ELOOP);
        return Fail(TReplaceFailure::OutsideDrive);
    }
    if (!FNewPath) {
        TFileIdentity id;
        TFileKind kind;
        if (!IdentityAt(T().Native(), id, &kind)) return Fail(FailureOfOpen(GetLastError()));
        if (kind != TFileKind::Regular) return Fail(TReplaceFailure::NotRegular);
        TFileSnapshot now;
        if (id != FOld.Id || !SnapshotOfHandle(T().File.Get(), now) || !FOld.SameState(now))
            return Fail(TReplaceFailure::Changed);
    }
    if (FSource) {
        TTaskFile::TImpl& s = FSource->Impl();
        TFileIdentity id;
        TFileSnapshot now;
        if (!IdentityAt(s.Native(), id) || id != FSourceSeen.Id || !SnapshotOfHandle(s.File.Get(), now) ||
            !FSourceSeen.SameState(now))
            return Fail(TReplaceFailure::Changed);
    }
    return true;
}

bool TWin32Replace::BuildLink()
{
    CallReplaceHook(TReplaceHookPoint::BeforeLink, FTarget.Path());
    if (FaultHit(TFaultKind::Link)) return FailSystem();
    TTaskFile::TImpl& s = FSource->Impl();
    if (!::CreateHardLinkW(LongPath(At(FTemp)).c_str(), LongPath(s.Native()).c_str(), nullptr)) {
        FailWin32();
        return GetLastError() == ENOENT ? Fail(TReplaceFailure::Changed) : FailSystem();
    }
    FState = TSwapState::ssBuilt;
    FNewId = FSourceSeen.Id;
    // The new name holds the file compared (the source's name may have
    // been given to another file between the check and the link).
    if (!OpenNew(FTemp)) return FailSystem();
    TFileInfo info;
    if (!InfoOfHandle(FNew.Get(), info) || info.Identity() != FNewId) return Fail(TReplaceFailure::Changed);
    return TakeOwnLinkIntoAccount();
}

bool TWin32Replace::BuildNewLinkAtPath()
{
    CallReplaceHook(TReplaceHookPoint::BeforeLink, FTarget.Path());
    if (FaultHit(TFaultKind::Link)) return FailSystem();
    TTaskFile::TImpl& s = FSource->Impl();
    // Straight at the path: the link fails when something appeared there.
    if (!::CreateHardLinkW(LongPath(T().Native()).c_str(), LongPath(s.Native()).c_str(), nullptr)) {
        FailWin32();
        return GetLastError() == EEXIST ? Fail(TReplaceFailure::Changed) : FailSystem();
    }
    FNewId = FSourceSeen.Id;
    FState = TSwapState::ssSwapped;
    if (!OpenNew(FTarget.Impl().Name)) return FailSystem();
    TFileInfo info;
    if (!InfoOfHandle(FNew.Get(), info) || info.Identity() != FNewId) return Fail(TReplaceFailure::Changed);
    return TakeOwnLinkIntoAccount();
}

bool TWin32Replace::BuildCopy(const TCopyProgress& progress, TCopyOutcome& outcome)
{
    CallReplaceHook(TReplaceHookPoint::BeforeLink, FTarget.Path());
    if (FaultHit(TFaultKind::Copy)) return FailSystem();
    THandle out(::CreateFileW(LongPath(At(FTemp)).c_str(),
                              GENERIC_READ | GENERIC_WRITE | DELETE | WRITE_DAC | WRITE_OWNER, ShareNoWriters, nullptr,
                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!out.Valid()) {
        out.Reset(::CreateFileW(LongPath(At(FTemp)).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE | WRITE_DAC,
                                ShareNoWriters, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!out.Valid()) return FailWin32() || FailSystem();
    }
    FNew = std::move(out);
    FState = TSwapState::ssBuilt;
    TFileInfo info;
    if (!InfoOfHandle(FNew.Get(), info)) return FailSystem();
    FNewId = info.Identity();
    std::vector<char> buffer(1 << 20);
    int64_t copied = 0;
    while (true) {
        int64_t got = FTarget.ReadAt(buffer.data(), static_cast<int64_t>(buffer.size()), copied);
        if (got < 0) return FailSystem();
        if (got == 0) break;
        DWORD put = 0;
        if (FaultHit(TFaultKind::Write) ||
            !::WriteFile(FNew.Get(), buffer.data(), static_cast<DWORD>(got), &put, nullptr) || put != got) {
            if (GetLastError() != EIO) FailWin32();
            return FailSystem();
        }
        copied += got;
        if (progress) progress(copied, FOld.Size);
    }
    // The access control list, and owner and group where this process may
    // set them.
    PSID owner = nullptr, group = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetSecurityInfo(T().File.Get(), SE_FILE_OBJECT,
                          OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                          &group, &dacl, nullptr, &descriptor) == ERROR_SUCCESS) {
        if (::SetSecurityInfo(FNew.Get(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, dacl, nullptr) !=
            ERROR_SUCCESS) {
            ::LocalFree(descriptor);
            Platform::Fail(EACCES);
            return FailSystem();
        }
        outcome.OwnerKept = ::SetSecurityInfo(FNew.Get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, owner, nullptr,
                                              nullptr, nullptr) == ERROR_SUCCESS;
        outcome.GroupKept = ::SetSecurityInfo(FNew.Get(), SE_FILE_OBJECT, GROUP_SECURITY_INFORMATION, nullptr, group,
                                              nullptr, nullptr) == ERROR_SUCCESS;
        ::LocalFree(descriptor);
    } else {
        outcome.OwnerKept = outcome.GroupKept = false;
    }
    ::SetFileTime(FNew.Get(), nullptr, &T().Times[0], &T().Times[1]);
    if (FaultHit(TFaultKind::Fsync) || !::FlushFileBuffers(FNew.Get())) {
        if (GetLastError() != EIO) FailWin32();
        return FailSystem();
    }
    if (IsReadOnly(FOld.Mode)) {
        FILE_BASIC_INFO basic = {};
        basic.FileAttributes = FILE_ATTRIBUTE_READONLY;
        ::SetFileInformationByHandle(FNew.Get(), FileBasicInfo, &basic, sizeof basic);
    }
    return true;
}

bool TWin32Replace::Swap()
{
    CallReplaceHook(TReplaceHookPoint::BeforeSwap, FTarget.Path());
    if (!CheckBefore()) return false;
    CallReplaceHook(TReplaceHookPoint::AtExchange, FTarget.Path());
    // The old data moves aside by its handle, the new entry takes the path
    // by its own; neither rename goes over a name.
    if (!RenameHandle(T().File.Get(), T().FolderNative, FSpare)) return FailSystem();
    if (!RenameHandle(FNew.Get(), T().FolderNative, T().Name)) {
        int code = GetLastError();
        if (!RenameHandle(T().File.Get(), T().FolderNative, T().Name)) FKept = At(FSpare);
        Platform::Fail(code);
        return code == EEXIST ? Fail(TReplaceFailure::Changed) : FailSystem();
    }
    FState = TSwapState::ssSwapped;
    CallReplaceHook(TReplaceHookPoint::AfterSwap, FTarget.Path());
    return true;
}

bool TWin32Replace::Commit()
{
    if (FState != TSwapState::ssSwapped)
        return Fail(FFailure == TReplaceFailure::None ? TReplaceFailure::System : FFailure);
    CallReplaceHook(TReplaceHookPoint::AtCommit, FTarget.Path());
    if (!T().FolderStillReached()) return Fail(TReplaceFailure::OutsideDrive);
    TFileIdentity id;
    if (!IdentityAt(T().Native(), id) || id != FNewId) return Fail(TReplaceFailure::Changed);
    if (!FNewPath) {
        // The old data unchanged under its spare name (its change time
        // moved with the task's own rename, so that is not compared).
        TFileSnapshot now;
        if (!IdentityAt(At(FSpare), id) || id != FOld.Id || !SnapshotOfHandle(T().File.Get(), now) ||
            now.Size != FOld.Size || now.ModifiedNs != FOld.ModifiedNs)
            return Fail(TReplaceFailure::Changed);
        if (!DeleteByHandle(T().File.Get())) return FailSystem();
        T().File.Reset();
    }
    // The new entry is the path's now: nothing of it is held any longer.
    FNew.Reset();
    FState = TSwapState::ssCommitted;
    return true;
}

void TWin32Replace::Rollback()
{
    if (FState == TSwapState::ssCommitted || FState == TSwapState::ssStart) return;
    int saved = GetLastError();
    if (FState == TSwapState::ssSwapped) {
        if (FNewPath) {
            // The task's own new name goes, by its handle: wherever it is
            // now, and whatever file it turned out to hold.
            FRestored = FNew.Valid() && DeleteByHandle(FNew.Get());
            if (!FRestored) FLeft.push_back(T().Name);
            FNew.Reset();
            FState = TSwapState::ssStart;
            SetLastError(saved);
            return;
        }
        // The new entry moves away from the path by its handle, the old
        // data comes back by its own.
        bool away = RenameHandle(FNew.Get(), T().FolderNative, FTemp);
        bool back = away && RenameHandle(T().File.Get(), T().FolderNative, T().Name);
        if (back) {
            TFileIdentity id;
            FRestored = IdentityAt(T().Native(), id) && id == FOld.Id;
        } else {
            FKept = At(FSpare);
        }
        if (!away) {
            FState = TSwapState::ssStart;
            SetLastError(saved);
            return;
        }
    }
    if (FNew.Valid() && !DeleteByHandle(FNew.Get())) FLeft.push_back(FTemp);
    FNew.Reset();
    if (FState == TSwapState::ssBuilt) FRestored = true;
    FState = TSwapState::ssStart;
    SetLastError(saved);
}

std::unique_ptr<TReplaceTransaction> Refused(std::unique_ptr<TWin32Replace> t, TReplaceFailure& failure,
                                             TReplaceLeftovers* leftovers)
{
    failure = t->Failure() == TReplaceFailure::None ? TReplaceFailure::System : t->Failure();
    int code = GetLastError();
    t->Rollback();
    if (leftovers) leftovers->Names = t->LeftNames();
    SetLastError(code);
    return nullptr;
}

}   // namespace

std::unique_ptr<TReplaceTransaction> ReplaceWithHardLink(TTaskFile& source, TTaskFile& target,
                                                         const std::string& tempName, const std::string& spareName,
                                                         TReplaceFailure& failure, TReplaceLeftovers* leftovers)
{
    failure = TReplaceFailure::None;
    if (!source.IsOpen() || !target.IsOpen()) {
        failure = TReplaceFailure::System;
        Fail(EBADF);
        return nullptr;
    }
    auto t = std::make_unique<TWin32Replace>(&source, target, tempName, spareName);
    if (!t->CheckBefore() || !t->BuildLink() || !t->Swap()) return Refused(std::move(t), failure, leftovers);
    return t;
}

std::unique_ptr<TReplaceTransaction> CreateHardLinkAt(TTaskFile& source, TTaskFile& target, TReplaceFailure& failure)
{
    failure = TReplaceFailure::None;
    if (!source.IsOpen() || !target.HasFolder()) {
        failure = TReplaceFailure::System;
        Fail(EBADF);
        return nullptr;
    }
    auto t = std::make_unique<TWin32Replace>(&source, target, "", "");
    t->FNewPath = true;
    if (!t->CheckBefore() || !t->BuildNewLinkAtPath()) return Refused(std::move(t), failure, nullptr);
    return t;
}

std::unique_ptr<TReplaceTransaction> ReplaceWithCopy(TTaskFile& file, const std::string& tempName,
                                                     const std::string& spareName, const TCopyProgress& progress,
                                                     TCopyOutcome& outcome, TReplaceFailure& failure,
                                                     TReplaceLeftovers* leftovers)
{
    failure = TReplaceFailure::None;
    outcome = TCopyOutcome{};
    if (!file.IsOpen()) {
        failure = TReplaceFailure::System;
        Fail(EBADF);
        return nullptr;
    }
    auto t = std::make_unique<TWin32Replace>(nullptr, file, tempName, spareName);
    try {
        if (!t->CheckBefore() || !t->BuildCopy(progress, outcome) || !t->Swap())
            return Refused(std::move(t), failure, leftovers);
    } catch (...) {
        t->Rollback();
        throw;
    }
    return t;
}

}   // namespace Platform
