// libFuzzer target for the plan reader: any bytes go through the streaming
// reader that checks an imported plan (well-formedness, root, nesting,
// elements, keywords, names, references, paths and drives, the length of
// each piece of markup), which must either accept the text or refuse it
// with the plan error, and never crash.
#include "VXCommon/Model/ULTWPlanXml.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Two drives, so that drive letters are checked against a table; the
    // reader's checks touch no file.
    setenv("LINTWELL_DRIVES", "C=/nonexistent/lintwell-fuzz-c,D=/nonexistent/lintwell-fuzz-d", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    try {
        LTWCheckPlanText(text);
    } catch (const ELTWPlanError&) {
    }
    return 0;
}
