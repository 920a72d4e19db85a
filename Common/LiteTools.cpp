// Checks, hex text, byte sums, stream records, the buffered stream copy,
// GUIDs, XML character references and the start-up self-tests. ByteSum is
// the inner loop of the search (quick sums of names and whole contents), so
// it is vectorised and chosen once per process by what the processor offers.
#include "Common/LiteTools.h"

#include "Common/Platform/Platform.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// LW_BYTESUM_X86 selects the SSE2 and AVX2 byte sums below; on any other processor the portable
// loop is built instead.
#define LW_BYTESUM_X86 1
#endif

// ---------------------------------------------------------------------------
// Checks

void Check(bool condition)
{
    if (!condition) throw ECheckError("Check failed");
}

void CheckMsg(bool condition, const std::string& message)
{
    if (!condition) throw ECheckError(message);
}

// ---------------------------------------------------------------------------
// Hex

namespace {
const char HexDigits[] = "0123456789ABCDEF";
}

char NibbleToHex(int value)
{
    // Only 0 to 15 map to a digit; any other value throws rather than indexing past the table.
    if (value < 0 || value > 15) throw Exception(Format("Failed to make HEX from %d", value));
    return HexDigits[value];
}

int HexToNibble(char c)
{
    int code = static_cast<unsigned char>(c);
    // Digits map by subtracting '0' (48), anything above '9' by subtracting 55, so 'A' (65) gives
    // 10 and 'F' gives 15; lower-case letters ('a' gives 42) and other characters fall outside
    // 0..15 and throw below.
    int value = code > '9' ? code - 55 : code - 48;
    if (value < 0 || value > 15) throw Exception(Format("Failed to extract HEX from %s. Extracted: %d", c, value));
    return value;
}

uint8_t HexPairToByte(char high, char low)
{
    // High nibble first: ('A', 'F') gives 10 * 16 + 15 = 175.
    return static_cast<uint8_t>(HexToNibble(high) * 16 + HexToNibble(low));
}

std::string MemToHex(const void* block, size_t count)
{
    const uint8_t* p = static_cast<const uint8_t*>(block);
    // Two digits per byte, high nibble first, so the bytes 0x3C 0x05 become "3C05"; a zero count
    // gives an empty string.
    std::string r(count * 2, '\0');
    for (size_t i = 0; i < count; ++i) {
        r[2 * i] = HexDigits[p[i] >> 4];
        r[2 * i + 1] = HexDigits[p[i] & 15];
    }
    return r;
}

std::string StrToHex(const std::string& s)
{
    return MemToHex(s.data(), s.size());
}

std::string HexToStr(const std::string& s)
{
    // Anything but digits and capital letters is plain text (a hand-edited
    // value), passed through unchanged.
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'))) return s;
    std::string r(s.size() / 2, '\0');
    // Output character i comes from the pair at 2i and 2i+1, so "4142" becomes "AB".
    for (size_t i = 0; i < r.size(); ++i) r[i] = static_cast<char>(HexPairToByte(s[2 * i], s[2 * i + 1]));
    return r;
}

void HexToMem(const std::string& hex, void* block, size_t count)
{
    // The string must hold exactly two digits per byte of the block; otherwise ECheckError is
    // thrown before anything is written.
    size_t half = hex.size() / 2;
    CheckFmt(count == half, "Wrong memory size: Awaiting %d but found %d in string %s",
             static_cast<unsigned long long>(count), static_cast<unsigned long long>(half), hex);
    uint8_t* p = static_cast<uint8_t*>(block);
    for (size_t i = 0; i < count; ++i) p[i] = HexPairToByte(hex[2 * i], hex[2 * i + 1]);
}

// ---------------------------------------------------------------------------
// DataDigest: four independent multiply-rotate lanes over 8-byte words (the
// multiplies overlap), folded together with the length at the end.

namespace {
constexpr uint64_t DigestPrime1 = 0x9E3779B185EBCA87ull;
constexpr uint64_t DigestPrime2 = 0xC2B2AE3D27D4EB4Full;

// Valid only for r from 1 to 63, since an r of 0 would shift by 64; every call here passes a
// constant in that range.
inline uint64_t Rotl64(uint64_t v, int r)
{
    return (v << r) | (v >> (64 - r));
}
inline uint64_t DigestRound(uint64_t acc, uint64_t word)
{
    return Rotl64(acc + word * DigestPrime2, 31) * DigestPrime1;
}
inline uint64_t LoadWord(const uint8_t* p)
{
    uint64_t w;
    // memcpy reads an unaligned word without breaking alignment rules; the word is taken in the
    // processor's byte order.
    std::memcpy(&w, p, sizeof w);
    return w;
}
}   // namespace

uint64_t DataDigest(const void* block, size_t size, uint64_t seed)
{
    const uint8_t* p = static_cast<const uint8_t*>(block);
    uint64_t lane[4] = {seed + DigestPrime1 + DigestPrime2, seed + DigestPrime2, seed, seed - DigestPrime1};
    size_t i = 0;
    // Whole 32-byte blocks, one 8-byte word per lane: 45 bytes give one block here, one word in
    // the 8-byte loop and five single bytes at the end.
    for (; i + 32 <= size; i += 32)
        for (int k = 0; k < 4; ++k) lane[k] = DigestRound(lane[k], LoadWord(p + i + 8 * k));
    // The lanes are folded with different rotations; below 32 bytes this still runs, on the seeded
    // starting values alone.
    uint64_t h = Rotl64(lane[0], 1) + Rotl64(lane[1], 7) + Rotl64(lane[2], 12) + Rotl64(lane[3], 18);
    for (; i + 8 <= size; i += 8) h = Rotl64(h ^ DigestRound(0, LoadWord(p + i)), 27) * DigestPrime1 + DigestPrime2;
    for (; i < size; ++i) h = Rotl64(h ^ (p[i] * DigestPrime1), 11) * DigestPrime2;
    // The length is mixed in last, then the shifts and the multiply spread the high bits down
    // across the whole result.
    h ^= size;
    h ^= h >> 33;
    h *= DigestPrime2;
    h ^= h >> 29;
    return h;
}

// ---------------------------------------------------------------------------
// ByteSum
//
// The byte sums are formed with SAD against zero, which adds eight unsigned
// bytes into one 64-bit lane; four independent accumulators keep the adder
// busy while loads are in flight. The 64-bit total truncated to 32 bits is
// the 32-bit wrap-around sum.

// The plain loop: independent of the vector code (the self-test compares the
// two), so it is kept scalar.
#if defined(__GNUC__) && !defined(__clang__)
__attribute__((optimize("no-tree-vectorize")))
#endif
uint32_t
ByteSumPlain(const void* block, size_t size)
{
    const uint8_t* p = static_cast<const uint8_t*>(block);
    uint32_t sum = 0;
    // uint32_t arithmetic wraps modulo 2^32, which is the result the vector forms must reproduce.
    for (size_t i = 0; i < size; ++i) sum += p[i];
    return sum;
}

namespace {

using TByteSumFunc = uint32_t (*)(const void*, size_t);

// Sums the bytes after the last whole vector; in both vector forms fewer than 16 remain.
inline uint32_t TailSum(const uint8_t* p, size_t n)
{
    uint32_t sum = 0;
    for (size_t i = 0; i < n; ++i) sum += p[i];
    return sum;
}

#ifdef LW_BYTESUM_X86

// Adds the two 64-bit partial sums that SAD leaves in a 128-bit register.
inline uint64_t HorizontalSum(__m128i v)
{
    uint64_t lanes[2];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), v);
    return lanes[0] + lanes[1];
}

uint32_t ByteSumSse2(const void* block, size_t n)
{
    const uint8_t* p = static_cast<const uint8_t*>(block);
    const __m128i zero = _mm_setzero_si128();
    __m128i a0 = zero, a1 = zero, a2 = zero, a3 = zero;
    size_t i = 0;
    // Each SAD turns 16 bytes into two 64-bit partial sums, 64 bytes per pass over four
    // accumulators; n = 100 gives one pass (i = 64), two 16-byte steps (i = 96) and four tail
    // bytes.
    for (; i + 64 <= n; i += 64) {
        a0 = _mm_add_epi64(a0, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), zero));
        a1 = _mm_add_epi64(a1, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 16)), zero));
        a2 = _mm_add_epi64(a2, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 32)), zero));
        a3 = _mm_add_epi64(a3, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 48)), zero));
    }
    for (; i + 16 <= n; i += 16)
        a0 = _mm_add_epi64(a0, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), zero));
    __m128i total = _mm_add_epi64(_mm_add_epi64(a0, a1), _mm_add_epi64(a2, a3));
    return static_cast<uint32_t>(HorizontalSum(total)) + TailSum(p + i, n - i);
}

// target("avx2") compiles only this function for AVX2, so the rest of the file still runs without
// it; it is reached only through the processor check in AvailableByteSums.
__attribute__((target("avx2"))) uint32_t ByteSumAvx2(const void* block, size_t n)
{
    const uint8_t* p = static_cast<const uint8_t*>(block);
    const __m256i zero = _mm256_setzero_si256();
    __m256i a0 = zero, a1 = zero, a2 = zero, a3 = zero;
    size_t i = 0;
    // 128 bytes per pass; n = 180 gives one pass (i = 128), one 32-byte step (160), one 16-byte
    // step (176) and four tail bytes.
    for (; i + 128 <= n; i += 128) {
        a0 = _mm256_add_epi64(a0, _mm256_sad_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i)), zero));
        a1 = _mm256_add_epi64(a1,
                              _mm256_sad_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 32)), zero));
        a2 = _mm256_add_epi64(a2,
                              _mm256_sad_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 64)), zero));
        a3 = _mm256_add_epi64(a3,
                              _mm256_sad_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 96)), zero));
    }
    for (; i + 32 <= n; i += 32)
        a0 = _mm256_add_epi64(a0, _mm256_sad_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i)), zero));
    __m256i total = _mm256_add_epi64(_mm256_add_epi64(a0, a1), _mm256_add_epi64(a2, a3));
    // The upper 128-bit half is added to the lower one so that the 16-byte step and HorizontalSum
    // can finish in SSE registers.
    __m128i half = _mm_add_epi64(_mm256_castsi256_si128(total), _mm256_extracti128_si256(total, 1));
    __m128i zero128 = _mm_setzero_si128();
    // After the 32-byte steps fewer than 32 bytes remain, so at most one 16-byte block fits and an
    // if suffices.
    if (i + 16 <= n) {
        half = _mm_add_epi64(half, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), zero128));
        i += 16;
    }
    return static_cast<uint32_t>(HorizontalSum(half)) + TailSum(p + i, n - i);
}

std::vector<TByteSumImplementation> AvailableByteSums()
{
    // __builtin_cpu_init fills the feature data that __builtin_cpu_supports reads.
    __builtin_cpu_init();
    std::vector<TByteSumImplementation> r;
    // AVX2 is listed first and only when the processor reports it; SSE2 is appended
    // unconditionally, so the list is never empty and front() in ByteSum is valid.
    if (__builtin_cpu_supports("avx2")) r.push_back({"avx2", ByteSumAvx2});
    r.push_back({"sse2", ByteSumSse2});
    return r;
}

#else

// Other processors: a loop the compiler may vectorise on its own.
uint32_t ByteSumPortable(const void* block, size_t n)
{
    const uint8_t* p = static_cast<const uint8_t*>(block);
    uint32_t sum = 0;
    for (size_t i = 0; i < n; ++i) sum += p[i];
    return sum;
}

std::vector<TByteSumImplementation> AvailableByteSums()
{
    return {{"portable", ByteSumPortable}};
}

#endif

}   // namespace

std::vector<TByteSumImplementation> ByteSumImplementations()
{
    return AvailableByteSums();
}

uint32_t ByteSum(const void* block, size_t size)
{
    // As a function-local static, the form is chosen on the first call, with thread-safe
    // initialisation, and reused for the rest of the process.
    static const TByteSumFunc impl = AvailableByteSums().front().Sum;
    // A zero size returns 0 without touching block.
    if (size == 0) return 0;
    return impl(block, size);
}

// ---------------------------------------------------------------------------
// Small string functions

std::string RemoveBraces(const std::string& s)
{
    // At least one character must lie inside the braces: "{a}" gives "a", while "{}" is returned
    // unchanged.
    if (s.size() >= 3 && s.front() == '{' && s.back() == '}') return s.substr(1, s.size() - 2);
    return s;
}

std::string ReplaceDrive(const std::string& path, const std::string& reference)
{
    std::string drive = ExtractFileDrive(reference);
    // A path without a drive gets the reference's drive in front; otherwise the path's first two
    // characters are replaced by that drive.
    if (ExtractFileDrive(path).empty()) return drive + path;
    return drive + path.substr(2);
}

int LastCharPos(char ch, const std::string& s)
{
    size_t p = s.rfind(ch);
    // Positions are 1-based, so '/' in "a/b/c", found at index 3, gives 4.
    return p == std::string::npos ? 0 : static_cast<int>(p) + 1;
}

std::string NewGUIDText()
{
    uint8_t b[16];
    Platform::RandomBytes(b, sizeof b);
    return GUIDTextOf(b);
}

std::string GUIDTextOf(const uint8_t* random16)
{
    uint8_t b[16];
    std::memcpy(b, random16, sizeof b);
    // A random (version 4) GUID of the RFC 4122 variant.
    b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);
    std::string hex = MemToHex(b, sizeof b);
    // The 32 digits are split 8-4-4-4-12, and with four dashes and two braces the text is 38
    // characters.
    std::string text = "{" + hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
                       hex.substr(16, 4) + "-" + hex.substr(20, 12) + "}";
    LW_ASSERT(text.size() == 38, "Failed to create GUID");
    return text;
}

std::string NewCompactGUID()
{
    std::string text = NewGUIDText();
    // Dropping the braces, and then the dashes, leaves the 32 upper-case digits.
    std::string inner = text.substr(1, text.size() - 2);
    inner.erase(std::remove(inner.begin(), inner.end(), '-'), inner.end());
    return inner;
}

// ---------------------------------------------------------------------------
// Stream records: little-endian, whatever the processor.

namespace {

template <typename T>
void WriteLE(TStream& stream, T value)
{
    uint8_t b[sizeof(T)];
    // Converting to the unsigned type keeps the shifts defined for negative values: int32 -1 is
    // written FF FF FF FF, and 0x01020304 is written 04 03 02 01.
    auto u = static_cast<std::make_unsigned_t<T>>(value);
    for (size_t i = 0; i < sizeof(T); ++i) b[i] = static_cast<uint8_t>(u >> (8 * i));
    stream.WriteBuffer(b, sizeof b);
}

template <typename T>
T ReadLE(TStream& stream)
{
    uint8_t b[sizeof(T)];
    stream.ReadBuffer(b, sizeof b);
    std::make_unsigned_t<T> u = 0;
    // Byte i fills bits 8i to 8i+7, and the final cast turns the result back into the signed type.
    for (size_t i = 0; i < sizeof(T); ++i) u |= static_cast<std::make_unsigned_t<T>>(b[i]) << (8 * i);
    return static_cast<T>(u);
}

// Lengths up to this size are read straight away (a short stream fails in
// ReadBuffer); longer ones are first checked against the bytes left, so a
// damaged length never makes us allocate gigabytes.
constexpr int32_t UncheckedStringLength = 1 << 16;

}   // namespace

void WriteStreamByte(TStream& stream, uint8_t value)
{
    stream.WriteBuffer(&value, 1);
}

void WriteStreamInt32(TStream& stream, int32_t value)
{
    WriteLE(stream, value);
}

void WriteStreamInt64(TStream& stream, int64_t value)
{
    WriteLE(stream, value);
}

void WriteStreamString(TStream& stream, const std::string& s)
{
    // The record holds a signed 32-bit length; a longer text cannot be stored.
    if (s.size() > static_cast<size_t>(INT32_MAX)) throw EWriteError("Stream write error");
    // The length comes first, so an empty string is written as four zero bytes and nothing more.
    WriteLE(stream, static_cast<int32_t>(s.size()));
    if (!s.empty()) stream.WriteBuffer(s.data(), static_cast<int64_t>(s.size()));
}

uint8_t ReadStreamByte(TStream& stream)
{
    uint8_t b;
    stream.ReadBuffer(&b, 1);
    return b;
}

int32_t ReadStreamInt32(TStream& stream)
{
    return ReadLE<int32_t>(stream);
}

int64_t ReadStreamInt64(TStream& stream)
{
    return ReadLE<int64_t>(stream);
}

std::string ReadStreamString(TStream& stream)
{
    int32_t length = ReadLE<int32_t>(stream);
    // A negative length cannot come from WriteStreamString, so it is reported as EReadError.
    if (length < 0) throw EReadError("Stream read error");
    // A zero length returns at once, reading nothing more.
    if (length == 0) return std::string();
    // A length of 100000 with 50 bytes left throws before allocating, while 40000 goes straight to
    // ReadBuffer.
    if (length > UncheckedStringLength && length > stream.Size() - stream.Position())
        throw EReadError("Stream read error");
    std::string s(static_cast<size_t>(length), '\0');
    stream.ReadBuffer(s.data(), length);
    return s;
}

uint8_t ReadStreamByteAt(TStream& stream, int64_t position)
{
    // The seek must land exactly on position; otherwise ECheckError "Seek failed" is thrown rather
    // than reading from somewhere else.
    CheckMsg(stream.Seek(position, TSeekOrigin::soBeginning) == position, "Seek failed");
    return ReadStreamByte(stream);
}

int32_t ReadStreamInt32At(TStream& stream, int64_t position)
{
    CheckMsg(stream.Seek(position, TSeekOrigin::soBeginning) == position, "Seek failed");
    return ReadStreamInt32(stream);
}

uint8_t ReadStreamByteAtDef(TStream& stream, uint8_t def, int64_t position)
{
    // Only positions from 0 to Size-1 are read: with Size 10, position 10 or -1 gives def. A
    // failing seek inside that range still throws.
    if (position >= 0 && stream.Size() >= position + 1) return ReadStreamByteAt(stream, position);
    return def;
}

// ---------------------------------------------------------------------------
// CopyStreamData

int64_t CopyStreamData(TStream& source, TStream& destination, int64_t count)
{
    // A zero or negative count copies nothing and allocates nothing.
    if (count <= 0) return 0;
    // The buffer is 1 MiB for copies of at least 1 MiB and 64 KiB otherwise, so 100000 bytes go in
    // reads of 65536 and then 34464.
    const int64_t bufferSize = count >= 1048576 ? 1048576 : 65536;
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[static_cast<size_t>(bufferSize)]);
    int64_t total = 0;
    int64_t remaining = count;
    do {
        int64_t wanted = std::min(remaining, bufferSize);
        int64_t read = source.Read(buffer.get(), wanted);
        // A source that ends early stops the copy, and the returned total is then less than count.
        if (read <= 0) break;
        int64_t written = destination.Write(buffer.get(), read);
        // Any short write raises an Exception at once; the copy is not retried.
        if (written != read)
            throw Exception(Format("Stream copy error: read %d bytes, but wrote %d bytes", read, written));
        total += written;
        remaining -= written;
    } while (total < count);
    if (total > count)
        throw Exception(Format("Stream copy error, has been read to much: %d bytes instead of %d bytes", total, count));
    return total;
}

// ---------------------------------------------------------------------------
// UTF-8

bool DecodeUtf8(const std::string& text, size_t& i, uint32_t& codePoint)
{
    // One byte on, U+FFFD out: the shared answer to every malformed case.
    auto invalid = [&] {
        ++i;
        codePoint = 0xFFFD;
        return false;
    };
    // Callers loop while i < text.size(), so text[i] is a real byte.
    uint8_t b0 = static_cast<uint8_t>(text[i]);
    if (b0 < 0x80) {
        ++i;
        codePoint = b0;
        return true;
    }
    int extra;
    uint32_t cp, min;
    // Leads C0 and C1 could only start overlong forms of ASCII, so two-byte leads begin at C2, and
    // leads above F4 would exceed U+10FFFF.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        extra = 1;
        cp = b0 & 0x1F;
        min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        extra = 2;
        cp = b0 & 0x0F;
        min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        extra = 3;
        cp = b0 & 0x07;
        min = 0x10000;
    } else return invalid();
    // Every continuation byte must lie inside the text: a two-byte lead at the last index fails
    // here.
    if (i + static_cast<size_t>(extra) >= text.size()) return invalid();
    for (int k = 1; k <= extra; ++k) {
        uint8_t b = static_cast<uint8_t>(text[i + static_cast<size_t>(k)]);
        if ((b & 0xC0) != 0x80) return invalid();
        // Each continuation byte adds six payload bits: C3 A9 gives (3 << 6) | 0x29 = 0xE9.
        cp = (cp << 6) | (b & 0x3F);
    }
    // This rejects overlong forms (E0 80 80 decodes to 0, which is below 0x800), values past
    // U+10FFFF and UTF-16 surrogates.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return invalid();
    i += static_cast<size_t>(extra) + 1;
    codePoint = cp;
    return true;
}

// ---------------------------------------------------------------------------
// XML character references

namespace {

inline bool IsKeptChar(uint32_t c)
{
    // Letters, digits and the listed punctuation are kept; everything else, including space, '&',
    // '<' and quotes, becomes a reference.
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
    case ',':
    case '.':
    case '\\':
    case '*':
    case '(':
    case ')':
    case '-':
    case '+':
    case '=':
    case '?':
    case '!':
    case ':':
    case '_': return true;
    default: return false;
    }
}

inline size_t CharRefLength(uint32_t cp)
{
    // "&#x" + digits + ";", at least four digits
    size_t digits = cp > 0xFFFFF ? 6 : cp > 0xFFFF ? 5 : 4;
    return 4 + digits;
}

void AppendCharRef(std::string& out, uint32_t cp)
{
    char digits[8];
    int n = 0;
    do {
        // Digits are collected lowest first, padded with '0' to four and then emitted in reverse,
        // so 0xE9 becomes "00E9".
        digits[n++] = HexDigits[cp & 15];
        cp >>= 4;
    } while (cp != 0);
    while (n < 4) digits[n++] = '0';
    out += "&#x";
    while (n > 0) out += digits[--n];
    out += ';';
}

}   // namespace

std::string CharRef(uint32_t codePoint)
{
    std::string r;
    AppendCharRef(r, codePoint);
    return r;
}

std::string EscapeToCharRefs(const std::string& text)
{
    // First pass: the result's length, so that it is allocated once.
    size_t length = 0;
    // Each invalid byte decodes to U+FFFD on its own, becoming "&#xFFFD;" in both passes, so the
    // reserved length matches the output.
    for (size_t i = 0; i < text.size();) {
        uint32_t cp;
        DecodeUtf8(text, i, cp);
        length += IsKeptChar(cp) ? 1 : CharRefLength(cp);
    }
    std::string out;
    out.reserve(length);
    for (size_t i = 0; i < text.size();) {
        uint32_t cp;
        DecodeUtf8(text, i, cp);
        // A kept code point is always ASCII, so a single char holds it.
        if (IsKeptChar(cp)) out += static_cast<char>(cp);
        else AppendCharRef(out, cp);
    }
    return out;
}

// ---------------------------------------------------------------------------
// Start-up self-tests

void RunStartupSelfTests()
{
    constexpr size_t Size = 16384;
    std::vector<uint8_t> block(Size);
    Platform::RandomBytes(block.data(), block.size());

    // 1. The vector and the plain byte sum agree (also on a block that is
    //    neither aligned nor a whole number of vectors long).
    LW_ASSERT(ByteSum(block.data(), Size) == ByteSumPlain(block.data(), Size), "ByteSum self-test failed");
    // Offset 1 breaks alignment, and 16381 bytes drive every tail path: with AVX2 that is 127
    // passes of 128, three 32-byte steps, one 16-byte step and 13 tail bytes.
    LW_ASSERT(ByteSum(block.data() + 1, Size - 3) == ByteSumPlain(block.data() + 1, Size - 3),
              "ByteSum self-test failed");

    // 2. Text to hex and back.
    const std::string text = "Test string !!!";
    // The text holds a space and '!', but its hex form is all digits and capitals, so HexToStr
    // decodes it rather than passing it through.
    LW_ASSERT(HexToStr(StrToHex(text)) == text, "StrToHex/HexToStr self-test failed");

    // 3. Memory to hex and back.
    std::vector<uint8_t> copy(Size);
    // Random bytes give both digits and letters in both nibbles, and HexToMem's size check must
    // pass as well.
    HexToMem(MemToHex(block.data(), Size), copy.data(), Size);
    LW_ASSERT(copy == block, "MemToHex/HexToMem self-test failed");
}

void AppendUtf8(std::string& out, uint32_t cp)
{
    // The lead byte carries the high bits and each continuation byte six low bits: 0xE9 gives C3
    // A9, and 0x20AC gives E2 82 AC.
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}
