// The linking commands of the command line: the drive table with each
// drive's settings directory, linking every group of identical files below
// a folder, making and dropping single links, listing a drive's recorded
// chains and rebuilding its record. All of them go through the hard-link
// manager, as the windows do.
#include "tools/CliCommon.h"

#include "Common/LiteTools.h"
#include "Common/Platform/Platform.h"
#include "Common/WinTools.h"
#include "VXCommon/VXHardLinksKernel.h"
#include "VXCommon/VXLogs.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>

namespace Cli {

namespace {

std::string NativeText(const std::string& systemPath)
{
    std::string native;
    return Platform::SystemToNative(systemPath, native) ? native : systemPath;
}

// Passes progress on at most ten times a second (and when the caption
// changes), so that a terminal is not flooded with per-file lines.
TProgressProc ThrottledProgress()
{
    TProgressProc inner = TerminalProgress();
    if (!inner) return nullptr;
    auto last = std::make_shared<std::pair<long long, std::string>>(0, "");
    return [inner, last](TObject* sender, const std::string& caption, const std::string& message,
                         const TProgressValues& values) {
        long long now = MonotonicMs();
        if (caption == last->second && now - last->first < 100) return;
        *last = {now, caption};
        inner(sender, caption, message, values);
    };
}

// The drive must have a settings directory in saved settings before the
// kernel touches it (the first-run defaults that a missing settings file
// gives are not enough): the message says how to get one.
void RequireDrive(THardLinkManager& manager, const std::string& drive)
{
    if (!std::filesystem::exists(manager.Settings().IniFileName()) || manager.Settings().IndexOfDrive(drive) < 0)
        throw EUserMessage(Format("Drive \"%s\" is not listed in Linked folders list. Run \"lintwell-cli settings "
                                  "--init\" to give every drive a settings directory.",
                                  drive));
}

// Leftovers of interrupted runs that opening the drive found but kept.
void PrintSweepReports(const THardLinkManager& manager)
{
    for (const std::string& line : manager.SweepReports()) {
        EndProgressLine();
        std::cerr << "lintwell-cli: " << line << "\n";
    }
}

std::string DriveOfPath(const std::string& systemPath)
{
    std::string drive = UpperCase(ExtractFileDrive(systemPath));
    if (drive.empty()) throw EUsage("not a path on a drive: " + systemPath);
    return drive;
}

// A folder argument as a system path; a drive root keeps its delimiter.
std::string FolderArg(const std::string& arg)
{
    std::string folder = ExcludeTrailingPathDelimiter(ToSystemPath(arg));
    if (folder.size() == 2) folder += PathDelim;
    if (!Platform::DirectoryExists(folder)) throw EUserMessage(Format("Folder \"%s\" is not found", folder));
    return folder;
}

// Lines the kernel writes to the error log while a command runs.
class TLogCapture {
public:
    TLogCapture() : FSink(std::make_shared<TMemoryLog>())
    {
        FSink->SetActive(true);
        ErrorLogComposite()->AddSink(FSink);
    }
    ~TLogCapture() { ErrorLogComposite()->RemoveSink(FSink); }
    std::string Last() const
    {
        auto lines = FSink->Lines();
        return lines.empty() ? std::string() : lines.back();
    }

private:
    std::shared_ptr<TMemoryLog> FSink;
};

// ---------------------------------------------------------------------------
// drives

int RunDrives(const TArgs& args)
{
    if (!args.Positional.empty()) throw EUsage("no arguments expected");
    TVXSettings settings;
    settings.Load();
    bool json = args.Has("--json");
    if (json) std::cout << "{\"drives\":[";
    bool first = true;
    for (const Platform::TDriveEntry& entry : Platform::DriveTable()) {
        std::string drive = std::string(1, entry.Letter) + ":";
        int64_t length = GetDiskLength(drive, false);
        int index = settings.IndexOfDrive(drive);
        std::string dir = index >= 0 ? settings.DirPath(index) : "";
        bool enabled = index >= 0 && settings.DirEnabled(index);
        if (json) {
            std::cout << (first ? "\n" : ",\n") << "{\"drive\":" << JsonString(drive)
                      << ",\"root\":" << JsonString(entry.Root) << ",\"size\":" << length
                      << ",\"settingsDir\":" << (index >= 0 ? JsonString(dir) : "null")
                      << ",\"enabled\":" << (enabled ? "true" : "false") << "}";
        } else {
            std::printf("%-3s %-40s %10.1f GiB  %-8s  %s\n", drive.c_str(), entry.Root.c_str(),
                        static_cast<double>(length) / (1024.0 * 1024.0 * 1024.0),
                        index < 0 ? "-" : (enabled ? "enabled" : "disabled"),
                        index < 0 ? "(no settings directory)" : dir.c_str());
        }
        first = false;
    }
    if (json) std::cout << "]}\n";
    return ExitDone;
}

// ---------------------------------------------------------------------------
// link

struct TPlannedLink {
    std::string Target;
    std::string Source;
};

// One same-content group: its members on this drive, the source first (the
// member with the most links already, so existing chains grow).
std::vector<std::vector<TVXFileItem*>> LinkGroups(const std::vector<TVXCustomFileItem*>& seeds,
                                                  const TStringList& blocked)
{
    std::vector<std::vector<TVXFileItem*>> groups;
    std::set<TVXCustomFileItem*> seen;
    for (TVXCustomFileItem* item : seeds) {
        if (seen.count(item)) continue;
        std::vector<TVXFileItem*> members;
        int count = item->SameFileCount();
        for (int k = 0; k < std::max(count, 1); ++k) {
            TVXCustomFileItem* m = count ? item->SameFiles(k) : item;
            if (!seen.insert(m).second || m->Kind() != TVXItemKind::File) continue;
            std::string path = m->GetPath();
            bool isBlocked = false;
            for (int b = 0; b < blocked.Count() && !isBlocked; ++b) {
                const std::string& entry = blocked.Strings(b);
                isBlocked = EndsStr(std::string(1, PathDelim), entry) ? Platform::IsSameOrBelow(path, entry)
                                                                      : Platform::SamePath(path, entry);
            }
            if (!isBlocked) members.push_back(static_cast<TVXFileItem*>(m));
        }
        if (members.size() < 2) continue;
        std::vector<uint32_t> links;
        for (TVXFileItem* m : members) links.push_back(LinkCount(m->GetPath()));
        std::vector<size_t> order(members.size());
        for (size_t k = 0; k < order.size(); ++k) order[k] = k;
        std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            bool aSource = links[a] < HardLinkLimit, bSource = links[b] < HardLinkLimit;
            if (aSource != bSource) return aSource;
            if (links[a] != links[b]) return links[a] > links[b];
            return members[a]->GetPath() < members[b]->GetPath();
        });
        std::vector<TVXFileItem*> sorted;
        for (size_t k : order) sorted.push_back(members[k]);
        groups.push_back(std::move(sorted));
    }
    std::sort(groups.begin(), groups.end(),
              [](const auto& a, const auto& b) { return a[0]->GetPath() < b[0]->GetPath(); });
    return groups;
}

int RunLink(const TArgs& args)
{
    if (args.Positional.size() != 1) throw EUsage("expected one folder");
    std::string folder = FolderArg(args.Positional[0]);
    std::string drive = DriveOfPath(folder);
    bool dryRun = args.Has("--dry-run");
    bool json = args.Has("--json");

    THardLinkManager manager(ThrottledProgress());
    manager.SetLookOnly(dryRun);   // a dry run writes nothing, not even the record
    RequireDrive(manager, drive);
    // The drive lock is held from here to the end, so that no other process
    // works on the drive's record meanwhile.
    manager.OpenDrive(drive, true);
    PrintSweepReports(manager);
    TChainedFilesContainer* container = manager.GetContainer(drive, false);
    container->FReleaseOnDestroy = true;

    TStringList results;
    int64_t totalSize = 0;
    int replaceable = 0, alreadyLinked = 0, scanned = 0;
    TObjectRefList linked;
    manager.FindSameFiles(folder, results, totalSize, replaceable, alreadyLinked, scanned, &linked);
    TStringList blocked;
    container->AddBlockedPaths(blocked);
    // Groups start from the files to replace and from existing links, so
    // that two chains of one content become one as well.
    std::vector<TVXCustomFileItem*> seeds;
    for (int i = 0; i < results.Count(); ++i) seeds.push_back(static_cast<TVXCustomFileItem*>(results.Objects(i)));
    for (int i = 0; i < linked.Count(); ++i) seeds.push_back(static_cast<TVXCustomFileItem*>(linked.Items(i)));
    auto groups = LinkGroups(seeds, blocked);

    // What each old data body had before, to count the bytes set free: a
    // body is freed when every one of its links was moved to another body.
    struct TBody {
        uint32_t Links = 0;
        uint32_t Moved = 0;
        int64_t Size = 0;
    };
    std::map<std::pair<uint64_t, uint64_t>, TBody> bodies;
    auto bodyOf = [&](const std::string& path) -> TBody* {
        Platform::TFileInfo info;
        if (!Platform::GetFileInfo(path, info)) return nullptr;
        auto [it, isNew] = bodies.try_emplace({info.Volume, info.Index});
        if (isNew) {
            it->second.Links = info.LinkCount;
            it->second.Size = info.Size;
        }
        return &it->second;
    };

    int linkedCount = 0, failedCount = 0, groupCount = 0;
    int64_t freed = 0;
    // Files left apart because they differ from their twins in owner,
    // group, mode, extended attributes or ACLs; a file that is linked
    // within another part of its group later is taken out again.
    struct TSkipped {
        std::string Source;
        TLinkSkip Why;
    };
    std::map<std::string, TSkipped> skipped;
    auto out = [&](const std::string& line) {
        if (json) return;
        EndProgressLine();
        std::cout << line << "\n";
    };
    if (!dryRun) {
        // From here on a stop signal ends the run between two files.
        Platform::InstallStopHandler();
        manager.BeginDriveUpdate(drive);
    }
    try {
        for (auto& group : groups) {
            int before = linkedCount;
            // Members the kernel refused to join to the head form the next
            // part of the group, so that files alike in owner, group, mode
            // and attributes are still linked among themselves.
            std::vector<TVXFileItem*> part = group;
            while (part.size() >= 2) {
                std::vector<TVXFileItem*> rest;
                std::string source = part[0]->GetPath();
                for (size_t k = 1; k < part.size(); ++k) {
                    std::string target = part[k]->GetPath();
                    if (manager.IsSameFile(source, target)) continue;
                    TBody* body = bodyOf(target);
                    if (dryRun) {
                        out("would link " + NativeText(target) + " => " + NativeText(source));
                        ++linkedCount;
                        if (body && ++body->Moved == body->Links) freed += body->Size;
                        continue;
                    }
                    int result = hlrNothingDone;
                    try {
                        result = manager.MakeLink(target, false, source, false);
                    } catch (const EAbort&) {
                        throw;
                    } catch (const Exception& e) {
                        EndProgressLine();
                        std::cerr << "lintwell-cli link: " << NativeText(target) << ": " << e.Message() << "\n";
                        ++failedCount;
                        continue;
                    }
                    if (result == hlrDone) {
                        out("linked " + NativeText(target) + " => " + NativeText(source));
                        ++linkedCount;
                        skipped.erase(target);
                        skipped.erase(source);
                        if (body && ++body->Moved == body->Links) freed += body->Size;
                    } else if (result == hlrNothingDone && manager.LastSkip() == TLinkSkip::LinkLimit) {
                        // The source is at the link limit: the target heads
                        // the rest of the part.
                        source = target;
                    } else if (result == hlrNothingDone && manager.LastSkip() != TLinkSkip::NoSource) {
                        rest.push_back(part[k]);
                        skipped.try_emplace(target, TSkipped{source, manager.LastSkip()});
                    }
                }
                part = std::move(rest);
            }
            if (linkedCount > before) ++groupCount;
        }
    } catch (...) {
        if (!dryRun) {
            manager.SaveDrive(drive);
            manager.EndDriveUpdate(drive);
        }
        throw;
    }
    if (!dryRun) {
        manager.SaveDrive(drive);
        manager.EndDriveUpdate(drive);
    }
    EndProgressLine();
    int skippedCount = static_cast<int>(skipped.size());
    if (json) {
        std::cout << "{\"dryRun\":" << (dryRun ? "true" : "false") << ",\"linked\":" << linkedCount
                  << ",\"groups\":" << groupCount << ",\"freed\":" << freed << ",\"failed\":" << failedCount
                  << ",\"skipped\":[";
        bool first = true;
        for (auto& [path, why] : skipped) {
            std::cout << (first ? "\n" : ",\n") << "{\"path\":" << JsonString(path)
                      << ",\"source\":" << JsonString(why.Source)
                      << ",\"reason\":" << JsonString(LinkSkipText(why.Why)) << "}";
            first = false;
        }
        std::cout << "]}\n";
        return failedCount ? ExitFailed : ExitDone;
    }
    if (args.Has("--verbose"))
        for (auto& [path, why] : skipped)
            std::cout << "skipped " << NativeText(path) << ": differs in " << LinkSkipText(why.Why) << " from "
                      << NativeText(why.Source) << "\n";
    std::printf("%s %d file%s in %d group%s; %s %lld bytes (%.1f MiB)%s%s\n", dryRun ? "Would link" : "Linked",
                linkedCount, linkedCount == 1 ? "" : "s", groupCount, groupCount == 1 ? "" : "s",
                dryRun ? "would free" : "freed", static_cast<long long>(freed), static_cast<double>(freed) / 1048576.0,
                skippedCount ? Format("; %d skipped (owner, group, mode, extended attributes or ACLs differ)",
                                      skippedCount)
                                   .c_str()
                             : "",
                failedCount ? Format("; %d failed", failedCount).c_str() : "");
    return failedCount ? ExitFailed : ExitDone;
}

// ---------------------------------------------------------------------------
// make-link, detach

int RunMakeLink(const TArgs& args)
{
    if (args.Positional.size() != 1) throw EUsage("expected one target");
    std::string target = ToSystemPath(args.Positional[0]);
    std::string source = args.Has("--source") ? ToSystemPath(args.Value("--source")) : std::string();
    std::string drive = DriveOfPath(target);
    THardLinkManager manager(ThrottledProgress());
    RequireDrive(manager, drive);
    TLogCapture log;
    manager.OpenDrive(drive, true);
    PrintSweepReports(manager);
    manager.GetContainer(drive, false)->FReleaseOnDestroy = true;
    Platform::InstallStopHandler();
    int result = manager.MakeLink(target, true, source);
    EndProgressLine();
    switch (result) {
    case hlrDone:
        std::printf("linked %s\n", NativeText(target).c_str());
        return ExitDone;
    case hlrRecordOnly:
        std::printf("already one file: %s (recorded)\n", NativeText(target).c_str());
        return ExitDone;
    default:
        if (manager.LastSkip() != TLinkSkip::NoSource && manager.LastSkip() != TLinkSkip::LinkLimit) {
            std::fprintf(stderr, "lintwell-cli make-link: not linked: %s differs in %s from its source\n",
                         NativeText(target).c_str(), LinkSkipText(manager.LastSkip()).c_str());
            return ExitFailed;
        }
        std::fprintf(stderr, "lintwell-cli make-link: nothing done: %s\n", log.Last().c_str());
        return ExitFailed;
    }
}

int RunDetach(const TArgs& args)
{
    if (args.Positional.size() != 1) throw EUsage("expected one path");
    std::string path = ToSystemPath(args.Positional[0]);
    std::string drive = DriveOfPath(path);
    if (Platform::DirectoryExists(path))
        throw EUserMessage(Format("%s is a folder; detach takes one file", NativeText(path)));
    THardLinkManager manager(ThrottledProgress());
    RequireDrive(manager, drive);
    manager.OpenDrive(drive, true);
    PrintSweepReports(manager);
    TChainedFilesContainer* container = manager.GetContainer(drive, false);
    container->FReleaseOnDestroy = true;
    bool recorded = container->Find(path) != nullptr;
    Platform::InstallStopHandler();
    TLogCapture log;
    int result = manager.DropLink(path, true);
    if (!log.Last().empty()) std::fprintf(stderr, "lintwell-cli detach: %s\n", log.Last().c_str());
    EndProgressLine();
    if (result == hlrDone) {
        std::printf("detached %s (it has its own data now)\n", NativeText(path).c_str());
        return ExitDone;
    }
    // Nothing detached: a path that is not there is a failure, even when a
    // stale entry of it left the record.
    if (!Platform::FileExists(path))
        throw EUserMessage(Format("%s does not exist%s", NativeText(path),
                                  recorded ? "; its stale entry was removed from the record" : ""));
    std::printf("%s has no other link; nothing to detach\n", NativeText(path).c_str());
    return ExitDone;
}

// ---------------------------------------------------------------------------
// list, rebuild

int RunList(const TArgs& args)
{
    if (args.Positional.size() != 1) throw EUsage("expected one drive");
    std::string drive = ToDrive(args.Positional[0]);
    THardLinkManager manager(ThrottledProgress());
    RequireDrive(manager, drive);
    TObjectRefList items, allItems;
    manager.CollectLinkedFiles(drive + PathDelim, items, allItems);
    TChainedFilesContainer* container = manager.GetContainer(drive, false);
    container->RebuildTree(allItems, {&items}, nullptr);
    EndProgressLine();

    // Chains: the recorded paths that share one data body.
    struct TChain {
        int64_t Size = 0;
        uint32_t Links = 0;
        std::vector<std::string> Paths;
    };
    std::map<std::pair<uint64_t, uint64_t>, TChain> chains;
    for (int i = 0; i < allItems.Count(); ++i) {
        std::string path = static_cast<TVXFileItem*>(allItems.Items(i))->GetPath();
        // Entries found alone in their chain were dropped from the record.
        TChainedFile* file = container->Find(path);
        // What the record's own look at the file saw.
        Platform::TFileInfo info;
        if (!file || !file->GetInfo(info)) continue;
        TChain& chain = chains[{info.Volume, info.Index}];
        chain.Size = info.Size;
        chain.Links = info.LinkCount;
        chain.Paths.push_back(path);
    }
    std::vector<TChain> sorted;
    for (auto& [id, chain] : chains) {
        std::sort(chain.Paths.begin(), chain.Paths.end());
        sorted.push_back(chain);
    }
    std::sort(sorted.begin(), sorted.end(), [](const TChain& a, const TChain& b) { return a.Paths[0] < b.Paths[0]; });

    if (args.Has("--json")) {
        std::cout << "{\"drive\":" << JsonString(drive) << ",\"chains\":[";
        for (size_t c = 0; c < sorted.size(); ++c) {
            std::cout << (c ? ",\n" : "\n") << "{\"size\":" << sorted[c].Size << ",\"links\":" << sorted[c].Links
                      << ",\"files\":[";
            for (size_t p = 0; p < sorted[c].Paths.size(); ++p)
                std::cout << (p ? "," : "") << "{\"path\":" << JsonString(sorted[c].Paths[p])
                          << ",\"native\":" << JsonString(NativeText(sorted[c].Paths[p])) << "}";
            std::cout << "]}";
        }
        std::cout << "]}\n";
        return ExitDone;
    }
    for (const TChain& chain : sorted) {
        std::printf("%zu recorded of %u links, %lld bytes:\n", chain.Paths.size(), chain.Links,
                    static_cast<long long>(chain.Size));
        for (auto& p : chain.Paths) std::printf("  %s\n", NativeText(p).c_str());
    }
    std::printf("Chains: %zu\n", sorted.size());
    return ExitDone;
}

int RunRebuild(const TArgs& args)
{
    if (args.Positional.size() != 1) throw EUsage("expected one drive");
    std::string drive = ToDrive(args.Positional[0]);
    THardLinkManager manager(ThrottledProgress());
    RequireDrive(manager, drive);
    manager.OpenDrive(drive, true);
    PrintSweepReports(manager);
    TChainedFilesContainer* container = manager.GetContainer(drive, false);
    container->FReleaseOnDestroy = true;
    container->Rebuild();
    container->Save();
    EndProgressLine();
    std::printf("Recorded %d file%s with more than one link on %s\n", container->Count(),
                container->Count() == 1 ? "" : "s", drive.c_str());
    return ExitDone;
}

TRegistrar GDrives({"drives", "drives [--json]",
                    "List the drives with their native root, size, settings directory and whether it is enabled",
                    {},
                    {"--json"},
                    RunDrives});
TRegistrar GLink({"link", "link PATH [--dry-run] [--verbose] [--json]",
                  "Replace every group of identical files below a folder by hard links of one file (files that "
                  "differ in owner, group, mode, extended attributes or ACLs are skipped)",
                  {},
                  {"--dry-run", "--verbose", "--json"},
                  RunLink});
TRegistrar GMakeLink({"make-link", "make-link TARGET [--source SOURCE]",
                      "Make TARGET a hard link of SOURCE (or of a file with the same content on its drive)",
                      {"--source"},
                      {},
                      RunMakeLink});
TRegistrar GDetach({"detach", "detach PATH",
                    "Give a linked file its own copy of the data again and drop it from the record",
                    {},
                    {},
                    RunDetach});
TRegistrar GList({"list", "list DRIVE [--json]", "List the recorded chains of hard links of a drive", {}, {"--json"},
                  RunList});
TRegistrar GRebuild({"rebuild", "rebuild DRIVE",
                     "Rebuild a drive's record from every file on it that has more than one link",
                     {},
                     {},
                     RunRebuild});

} // namespace

} // namespace Cli
