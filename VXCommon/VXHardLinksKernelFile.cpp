// The linked-files settings file of a drive: its byte layout (version,
// clean flag, reserved blocks, write count, paths, end marker), the load
// protocol with its fall-backs to the backup file and to a rebuild, the
// durable save of the main and then the backup file, and the in-place
// header rewrites that mark a batch of changes.
#include "VXCommon/VXHardLinksKernel.h"

#include "Common/LiteTools.h"
#include "Common/WinTools.h"
#include "VXCommon/VXDriveLocks.h"
#include "VXCommon/VXHardLinksKernelSums.h"
#include "Common/VXLogs.h"

#include <algorithm>

namespace {

// Takes the drive lock for a scope; releases it on every path.
class TDriveLockScope {
public:
    explicit TDriveLockScope(TChainedFilesContainer& container) : FContainer(container) { FContainer.Lock(); }
    ~TDriveLockScope() { FContainer.Unlock(); }
    TDriveLockScope(const TDriveLockScope&) = delete;
    TDriveLockScope& operator=(const TDriveLockScope&) = delete;

private:
    TChainedFilesContainer& FContainer;
};

Platform::TFileAge AgeOf(const Platform::TFileInfo& info)
{
    Platform::TFileAge age;
    age.ModifiedNs = info.ModifiedNs;
    age.Size = info.Size;
    age.Index = info.Index;
    return age;
}

Platform::TFileAge CurrentAge(const std::string& path)
{
    Platform::TFileAge age;
    if (!Platform::GetFileAge(path, age)) return Platform::TFileAge{};
    return age;
}

// A seek to an absolute offset that must land there.
void SeekExactly(TStream& stream, int64_t offset)
{
    CheckMsg(stream.Seek(offset, TSeekOrigin::soBeginning) == offset, "Seek failed");
}

// The parts of a record file that a merge needs, read without touching the
// container's state.
struct TRecordImage {
    bool Clean = true;
    int64_t WriteCount = 0;
    int32_t ReservedLength = 0;
    std::vector<std::string> Paths;
};

void ParseHeader(TStream& stream, TRecordImage& image)
{
    CheckMsg(ReadStreamInt32At(stream, 0) == LinkedFilesVersion, "Wrong header version");
    image.Clean = ReadStreamByteAt(stream, 4) != 0;
    int32_t lengthA = ReadStreamInt32At(stream, 5);
    CheckMsg(lengthA >= 0, "Seek failed");
    SeekExactly(stream, 9 + static_cast<int64_t>(lengthA));
    int32_t lengthB = ReadStreamInt32(stream);
    image.WriteCount = ReadStreamInt64(stream);
    image.ReservedLength = lengthA;
    CheckMsg(stream.Position() == static_cast<int64_t>(lengthA) + lengthB + LinkedFilesHeaderSize,
             "Seek failed. It's not possible to position to the files list");
}

void ParseFilesList(TStream& stream, std::vector<std::string>& paths)
{
    paths.clear();
    int32_t count = ReadStreamInt32(stream);
    if (count < 0) throw EReadError("Stream read error");
    // Each entry takes at least its 4-byte length: a count the stream cannot
    // hold is a damaged file, not a reason to reserve gigabytes.
    int64_t room = (stream.Size() - stream.Position()) / 4;
    paths.reserve(static_cast<size_t>(std::min<int64_t>(count, room)));
    for (int32_t i = 0; i < count; ++i) paths.push_back(ReadStreamString(stream));
    CheckMsg(ReadStreamString(stream) == FilesRawEndMarker, "Linked files settings file is corrupted");
}

void CheckRecordSize(const std::string& path, int64_t size)
{
    if (size > MaxRecordFileSize)
        throw EReadError(Format("Record file \"%s\" holds %d bytes, more than any record needs (%d); it is taken "
                                "as damaged",
                                path, static_cast<long long>(size), static_cast<long long>(MaxRecordFileSize)));
}

// The whole record file, read only when its size is within the cap (a file
// that grows while it is read is cut off at the cap as well).
std::unique_ptr<TMemoryStream> ReadWholeStream(Platform::TFile& file, const std::string& path)
{
    Platform::TFileInfo info;
    if (file.GetInfo(info)) CheckRecordSize(path, info.Size);
    auto stream = std::make_unique<TMemoryStream>();
    char buffer[65536];
    for (;;) {
        int64_t n = file.Read(buffer, sizeof buffer);
        if (n < 0)
            throw EReadError(Format("Stream read error. %s", Platform::SystemErrorText(Platform::GetLastError())));
        if (n == 0) break;
        stream->WriteBuffer(buffer, n);
        CheckRecordSize(path, stream->Size());
    }
    stream->SetPosition(0);
    return stream;
}

// The side file's verdict on a record read whole into `stream`: raises
// EReadError when the side file was written for this very file (same inode
// and size) and the bytes after the header no longer give its sum. A
// missing, unreadable or stale side file gives no verdict (a record written
// before sums were kept, or a save cut off between the two files).
void CheckRecordSum(const std::string& path, const Platform::TFileInfo& info, TMemoryStream& stream, int64_t listStart)
{
    std::string text;
    TRecordSum noted;
    if (!Platform::ReadWholeFile(RecordSumFileName(path), text, 4096) || !ParseRecordSum(text, noted)) return;
    if (noted.Index != info.Index || noted.Size != info.Size || listStart > stream.Size()) return;
    uint64_t sum = RecordListSum(stream.Memory() + listStart, static_cast<size_t>(stream.Size() - listStart));
    if (sum != noted.Sum)
        throw EReadError(Format("Record file \"%s\" does not match its check sum in \"%s\"; it is taken as damaged",
                                path, RecordSumFileName(path)));
}

// What a save killed half way leaves: the temporary names of the durable
// writes of the record files and their sums ("<name>.tmp-<random>").
bool IsKilledSaveName(const std::string& name)
{
    for (const char* base : {SettingsFileName, SettingsBackupFileName}) {
        for (const std::string& file : {std::string(base), RecordSumFileName(base)}) {
            std::string prefix = file + ".tmp-";
            if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0) return true;
        }
    }
    return false;
}

}   // namespace

// ---------------------------------------------------------------------------
// Reading

void TChainedFilesContainer::ReadHeader(TStream& stream)
{
    TRecordImage image;
    ParseHeader(stream, image);
    FDirty = !image.Clean;
    FWriteCount = image.WriteCount;
    FReservedLength = image.ReservedLength;
}

void TChainedFilesContainer::ReadFilesList(TStream& stream)
{
    ClearList();
    std::vector<std::string> paths;
    ParseFilesList(stream, paths);
    FFiles.reserve(paths.size());
    FKeyIndex.reserve(paths.size());
    // Two spellings of one path (written before paths were made canonical)
    // become one entry. The drive is looked up once, not per path.
    std::string drive = Drive();
    for (auto& p : paths) {
        std::string name = CanonicalSystemPathOr(ReplaceDrive(p, drive));
        if (!FindNormalized(name)) AppendFile(name);
    }
    FModified = true;
}

void TChainedFilesContainer::LoadFromFile(const std::string& path)
{
    try {
        Platform::TFileInfo pathInfo;
        if (!Platform::GetFileInfo(path, pathInfo) || pathInfo.Kind != Platform::TFileKind::Regular)
            throw ELinkedFileNotFoundError(Format("File \"%s\" is not found", path));
        // Unchanged since the last load or save: nothing to read (the check
        // runs on every drive access, so it costs one stat, not an open).
        if (!FFileAge.IsZero() && AgeOf(pathInfo) == FFileAge) return;
        // Readers and writers of the record all hold the drive lock, which
        // stands for the sharing mode that keeps writers out meanwhile.
        Platform::TFile file;
        if (!file.Open(path, Platform::TFile::omRead))
            throw ELinkedFileError(Format("Failed to open file \"%s\"", path));
        Platform::TFileInfo info;
        Platform::TFileAge age;
        if (file.GetInfo(info)) age = AgeOf(info);
        if (!age.IsZero() && age == FFileAge) return;
        try {
            FRawStream.reset();
            FRawStream = ReadWholeStream(file, path);
            ReadHeader(*FRawStream);
            if (!age.IsZero()) CheckRecordSum(path, info, *FRawStream, FRawStream->Position());
            ReadFilesList(*FRawStream);
            FFileAge = age;
        } catch (const Exception& e) {
            ErrorLog().LogException(e);
            throw ELinkedFileError(Format("Failed to load file \"%s\"", path));
        } catch (const std::exception& e) {
            ErrorLog().LogException(e);
            throw ELinkedFileError(Format("Failed to load file \"%s\"", path));
        }
        file.Close();
        FScanEngine->SetDrive(path);
        if (ReadStreamByteAtDef(*FRawStream, 1, 4) == 0) throw ELinkedFileError("Settings file has inconsistent data");
        // Changes of this process that were not saved yet stay on top of
        // what another process wrote.
        ApplyPending();
        FModified = !FPending.Empty();
        FListAuthoritative = false;
    } catch (...) {
        FFileAge = Platform::TFileAge{};
        if (FRawStream) FRawStream->Clear();
        ClearList();
        throw;
    }
}

void TChainedFilesContainer::Load()
{
    TDriveLockScope lock(*this);
    CheckSettingsDir();
    if (!FSavesSwept && !(FManager && FManager->LookOnly())) {
        FSavesSwept = true;
        SweepKilledSaves();
    }
    bool mustSave = false;
    try {
        LoadFromFile(MainFileName());
        // A file with a reserved block is rewritten in this system's layout,
        // so that header rewrites in place stay within the header.
        mustSave = FReservedLength != 0;
    } catch (const ELinkedFileError& mainError) {
        ErrorLog().LogException(mainError);
        bool mainMissing = dynamic_cast<const ELinkedFileNotFoundError*>(&mainError) != nullptr;
        try {
            LoadFromFile(BackupFileName());
        } catch (const ELinkedFileError& backupError) {
            ErrorLog().LogException(backupError);
            bool backupMissing = dynamic_cast<const ELinkedFileNotFoundError*>(&backupError) != nullptr;
            if (mainMissing && backupMissing) {
                // The drive has never been recorded.
                ClearList();
                FRawStream = std::make_unique<TMemoryStream>();
                FScanEngine->SetDrive(SettingsDir());
                ApplyPending();
            } else {
                Rebuild();
            }
        }
        mustSave = true;
    }
    if (mustSave) Save();
}

// ---------------------------------------------------------------------------
// Writing

void TChainedFilesContainer::WriteHeader(TStream& stream)
{
    WriteStreamInt32(stream, LinkedFilesVersion);
    WriteStreamByte(stream, FDirty ? 0 : 1);
    WriteStreamInt32(stream, 0);
    WriteStreamInt32(stream, 0);
    ++FWriteCount;
    WriteStreamInt64(stream, FWriteCount);
}

void TChainedFilesContainer::WriteFilesList(TStream& stream)
{
    Compact();
    WriteStreamInt32(stream, static_cast<int32_t>(FFiles.size()));
    for (auto& f : FFiles) WriteStreamString(stream, f->Name());
    WriteStreamString(stream, FilesRawEndMarker);
}

void TChainedFilesContainer::WriteRecordFile(const std::string& path)
{
    // Written beside the file, flushed and renamed over it: the previous
    // content stays on the disk until the new one is there. The record
    // names files of private folders: only its owner may read it.
    if (!Platform::WriteFileDurable(path, FRawStream->Memory(), static_cast<size_t>(FRawStream->Size()), 0600)) {
        int code = Platform::GetLastError();
        throw EFCreateError(Format("Cannot create file \"%s\". %s", path, Platform::SystemErrorText(code)));
    }
    // The sum follows the file it is for; a save cut off between the two
    // leaves a side file that names the old inode, which gives no verdict.
    Platform::TFileInfo info;
    std::string sumPath = RecordSumFileName(path);
    TRecordSum sum;
    if (Platform::GetFileInfo(path, info) && info.Size == FRawStream->Size()) {
        sum = {info.Index, info.Size,
               RecordListSum(FRawStream->Memory() + LinkedFilesHeaderSize,
                             static_cast<size_t>(FRawStream->Size() - LinkedFilesHeaderSize))};
        std::string text = RecordSumText(sum);
        if (Platform::WriteFileDurable(sumPath, text.data(), text.size(), 0600)) return;
    }
    // Without a sum the record is still whole; a stale side file must not
    // judge it, so it goes.
    ErrorLog().LogText(
        Format("Cannot write the check sum \"%s\". %s", sumPath, Platform::SystemErrorText(Platform::GetLastError())));
    Platform::DeleteFile(sumPath);
}

void TChainedFilesContainer::SweepKilledSaves()
{
    std::vector<Platform::TDirEntry> entries;
    std::string dir = SettingsDir();
    if (!Platform::ListDirectory(ExcludeTrailingPathDelimiter(dir), entries)) return;
    for (const Platform::TDirEntry& e : entries)
        if (e.Kind == Platform::TFileKind::Regular && IsKilledSaveName(e.Name) && !Platform::DeleteFile(dir + e.Name))
            ErrorLog().LogText(Format("Cannot remove \"%s\", left by a save that was cut off. %s", dir + e.Name,
                                      Platform::SystemErrorText(Platform::GetLastError())));
}

void TChainedFilesContainer::Save()
{
    if (FManager && FManager->LookOnly()) return;   // a look writes nothing
    TDriveLockScope lock(*this);
    LW_ASSERT(FRawStream != nullptr, "FRawStream not assigned");
    CheckSettingsDir();
    MergeRecordOnDisk();
    FRawStream->Clear();
    WriteHeader(*FRawStream);
    WriteFilesList(*FRawStream);
    std::string dir = ExcludeTrailingPathDelimiter(SettingsDir());
    if (!Platform::DirectoryExists(dir)) {
        // The folders about to be made, the settings folder and the missing
        // ones above it.
        std::vector<std::string> made;
        for (std::string d = dir; d.size() > 3 && !Platform::DirectoryExists(d); d = ExtractFileDir(d))
            made.push_back(d);
        if (!Platform::ForceDirectories(dir)) {
            int code = Platform::GetLastError();
            throw EFCreateError(
                Format("Cannot create file \"%s\". %s", MainFileName(), Platform::SystemErrorText(code)));
        }
        // Made here: writable by this user alone whatever the umask, or the
        // trust check below would refuse the folders just made (in one
        // above, others could move the settings folder away).
        for (const std::string& d : made) {
            uint32_t mode = 0;
            if (Platform::GetAttributes(d, mode)) Platform::SetAttributes(d, mode & ~022u);
        }
    }
    // Made just now, or there before: either way it must be ours.
    CheckSettingsDir();
    SweepKilledSaves();
    // The main file reaches the disk before the backup is touched, so one
    // of the two always holds a whole record.
    WriteRecordFile(MainFileName());
    FFileAge = CurrentAge(MainFileName());
    WriteRecordFile(BackupFileName());
    FRawStream->Clear();
    FModified = false;
    FPending.Clear();
    FListAuthoritative = false;
    FReservedLength = 0;
}

void TChainedFilesContainer::MergeRecordOnDisk()
{
    if (FListAuthoritative) return;
    std::string main = MainFileName();
    Platform::TFileAge age = CurrentAge(main);
    if (age.IsZero() || age == FFileAge) return;
    // Another process saved since this list was read: its list is the
    // base, and this process's own changes go on top of it.
    TRecordImage image;
    try {
        Platform::TFile file;
        if (!file.Open(main, Platform::TFile::omRead)) return;
        auto stream = ReadWholeStream(file, main);
        ParseHeader(*stream, image);
        Platform::TFileInfo info;
        if (file.GetInfo(info)) CheckRecordSum(main, info, *stream, stream->Position());
        // A main file left inside a batch (clean flag 0) is no record to
        // build on: it is what the last load rejected, or an interrupted
        // batch's. The list in memory stands.
        if (!image.Clean) return;
        ParseFilesList(*stream, image.Paths);
    } catch (const Exception& e) {
        ErrorLog().LogException(e);
        return;
    } catch (const std::exception& e) {
        ErrorLog().LogException(e);
        return;
    }
    ClearList();
    std::string drive = Drive();
    for (auto& p : image.Paths) {
        std::string name = CanonicalSystemPathOr(ReplaceDrive(p, drive));
        if (!FindNormalized(name)) AppendFile(name);
    }
    ApplyPending();
    FWriteCount = std::max(FWriteCount, image.WriteCount);
}

void TChainedFilesContainer::RewriteHeaderOf(const std::string& path)
{
    TFileStream file(path, fmOpenReadWrite | fmShareDenyWrite);
    Check(file.Seek(0, TSeekOrigin::soBeginning) == 0);
    TMemoryStream header;
    WriteHeader(header);
    file.WriteBuffer(header.Memory(), header.Size());
    // Each file of the pair is on the disk before the other is touched.
    if (!file.Flush()) {
        int code = Platform::GetLastError();
        throw EWriteError(Format("Cannot write file \"%s\". %s", path, Platform::SystemErrorText(code)));
    }
}

void TChainedFilesContainer::RewriteHeaders()
{
    CheckSettingsDir();
    RewriteHeaderOf(MainFileName());
    // The rewrite is this process's own change: the list in memory still
    // matches the file, so the next Load must not read it again.
    FFileAge = CurrentAge(MainFileName());
    RewriteHeaderOf(BackupFileName());
}

void TChainedFilesContainer::BeginUpdate()
{
    if (!FDirty) {
        TDriveLockScope lock(*this);
        FDirty = true;
        RewriteHeaders();
    }
    FInBatch = true;
}

void TChainedFilesContainer::EndUpdate()
{
    FInBatch = false;
    if (!FDirty) return;
    TDriveLockScope lock(*this);
    FDirty = false;
    RewriteHeaders();
}
