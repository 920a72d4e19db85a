// The jobs of the front ends (command line, wizard pages, links editor,
// executor), each written once: building a link plan for a folder, a drop
// plan from a drive's record, reading a plan file, detaching files, linking
// one pair by hand and applying a plan. A dry run is the one switch
// `TLTWApplyOptions::DryRun` given to the job: its manager then only looks,
// so nothing is written anywhere (no record, no folder, no journal).
#pragma once

#include "VXCommon/Model/ULTWSystemAdapter.h"
#include "VXCommon/VXFileTree.h"

class THardLinkManager;

struct TLTWJobOptions {
    bool DryRun = false;
    // The drives the job opens stay taken (and the other program off them)
    // until the manager goes.
    bool HoldDrives = true;
    // Where the failures of an Apply the job runs go (may be none).
    ILTWErrorList* Errors = nullptr;
    operator TLTWApplyOptions() const { return {DryRun}; }
};

// What the search of a folder counted (the disk result panel shows it).
struct TLTWScanCounters {
    int64_t TotalSize = 0;
    int Replaceable = 0;   // every file found with a same file (the kept copies too)
    int AlreadyLinked = 0;
    int Scanned = 0;
    // The files a link would replace: those found less one kept copy for
    // each content that has no linked file to join yet.
    int ToReplace = 0;
    TVXSkipCounts Skipped;   // what this scan's walk left out (each named in the error log)
    int HeldBack = 0;   // pairs left apart because the user had dropped them before
};

// Searches the folder and adds to `model` the plan that links every group
// of identical files found in it, less the pairs the user chose not to link
// (the drive's list of ignored pairs).
void LTWBuildLinkPlan(THardLinkManager& manager, TLTWFileSystem& model, const std::string& folder,
                      const TLTWJobOptions& options, TLTWScanCounters* counters = nullptr);

// Adds to `model` the recorded chains of a drive ("C:"), each chain one
// link group; recorded paths left alone in their chain leave the record.
void LTWBuildDropPlan(THardLinkManager& manager, TLTWFileSystem& model, const std::string& drive,
                      const TLTWJobOptions& options, const TProgressProc& onProgress = nullptr);

// Reads a plan file into `model`.
void LTWImportPlan(THardLinkManager& manager, TLTWFileSystem& model, const std::string& fileName,
                   const TLTWJobOptions& options, const TProgressProc& onProgress = nullptr,
                   const TLTWItemCallback& onItem = nullptr);

// Applies a plan (in a dry run only reports what it would do).
void LTWApplyPlan(TLTWFileSystem& model, const TLTWJobOptions& options, TLTWApplyResult& result,
                  const TProgressProc& onProgress = nullptr, const TLTWItemCallback& onItem = nullptr);

// What Apply did (or would do), in words: linked, freed, detached, deleted,
// then what was left unlinked or failed with its reason, at most
// `detailLines` of those, the rest counted.
std::string LTWApplySummary(const TLTWApplyResult& result, bool dryRun = false, int detailLines = 8);
// One line per pair or group Apply left unlinked, with its reason (the
// failures reached the error list already as they came).
std::vector<std::string> LTWUnlinkedLines(const TLTWApplyResult& result);
// How many files the model's plan deletes.
int LTWPlannedDeletions(TLTWFileSystem& model);
// A byte count in words: "512 bytes", "1.5 KB", "20.0 MB".
std::string LTWBytesText(int64_t bytes);

// What became of one path given to LTWDetachFiles.
struct TLTWDetachOutcome {
    enum TKind : uint8_t {
        dkDetached,   // it has its own data now (or would have, in a dry run)
        dkOwnData,   // it had its own data already
        dkMissing,   // no such file (a stale record entry of it is removed)
        dkFailed,   // the kernel failed or refused (see the error log)
        dkFolder,   // a folder: detach takes files
    };
    std::string Path;
    TKind Kind;
    bool WasRecorded = false;   // dkMissing: the record named it
};

// Gives each path its own data again through a drop plan of its drive: the
// path leaves its chain, and a partner left alone in the chain leaves the
// record with it. A link the record does not know is given its own data by
// the kernel all the same. One outcome per path, in order.
std::vector<TLTWDetachOutcome> LTWDetachFiles(THardLinkManager& manager, const std::vector<std::string>& paths,
                                              const TLTWJobOptions& options, TLTWApplyResult& result,
                                              const TProgressProc& onProgress = nullptr);

// Makes `target` a hard link of `source` (of a same file of its drive when
// the source is empty), by hand. The same checks as a plan's links: the
// blocked paths, the may-link test, and a new link only where the source's
// owner could have made it. Reason is empty unless nothing was done.
struct TLTWPairOutcome {
    int Made = 0;   // hlrNothingDone, hlrDone or hlrRecordOnly
    std::string Reason;
    int64_t FreedBytes = 0;   // the target's data, when the link left it without a name
};
TLTWPairOutcome LTWLinkPair(THardLinkManager& manager, const std::string& target, const std::string& source,
                            const TLTWJobOptions& options);

// Whether `path` may be planned as a new hard link of the model file
// `source` (the links editor's "create new link"). A refusal without a
// message is a path on another drive, which no link can reach.
struct TLTWNewLinkCheck {
    bool Allowed = false;
    std::string Message;
};
TLTWNewLinkCheck LTWCheckNewLink(ILTWFile* source, const std::string& path);
