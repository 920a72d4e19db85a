// The pairs of files the user chose not to link: one list per drive, kept
// in a file beside the program settings ("IgnoredPairs_D.ini" for drive D:).
// A pair is named by the two paths below the drive's root, the size the two
// files shared and each one's modification time, so that a file changed
// since is proposed again. A scan of the drive leaves the pairs of the list
// apart (LTWHoldBackIgnoredPairs); the links editor adds the pairs the user
// takes apart and can clear the list.
#pragma once

#include "VXCommon/Model/ULTWSystemAdapter.h"

#include <string>
#include <vector>

class TVXFileScanEngine;

// Raised for a list file that cannot be read: too large or malformed (the
// message names the file and the line).
LW_DECLARE_EXCEPTION(ELTWIgnoreListError, Exception);

struct TLTWIgnoredPair {
    std::string Kept;   // below the drive's root, from the delimiter on: "\Photos\a.jpg"
    std::string Dropped;   // the file that was taken out of the link group
    int64_t Size = 0;
    int64_t KeptTime = 0;   // modification times, milliseconds since 1899-12-30 (UTC)
    int64_t DroppedTime = 0;
    bool operator==(const TLTWIgnoredPair&) const = default;
};

class TLTWIgnoredPairs {
public:
    // A list file larger than this is refused unread; so is a list of more
    // pairs (the editor adds none beyond it).
    static constexpr int64_t MaxFileBytes = 16 * 1024 * 1024;
    static constexpr size_t MaxPairs = 100000;

    // The list of a drive ("D:").
    explicit TLTWIgnoredPairs(const std::string& drive);
    const std::string& Drive() const { return FDrive; }
    // The native path of the drive's list file, beside the program settings.
    static std::string FileNameOf(const std::string& drive);

    // A missing file is an empty list; one that is too large or malformed
    // raises ELTWIgnoreListError and leaves the list as it was.
    void Load();
    // Writes the whole list durably (a crash leaves the old or the new file).
    void Save();

    // The pairs of a list file's text; raises ELTWIgnoreListError naming
    // `fileName` and the first malformed line.
    static std::vector<TLTWIgnoredPair> Parse(const std::string& text, const std::string& fileName);
    static std::string Text(const std::vector<TLTWIgnoredPair>& pairs, const std::string& drive);

    const std::vector<TLTWIgnoredPair>& Pairs() const { return FPairs; }
    // Adds the pair (replacing one of the same two paths); false when the
    // list is full.
    bool Add(const TLTWIgnoredPair& pair);
    // Removes the pairs of these two paths, in either order; how many.
    int Remove(const std::string& a, const std::string& b);
    void Clear() { FPairs.clear(); }

private:
    std::string FDrive;
    std::vector<TLTWIgnoredPair> FPairs;
};

// The pair of two model files as the list names it (the drive taken from
// `kept`); false when the two do not lie on one drive.
bool LTWIgnoredPairOf(ILTWFile* kept, ILTWFile* dropped, TLTWIgnoredPair& pair, std::string& drive);

// Remembers that the user took each `dropped` out of the link group of its
// `kept` (pairs grouped per drive, one write per drive). A model that is no
// scan's proposal remembers nothing. Raises ELTWIgnoreListError when a
// drive's list cannot be read, EFCreateError when it cannot be written.
void LTWRememberDroppedPairs(TLTWFileSystem& model, const std::vector<std::pair<ILTWFile*, ILTWFile*>>& pairs);
// Forgets the pairs of `a` with each member of its link group (the user
// linked them again).
void LTWForgetLinkedPairs(TLTWFileSystem& model, ILTWFile* a);

// Takes the pairs of the folder's drive list that lie below the searched
// folder out of the plan's link groups where both files are still what
// they were (same size and times); the number of pairs held back. A list
// that cannot be read holds nothing back: its error goes to the error log
// and to the model's IgnoreListError.
int LTWHoldBackIgnoredPairs(TLTWFileSystem& model, TVXFileScanEngine& engine, const std::string& folder);
