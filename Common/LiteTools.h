// Checks, hex text, byte sums, stream records and stream copy, GUIDs, small
// string functions, the two thread-safe value holders and the interface
// object that is not governed by its reference count.
#pragma once

#include "Common/Classes.h"
#include "Common/SysUtils.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

LW_DECLARE_EXCEPTION(ECheckError, Exception);

// "Not implemented yet"
class ENotImplemented : public Exception {
public:
    ENotImplemented() : Exception("Not implemented yet") {}
    const char* ClassName() const override { return "ENotImplemented"; }
    [[noreturn]] void Raise() const override { throw *this; }
};
// "Deprecated. Must not be used"
class EDeprectated : public Exception {
public:
    EDeprectated() : Exception("Deprecated. Must not be used") {}
    const char* ClassName() const override { return "EDeprectated"; }
    [[noreturn]] void Raise() const override { throw *this; }
};
// A text addressed to the user, shown unchanged.
LW_DECLARE_EXCEPTION(EUserMessage, Exception);

// Checks
void Check(bool condition);   // "Check failed"
void CheckMsg(bool condition, const std::string& message);
template <typename... Args>
void CheckFmt(bool condition, const char* format, const Args&... args)
{
    if (!condition) throw ECheckError(Format(format, args...));
}

// Hex (upper-case digits)
char NibbleToHex(int value);
int HexToNibble(char c);
uint8_t HexPairToByte(char high, char low);
std::string StrToHex(const std::string& s);
std::string HexToStr(const std::string& s);
std::string MemToHex(const void* block, size_t count);
void HexToMem(const std::string& hex, void* block, size_t count);

// Sum of the block's bytes as unsigned values, in 32 bits with wrap-around.
// The vectorised form; ByteSumPlain is the independent plain loop that the
// start-up self-test compares it with.
uint32_t ByteSum(const void* block, size_t size);
uint32_t ByteSumPlain(const void* block, size_t size);
inline uint32_t ByteSum(const std::string& s)
{
    return ByteSum(s.data(), s.size());
}
// Every vector form this processor can run, best first ("avx2", "sse2" or
// "portable"); ByteSum uses the first. For tests and benchmarks.
struct TByteSumImplementation {
    const char* Name;
    uint32_t (*Sum)(const void* block, size_t size);
};
std::vector<TByteSumImplementation> ByteSumImplementations();

// A 64-bit digest of a block, chained through `seed` (the digest of what came
// before), for telling many files apart in one read each. Not cryptographic:
// equal digests only say "compare these bytes".
uint64_t DataDigest(const void* block, size_t size, uint64_t seed = 0);

inline std::string IIF(bool condition, const std::string& a, const std::string& b)
{
    return condition ? a : b;
}
inline uint8_t IIF(bool condition, uint8_t a, uint8_t b)
{
    return condition ? a : b;
}
std::string RemoveBraces(const std::string& s);
std::string ReplaceDrive(const std::string& path, const std::string& reference);
int LastCharPos(char ch, const std::string& s);   // 1-based, 0 when absent
// A new GUID: the braced registry form "{8-4-4-4-12}" (upper case) and the
// compact form (32 hex digits, no braces or dashes).
std::string NewGUIDText();
// The braced GUID text of 16 random bytes (made a version 4 GUID).
std::string GUIDTextOf(const uint8_t* random16);
std::string NewCompactGUID();

// Stream records (little-endian, nothing between values).
void WriteStreamByte(TStream& stream, uint8_t value);
void WriteStreamInt32(TStream& stream, int32_t value);
void WriteStreamInt64(TStream& stream, int64_t value);
void WriteStreamString(TStream& stream, const std::string& s);
uint8_t ReadStreamByte(TStream& stream);
int32_t ReadStreamInt32(TStream& stream);
int64_t ReadStreamInt64(TStream& stream);
std::string ReadStreamString(TStream& stream);
uint8_t ReadStreamByteAt(TStream& stream, int64_t position);
int32_t ReadStreamInt32At(TStream& stream, int64_t position);
uint8_t ReadStreamByteAtDef(TStream& stream, uint8_t def, int64_t position);

int64_t CopyStreamData(TStream& source, TStream& destination, int64_t count);

// Decodes one UTF-8 character at text[i] strictly, advancing i. An invalid
// sequence (stray continuation byte, overlong form, surrogate, beyond
// U+10FFFF, truncated) gives false with U+FFFD and moves on by one byte.
bool DecodeUtf8(const std::string& text, size_t& i, uint32_t& codePoint);

// Appends a code point as UTF-8 (the caller keeps it at most 0x10FFFF).
void AppendUtf8(std::string& out, uint32_t codePoint);

// XML character references: UTF-8 text in and out; see the .cpp for the
// kept set. A character outside the 16-bit range becomes one reference
// with its full code point.
std::string EscapeToCharRefs(const std::string& text);
std::string CharRef(uint32_t codePoint);

// Runs the start-up self-tests (byte sums, hex round trips); an assertion
// failure stops the program. Called once by each program's main.
void RunStartupSelfTests();

// Thread-safe values (multi-reader, single-writer).
class TSafeBoolean {
public:
    bool Value() const
    {
        std::shared_lock l(FLock);
        return FValue;
    }
    void SetValue(bool v)
    {
        std::unique_lock l(FLock);
        FValue = v;
    }

private:
    mutable std::shared_mutex FLock;
    bool FValue = false;
};

class TSafeString {
public:
    std::string Value() const
    {
        std::shared_lock l(FLock);
        return FValue;
    }
    void SetValue(const std::string& v)
    {
        std::unique_lock l(FLock);
        FValue = v;
    }

private:
    mutable std::shared_mutex FLock;
    std::string FValue;
};

// COM-style interface base: query, add reference, release.
class IInterface {
public:
    virtual ~IInterface() = default;
    virtual int32_t AddRef() = 0;
    virtual int32_t Release() = 0;
};

// An object that hands out interface references without letting the count
// govern its life: Release never destroys it; its owner deletes it.
class TSkipRefObject : public TObject, public virtual IInterface {
public:
    TSkipRefObject() = default;
    const char* ClassName() const override { return "TSkipRefObject"; }
    int32_t AddRef() override { return ++FRefCount; }
    int32_t Release() override { return --FRefCount; }
    int32_t RefCount() const { return FRefCount; }

private:
    std::atomic<int32_t> FRefCount{0};
};
