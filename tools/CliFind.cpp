// The `find` command: runs the same-file search on a folder of a drive with
// that drive's masks, settings files and excluded directories, and prints
// every group of files with identical content and the search's counters.
#include "tools/CliFind.h"

#include "tools/CliCommon.h"

#include "Common/LiteTools.h"
#include "Common/Platform/Platform.h"
#include "VXCommon/SettingsU.h"
#include "VXCommon/VXHardLinksKernel.h"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <map>

namespace Cli {

namespace {

struct TMember {
    std::string Path;
    bool Linked;
};

// The groups to print: one member of each, ordered by the group's first
// path. Paths are built again when a group is printed, so that the output
// never holds every path of the drive at once.
std::vector<std::pair<std::string, TVXCustomFileItem*>> OrderedGroups(const std::vector<TVXCustomFileItem*>& items)
{
    std::map<int32_t, TVXCustomFileItem*> groups;   // group index -> one member
    for (TVXCustomFileItem* item : items)
        if (item && item->SameGroup() >= 0) groups.emplace(item->SameGroup(), item);
    std::vector<std::pair<std::string, TVXCustomFileItem*>> result;
    for (auto& [index, seed] : groups) {
        int count = seed->SameFileCount();
        if (count < 2) continue;
        std::string first;
        for (int i = 0; i < count; ++i) {
            std::string path = seed->SameFiles(i)->GetPath();
            if (i == 0 || path < first) first = path;
        }
        result.emplace_back(first, seed);
    }
    std::sort(result.begin(), result.end());
    return result;
}

std::vector<TMember> MembersOf(TVXCustomFileItem* seed)
{
    std::vector<TMember> members;
    for (int i = 0; i < seed->SameFileCount(); ++i) {
        TVXCustomFileItem* member = seed->SameFiles(i);
        bool linked = member->Kind() == TVXItemKind::File && static_cast<TVXFileItem*>(member)->IsAlreadyLinked();
        members.push_back({member->GetPath(), linked});
    }
    std::sort(members.begin(), members.end(), [](const TMember& a, const TMember& b) { return a.Path < b.Path; });
    return members;
}

// Passes progress reports on at most ten times a second (and whenever the
// caption changes), so that a terminal is not flooded with per-file lines.
TProgressProc Throttled(const TProgressProc& inner)
{
    if (!inner) return nullptr;
    struct TState {
        long long LastMs = 0;
        std::string LastCaption;
    };
    auto state = std::make_shared<TState>();
    return [inner, state](TObject* sender, const std::string& caption, const std::string& message,
                          const TProgressValues& values) {
        long long now = MonotonicMs();
        if (caption == state->LastCaption && now - state->LastMs < 100) return;
        state->LastCaption = caption;
        state->LastMs = now;
        inner(sender, caption, message, values);
    };
}

// A drive is one volume: a folder of another file system mounted below it
// is never walked into (the listing shows it as something else than a
// folder, though it is one), so say so instead of "not found".
void RequireSameVolume(const std::string& folder, const std::string& drive)
{
    std::string parent = drive;
    size_t start = drive.size() + 1;
    while (start < folder.size()) {
        size_t end = folder.find(PathDelim, start);
        if (end == std::string::npos) end = folder.size();
        std::string name = folder.substr(start, end - start);
        std::vector<Platform::TDirEntry> entries;
        if (!Platform::ListDirectory(parent.size() == 2 ? parent + PathDelim : parent, entries)) return;
        std::string path = parent;
        path += PathDelim;
        path += name;
        Platform::TFileInfo info;
        for (const Platform::TDirEntry& entry : entries)
            if (entry.Name == name && entry.Kind == Platform::TFileKind::Other && Platform::GetFileInfo(path, info) &&
                info.Kind == Platform::TFileKind::Directory)
                throw EUserMessage(Format("Folder \"%s\" is on another file system than drive %s; a drive is "
                                          "searched on its own file system only",
                                          path, drive));
        parent = path;
        start = end + 1;
    }
}

int RunFind(const TArgs& args)
{
    if (args.Positional.size() != 1) throw EUsage("expected one folder");
    std::string folder = ExcludeTrailingPathDelimiter(ToSystemPath(args.Positional[0]));
    if (folder.size() == 2) folder += PathDelim;   // a drive root
    if (!Platform::DirectoryExists(folder)) throw EUserMessage(Format("Folder \"%s\" is not found", folder));
    std::string drive = UpperCase(ExtractFileDrive(folder));
    RequireSameVolume(folder, drive);

    TVXSettings settings;
    settings.Load();
    int index = settings.IndexOfDrive(drive);
    std::string settingsDir = index >= 0 ? IncludeTrailingPathDelimiter(settings.DirPath(index))
                                         : drive + PathDelim + SettingsDirName + PathDelim;
    std::string includeMasks = index >= 0 ? settings.IncludeMasksOf(index) : DefaultIncludeMasks;
    std::string excludeMasks = index >= 0 ? settings.ExcludeMasksOf(index) : DefaultExcludeMasks;
    // The drive's top level is read when the drive is opened, before the
    // search's walk: what that read skips is reported with the search's.
    TVXSkipTally opening;
    TVXSkipScope openingScope(&opening);
    if (args.Has("--all")) {
        includeMasks = "*.*";
        excludeMasks = "";
    } else if (index >= 0 && settings.DirEnabled(index) && std::filesystem::exists(settings.IniFileName())) {
        // A drive set up for linking (saved settings, enabled directory) is
        // searched through the hard-link manager, as a link would be.
        THardLinkManager manager(Throttled(TerminalProgress()));
        manager.SetLookOnly(true);   // a look writes nothing, not even the record
        TStringList results;
        TObjectRefList linked;
        TFindCounters counters;
        manager.FindSameFiles(folder, results, counters.TotalSize, counters.Replaceable, counters.AlreadyLinked,
                              counters.Scanned, &linked, &counters.Skipped);
        counters.Skipped += opening.Counts();
        EndProgressLine();
        std::vector<TVXCustomFileItem*> items;
        items.reserve(results.Count() + linked.Count());
        for (int i = 0; i < results.Count(); ++i) items.push_back(static_cast<TVXCustomFileItem*>(results.Objects(i)));
        for (int i = 0; i < linked.Count(); ++i) items.push_back(static_cast<TVXCustomFileItem*>(linked.Items(i)));
        PrintSameFileGroups(std::cout, items, counters, args.Has("--json"));
        return ExitDone;
    }
    // The block list: the drive's two settings files, then its enabled
    // excluded directories.
    TStringList blockList;
    blockList.Add(settingsDir + SettingsFileName);
    blockList.Add(settingsDir + SettingsBackupFileName);
    for (const TExcludedDir& dir : ParseExcludeDirsText(settings.ExcludeDirs()))
        if (dir.Enabled && SameText(ExtractFileDrive(dir.Path), drive))
            blockList.Add(IncludeTrailingPathDelimiter(dir.Path));

    TVXFileScanEngine engine(Throttled(TerminalProgress()));
    engine.SetDrive(folder);
    TIntKeyObjectList found(false);
    TObjectRefList linked;
    TFindCounters counters;
    engine.SearchSameFiles(nullptr, folder, linked, counters.TotalSize, counters.Replaceable, counters.AlreadyLinked,
                           counters.Scanned, blockList, excludeMasks, includeMasks, found, &counters.Skipped);
    counters.Skipped += opening.Counts();
    EndProgressLine();

    std::vector<TVXCustomFileItem*> items;
    items.reserve(found.Count() + linked.Count());
    for (int i = 0; i < found.Count(); ++i) items.push_back(static_cast<TVXCustomFileItem*>(found.Items(i)->Object));
    for (int i = 0; i < linked.Count(); ++i) items.push_back(static_cast<TVXCustomFileItem*>(linked.Items(i)));
    PrintSameFileGroups(std::cout, items, counters, args.Has("--json"));
    return ExitDone;
}

TRegistrar GFind({"find",
                  "find PATH [--json] [--all]",
                  "Find files with identical content below a folder (the drive's masks, settings files and "
                  "excluded directories apply; --all takes every file: include mask *.*, no exclude masks)",
                  {},
                  {"--json", "--all"},
                  RunFind});

}   // namespace

void PrintSameFileGroups(std::ostream& out, const std::vector<TVXCustomFileItem*>& items, const TFindCounters& counters,
                         bool json)
{
    auto groups = OrderedGroups(items);
    const TVXSkipCounts& skipped = counters.Skipped;
    if (json) {
        out << "{\"groups\":[";
        for (size_t g = 0; g < groups.size(); ++g) {
            TVXCustomFileItem* seed = groups[g].second;
            out << (g ? ",\n" : "\n") << "{\"size\":" << seed->GetSize() << ",\"files\":[";
            std::vector<TMember> members = MembersOf(seed);
            for (size_t m = 0; m < members.size(); ++m) {
                std::string native;
                Platform::SystemToNative(members[m].Path, native);
                out << (m ? "," : "") << "{\"path\":" << JsonString(members[m].Path)
                    << ",\"native\":" << JsonString(native) << ",\"linked\":" << (members[m].Linked ? "true" : "false")
                    << "}";
            }
            out << "]}";
        }
        out << "],\n\"scanned\":" << counters.Scanned << ",\"alreadyLinked\":" << counters.AlreadyLinked
            << ",\"totalSize\":" << counters.TotalSize << ",\"replaceable\":" << counters.Replaceable
            << ",\"skipped\":{\"backslashNames\":" << skipped.BackslashNames
            << ",\"unlistableFolders\":" << skipped.UnlistableFolders
            << ",\"unreadableFiles\":" << skipped.UnreadableFiles << "}}\n";
        return;
    }
    for (auto& [first, seed] : groups) {
        std::vector<TMember> members = MembersOf(seed);
        out << members.size() << " files of " << seed->GetSize() << " bytes:\n";
        for (const TMember& member : members)
            out << "  " << (member.Linked ? "[linked] " : "") << TextPath(member.Path) << "\n";
    }
    out << "Groups: " << groups.size() << "\n"
        << "Files scanned: " << counters.Scanned << "\n"
        << "Already linked: " << counters.AlreadyLinked << "\n"
        << "Total size: " << counters.TotalSize << "\n"
        << "Replaceable: " << counters.Replaceable << "\n";
    if (skipped.Total() > 0)
        out << "Skipped: " << skipped.Total() << " (" << VXSkipReasons(skipped)
            << "; each is named in the error log)\n";
}

}   // namespace Cli
