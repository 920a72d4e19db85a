// The check sum kept beside each record file ("<record>.sum"): a flipped
// byte inside a path would otherwise pass as another path and silently drop
// a chain. The record keeps its own layout byte for byte; the side file
// names the record it was written for (inode and size) and the sum of
// everything after the header, which in-place header rewrites leave alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct TRecordSum {
    uint64_t Index = 0;   // the record file's inode when the sum was written
    int64_t Size = 0;   // its size then
    uint64_t Sum = 0;   // RecordListSum of the bytes after the header
    bool operator==(const TRecordSum&) const = default;
};

// The name of the side file of a record file.
std::string RecordSumFileName(const std::string& recordPath);
// 64-bit FNV-1a: any one changed byte changes it.
uint64_t RecordListSum(const void* data, size_t size);
// "lintwell-record-sum 1 <index> <size> <sum in hex>\n".
std::string RecordSumText(const TRecordSum& sum);
// False for anything but one well-formed line of that form.
bool ParseRecordSum(const std::string& text, TRecordSum& sum);
