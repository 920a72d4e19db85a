// The program settings shared by both programs: the linked-files settings
// directory of each drive with its masks, the excluded directories, six
// switches and the mask histories, kept in the machine-wide Lintwell.ini.
// Every Load and Save runs under one named mutex; the first-run defaults
// find a settings directory on every drive that can hold hard links.
#pragma once

#include "Common/CommonOptions.h"
#include "Common/INITools.h"
#include "Common/Platform/Platform.h"

#include <memory>
#include <string>
#include <vector>

// Names that the kernel and the settings share.
constexpr const char* SettingsMutexName = "LintwellSettings7E90B8D6318B47A5AA0C8809DB8279CA";
constexpr const char* SettingsDirName = "HardLinksSettings_E6BFB8D1-3B0A-442B-8DE3-F68C0A8521C9";
constexpr const char* SettingsFileName = "HardLinksSettings_E6BFB8D1-3B0A-442B-8DE3-F68C0A8521C9.settings";
constexpr const char* SettingsBackupFileName = "HardLinksSettings_E6BFB8D1-3B0A-442B-8DE3-F68C0A8521C9.backup";
constexpr const char* DefaultIncludeMasks = "*.*";
constexpr const char* DefaultExcludeMasks = "*.$*,*.tmp,$*.*,tmp*.*,*.ini";

// The six switches, in their stored order.
enum TVXOptionKind : int {
    okMarkReadOnlyChainedFiles = 0,
    okLockChainedFiles = 1,
    okEnableShadowService = 2,
    okAddIconToSystemTray = 3,
    okRegisterInCleanUpManager = 4,
    okAddToShellFolderMenu = 5
};
constexpr int VXOptionCount = 6;
// The ini value name of a switch; raises ENotImplemented outside 0..5.
const char* OptionName(int kind);

// One entry of the excluded-directories text.
struct TExcludedDir {
    bool Enabled = true;
    std::string Path;
    bool operator==(const TExcludedDir&) const = default;
};
// The excluded-directories text: four upper-case hex digits N, N flags
// ("T" active, "F" listed but off), then the comma text of the N paths.
// The reader takes what a damaged text still holds and never raises.
std::vector<TExcludedDir> ParseExcludeDirsText(const std::string& text);
std::string BuildExcludeDirsText(const std::vector<TExcludedDir>& dirs);

class TVXSettings : public TObject {
public:
    // Creates the mutex, the store and the lists and makes sure the ini
    // folder exists. Does not load.
    TVXSettings();
    ~TVXSettings() override;
    TVXSettings(const TVXSettings&) = delete;
    TVXSettings& operator=(const TVXSettings&) = delete;
    const char* ClassName() const override { return "TVXSettings"; }

    // The native path of the ini file: Corvatek/Lintwell/Lintwell.ini below
    // the machine-wide settings folder.
    static std::string DefaultIniFileName();
    const std::string& IniFileName() const { return FIniFileName; }
    ICommonOptions& Options() { return *FOptions; }

    // Under the settings mutex. A missing ini file gets the first-run
    // defaults (in memory only, until Save). A value that cannot be read
    // raises with the file and the key named. A settings file that is a
    // symbolic link is read through it (and saved to where it points).
    void Load();
    // Under the settings mutex: stores the lists, keeps the previous file
    // as Lintwell.bak and writes the new one durably.
    void Save();
    bool Modified();

    // Settings directories ("D:\dir\" = enabled), at most one per drive
    // (of several in the file, the last of each drive counts).
    int DirCount() const { return FDirs->Count(); }
    std::string DirPath(int index) const;
    bool DirEnabled(int index) const;
    void SetDirEnabled(int index, bool enabled);
    // The last entry whose path starts with drive (ignoring case), or -1.
    int IndexOfDrive(const std::string& drive) const;
    void SetDir(bool enabled, const std::string& dir);
    void RemoveDirsOnDrive(const std::string& path);
    void ClearDirs();

    // Masks of the directory at that position of the directory list.
    std::string IncludeMasksOf(int index) const;
    std::string ExcludeMasksOf(int index) const;
    void SetIncludeMasksOf(int index, const std::string& masks);
    void SetExcludeMasksOf(int index, const std::string& masks);

    std::string IncludeMasksHistory();
    void SetIncludeMasksHistory(const std::string& text);
    std::string ExcludeMasksHistory();
    void SetExcludeMasksHistory(const std::string& text);

    bool Option(int kind);
    void SetOption(int kind, bool value);

    std::string ExcludeDirs();
    void SetExcludeDirs(const std::string& text);

    void InitDefaults(bool detectDirs, bool enableAllOptions, bool defaultExcludeDirs);
    // The drives the last InitDefaults left out because hard links could not
    // be made on them, each with the reason (also in the error log).
    struct TProbeFailure {
        std::string Drive;
        std::string Reason;
    };
    const std::vector<TProbeFailure>& ProbeFailures() const { return FProbeFailures; }
    // Whether hard links work in the directory (system path). Never raises;
    // removes every file it made. `why` tells what failed.
    static bool ProbeDir(const std::string& dir);
    static bool ProbeDir(const std::string& dir, std::string& why);
    static bool IsSettingsDir(const std::string& dir, bool allowNew);
    static std::string DefaultExcludeDirsText();

private:
    void LoadLists();
    void StoreLists();
    void CheckDirIndex(int index) const;

    std::shared_ptr<TINIOptions> FOptionsObject;
    ICommonOptionsPtr FOptions;
    std::string FIniFileName;
    std::unique_ptr<TStringList> FDirs;
    std::unique_ptr<TStringList> FIncludeMasks;
    std::unique_ptr<TStringList> FExcludeMasks;
    std::unique_ptr<Platform::TNamedMutex> FSettingsMutex;
    std::vector<TProbeFailure> FProbeFailures;
};
