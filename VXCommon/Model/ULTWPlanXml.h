// The plan's XML file: the streaming reader with every check of untrusted
// input, its limits, and the escaping the writer uses.
#pragma once

#include "VXCommon/Model/ULTWSystemAdapter.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// Folder elements nest at most this deep.
constexpr int LTWPlanMaxDepth = 256;
// No tag, comment or text of the file runs longer than this without a '>'
// (so that the parser never holds more than this of one piece of markup).
constexpr int64_t LTWPlanMaxElementBytes = 1048576;

// A name or path as it is written into the file: valid UTF-8 of characters
// an XML file may hold, escaped to character references; ELTWPlanError
// naming the text (its other bytes shown as \xNN) otherwise.
std::string LTWEscapeName(const std::string& text);

// One start or end tag of a plan, checked and decoded.
struct TLTWPlanElement {
    enum TKind : uint8_t { pkRoot, pkFolder, pkFile, pkSameFile };
    TKind Kind = pkRoot;
    bool End = false;   // the end of the element (an empty element gives a start and an end)
    bool TopFolder = false;   // a folder right below the root (a drive)
    std::string Name;   // folder, file: the decoded name
    std::string FullPath;   // sameFile: the decoded path
    TFileRelation Relation = TFileRelation::NotLinkedFiles;   // file: with none; sameFile: to its file
    int FileCount = 0;   // root
};

// Reads a plan piece by piece in memory that does not grow with the file:
// each call gives the next tag, after checking it (root, file count,
// nesting, elements, keywords, names, references, paths and their drives);
// ELTWPlanError ("Wrong document" for another root) on the first fault.
// Touches no model and no file; the source gives the bytes.
class TLTWPlanReader {
public:
    // Fills the buffer with up to `size` bytes; 0 at the end. Throws on a read error.
    using TSource = std::function<size_t(char* buffer, size_t size)>;
    explicit TLTWPlanReader(TSource source);
    ~TLTWPlanReader();
    TLTWPlanReader(const TLTWPlanReader&) = delete;
    TLTWPlanReader& operator=(const TLTWPlanReader&) = delete;

    // False once the root has ended and the file is read to its end.
    bool Next(TLTWPlanElement& element);
    int64_t BytesRead() const;

private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
};

// Runs the reader over a whole plan text: ELTWPlanError on the first fault.
void LTWCheckPlanText(const std::string& text);
