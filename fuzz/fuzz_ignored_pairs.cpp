// Fuzz target: a drive's list of pairs not to link as the program finds it
// beside its settings (written by anyone who could write that folder, or
// cut short by a crash). A list that reads is written back to the same
// pairs; anything else is refused with the list's own error.
#include "VXCommon/Model/ULTWIgnoredPairs.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<TLTWIgnoredPair> pairs;
    try {
        pairs = TLTWIgnoredPairs::Parse(text, "fuzz");
    } catch (const ELTWIgnoreListError&) {
        return 0;
    }
    if (pairs.size() > TLTWIgnoredPairs::MaxPairs) __builtin_trap();
    if (TLTWIgnoredPairs::Parse(TLTWIgnoredPairs::Text(pairs, "C:"), "again") != pairs) __builtin_trap();
    return 0;
}
