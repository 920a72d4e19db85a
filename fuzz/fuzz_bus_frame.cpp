// Fuzz target: a message frame as a peer might send it, then the UTF-16
// text a copy-data block carries. Neither may crash or read out of bounds.
#include "Common/InteropTools.h"
#include "Common/Platform/MessageBus.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Platform::BusFrameLength(data, size);
    Platform::TBusMessage m;
    std::string error;
    if (Platform::DecodeBusMessage(data, size, m, error)) {
        std::string text = TextOfUtf16Block(m.Data);
        Utf16Block(text);
        // A good frame encodes back to itself.
        if (Platform::EncodeBusMessage(m) != std::string(reinterpret_cast<const char*>(data), size)) __builtin_trap();
    }
    TextOfUtf16Block(std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}
