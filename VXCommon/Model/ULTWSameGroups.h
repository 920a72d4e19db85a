// Views and choices over the same-content groups of a plan: every group
// with the space that linking it would free, largest first (built from the
// model alone, so that it stays quick on a drive of many groups), and the
// helpers that choose which file of a link group keeps its data.
#pragma once

#include "VXCommon/Model/ULTWSystemAdapter.h"

#include <string>
#include <vector>

// One same-content group of the model (two files or more).
struct TLTWSameGroup {
    std::vector<TLTWFile*> Members;   // in path order
    int64_t Size = 0;   // of one copy
    // What linking every member frees: one copy for each data body beyond
    // the first. Members that had several links when scanned are counted as
    // one body (the scan does not tell which share one).
    int64_t Gain = 0;
};

// Every same-content group of the model, the largest gain first (then the
// larger file, then the first member's path). With a progress procedure,
// the share done is reported after each folder (so that a Break, which the
// procedure raises, ends the listing soon).
std::vector<TLTWSameGroup> LTWListSameGroups(TLTWFileSystem& model, const TProgressProc& onProgress = {});

// Which file of a link group keeps its data: the others are linked to it.
enum class TLTWKeepRule : uint8_t {
    krNewest,   // the latest modification time
    krOldest,   // the earliest modification time
    krInFolder   // the file in (or below) a chosen folder
};

// Chooses by the rule, in each link group among the same files of the given
// files, the file that keeps its data, and clears the choice of the group's
// other members. Only files that exist and are planned neither for deletion
// nor as new links are chosen; a group with no such file (or, for a folder,
// none in it) keeps its earlier choice. Ties go to the first path. The
// kept files, one per link group changed. Apply still takes a file at the
// link limit, or one that differs in owner or mode, as it takes any other.
std::vector<TLTWFile*> LTWKeepInGroups(TLTWFileSystem& model, const std::vector<ILTWFile*>& files, TLTWKeepRule rule,
                                       const std::string& folder = "");

// The file chosen to keep its data among the same files of `file`, or none.
TLTWFile* LTWKeptFileOf(TLTWFileSystem& model, ILTWFile* file);
