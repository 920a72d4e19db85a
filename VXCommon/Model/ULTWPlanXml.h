// The plan's XML file: limits of the reader, and the checks the reader and
// the writer share with the fuzz target.
#pragma once

#include "VXCommon/Model/ULTWSystemAdapter.h"

#include <cstdint>
#include <string>

namespace pugi {
class xml_document;
}

// A plan file larger than this is refused before it is parsed.
constexpr int64_t LTWPlanMaxBytes = 64ll * 1048576;
// Folder elements nest at most this deep.
constexpr int LTWPlanMaxDepth = 256;

// A name or path as it is written into the file: valid UTF-8 of characters
// an XML file may hold, escaped to character references; ELTWPlanError
// naming the text (its other bytes shown as \xNN) otherwise.
std::string LTWEscapeName(const std::string& text);

// Parses and checks a whole plan text (size, well-formedness, root, file
// count, nesting, elements, keywords, names, paths and their drives) into
// the document; ELTWPlanError ("Wrong document" for another root) on the
// first fault. Touches no model and no file.
void LTWCheckPlanText(const std::string& text, pugi::xml_document& document);
