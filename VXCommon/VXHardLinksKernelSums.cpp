// The check sums beside the record files: the sum, the side file's one
// line and its strict reader (the side file lies in the settings folder,
// so it is read as outside input).
#include "VXCommon/VXHardLinksKernelSums.h"

namespace {

constexpr const char* SumTag = "lintwell-record-sum 1 ";

// Digits of one number, up to the next blank (or the end); false on
// anything else, on overflow, or on an empty field.
bool ReadNumber(const std::string& text, size_t& pos, int base, char end, uint64_t& value)
{
    value = 0;
    size_t start = pos;
    for (; pos < text.size() && text[pos] != end; ++pos) {
        char c = text[pos];
        int digit = c >= '0' && c <= '9' ? c - '0' : base == 16 && c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0 || value > (UINT64_MAX - static_cast<uint64_t>(digit)) / static_cast<uint64_t>(base))
            return false;
        value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
    }
    if (pos == start || pos - start > 20 || pos >= text.size()) return false;
    ++pos;
    return true;
}

}   // namespace

std::string RecordSumFileName(const std::string& recordPath)
{
    return recordPath + ".sum";
}

uint64_t RecordListSum(const void* data, size_t size)
{
    const auto* p = static_cast<const unsigned char*>(data);
    uint64_t hash = 0xcbf29ce484222325ULL;
    for (size_t i = 0; i < size; ++i) {
        hash ^= p[i];
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

std::string RecordSumText(const TRecordSum& sum)
{
    static const char* digits = "0123456789abcdef";
    std::string hex(16, '0');
    for (int i = 0; i < 16; ++i) hex[static_cast<size_t>(15 - i)] = digits[(sum.Sum >> (4 * i)) & 15];
    return SumTag + std::to_string(sum.Index) + " " + std::to_string(sum.Size) + " " + hex + "\n";
}

bool ParseRecordSum(const std::string& text, TRecordSum& sum)
{
    std::string tag = SumTag;
    if (text.size() > 200 || text.compare(0, tag.size(), tag) != 0) return false;
    size_t pos = tag.size();
    uint64_t index, size, value;
    if (!ReadNumber(text, pos, 10, ' ', index) || !ReadNumber(text, pos, 10, ' ', size) ||
        !ReadNumber(text, pos, 16, '\n', value) || pos != text.size() || size > INT64_MAX)
        return false;
    sum = {index, static_cast<int64_t>(size), value};
    return true;
}
