// The program settings: the ini keys and their defaults, the per-directory
// mask lists, the excluded-directories text, and the first-run defaults
// (probing each drive for working hard links). Load and Save run under the
// machine-wide settings mutex; Save keeps the previous file as Lintwell.bak.
#include "VXCommon/SettingsU.h"

#include "Common/LiteTools.h"
#include "Common/WinTools.h"
#include "Common/VXLogs.h"

#include <algorithm>
#include <cctype>
#include <unordered_set>

namespace {

const char* const CheckListPath = "ChainedDir/CheckList";
const char* const IncludeMaskListPath = "ChainedDir/IncFileMaskList";
const char* const ExcludeMaskListPath = "ChainedDir/ExcFileMaskList";
const char* const ExcludeDirsPath = "ChainedDir/ExcludeDirs";
const char* const IncludeHistoryPath = "History/IncFilesMasksHistory";
const char* const ExcludeHistoryPath = "History/ExcFilesMasksHistory";

const char* const OptionNames[VXOptionCount] = {"MarkReadOnlyChainedFiles", "LockChainedFiles",
                                                "EnableShadowService",      "AddIconToSystemTray",
                                                "RegisterInCleanUpManager", "AddToShellFolderMenu"};

// The folders below each drive root that the default exclusions name.
const char* const DefaultExcludedRootFolders[] = {"TEMP", "TMP", "Documents and settings", "System volume information",
                                                  "Recycler"};
// Their counterparts on this system, below a drive root that is a file
// system's root or a home folder: scratch space, recovered fragments, caches
// and the desktop's trash. Names as they are written (names compare exactly).
const char* const SystemExcludedRootFolders[] = {"var/tmp", "lost+found", ".cache", ".local/share/Trash"};

std::string BoolText(bool value)
{
    return value ? "True" : "False";
}

// Mask lists hold "directory=masks"; an entry belongs to the directory
// whose path is its name, compared as the file system compares paths.
int IndexOfPathName(const TStringList& list, const std::string& path)
{
    for (int i = 0; i < list.Count(); ++i)
        if (Platform::SamePath(list.Names(i), path)) return i;
    return -1;
}

std::string MasksOf(const TStringList& list, const std::string& path)
{
    int i = IndexOfPathName(list, path);
    return i < 0 ? std::string() : list.ValueFromIndex(i);
}

void SetMasksOf(TStringList& list, const std::string& path, const std::string& masks)
{
    int i = IndexOfPathName(list, path);
    if (masks.empty()) {
        if (i >= 0) list.Delete(i);
    } else if (i >= 0) {
        list.Put(i, path + "=" + masks);
    } else {
        list.Add(path + "=" + masks);
    }
}

// The platform's path functions take a folder without its trailing
// delimiter ("C:" stands for the root).
std::string FolderArg(const std::string& dir)
{
    return ExcludeTrailingPathDelimiter(dir);
}

std::vector<Platform::TDirEntry> SortedEntries(const std::string& dir)
{
    std::vector<Platform::TDirEntry> entries;
    if (!Platform::ListDirectory(FolderArg(dir), entries)) entries.clear();
    // Listing order is the file system's; sorting makes "the first" stable.
    std::sort(entries.begin(), entries.end(),
              [](const Platform::TDirEntry& a, const Platform::TDirEntry& b) { return a.Name < b.Name; });
    return entries;
}

// Releases the settings mutex on every path out of Load and Save.
class TSettingsMutexHold {
public:
    explicit TSettingsMutexHold(Platform::TNamedMutex& mutex) : FMutex(mutex) { FMutex.Acquire(); }
    ~TSettingsMutexHold()
    {
        try {
            FMutex.Release();
        } catch (...) {
            // A release can only fail when the take did not happen.
        }
    }
    TSettingsMutexHold(const TSettingsMutexHold&) = delete;
    TSettingsMutexHold& operator=(const TSettingsMutexHold&) = delete;

private:
    Platform::TNamedMutex& FMutex;
};

// Whether the backup already holds the current content (after a save that
// failed once the backup was made): then there is nothing to keep, and a
// new link to the same file would only be left behind.
bool BackupHoldsCurrent(const std::string& file, const std::string& backup)
{
    std::string current, kept;
    return Platform::FileExistsNative(backup) && Platform::ReadWholeFileNative(file, current) &&
           Platform::ReadWholeFileNative(backup, kept) && current == kept;
}

}   // namespace

const char* OptionName(int kind)
{
    if (kind < 0 || kind >= VXOptionCount) throw ENotImplemented();
    return OptionNames[kind];
}

std::vector<TExcludedDir> ParseExcludeDirsText(const std::string& text)
{
    std::vector<TExcludedDir> result;
    if (text.size() < 4) return result;
    size_t count = 0;
    for (int i = 0; i < 4; ++i) {
        unsigned char c = static_cast<unsigned char>(text[static_cast<size_t>(i)]);
        if (!std::isxdigit(c)) return result;
        // A hand-edited count may be written in lower case.
        count = count * 16 + static_cast<size_t>(std::isdigit(c) ? c - '0' : std::toupper(c) - 'A' + 10);
    }
    std::string flags = text.substr(4, std::min(count, text.size() - 4));
    std::string rest = text.size() > 4 + count ? text.substr(4 + count) : std::string();
    std::vector<std::string> paths = ParseCommaText(rest);
    size_t n = std::min(count, paths.size());
    for (size_t i = 0; i < n; ++i) result.push_back({i < flags.size() && flags[i] == 'T', paths[i]});
    return result;
}

std::string BuildExcludeDirsText(const std::vector<TExcludedDir>& dirs)
{
    LW_ASSERT(dirs.size() <= 0xFFFF, "Too many excluded directories");
    std::string flags;
    std::vector<std::string> paths;
    for (const TExcludedDir& d : dirs) {
        flags += d.Enabled ? 'T' : 'F';
        paths.push_back(d.Path);
    }
    return IntToHex(dirs.size(), 4) + flags + CommaTextOf(paths);
}

// ---------------------------------------------------------------------------

TVXSettings::TVXSettings()
    : FOptionsObject(std::make_shared<TINIOptions>()), FIniFileName(DefaultIniFileName()),
      FDirs(std::make_unique<TStringList>()), FIncludeMasks(std::make_unique<TStringList>()),
      FExcludeMasks(std::make_unique<TStringList>()),
      FSettingsMutex(std::make_unique<Platform::TNamedMutex>(SettingsMutexName))
{
    FOptionsObject->SetFileName(FIniFileName);
    FOptions = FOptionsObject;
    // A folder that cannot be made shows up as a failed Save.
    Platform::ForceDirectoriesNative(FIniFileName.substr(0, FIniFileName.find_last_of('/')));
}

TVXSettings::~TVXSettings() = default;

std::string TVXSettings::DefaultIniFileName()
{
    std::string dir = Platform::MachineSettingsDirNative();
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir + "/Corvatek/Lintwell/Lintwell.ini";
}

void TVXSettings::Load()
{
    TSettingsMutexHold hold(*FSettingsMutex);
    FOptions->Load();
    if (!FOptionsObject->StorageExists()) InitDefaults(true, true, true);
    LoadLists();
}

void TVXSettings::Save()
{
    TSettingsMutexHold hold(*FSettingsMutex);
    StoreLists();
    // The previous file becomes the backup before the new one replaces it.
    // Unlike a delete-and-rename, the ini file never goes missing: the new
    // content is written to a temporary name, flushed and renamed over it.
    // Through a symbolic link: the backup holds the linked file's content.
    std::string file = Platform::ResolveSymlinkNative(FIniFileName);
    std::string backup = FIniFileName.substr(0, FIniFileName.find_last_of('/') + 1) + "Lintwell.bak";
    if (Platform::FileExistsNative(file) && !BackupHoldsCurrent(file, backup) &&
        !Platform::KeepBackupNative(file, backup)) {
        int code = Platform::GetLastError();
        throw EFCreateError(Format("Cannot create file \"%s\". %s", backup, Platform::SystemErrorText(code)));
    }
    FOptions->Save();
}

bool TVXSettings::Modified()
{
    return FOptions->Modified();
}

namespace {

// A list value (hex text, or plain comma text typed by hand); a value that
// cannot be decoded raises with the file and the key named.
std::string ListValue(ICommonOptions& options, const std::string& file, const char* path)
{
    std::string value = options.ReadStringDef(path, "");
    try {
        return HexToStr(value);
    } catch (const Exception& e) {
        throw EConvertError(Format("Settings file \"%s\", value %s: %s", file, path, e.Message()));
    }
}

// The last entry of each drive, in the order of the kept entries (entries
// without a drive stay as they are): one pass, however long the list.
void KeepLastPerDrive(TStringList& dirs)
{
    std::vector<std::string> kept;
    std::unordered_set<std::string> drives;
    for (int i = dirs.Count() - 1; i >= 0; --i) {
        std::string drive = UpperCase(ExtractFileDrive(dirs.Names(i)));
        if (!drive.empty() && !drives.insert(drive).second) continue;
        kept.push_back(dirs.Strings(i));
    }
    if (static_cast<int>(kept.size()) == dirs.Count()) return;
    dirs.Clear();
    for (auto it = kept.rbegin(); it != kept.rend(); ++it) dirs.Add(*it);
}

}   // namespace

void TVXSettings::LoadLists()
{
    FDirs->SetCommaText(ListValue(*FOptions, FIniFileName, CheckListPath));
    FIncludeMasks->SetCommaText(ListValue(*FOptions, FIniFileName, IncludeMaskListPath));
    FExcludeMasks->SetCommaText(ListValue(*FOptions, FIniFileName, ExcludeMaskListPath));
    KeepLastPerDrive(*FDirs);
    for (int i = 0; i < FDirs->Count(); ++i) {
        std::string path = DirPath(i);
        if (MasksOf(*FIncludeMasks, path).empty()) SetMasksOf(*FIncludeMasks, path, DefaultIncludeMasks);
        if (IndexOfPathName(*FExcludeMasks, path) < 0) SetMasksOf(*FExcludeMasks, path, DefaultExcludeMasks);
    }
}

void TVXSettings::StoreLists()
{
    FOptions->WriteValue(CheckListPath, StrToHex(FDirs->CommaText()));
    FOptions->WriteValue(IncludeMaskListPath, StrToHex(FIncludeMasks->CommaText()));
    FOptions->WriteValue(ExcludeMaskListPath, StrToHex(FExcludeMasks->CommaText()));
}

// ---------------------------------------------------------------------------
// Settings directories

std::string TVXSettings::DirPath(int index) const
{
    FDirs->Strings(index);   // the list's own bounds check
    return FDirs->Names(index);
}

bool TVXSettings::DirEnabled(int index) const
{
    FDirs->Strings(index);
    return SameText(FDirs->ValueFromIndex(index), "True");
}

void TVXSettings::SetDirEnabled(int index, bool enabled)
{
    FDirs->Put(index, DirPath(index) + "=" + BoolText(enabled));
    StoreLists();
}

int TVXSettings::IndexOfDrive(const std::string& drive) const
{
    LW_ASSERT(!drive.empty(), "Empty drive");
    for (int i = FDirs->Count() - 1; i >= 0; --i)
        if (StartsText(drive, FDirs->Names(i))) return i;
    return -1;
}

void TVXSettings::SetDir(bool enabled, const std::string& dir)
{
    std::string drive = ExtractFileDrive(dir);
    LW_ASSERT(!drive.empty(), "Empty drive");
    std::string entry = Format("%s=%s", dir, BoolText(enabled));
    int found = IndexOfDrive(drive);
    if (found >= 0) FDirs->Put(found, entry);
    else FDirs->Add(entry);
    if (MasksOf(*FIncludeMasks, dir).empty()) SetMasksOf(*FIncludeMasks, dir, DefaultIncludeMasks);
    if (IndexOfPathName(*FExcludeMasks, dir) < 0) SetMasksOf(*FExcludeMasks, dir, DefaultExcludeMasks);
    StoreLists();
}

void TVXSettings::RemoveDirsOnDrive(const std::string& path)
{
    std::string drive = ExtractFileDrive(path);
    // A path without a drive names no drive (and must not match every entry).
    if (drive.empty()) return;
    for (int i = FDirs->Count() - 1; i >= 0; --i)
        if (StartsText(drive, FDirs->Names(i))) FDirs->Delete(i);
    StoreLists();
}

void TVXSettings::ClearDirs()
{
    FDirs->Clear();
}

// ---------------------------------------------------------------------------
// Masks and other values

std::string TVXSettings::IncludeMasksOf(int index) const
{
    return MasksOf(*FIncludeMasks, DirPath(index));
}

std::string TVXSettings::ExcludeMasksOf(int index) const
{
    return MasksOf(*FExcludeMasks, DirPath(index));
}

void TVXSettings::SetIncludeMasksOf(int index, const std::string& masks)
{
    SetMasksOf(*FIncludeMasks, DirPath(index), masks);
}

void TVXSettings::SetExcludeMasksOf(int index, const std::string& masks)
{
    // No exclusion masks is a choice of its own: the entry stays, empty, so
    // that the defaults do not come back at the next load or SetDir.
    std::string path = DirPath(index);
    if (!masks.empty()) {
        SetMasksOf(*FExcludeMasks, path, masks);
        return;
    }
    int i = IndexOfPathName(*FExcludeMasks, path);
    if (i >= 0) FExcludeMasks->Put(i, path + "=");
    else FExcludeMasks->Add(path + "=");
}

std::string TVXSettings::IncludeMasksHistory()
{
    return FOptions->ReadStringDef(IncludeHistoryPath, DefaultIncludeMasks);
}

void TVXSettings::SetIncludeMasksHistory(const std::string& text)
{
    FOptions->WriteValue(IncludeHistoryPath, text);
}

std::string TVXSettings::ExcludeMasksHistory()
{
    return FOptions->ReadStringDef(ExcludeHistoryPath, std::string("\"") + DefaultExcludeMasks + "\"");
}

void TVXSettings::SetExcludeMasksHistory(const std::string& text)
{
    FOptions->WriteValue(ExcludeHistoryPath, text);
}

bool TVXSettings::Option(int kind)
{
    return SameText(FOptions->ReadStringDef(std::string("Checks/") + OptionName(kind), "False"), "True");
}

void TVXSettings::SetOption(int kind, bool value)
{
    if (Option(kind) != value) FOptions->WriteValue(std::string("Checks/") + OptionName(kind), BoolText(value));
}

std::string TVXSettings::ExcludeDirs()
{
    return HexToStr(FOptions->ReadStringDef(ExcludeDirsPath, ""));
}

void TVXSettings::SetExcludeDirs(const std::string& text)
{
    FOptions->WriteValue(ExcludeDirsPath, StrToHex(text));
}

// ---------------------------------------------------------------------------
// First-run defaults

void TVXSettings::InitDefaults(bool detectDirs, bool enableAllOptions, bool defaultExcludeDirs)
{
    if (detectDirs) {
        FProbeFailures.clear();
        std::vector<std::string> dirs;
        auto drives = GetFixedDrives();
        for (int d = 0; d < drives->Count(); ++d) {
            std::string root = IncludeTrailingPathDelimiter(drives->Strings(d));
            std::string why;
            if (!ProbeDir(root, why)) {
                std::string drive = ExcludeTrailingPathDelimiter(root);
                ErrorLog().LogText(
                    Format("Drive %s is left out: hard links cannot be made in \"%s\". %s", drive, root, why));
                FProbeFailures.push_back({drive, why});
                continue;
            }
            std::string dir;
            for (const Platform::TDirEntry& entry : SortedEntries(root)) {
                if (entry.Kind == Platform::TFileKind::Directory && IsSettingsDir(root + entry.Name, false)) {
                    dir = root + entry.Name + PathDelim;
                    break;
                }
            }
            if (dir.empty()) {
                dir = root + SettingsDirName + PathDelim;
                if (!IsSettingsDir(dir, true)) {
                    Exception e(Format("Tried to select not Settings Folder: %s", dir));
                    ErrorLog().LogException(e);
                    throw e;
                }
            }
            dirs.push_back(dir);
        }
        ClearDirs();
        for (const std::string& dir : dirs) SetDir(true, dir);
    }
    if (enableAllOptions)
        for (int k = 0; k < VXOptionCount; ++k) SetOption(k, true);
    if (defaultExcludeDirs) SetExcludeDirs(DefaultExcludeDirsText());
}

bool TVXSettings::ProbeDir(const std::string& dir)
{
    std::string why;
    return ProbeDir(dir, why);
}

bool TVXSettings::ProbeDir(const std::string& dir, std::string& why)
{
    std::vector<std::string> created;
    bool result = false;
    auto failed = [&why](const char* what) {
        why = std::string(what) + ": " + Platform::SystemErrorText(Platform::GetLastError());
        return false;
    };
    try {
        std::string base = IncludeTrailingPathDelimiter(dir);
        std::string file = base + NewGUIDText() + ".tmp";
        result = [&]() {
            {
                Platform::TFile f;
                if (!f.Open(file, Platform::TFile::omCreateExclusive)) return failed("cannot create a file");
                created.push_back(file);
                if (f.Write(file.data(), static_cast<int64_t>(file.size())) != static_cast<int64_t>(file.size()))
                    return failed("cannot write a file");
            }
            for (int i = 0; i < 2; ++i) {
                std::string link = base + NewGUIDText() + ".tmp";
                if (!Platform::CreateHardLink(file, link)) return failed("cannot make a hard link");
                created.push_back(link);
                std::string a, b;
                if (!Platform::ReadWholeFile(link, a) || !Platform::ReadWholeFile(file, b))
                    return failed("cannot read a hard link back");
                if (a != b || a != file) {
                    why = "a hard link does not show the file's data";
                    return false;
                }
            }
            return true;
        }();
    } catch (const Exception& e) {
        why = e.Message();
        result = false;
    } catch (...) {
        why = "unexpected failure";
        result = false;
    }
    for (const std::string& path : created) Platform::DeleteFile(path);
    return result;
}

bool TVXSettings::IsSettingsDir(const std::string& dir, bool allowNew)
{
    std::string base = IncludeTrailingPathDelimiter(dir);
    if (Platform::FileExists(base + SettingsFileName) || Platform::FileExists(base + SettingsBackupFileName))
        return true;
    if (!allowNew) return false;
    if (!Platform::PathExists(FolderArg(dir))) return true;
    std::vector<Platform::TDirEntry> entries;
    if (!Platform::ListDirectory(FolderArg(dir), entries)) return false;
    return entries.empty();
}

std::string TVXSettings::DefaultExcludeDirsText()
{
    std::vector<TExcludedDir> dirs;
    auto add = [&dirs](const std::string& path) {
        for (const TExcludedDir& d : dirs)
            if (Platform::SamePath(ExcludeTrailingPathDelimiter(d.Path), ExcludeTrailingPathDelimiter(path))) return;
        dirs.push_back({true, path});
    };
    // A temporary folder outside every drive can never be scanned, and one
    // that is a drive's root must not exclude the whole drive.
    std::string temp = IncludeTrailingPathDelimiter(GetTempDir());
    std::string tempDrive = ExtractFileDrive(temp);
    if (!tempDrive.empty() && temp.size() > tempDrive.size() + 1) add(temp);
    auto drives = GetFixedDrives();
    for (int d = 0; d < drives->Count(); ++d) {
        std::string root = IncludeTrailingPathDelimiter(drives->Strings(d));
        auto entries = SortedEntries(root);
        // Windows finds these folders whatever the case of their names.
        for (const char* name : DefaultExcludedRootFolders)
            for (const Platform::TDirEntry& entry : entries)
                if (entry.Kind == Platform::TFileKind::Directory && SameText(entry.Name, name))
                    add(root + entry.Name + PathDelim);
        for (const char* name : SystemExcludedRootFolders) {
            std::string path = root + StringReplaceAll(name, "/", std::string(1, PathDelim)) + PathDelim;
            if (Platform::DirectoryExists(path)) add(path);
        }
    }
    return BuildExcludeDirsText(dirs);
}
