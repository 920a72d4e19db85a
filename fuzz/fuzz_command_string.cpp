// Fuzz target: a command string as a client hands it in (after its UTF-16
// block is read): the entries, the nested Source list and the status text.
#include "Common/InteropTools.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    // A command string comes out of a UTF-16 block that ends at its first
    // NUL, so it never holds one.
    text = text.substr(0, text.find('\0'));
    TCommandString c = ParseCommandString(text);
    CommandStatusText(text);
    HandOverPayload(text);
    // What the parser read builds a string that reads back the same.
    TCommandString back = ParseCommandString(BuildCommandString(c));
    if (back.Command != c.Command || back.Target != c.Target || back.Hint != c.Hint || back.Param != c.Param)
        __builtin_trap();
    return 0;
}
