// File masks as the platform matches them: "*", "?", bracketed sets with
// ranges and "!" negation, letters without regard to case (UTF-8 names are
// matched character by character, not byte by byte), and the Windows rule
// that a mask ending in ".*" also matches a name without a dot.
#include "VXCommon/VXFileTree.h"

namespace {

// Next code point of UTF-8 text; a stray byte stands for itself.
uint32_t NextChar(const char*& p, const char* end)
{
    auto b = static_cast<unsigned char>(*p);
    int extra = b >= 0xF0 && b < 0xF8 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
    if (b >= 0x80 && extra == 0) {
        ++p;
        return b;
    }
    if (end - p <= extra) {
        ++p;
        return b;
    }
    uint32_t c = extra == 0 ? b : b & (0x3F >> extra);
    for (int i = 1; i <= extra; ++i) {
        auto n = static_cast<unsigned char>(p[i]);
        if ((n & 0xC0) != 0x80) {
            ++p;
            return b;
        }
        c = (c << 6) | (n & 0x3F);
    }
    p += extra + 1;
    return c;
}

// Lower case of the letters of the Latin, Greek and Cyrillic alphabets.
uint32_t Fold(uint32_t c)
{
    if (c >= 'A' && c <= 'Z') return c + 32;
    if (c < 0xC0) return c;
    if ((c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 32;
    // Latin Extended-A: upper and lower case alternate.
    if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) return c | 1;
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? c + 1 : c;
    if (c == 0x178) return 0xFF;
    if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 32;
    if (c >= 0x410 && c <= 0x42F) return c + 32;
    if (c >= 0x400 && c <= 0x40F) return c + 80;
    return c;
}

// Matches one bracketed set at m (just after '['); sets m past the ']'.
// False with m unchanged when the set has no closing bracket.
bool MatchSet(const char*& m, const char* mEnd, uint32_t c, bool& matched)
{
    const char* p = m;
    bool negate = p < mEnd && *p == '!';
    if (negate) ++p;
    bool hit = false;
    bool first = true;
    uint32_t fc = Fold(c);
    while (p < mEnd && (first || *p != ']')) {
        first = false;
        uint32_t lo = NextChar(p, mEnd);
        uint32_t hi = lo;
        if (p + 1 < mEnd && *p == '-' && p[1] != ']') {
            ++p;
            hi = NextChar(p, mEnd);
        }
        if ((c >= lo && c <= hi) || (fc >= Fold(lo) && fc <= Fold(hi))) hit = true;
    }
    if (p >= mEnd) return false;
    m = p + 1;
    matched = hit != negate;
    return true;
}

bool Match(const char* m, const char* mEnd, const char* n, const char* nEnd)
{
    const char* starM = nullptr;
    const char* starN = nullptr;
    while (n < nEnd) {
        if (m < mEnd && *m == '*') {
            while (m < mEnd && *m == '*') ++m;
            if (m == mEnd) return true;
            starM = m;
            starN = n;
            continue;
        }
        if (m < mEnd) {
            const char* nextN = n;
            uint32_t c = NextChar(nextN, nEnd);
            const char* nextM = m;
            bool ok;
            if (*m == '?') {
                ++nextM;
                ok = true;
            } else if (*m == '[') {
                ++nextM;
                if (!MatchSet(nextM, mEnd, c, ok)) {
                    // No closing bracket: the bracket is an ordinary character.
                    nextM = m + 1;
                    ok = c == '[';
                }
            } else {
                ok = Fold(NextChar(nextM, mEnd)) == Fold(c);
            }
            if (ok) {
                m = nextM;
                n = nextN;
                continue;
            }
        }
        if (!starM) return false;
        // Let the last star take one more character and try again.
        NextChar(starN, nEnd);
        n = starN;
        m = starM;
    }
    while (m < mEnd && *m == '*') ++m;
    return m == mEnd;
}

}   // namespace

bool VXMatchesMask(const std::string& name, const std::string& mask)
{
    if (mask.empty()) return false;
    if (mask == "*" || mask == "*.*") return true;
    const char* n = name.data();
    const char* m = mask.data();
    if (Match(m, m + mask.size(), n, n + name.size())) return true;
    // "x.*" also takes "x" when the name has no extension at all.
    if (name.find('.') == std::string::npos) {
        if (mask.size() >= 2 && mask.compare(mask.size() - 2, 2, ".*") == 0)
            return Match(m, m + mask.size() - 2, n, n + name.size());
        if (mask.size() >= 2 && mask.back() == '.') return Match(m, m + mask.size() - 1, n, n + name.size());
    }
    return false;
}

void VXSplitMasks(const std::string& text, TStringList& masks)
{
    masks.Clear();
    std::string current;
    bool quoted = false;
    auto flush = [&]() {
        std::string mask = Trim(current);
        if (!mask.empty()) masks.Add(mask);
        current.clear();
    };
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '"') {
            if (quoted && i + 1 < text.size() && text[i + 1] == '"') {
                current += '"';
                ++i;
            } else {
                quoted = !quoted;
            }
        } else if (c == ',' && !quoted) {
            flush();
        } else {
            current += c;
        }
    }
    flush();
}
