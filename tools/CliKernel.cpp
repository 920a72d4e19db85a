// The linking commands of the command line: the drive table with each
// drive's settings directory, linking every group of identical files below
// a folder, making and dropping single links, listing a drive's recorded
// chains and rebuilding its record. All of them go through the hard-link
// manager, as the windows do.
#include "tools/CliCommon.h"

#include "Common/LiteTools.h"
#include "Common/Platform/Platform.h"
#include "Common/WinTools.h"
#include "VXCommon/Model/ULTWSystemAdapter.h"
#include "VXCommon/Model/ULTWSystemAdapterJobs.h"
#include "VXCommon/VXHardLinksKernel.h"
#include "Common/VXLogs.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>

namespace Cli {

namespace {

// The native path of a system path (the system path when it has none).
std::string NativePath(const std::string& systemPath)
{
    std::string native;
    // When the conversion to a native path fails, the system path is returned as it stands, so
    // output always has some path to show.
    return Platform::SystemToNative(systemPath, native) ? native : systemPath;
}

// The same for text output: one path is one line (TextPath).
std::string NativeText(const std::string& systemPath)
{
    return TextPath(NativePath(systemPath));
}

// Passes progress on at most ten times a second (and when the caption
// changes), so that a terminal is not flooded with per-file lines.
TProgressProc ThrottledProgress()
{
    TProgressProc inner = TerminalProgress();
    // Without a terminal progress procedure there is nothing to throttle, and null is handed on so
    // the manager gets no progress procedure at all.
    if (!inner) return nullptr;
    // The time and caption of the last report passed on are held in one shared pair, so every copy
    // of the returned procedure reads and updates the same state.
    auto last = std::make_shared<std::pair<long long, std::string>>(0, "");
    return [inner, last](TObject* sender, const std::string& caption, const std::string& message,
                         const TProgressValues& values) {
        long long now = MonotonicMs();
        // Example: reports with one caption at 1000 ms and 1050 ms; the second is dropped because
        // 50 < 100, one at 1100 ms passes, and a report with a new caption passes at once whatever
        // the time.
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
    // Both must hold: a drive whose settings directory exists only in the first-run defaults fails
    // the first test, because no settings file is on the disk.
    if (!std::filesystem::exists(manager.Settings().IniFileName()) || manager.Settings().IndexOfDrive(drive) < 0)
        throw EUserMessage(Format("Drive \"%s\" is not listed in Linked folders list. Run \"lintwell-cli settings "
                                  "--init\" to give every drive a settings directory.",
                                  drive));
}

// Leftovers of interrupted runs that opening the drive found but kept.
void PrintSweepReports(const THardLinkManager& manager)
{
    for (const std::string& line : manager.SweepReports()) {
        // Any progress line is ended first, so each report starts on its own line of standard
        // error.
        EndProgressLine();
        std::cerr << "lintwell-cli: " << line << "\n";
    }
}

std::string DriveOfPath(const std::string& systemPath)
{
    // Upper-cased so that "d:" and "D:" name the same drive; a path with no drive part is a usage
    // error, not a user message.
    std::string drive = UpperCase(ExtractFileDrive(systemPath));
    if (drive.empty()) throw EUsage("not a path on a drive: " + systemPath);
    return drive;
}

// A folder argument as a system path; a drive root keeps its delimiter.
std::string FolderArg(const std::string& arg)
{
    // Example: "D:\" loses its delimiter to become "D:" and gets it back, so a root is tested as
    // "D:\", while "D:\a\" becomes "D:\a".
    std::string folder = ExcludeTrailingPathDelimiter(ToSystemPath(arg));
    if (folder.size() == 2) folder += PathDelim;
    if (!Platform::DirectoryExists(folder)) throw EUserMessage(Format("Folder \"%s\" is not found", folder));
    return folder;
}

// Lines the kernel writes to the error log while a command runs.
class TLogCapture {
public:
    // The memory sink joins the error-log composite for the object's lifetime and the destructor
    // takes it out, so only lines logged while the capture lives are collected.
    TLogCapture() : FSink(std::make_shared<TMemoryLog>())
    {
        FSink->SetActive(true);
        ErrorLogComposite()->AddSink(FSink);
    }
    ~TLogCapture() { ErrorLogComposite()->RemoveSink(FSink); }
    // The newest captured line, or an empty string when nothing was logged; make-link prefers it
    // to the outcome's own reason.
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
    // Every drive of the platform's drive table is listed, with or without settings; a drive
    // without a settings directory shows null in JSON and a dash in text.
    for (const Platform::TDriveEntry& entry : Platform::DriveTable()) {
        std::string drive = std::string(1, entry.Letter) + ":";
        int64_t length = GetDiskLength(drive, false);
        int index = settings.IndexOfDrive(drive);
        std::string dir = index >= 0 ? settings.DirPath(index) : "";
        bool enabled = index >= 0 && settings.DirEnabled(index);
        if (json) {
            // `first` chooses the separator: the first object follows a bare newline, each later
            // one a comma and a newline.
            std::cout << (first ? "\n" : ",\n") << "{\"drive\":" << JsonString(drive)
                      << ",\"root\":" << JsonString(entry.Root) << ",\"size\":" << length
                      << ",\"settingsDir\":" << (index >= 0 ? JsonString(dir) : "null")
                      << ",\"enabled\":" << (enabled ? "true" : "false") << "}";
        } else {
            // The size is shown in GiB: a length of 2147483648 bytes prints as 2.0.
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
// link, export, import: a plan built by the explorer model, applied by it

// Kernel errors during Apply, on standard error.
class TStdErrList : public ILTWErrorList {
public:
    explicit TStdErrList(std::string command) : FCommand(std::move(command)) {}
    // Each kernel error becomes one line on standard error, prefixed with the command's name,
    // after any progress line is ended.
    void AddLine(const std::string& text) override
    {
        EndProgressLine();
        std::cerr << "lintwell-cli " << FCommand << ": " << text << "\n";
    }
    // An exception is reported by its message only, through the same line output.
    void AddException(const Exception& e) override { AddLine(e.Message()); }

private:
    std::string FCommand;
};

const char* ActionName(TLTWAction::TKind kind)
{
    // Any kind other than link or detach is named delete.
    switch (kind) {
    case TLTWAction::akLink: return "link";
    case TLTWAction::akDetach: return "detach";
    default: return "delete";
    }
}

// Prints what Apply made (or would make); the exit code.
int PrintApplied(const TLTWApplyResult& r, bool dryRun, bool json, const std::string& command, bool verbose)
{
    EndProgressLine();
    // Refusals and unlinkable groups go to standard error first, in both the text and the JSON
    // form.
    for (const TLTWRefusal& refusal : r.Refused)
        std::cerr << "lintwell-cli " << command << ": not linked: " << NativeText(refusal.Target)
                  << (refusal.Source.empty() ? "" : " => " + NativeText(refusal.Source)) << ": " << refusal.Reason
                  << "\n";
    for (const std::string& first : r.NotLinkable)
        std::cerr << "lintwell-cli " << command << ": the group of " << NativeText(first)
                  << " is not linkable: every member is at the link limit\n";
    // Any failed step or any refusal makes the exit code a failure even when other groups were
    // linked; skips and unlinkable groups alone do not.
    int code = r.Failed || !r.Refused.empty() ? ExitFailed : ExitDone;
    if (json) {
        std::cout << "{\"dryRun\":" << (dryRun ? "true" : "false") << ",\"actions\":[";
        for (size_t i = 0; i < r.Actions.size(); ++i) {
            const TLTWAction& a = r.Actions[i];
            std::cout << (i ? ",\n" : "\n") << "{\"action\":\"" << ActionName(a.Kind)
                      << "\",\"target\":" << JsonString(a.Target);
            // Only link actions have a source; detach and delete entries carry their target alone.
            if (a.Kind == TLTWAction::akLink) std::cout << ",\"source\":" << JsonString(a.Source);
            std::cout << "}";
        }
        std::cout << "],\"refused\":[";
        for (size_t i = 0; i < r.Refused.size(); ++i)
            std::cout << (i ? ",\n" : "\n") << "{\"target\":" << JsonString(r.Refused[i].Target)
                      << ",\"source\":" << JsonString(r.Refused[i].Source)
                      << ",\"reason\":" << JsonString(r.Refused[i].Reason) << "}";
        std::cout << "],\"skipped\":[";
        // Skipped entries share the refusal's fields, but their target is written under the key
        // "path".
        for (size_t i = 0; i < r.Skipped.size(); ++i)
            std::cout << (i ? ",\n" : "\n") << "{\"path\":" << JsonString(r.Skipped[i].Target)
                      << ",\"source\":" << JsonString(r.Skipped[i].Source)
                      << ",\"reason\":" << JsonString(r.Skipped[i].Reason) << "}";
        std::cout << "],\"notLinkable\":[";
        for (size_t i = 0; i < r.NotLinkable.size(); ++i) std::cout << (i ? "," : "") << JsonString(r.NotLinkable[i]);
        std::cout << "],\"linked\":" << r.Linked << ",\"groups\":" << r.Groups << ",\"detached\":" << r.Detached
                  << ",\"deleted\":" << r.Deleted << ",\"failed\":" << r.Failed << ",\"freedBytes\":" << r.FreedBytes
                  << "}\n";
        return code;
    }
    for (const TLTWAction& a : r.Actions) {
        if (a.Kind == TLTWAction::akLink)
            std::cout << (dryRun ? "would link " : "linked ") << NativeText(a.Target) << " => " << NativeText(a.Source)
                      << "\n";
        else
            std::cout << (dryRun ? "would " : "")
                      << (a.Kind == TLTWAction::akDetach ? (dryRun ? "detach " : "detached ")
                                                         : (dryRun ? "delete " : "deleted "))
                      << NativeText(a.Target) << "\n";
    }
    // Skips are listed one by one only with --verbose; otherwise only their count appears in the
    // summary line.
    if (verbose)
        for (const TLTWRefusal& skip : r.Skipped)
            std::cout << "skipped " << NativeText(skip.Target) << ": differs in " << skip.Reason << " from "
                      << NativeText(skip.Source) << "\n";
    std::string skipped = r.Skipped.empty()
                              ? ""
                              : Format("; %d skipped (owner, group, mode, extended attributes or ACLs differ)",
                                       static_cast<int>(r.Skipped.size()));
    // Example: three files in one group freeing 3145728 bytes print "Linked 3 files in 1 group;
    // freed 3145728 bytes (3.0 MiB)". The string Format returns lives until printf returns, so its
    // c_str stays valid for the call.
    std::printf("%s %d file%s in %d group%s; %s %lld bytes (%.1f MiB)%s%s\n", dryRun ? "Would link" : "Linked",
                r.Linked, r.Linked == 1 ? "" : "s", r.Groups, r.Groups == 1 ? "" : "s", dryRun ? "would free" : "freed",
                static_cast<long long>(r.FreedBytes), static_cast<double>(r.FreedBytes) / 1048576.0, skipped.c_str(),
                r.Failed ? Format("; %d failed", r.Failed).c_str() : "");
    return code;
}

// Searches the folder with its drive taken to the end and builds the model
// that links every group of identical files.
void BuildLinkPlan(THardLinkManager& manager, TLTWFileSystem& model, const std::string& folder, bool dryRun)
{
    // The drive is checked before any search, so a drive without saved settings is refused at
    // once; sweep reports are printed once the plan is built.
    RequireDrive(manager, DriveOfPath(folder));
    LTWBuildLinkPlan(manager, model, folder, {dryRun});
    PrintSweepReports(manager);
}

int RunLink(const TArgs& args)
{
    if (args.Positional.size() != 1) throw EUsage("expected one folder");
    std::string folder = FolderArg(args.Positional[0]);
    // In a dry run the plan is built and applied only as a look, and no stop handler is installed.
    bool dryRun = args.Has("--dry-run");
    TProgressProc progress = ThrottledProgress();
    THardLinkManager manager(progress);
    TLTWFileSystem model;
    TStdErrList errors("link");
    model.SetErrorList(&errors);
    BuildLinkPlan(manager, model, folder, dryRun);
    // From here on a stop signal ends the run between two files.
    if (!dryRun) Platform::InstallStopHandler();
    TLTWApplyResult result;
    // The plan is applied with the same progress procedure that the search used.
    LTWApplyPlan(model, {dryRun}, result, progress);
    return PrintApplied(result, dryRun, args.Has("--json"), "link", args.Has("--verbose"));
}

int RunExport(const TArgs& args)
{
    if (args.Positional.size() != 2) throw EUsage("expected a folder and a file name");
    std::string folder = FolderArg(args.Positional[0]);
    // No error list is set on the model here, unlike link and import.
    THardLinkManager manager(ThrottledProgress());
    TLTWFileSystem model;
    // Writing a plan only looks at the drive, as a dry run does.
    BuildLinkPlan(manager, model, folder, true);
    model.ExportToXML(args.Positional[1], nullptr, nullptr);
    EndProgressLine();
    // The count is the model root's total file count, the number of files the written plan holds.
    std::printf("Wrote the plan of %d file%s to %s\n", model.GetRoot()->GetTotalFileCount(),
                model.GetRoot()->GetTotalFileCount() == 1 ? "" : "s", args.Positional[1].c_str());
    return ExitDone;
}

int RunImport(const TArgs& args)
{
    if (args.Positional.size() != 1) throw EUsage("expected one file name");
    bool dryRun = args.Has("--dry-run");
    TProgressProc progress = ThrottledProgress();
    THardLinkManager manager(progress);
    TLTWFileSystem model;
    TStdErrList errors("import");
    model.SetErrorList(&errors);
    // Called for each drive the plan names while it is read; a drive present on this system must
    // have saved settings, and one this system lacks is not checked here.
    model.OnFolderImport = [&manager](TObject*, const std::string& drive) {
        if (Platform::FindDrive(drive[0])) RequireDrive(manager, drive);
    };
    LTWImportPlan(manager, model, args.Positional[0], {dryRun}, progress);
    TLTWApplyResult result;
    LTWApplyPlan(model, {dryRun}, result, progress);
    // Entries the import left out are steps of the plan not taken.
    result.Failed += model.ImportSkipped();
    return PrintApplied(result, dryRun, args.Has("--json"), "import", args.Has("--verbose"));
}

// ---------------------------------------------------------------------------
// make-link, detach

int RunMakeLink(const TArgs& args)
{
    if (args.Positional.size() != 1) throw EUsage("expected one target");
    std::string target = ToSystemPath(args.Positional[0]);
    // With no --source the source is empty, and LTWLinkPair is left to find a file of the same
    // content on the drive.
    std::string source = args.Has("--source") ? ToSystemPath(args.Value("--source")) : std::string();
    std::string drive = DriveOfPath(target);
    THardLinkManager manager(ThrottledProgress());
    RequireDrive(manager, drive);
    // The capture starts before the drive is held, so lines the kernel logs while opening the
    // drive and while linking can both be reported.
    TLogCapture log;
    // The hold lasts until the function returns, covering the link and the messages about it.
    TDriveHold hold = TDriveHold::ForManagerLife(manager, drive);
    PrintSweepReports(manager);
    Platform::InstallStopHandler();
    TLTWPairOutcome outcome = LTWLinkPair(manager, target, source, {});
    EndProgressLine();
    switch (outcome.Made) {
    case hlrDone: std::printf("linked %s\n", NativeText(target).c_str()); return ExitDone;
    // hlrRecordOnly: the target already shared its data with the source, so only the record was
    // written; this still counts as success.
    case hlrRecordOnly: std::printf("already one file: %s (recorded)\n", NativeText(target).c_str()); return ExitDone;
    default:
        // A skip other than None, NoSource or LinkLimit names the attribute the files differ in;
        // those three fall through to the generic message.
        if (manager.LastSkip() != TLinkSkip::None && manager.LastSkip() != TLinkSkip::NoSource &&
            manager.LastSkip() != TLinkSkip::LinkLimit) {
            std::fprintf(stderr, "lintwell-cli make-link: not linked: %s differs in %s from its source\n",
                         NativeText(target).c_str(), LinkSkipText(manager.LastSkip()).c_str());
            return ExitFailed;
        }
        // The last captured error-log line is preferred, and the outcome's reason is used only
        // when nothing was logged.
        std::fprintf(stderr, "lintwell-cli make-link: nothing done: %s\n",
                     log.Last().empty() ? outcome.Reason.c_str() : log.Last().c_str());
        return ExitFailed;
    }
}

int RunDetach(const TArgs& args)
{
    if (args.Positional.size() != 1) throw EUsage("expected one path");
    std::string path = ToSystemPath(args.Positional[0]);
    std::string drive = DriveOfPath(path);
    bool dryRun = args.Has("--dry-run");
    TProgressProc progress = ThrottledProgress();
    THardLinkManager manager(progress);
    RequireDrive(manager, drive);
    TStdErrList errors("detach");
    if (!dryRun) Platform::InstallStopHandler();
    TLTWApplyResult result;
    // One path goes in, so the first outcome is the one reported; the options are the dry-run
    // flag, true, and the error list on standard error.
    TLTWDetachOutcome outcome = LTWDetachFiles(manager, {path}, {dryRun, true, &errors}, result, progress).front();
    PrintSweepReports(manager);
    EndProgressLine();
    switch (outcome.Kind) {
    // A folder is reported as a user error after the call, since detach works on one file.
    case TLTWDetachOutcome::dkFolder:
        throw EUserMessage(Format("%s is a folder; detach takes one file", NativeText(path)));
    case TLTWDetachOutcome::dkMissing:
        // Nothing to give data to: a failure, even when a stale entry of it
        // left the record.
        throw EUserMessage(Format("%s does not exist%s", NativeText(path),
                                  !outcome.WasRecorded ? ""
                                  : dryRun             ? "; its stale entry would be removed from the record"
                                                       : "; its stale entry was removed from the record"));
    case TLTWDetachOutcome::dkOwnData:
        std::printf("%s has its own data already\n", NativeText(path).c_str());
        return ExitDone;
    case TLTWDetachOutcome::dkDetached:
        std::printf("%s %s (it has its own data now)\n", dryRun ? "would detach" : "detached",
                    NativeText(path).c_str());
        return ExitDone;
    // Any other outcome kind exits with failure and prints nothing more here.
    default: return ExitFailed;
    }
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
    // The drive's linked files are collected from its root into both lists, which then rebuild the
    // container's tree before the chains are read.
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
    // Chains are keyed by volume and file index as the record's own look reported them, so all
    // paths of one data body fall into one chain whatever their names.
    std::map<std::pair<uint64_t, uint64_t>, TChain> chains;
    for (int i = 0; i < allItems.Count(); ++i) {
        std::string path = static_cast<TVXFileItem*>(allItems.Items(i))->GetPath();
        // Entries found alone in their chain were dropped from the record.
        TChainedFile* file = container->Find(path);
        // What the record's own look at the file saw.
        Platform::TFileInfo info;
        if (!file || !file->GetInfo(info)) continue;
        TChain& chain = chains[{info.Volume, info.Index}];
        // Size and link count are set again for each path of the chain; hard links of one body
        // share both, so the last write equals the first.
        chain.Size = info.Size;
        chain.Links = info.LinkCount;
        chain.Paths.push_back(path);
    }
    std::vector<TChain> sorted;
    for (auto& [id, chain] : chains) {
        // Paths are sorted within each chain and chains by their first path, so the same record
        // always prints in the same order; every chain has at least one path, since one is made
        // only when a path is added.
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
                          << ",\"native\":" << JsonString(NativePath(sorted[c].Paths[p])) << "}";
            std::cout << "]}";
        }
        std::cout << "]}\n";
        return ExitDone;
    }
    for (const TChain& chain : sorted) {
        // Example: two recorded paths of a 4096-byte body with 3 links print "2 recorded of 3
        // links, 4096 bytes:"; the link count comes from the file system, so it can be larger than
        // the recorded count.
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
    // The drive is held for the whole rebuild and save, and the container worked on is the hold's
    // own.
    TDriveHold hold = TDriveHold::ForManagerLife(manager, drive);
    PrintSweepReports(manager);
    TChainedFilesContainer* container = hold.Container();
    // The rebuilt record reaches the disk only through the Save that follows; the count printed is
    // the rebuilt one.
    container->Rebuild();
    container->Save();
    EndProgressLine();
    std::printf("Recorded %d file%s with more than one link on %s\n", container->Count(),
                container->Count() == 1 ? "" : "s", drive.c_str());
    return ExitDone;
}

// Each registrar gives the command's name, usage line, help text, options that take a value,
// flags, and run function; of these, only make-link has an option that takes a value.
TRegistrar GDrives({"drives",
                    "drives [--json]",
                    "List the drives with their native root, size, settings directory and whether it is enabled",
                    {},
                    {"--json"},
                    RunDrives});
TRegistrar GLink({"link",
                  "link PATH [--dry-run] [--verbose] [--json]",
                  "Replace every group of identical files below a folder by hard links of one file (files that "
                  "differ in owner, group, mode, extended attributes or ACLs are skipped)",
                  {},
                  {"--dry-run", "--verbose", "--json"},
                  RunLink});
TRegistrar GExport({"export",
                    "export PATH FILE.xml",
                    "Search a folder and write the plan that links its identical files to an XML file",
                    {},
                    {},
                    RunExport});
TRegistrar GImport({"import",
                    "import FILE.xml [--dry-run] [--json]",
                    "Read a plan from an XML file, check every pair again and apply it",
                    {},
                    {"--dry-run", "--json"},
                    RunImport});
TRegistrar GMakeLink({"make-link",
                      "make-link TARGET [--source SOURCE]",
                      "Make TARGET a hard link of SOURCE (or of a file with the same content on its drive)",
                      {"--source"},
                      {},
                      RunMakeLink});
TRegistrar GDetach({"detach",
                    "detach PATH [--dry-run]",
                    "Give a linked file its own copy of the data again and drop it from the record",
                    {},
                    {"--dry-run"},
                    RunDetach});
TRegistrar GList(
    {"list", "list DRIVE [--json]", "List the recorded chains of hard links of a drive", {}, {"--json"}, RunList});
TRegistrar GRebuild({"rebuild",
                     "rebuild DRIVE",
                     "Rebuild a drive's record from every file on it that has more than one link",
                     {},
                     {},
                     RunRebuild});

}   // namespace

}   // namespace Cli
