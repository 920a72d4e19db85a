// Fuzz target: the side file that holds a record file's check sum, as read
// from the settings folder; whatever it reads writes back the same.
#include "VXCommon/VXHardLinksKernelSums.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    TRecordSum sum;
    if (!ParseRecordSum(text, sum)) return 0;
    TRecordSum back;
    if (!ParseRecordSum(RecordSumText(sum), back) || !(back == sum)) __builtin_trap();
    RecordListSum(data, size);
    return 0;
}
