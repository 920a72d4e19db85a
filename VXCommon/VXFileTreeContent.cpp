// Reading and comparing the data of the search's file items: the 4 KiB and
// 256 KiB check sums, the byte-by-byte comparison that joins two files into
// one same-content group, and the digest of a whole file. File data is read
// only through here, with one reusable buffer pair per thread.
#include "VXCommon/VXFileTree.h"

#include "Common/LiteTools.h"
#include "Common/Platform/Platform.h"
#include "Common/VXLogs.h"

#include <algorithm>
#include <cstring>

namespace {

// The two read buffers of the byte comparison (the first one also serves
// the 256 KiB sum). Allocated once per thread and never zeroed, so pages
// that are never read into cost no memory.
struct TReadBuffers {
    std::unique_ptr<uint8_t[]> A;
    std::unique_ptr<uint8_t[]> B;
};

TReadBuffers& Buffers()
{
    thread_local TReadBuffers buffers;
    if (!buffers.A) {
        buffers.A.reset(new uint8_t[VXCompareChunk]);
        buffers.B.reset(new uint8_t[VXCompareChunk]);
    }
    return buffers;
}

[[noreturn]] void RaiseOpenError(const std::string& path, int error)
{
    throw EFOpenError(Format("Cannot open file \"%s\". %s", path, Platform::SystemErrorText(error)));
}

[[noreturn]] void RaiseReadError(const std::string& path, int error)
{
    throw EFileStreamError(Format("Cannot read file \"%s\". %s", path, Platform::SystemErrorText(error)));
}

}   // namespace

uint8_t* VXCompareBufferA()
{
    return Buffers().A.get();
}

uint8_t* VXCompareBufferB()
{
    return Buffers().B.get();
}

bool TVXCustomFileItem::CompareAndJoin(TVXCustomFileItem* other)
{
    return CompareAndJoin(other, true);
}

bool TVXCustomFileItem::CompareAndJoin(TVXCustomFileItem* other, bool useWideSums)
{
    try {
        if (FSameGroup >= 0 && FSameGroup == other->FSameGroup) return true;
        if (!SameContent(other, useWideSums)) return false;
        LW_ASSERT(other->Kind() == TVXItemKind::File, "Compared item is not a file item");
        JoinSameFiles(other);
        other->JoinSameFiles(this);
        return true;
    } catch (const Exception& e) {
        if (TVXReadPollScope::Raised()) throw;   // the cancel, not a failed comparison
        ErrorLog().LogException(e);
        return false;
    }
}

bool TVXCustomFileItem::TryOpenToRead(Platform::TFile& file)
{
    Platform::TScanDirectory* handle = nullptr;
    if (FParent && FParent->IsFolder())
        handle = TVXFolderHandleScope::HandleFor(static_cast<const TVXCustomFolderItem*>(FParent));
    return handle ? handle->OpenFile(FName, file) : file.OpenForScan(GetPath());
}

void TVXCustomFileItem::OpenToRead(Platform::TFile& file)
{
    if (!TryOpenToRead(file)) {
        int error = Platform::GetLastError();
        NoteReadFailure();
        RaiseOpenError(GetPath(), error);
    }
}

Platform::TFile& TVXCustomFileItem::OpenForRead(Platform::TFile& local)
{
    bool isOpen = false;
    Platform::TFile* cached = TVXFolderHandleScope::FileFor(this, isOpen);
    if (cached && isOpen) return *cached;
    Platform::TFile& file = cached ? *cached : local;
    try {
        OpenToRead(file);
    } catch (...) {
        if (cached) TVXFolderHandleScope::DropFile(this);
        throw;
    }
    return file;
}

int64_t TVXCustomFileItem::ReadStart(void* buffer, int64_t count, Platform::TFile* open)
{
    Platform::TFile local;
    Platform::TFile& file = open ? *open : OpenForRead(local);
    // One read: a short one is the end of the file.
    int64_t got = count > 0 ? file.ReadOnceAt(buffer, count, 0) : 0;
    if (got < 0) {
        int error = Platform::GetLastError();
        NoteReadFailure();
        RaiseReadError(GetPath(), error);
    }
    return got;
}

uint32_t TVXCustomFileItem::ComputeSum(int64_t byteCount)
{
    int64_t want = std::min<int64_t>(std::max<int64_t>(byteCount, 0), VXCompareChunk);
    uint8_t* buffer = Buffers().A.get();
    int64_t got = ReadStart(buffer, want);
    return ByteSum(buffer, static_cast<size_t>(got));
}

bool TVXCustomFileItem::SameContent(TVXCustomFileItem* other, bool)
{
    return IsSameContent(other);
}

bool TVXCustomFileItem::ContentEquals(TVXCustomFileItem* other)
{
    if (other == this) return true;   // a file equals itself; nothing to read
    Platform::TFile localA, localB;
    Platform::TFile& a = OpenForRead(localA);
    Platform::TFile& b = other->OpenForRead(localB);
    // Sizes as read before: a short read that ends there is the end of the
    // file without asking again; any other short read is checked by one
    // more read.
    int64_t sizeA = KnownSize();
    int64_t sizeB = other->KnownSize();
    TReadBuffers& buffers = Buffers();
    // Beyond the reach of the 256 KiB sums, files that differ often differ
    // at the end (a changed trailer, an appended tail): a look at the last
    // block first spares streaming both files for them.
    if (sizeA == sizeB && sizeA > VXCrc256KBytes) {
        int64_t tail = std::min<int64_t>(VXCrc4KBytes, sizeA);
        int64_t gotA = a.ReadOnceAt(buffers.A.get(), tail, sizeA - tail);
        int64_t gotB = b.ReadOnceAt(buffers.B.get(), tail, sizeA - tail);
        if (gotA >= 0 && gotB >= 0 &&
            (gotA != gotB || std::memcmp(buffers.A.get(), buffers.B.get(), static_cast<size_t>(gotA)) != 0))
            return false;
    }
    for (int64_t offset = 0;;) {
        int64_t gotA = a.ReadOnceAt(buffers.A.get(), VXCompareChunk, offset);
        if (gotA < 0) {
            int error = Platform::GetLastError();
            NoteReadFailure();
            RaiseReadError(GetPath(), error);
        }
        int64_t gotB = b.ReadOnceAt(buffers.B.get(), VXCompareChunk, offset);
        if (gotB < 0) {
            int error = Platform::GetLastError();
            other->NoteReadFailure();
            RaiseReadError(other->GetPath(), error);
        }
        if (gotA != gotB) return false;
        if (gotA == 0) return true;
        if (std::memcmp(buffers.A.get(), buffers.B.get(), static_cast<size_t>(gotA)) != 0) return false;
        offset += gotA;
        if (gotA < VXCompareChunk && offset == sizeA && offset == sizeB) return true;
        if (offset % TVXReadPollScope::PollBytes == 0) TVXReadPollScope::Poll();
        if (offset == gotA && gotA == VXCompareChunk) {
            a.AdviseSequential();
            b.AdviseSequential();
        }
    }
}

uint64_t TVXCustomFileItem::ContentDigest()
{
    Platform::TFile local;
    Platform::TFile& file = OpenForRead(local);
    uint8_t* buffer = Buffers().A.get();
    uint64_t digest = 0;
    bool advised = false;
    for (int64_t offset = 0;;) {
        // Whole chunks only (a short read is completed), so that equal files
        // always give equal digests.
        int64_t got = 0;
        while (got < VXCompareChunk) {
            int64_t n = file.ReadOnceAt(buffer + got, VXCompareChunk - got, offset + got);
            if (n < 0) {
                int error = Platform::GetLastError();
                NoteReadFailure();
                RaiseReadError(GetPath(), error);
            }
            if (n == 0) break;
            got += n;
        }
        if (got == 0) return digest;
        digest = DataDigest(buffer, static_cast<size_t>(got), digest);
        offset += got;
        if (got < VXCompareChunk) return digest;
        if (!advised) {
            file.AdviseSequential();
            advised = true;
        }
        if (offset % TVXReadPollScope::PollBytes == 0) TVXReadPollScope::Poll();
    }
}

uint16_t TVXFileItem::GetCrc4K()
{
    return GetCrc4K(nullptr);
}

uint16_t TVXFileItem::GetCrc4K(Platform::TFile* open)
{
    if (!(FFlags & ffCrc4KValid)) {
        // The size is known after the scan: read no more than the file holds,
        // so that one read call does it.
        int64_t want = (FFlags & ffInfoLoaded) ? std::min(VXCrc4KBytes, FSize) : VXCrc4KBytes;
        uint8_t buffer[VXCrc4KBytes];
        int64_t got = want > 0 ? ReadStart(buffer, want, open) : 0;
        FCrc4K = got > 0 ? static_cast<uint16_t>(ByteSum(buffer, static_cast<size_t>(got))) : 0;
        FFlags |= ffCrc4KValid;
        // The whole file was read: its 256 KiB sum is the same sum.
        if (got < VXCrc4KBytes && !(FFlags & ffCrc256KValid)) {
            FCrc256K = FCrc4K;
            FFlags |= ffCrc256KValid;
        }
    }
    return FCrc4K;
}

uint16_t TVXFileItem::GetCrc256K()
{
    if (!(FFlags & ffCrc256KValid)) {
        int64_t want = (FFlags & ffInfoLoaded) ? std::min(VXCrc256KBytes, FSize) : VXCrc256KBytes;
        uint8_t* buffer = Buffers().A.get();
        int64_t got = want > 0 ? ReadStart(buffer, want) : 0;
        FCrc256K = static_cast<uint16_t>(ByteSum(buffer, static_cast<size_t>(got)));
        FFlags |= ffCrc256KValid;
    }
    return FCrc256K;
}

bool TVXFileItem::IsSameContent(TVXCustomFileItem* other)
{
    return SameContent(other, true);
}

bool TVXFileItem::SameContent(TVXCustomFileItem* other, bool useWideSums)
{
    try {
        if (other == this) {
            // Equal to itself unless unreadable; nothing to read.
            GetSize();
            return !ReadFailed();
        }
        if (other->GetSize() != GetSize()) return false;
        if (ReadFailed() || other->ReadFailed()) return false;
        if (GetCrc4K() != other->GetCrc4K()) return false;
        // The 256 KiB sums save reading only when a file meets several
        // others; for a lone pair the comparison reads the same bytes, so
        // unless both sums are known already it goes straight to the bytes.
        bool wideKnown = (FFlags & ffCrc256KValid) && other->Kind() == TVXItemKind::File &&
                         (static_cast<TVXFileItem*>(other)->FFlags & ffCrc256KValid);
        if ((useWideSums || wideKnown) && GetCrc256K() != other->GetCrc256K()) return false;
        return ContentEquals(other);
    } catch (const EStreamError& e) {
        if (TVXReadPollScope::Raised()) throw;
        InfoLog().LogException(e);
        return false;
    }
}
