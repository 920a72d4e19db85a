// The temporary names the link operations give files beside the path they
// change: "name_{GUID}.$$$" (the old data while a link replaces it) and
// "name_GUID.ext" (a private copy being swapped in). The search, the
// rebuild of a record and the sweep of leftovers know them by this one
// predicate, which stays header-only so that the file tree can use it.
#pragma once

#include <cctype>
#include <string>

namespace KernelNames {

// "8-4-4-4-12" hex digits at `pos`.
inline bool IsGuidAt(const std::string& s, size_t pos)
{
    if (pos + 36 > s.size()) return false;
    for (size_t i = 0; i < 36; ++i) {
        char c = s[pos + i];
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != '-' : !std::isxdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

}   // namespace KernelNames

// Whether a file name (no folder) is one of the kernel's temporary names.
inline bool IsKernelTemporaryName(const std::string& name)
{
    using KernelNames::IsGuidAt;
    size_t n = name.size();
    if (n < 37) return false;
    // "_{GUID}.$$$" at the end (the shortened form too).
    if (n >= 43 && name.compare(n - 4, 4, ".$$$") == 0 && name.compare(n - 43, 2, "_{") == 0 && name[n - 5] == '}' &&
        IsGuidAt(name, n - 41))
        return true;
    // "name_GUID" followed by the name's own extension.
    size_t dot = name.rfind('.');
    std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);
    if (n < ext.size() + 37) return false;
    size_t guid = n - ext.size() - 36;
    if (name[guid - 1] != '_' || !IsGuidAt(name, guid)) return false;
    std::string base = name.substr(0, guid - 1);
    return base.size() >= ext.size() && base.compare(base.size() - ext.size(), ext.size(), ext) == 0;
}
