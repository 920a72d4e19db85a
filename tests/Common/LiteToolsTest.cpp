// Tests of the smallest foundation pieces: Format, checks, hex text, byte
// sums (vector against plain loop), string helpers, GUIDs, stream records,
// the buffered stream copy and XML character references.
#include "Common/LiteTools.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <regex>
#include <set>
#include <vector>

using TestSupport::MessageOf;

namespace {

// Each byte is the low 8 bits of one generator output, so the same seed always gives the same
// block.
std::vector<uint8_t> RandomBlock(size_t size, unsigned seed)
{
    std::mt19937 gen(seed);
    std::vector<uint8_t> v(size);
    for (auto& b : v) b = static_cast<uint8_t>(gen());
    return v;
}

}   // namespace

// ---------------------------------------------------------------------------
// Format (the filler of every message text)

TEST(FormatTest, FillsPlaceholders)
{
    // The cases cover widths and flags, 64-bit integers, std::string and char for %s, a null %p
    // printed as eight zeros, and %% as a literal.
    struct TCase {
        std::string Got, Expected;
    } cases[] = {
        {Format("%d", 42), "42"},
        {Format("%d", -7LL), "-7"},
        {Format("%s", std::string("text")), "text"},
        {Format("[%5s]", "ab"), "[   ab]"},
        {Format("[%-5s]", "ab"), "[ab   ]"},
        {Format("%08X", 0xBEEFu), "0000BEEF"},
        {Format("%x", 255), "ff"},
        {Format("%.2f", 3.14159), "3.14"},
        {Format("%p", static_cast<const void*>(nullptr)), "00000000"},
        {Format("100%%"), "100%"},
        {Format("%u", 4000000000u), "4000000000"},
        {Format("Win32 error code %d message \"%s\" occurred", 2, "x"), "Win32 error code 2 message \"x\" occurred"},
        {Format("%s", 'c'), "c"},
    };
    for (auto& c : cases) EXPECT_EQ(c.Got, c.Expected);
}

TEST(FormatTest, MismatchedOrMissingArgumentRaises)
{
    // Format checks each argument against its placeholder. A text for %d, a missing second
    // argument and a double for %s each throw EConvertError.
    EXPECT_THROW(Format("%d", "text"), EConvertError);
    EXPECT_THROW(Format("%d %d", 1), EConvertError);
    EXPECT_THROW(Format("%s", 1.5), EConvertError);
}

// ---------------------------------------------------------------------------
// Checks

TEST(ChecksTest, RaiseCheckErrorWithTheirMessage)
{
    EXPECT_NO_THROW(Check(true));
    // Check uses a fixed text. CheckMsg passes its own text through, and CheckFmt fills its text
    // as Format does.
    EXPECT_EQ(MessageOf<ECheckError>([] { Check(false); }), "Check failed");
    EXPECT_EQ(MessageOf<ECheckError>([] { CheckMsg(false, "own text"); }), "own text");
    EXPECT_EQ(MessageOf<ECheckError>([] { CheckFmt(false, "value %d of %s", 5, "x"); }), "value 5 of x");
    EXPECT_EQ(ENotImplemented().Message(), "Not implemented yet");
    EXPECT_EQ(EDeprectated().Message(), "Deprecated. Must not be used");
}

// ---------------------------------------------------------------------------
// Hex

TEST(HexTest, NibbleConversions)
{
    for (int v = 0; v < 16; ++v) EXPECT_EQ(HexToNibble(NibbleToHex(v)), v);
    EXPECT_EQ(NibbleToHex(10), 'A');
    EXPECT_EQ(MessageOf<Exception>([] { NibbleToHex(16); }), "Failed to make HEX from 16");
    EXPECT_EQ(MessageOf<Exception>([] { NibbleToHex(-1); }), "Failed to make HEX from -1");
    // Lower case is rejected: 'a' computes 97 - 55 = 42.
    EXPECT_EQ(MessageOf<Exception>([] { HexToNibble('a'); }), "Failed to extract HEX from a. Extracted: 42");
    // The reported values fit a rule: subtract '0' for characters up to '9' and 55 otherwise, then
    // reject anything outside 0..15. 'G' gives 71 - 55 = 16, and '/' gives 47 - 48 = -1.
    EXPECT_EQ(MessageOf<Exception>([] { HexToNibble('G'); }), "Failed to extract HEX from G. Extracted: 16");
    EXPECT_EQ(MessageOf<Exception>([] { HexToNibble('/'); }), "Failed to extract HEX from /. Extracted: -1");
    // The first digit becomes the high nibble: F and E give 0xFE.
    EXPECT_EQ(HexPairToByte('F', 'E'), 0xFE);
}

TEST(HexTest, StrToHexIsUpperCaseHighNibbleFirst)
{
    EXPECT_EQ(StrToHex(""), "");
    EXPECT_EQ(StrToHex("JK"), "4A4B");
    // The length is given explicitly so that the zero byte is kept.
    EXPECT_EQ(StrToHex(std::string("\xFF\x00\x0F", 3)), "FF000F");
    uint8_t block[] = {0x01, 0xAB, 0xFF};
    EXPECT_EQ(MemToHex(block, 3), "01ABFF");
}

TEST(HexTest, HexToStrTable)
{
    // HexToStr decodes only text made of digits and capitals. Any other text, including lower
    // case, a path or a comma list, comes back unchanged. An odd last digit is dropped: "414"
    // decodes only "41".
    struct TCase {
        std::string In, Out;
    } cases[] = {
        {"", ""},
        {"4A4B", "JK"},
        {"414", "A"},   // odd last digit ignored
        {"C:\\Temp\\x", "C:\\Temp\\x"},   // a path: plain text
        {"4a4b", "4a4b"},   // lower case: plain text
        {"*.*,*.tmp", "*.*,*.tmp"},   // a hand-written comma text
        {StrToHex(std::string("\x00\xFF", 2)), std::string("\x00\xFF", 2)},
    };
    for (auto& c : cases) EXPECT_EQ(HexToStr(c.In), c.Out) << c.In;
    // Digits and capitals only, but not hex: the nibble error.
    EXPECT_EQ(MessageOf<Exception>([] { HexToStr("4G"); }), "Failed to extract HEX from G. Extracted: 16");
}

TEST(HexTest, HexToMemChecksTheSize)
{
    uint8_t block[3] = {};
    // HexToMem needs exactly size bytes. "4142" holds 2 where 3 are expected, and the error gives
    // both counts and the text.
    EXPECT_EQ(MessageOf<ECheckError>([&] { HexToMem("4142", block, 3); }),
              "Wrong memory size: Awaiting 3 but found 2 in string 4142");
    HexToMem("41FF00", block, 3);
    EXPECT_EQ(block[0], 0x41);
    EXPECT_EQ(block[1], 0xFF);
    EXPECT_EQ(block[2], 0x00);
    auto random = RandomBlock(4096, 7);
    std::vector<uint8_t> back(random.size());
    HexToMem(MemToHex(random.data(), random.size()), back.data(), back.size());
    EXPECT_EQ(back, random);
}

// ---------------------------------------------------------------------------
// ByteSum

TEST(ByteSumTest, BytesCountAsUnsigned)
{
    // Bytes count as unsigned: 255 + 1 = 256, and 0x80 + 0x80 = 256.
    uint8_t block[] = {255, 1};
    EXPECT_EQ(ByteSum(block, 2), 256u);
    EXPECT_EQ(ByteSumPlain(block, 2), 256u);
    EXPECT_EQ(ByteSum(block, 0), 0u);
    // A null pointer with length zero is accepted and sums to 0.
    EXPECT_EQ(ByteSum(nullptr, 0), 0u);
    EXPECT_EQ(ByteSum(std::string("\x80\x80", 2)), 256u);
}

// ByteSum itself and every vector form this processor can run (so the
// fallbacks are checked too, not only the one chosen here).
std::vector<TByteSumImplementation> AllByteSums()
{
    // The dispatching ByteSum is put in front of the listed implementations, so each test runs the
    // chosen path and every other one the list holds.
    auto all = ByteSumImplementations();
    all.insert(all.begin(), TByteSumImplementation{"ByteSum", [](const void* b, size_t n) { return ByteSum(b, n); }});
    return all;
}

TEST(ByteSumTest, VectorAgreesWithPlainOnEverySizeAndAlignment)
{
    // 364 bytes keeps offset 63 plus size 300 in bounds. Each start offset from 0 to 63 meets
    // every size from 0 to 300, which covers each alignment and each leftover tail.
    auto block = RandomBlock(300 + 64, 1);
    for (const auto& impl : AllByteSums())
        for (size_t offset = 0; offset < 64; ++offset)
            for (size_t size = 0; size <= 300; ++size)
                ASSERT_EQ(impl.Sum(block.data() + offset, size), ByteSumPlain(block.data() + offset, size))
                    << impl.Name << " offset " << offset << " size " << size;
}

TEST(ByteSumTest, VectorAgreesWithPlainOnOneMebibyte)
{
    auto block = RandomBlock(1 << 20, 2);
    for (const auto& impl : AllByteSums()) {
        EXPECT_EQ(impl.Sum(block.data(), block.size()), ByteSumPlain(block.data(), block.size())) << impl.Name;
        // Starting at 3 and dropping 5 bytes gives an unaligned start and an odd length of
        // 1048571.
        EXPECT_EQ(impl.Sum(block.data() + 3, block.size() - 5), ByteSumPlain(block.data() + 3, block.size() - 5))
            << impl.Name;
    }
}

TEST(ByteSumTest, WrapsAroundIn32Bits)
{
    // 17 MiB of 0xFF sum to more than 2^32.
    std::vector<uint8_t> block(17u << 20, 0xFF);
    // 17 × 1048576 × 255 = 4545576960, which is above 2^32. Every implementation must return the
    // total modulo 2^32, which is 250609664.
    const uint32_t expected = static_cast<uint32_t>(255ull * block.size());
    for (const auto& impl : AllByteSums()) EXPECT_EQ(impl.Sum(block.data(), block.size()), expected) << impl.Name;
    EXPECT_EQ(ByteSumPlain(block.data(), block.size()), expected);
}

TEST(DataDigestTest, TellsBlocksApartAndDependsOnEveryByte)
{
    // A fixed pattern that varies byte to byte, so the digest has something to depend on.
    std::vector<uint8_t> block(100000);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 131 + 7);
    uint64_t whole = DataDigest(block.data(), block.size());
    EXPECT_EQ(DataDigest(block.data(), block.size()), whole);
    std::set<uint64_t> seen{whole};
    // One changed byte anywhere (word lanes, the word tail, the byte tail)
    // and a length that differs by one each give a new digest.
    for (size_t at : {size_t(0), size_t(31), size_t(32), size_t(99999 - 3), size_t(99999)}) {
        block[at] ^= 1;
        EXPECT_TRUE(seen.insert(DataDigest(block.data(), block.size())).second) << at;
        block[at] ^= 1;
    }
    EXPECT_TRUE(seen.insert(DataDigest(block.data(), block.size() - 1)).second);
    // Chained: the seed carries what came before.
    EXPECT_NE(DataDigest(block.data(), 10, 1), DataDigest(block.data(), 10, 2));
}

TEST(SelfTestsTest, PassOnThisMachine)
{
    EXPECT_NO_THROW(RunStartupSelfTests());
}

// ---------------------------------------------------------------------------
// Small string functions

TEST(StringFunctionsTest, RemoveBraces)
{
    struct TCase {
        std::string In, Out;
    } cases[] = {{"{}", "{}"}, {"{ab}", "ab"}, {"{x}", "x"}, {"{ab", "{ab"}, {"ab}", "ab}"}, {"", ""}};
    for (auto& c : cases) EXPECT_EQ(RemoveBraces(c.In), c.Out) << c.In;
}

TEST(StringFunctionsTest, ReplaceDrive)
{
    struct TCase {
        std::string Path, Reference, Out;
    } cases[] = {
        {"\\dir\\f.txt", "D:\\other\\x", "D:\\dir\\f.txt"},   // drive-less
        {"C:\\dir\\f.txt", "D:\\ref", "D:\\dir\\f.txt"},
        {"C:", "D:\\", "D:"},
        {"", "D:\\", "D:"},
        {"C:\\a", "", "\\a"},   // reference without drive
    };
    // The reference's drive (letter and colon) replaces the path's drive or is added to a path
    // without one. A reference without a drive strips the path's drive, and an empty path gives
    // the bare drive.
    for (auto& c : cases) EXPECT_EQ(ReplaceDrive(c.Path, c.Reference), c.Out) << c.Path;
}

TEST(StringFunctionsTest, LastCharPosAndIIF)
{
    EXPECT_EQ(LastCharPos('.', "1.2.3.4"), 6);
    EXPECT_EQ(LastCharPos('x', "1.2.3.4"), 0);
    EXPECT_EQ(LastCharPos('.', ""), 0);
    EXPECT_EQ(LastCharPos('1', "1.2"), 1);
    EXPECT_EQ(IIF(true, std::string("a"), std::string("b")), "a");
    EXPECT_EQ(IIF(false, uint8_t(1), uint8_t(2)), 2);
}

TEST(GuidTest, VersionFourInRegistryAndCompactForm)
{
    std::string text = NewGUIDText();
    EXPECT_TRUE(std::regex_match(
        text, std::regex(R"(\{[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\})")))
        << text;
    std::string compact = NewCompactGUID();
    // The compact form has the same 32 upper-case digits without braces or dashes: '4' at offset
    // 12 and one of 8, 9, A or B at offset 16.
    EXPECT_TRUE(std::regex_match(compact, std::regex("[0-9A-F]{12}4[0-9A-F]{3}[89AB][0-9A-F]{15}"))) << compact;
    EXPECT_NE(NewCompactGUID(), NewCompactGUID());
}

TEST(SkipRefObjectTest, ReleasingTheLastReferenceKeepsTheObject)
{
    // A Release that brings the count to 0 does not delete a TSkipRefObject. The ClassName call
    // afterwards relies on that, and the test deletes the object itself.
    auto* object = new TSkipRefObject();
    IInterface* ref = object;
    EXPECT_EQ(ref->AddRef(), 1);
    EXPECT_EQ(ref->Release(), 0);
    EXPECT_EQ(object->RefCount(), 0);
    EXPECT_STREQ(object->ClassName(), "TSkipRefObject");   // still alive
    delete object;
}

// ---------------------------------------------------------------------------
// Stream records

TEST(StreamRecordsTest, LittleEndianLayout)
{
    TMemoryStream s;
    WriteStreamByte(s, 0xAB);
    WriteStreamInt32(s, 0x01020304);
    WriteStreamInt64(s, -2);
    WriteStreamString(s, "hi");
    // A byte, then an int32 low byte first (04 03 02 01), then -2 as FE followed by seven FF. The
    // string is an int32 length of 2 followed by its bytes, with no terminator.
    const std::vector<uint8_t> expected = {0xAB, 0x04, 0x03, 0x02, 0x01, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF,
                                           0xFF, 0xFF, 0xFF, 0x02, 0x00, 0x00, 0x00, 'h',  'i'};
    EXPECT_EQ(s.Data(), expected);
    s.SetPosition(0);
    EXPECT_EQ(ReadStreamByte(s), 0xAB);
    EXPECT_EQ(ReadStreamInt32(s), 0x01020304);
    EXPECT_EQ(ReadStreamInt64(s), -2);
    EXPECT_EQ(ReadStreamString(s), "hi");
    // The At forms read at an absolute offset. The int32 starts at offset 1, after the byte.
    EXPECT_EQ(ReadStreamInt32At(s, 1), 0x01020304);
    EXPECT_EQ(ReadStreamByteAt(s, 0), 0xAB);
}

TEST(StreamRecordsTest, EmptyStringIsFourZeroBytes)
{
    TMemoryStream s;
    WriteStreamString(s, "");
    EXPECT_EQ(s.Data(), (std::vector<uint8_t>{0, 0, 0, 0}));
    s.SetPosition(0);
    EXPECT_EQ(ReadStreamString(s), "");
}

TEST(StreamRecordsTest, ShortOrDamagedRecordsRaiseReadError)
{
    TMemoryStream s;
    WriteStreamByte(s, 1);
    s.SetPosition(0);
    // A four-byte read from a one-byte stream raises EReadError.
    EXPECT_EQ(MessageOf<EReadError>([&] { ReadStreamInt32(s); }), "Stream read error");

    TMemoryStream str;
    WriteStreamInt32(str, 10);   // claims ten bytes, holds three
    str.Write("abc", 3);
    str.SetPosition(0);
    EXPECT_THROW(ReadStreamString(str), EReadError);

    TMemoryStream negative;
    WriteStreamInt32(negative, -5);
    negative.SetPosition(0);
    // A negative length is rejected like a short one.
    EXPECT_THROW(ReadStreamString(negative), EReadError);

    // A damaged length far beyond the stream fails without allocating it.
    TMemoryStream huge;
    WriteStreamInt32(huge, 0x7FFFFFF0);
    huge.SetPosition(0);
    EXPECT_THROW(ReadStreamString(huge), EReadError);
}

TEST(StreamRecordsTest, ReadStreamByteAtDef)
{
    TMemoryStream s21;
    for (int i = 0; i < 21; ++i) WriteStreamByte(s21, static_cast<uint8_t>(100 + i));
    // The byte at the offset is returned, or the default when the offset is at or past the end.
    // Offset 20 is the last byte (120), and offset 21 gives the default 7.
    EXPECT_EQ(ReadStreamByteAtDef(s21, 7, 4), 104);
    EXPECT_EQ(ReadStreamByteAtDef(s21, 7, 20), 120);
    EXPECT_EQ(ReadStreamByteAtDef(s21, 7, 21), 7);

    TMemoryStream s4;
    WriteStreamInt32(s4, 0x01020304);
    s4.SetPosition(2);
    // Offset 4 is the end of the four-byte stream, so the default 9 comes back. The position stays
    // at 2, so the read does not move the stream.
    EXPECT_EQ(ReadStreamByteAtDef(s4, 9, 4), 9);
    EXPECT_EQ(s4.Position(), 2);   // not moved
}

// ---------------------------------------------------------------------------
// CopyStreamData

namespace {

// A source that hands out at most `chunk` bytes per read.
class TTrickleStream : public TMemoryStream {
public:
    explicit TTrickleStream(int64_t chunk) : FChunk(chunk) {}
    // Each read returns at most FChunk bytes, which forces short reads.
    int64_t Read(void* buffer, int64_t count) override { return TMemoryStream::Read(buffer, std::min(count, FChunk)); }

private:
    int64_t FChunk;
};

// A destination that takes at most `limit` bytes per write.
class TNarrowStream : public TMemoryStream {
public:
    explicit TNarrowStream(int64_t limit) : FLimit(limit) {}
    int64_t Write(const void* buffer, int64_t count) override
    {
        // Each write takes at most FLimit bytes, which forces short writes.
        return TMemoryStream::Write(buffer, std::min(count, FLimit));
    }

private:
    int64_t FLimit;
};

// Counts the read calls and the largest request.
class TCountingStream : public TMemoryStream {
public:
    // Reads and Largest show how many read calls a copy made and the largest buffer it asked for.
    int64_t Read(void* buffer, int64_t count) override
    {
        ++Reads;
        Largest = std::max(Largest, count);
        return TMemoryStream::Read(buffer, count);
    }
    int Reads = 0;
    int64_t Largest = 0;
};

// Rewinds after writing so that a copy starts from the first byte.
void Fill(TMemoryStream& s, const std::vector<uint8_t>& data)
{
    s.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
    s.SetPosition(0);
}

}   // namespace

TEST(CopyStreamDataTest, CopiesFromTheCurrentPositions)
{
    struct TCase {
        size_t SourceSize;
        int64_t SourceStart;
        int64_t Count;
        int64_t Expected;
    } cases[] = {
        {100, 0, 100, 100},
        {100, 10, 50, 50},
        {100, 0, 500, 100},   // short source: no error
        {3 * 1048576 + 17, 0, 3 * 1048576 + 17, 3 * 1048576 + 17},   // several 1 MiB rounds
        {200000, 1, 150000, 150000},   // several 64 KiB rounds
    };
    // Copying starts at the source's current position and lands at the destination's current
    // position. A count past the end of the source copies what is there without error, and the
    // large sizes take several buffer rounds.
    for (auto& c : cases) {
        auto data = RandomBlock(c.SourceSize, static_cast<unsigned>(c.SourceSize));
        TMemoryStream source, dest;
        Fill(source, data);
        source.SetPosition(c.SourceStart);
        // After "xy" the destination's position is 2, so the copied bytes must start at offset 2.
        dest.WriteBuffer("xy", 2);   // the copy lands after what is there
        EXPECT_EQ(CopyStreamData(source, dest, c.Count), c.Expected);
        ASSERT_EQ(dest.Size(), 2 + c.Expected);
        EXPECT_EQ(std::memcmp(dest.Memory() + 2, data.data() + c.SourceStart, static_cast<size_t>(c.Expected)), 0);
        // The source moves forward by exactly the number of bytes copied.
        EXPECT_EQ(source.Position(), c.SourceStart + c.Expected);
    }
}

TEST(CopyStreamDataTest, CountZeroReadsAndWritesNothing)
{
    TCountingStream source;
    Fill(source, RandomBlock(10, 3));
    TMemoryStream dest;
    // A zero count returns 0, writes nothing and leaves the source position at 0.
    EXPECT_EQ(CopyStreamData(source, dest, 0), 0);
    EXPECT_EQ(dest.Size(), 0);
    EXPECT_EQ(source.Position(), 0);
}

TEST(CopyStreamDataTest, BufferSizeFollowsTheCount)
{
    // The largest read request is 64 KiB for a count just under 1 MiB and 1 MiB for a count of 1
    // MiB, so the buffer size is chosen from the count.
    for (auto [count, largest] : {std::pair<int64_t, int64_t>{1048575, 65536}, {1048576, 1048576}}) {
        TCountingStream source;
        Fill(source, RandomBlock(static_cast<size_t>(count), 4));
        TMemoryStream dest;
        EXPECT_EQ(CopyStreamData(source, dest, count), count);
        EXPECT_EQ(source.Largest, largest) << count;
    }
}

TEST(CopyStreamDataTest, ShortReadsContinueUntilTheCount)
{
    TTrickleStream source(1000);
    auto data = RandomBlock(10000, 5);
    Fill(source, data);
    TMemoryStream dest;
    // With reads capped at 1000 bytes, the copy keeps reading until 9500 bytes are in.
    EXPECT_EQ(CopyStreamData(source, dest, 9500), 9500);
    EXPECT_EQ(std::memcmp(dest.Memory(), data.data(), 9500), 0);
}

TEST(CopyStreamDataTest, DestinationTakingFewerBytesRaises)
{
    TMemoryStream source;
    Fill(source, RandomBlock(5000, 6));
    TNarrowStream dest(1000);
    // The message shows the whole 5000 bytes came in one read. The destination took only 1000 of
    // them, and that mismatch raises.
    EXPECT_EQ(MessageOf<Exception>([&] { CopyStreamData(source, dest, 5000); }),
              "Stream copy error: read 5000 bytes, but wrote 1000 bytes");
}

// ---------------------------------------------------------------------------
// UTF-8

TEST(Utf8Test, DecodeTellsValidFromInvalid)
{
    // DecodeUtf8 decodes at index, moves index past what it read, and sets the code point. On
    // invalid input it sets 0xFFFD and moves on exactly one byte.
    struct TCase {
        std::string In;
        bool Valid;
        uint32_t CodePoint;
        size_t Next;
    } cases[] = {
        {"A", true, 0x41, 1},
        {std::string("\x00", 1), true, 0, 1},
        {"\xC3\xA9", true, 0xE9, 2},
        {"\xEF\xBF\xBD", true, 0xFFFD, 3},   // the replacement character itself
        {"\xF4\x8F\xBF\xBF", true, 0x10FFFF, 4},
        {"\x80", false, 0xFFFD, 1},   // stray continuation byte
        {"\xC0\x80", false, 0xFFFD, 1},   // overlong
        {"\xE0\x80\x80", false, 0xFFFD, 1},   // overlong
        {"\xED\xA0\x80", false, 0xFFFD, 1},   // surrogate
        {"\xF4\x90\x80\x80", false, 0xFFFD, 1},   // beyond U+10FFFF
        {"\xE2\x82", false, 0xFFFD, 1},   // truncated
        {"\xC3\x41", false, 0xFFFD, 1},   // continuation missing
    };
    for (auto& c : cases) {
        size_t i = 0;
        // cp starts at 1, so a decoder that never set it would fail even the NUL case, which
        // expects 0.
        uint32_t cp = 1;
        EXPECT_EQ(DecodeUtf8(c.In, i, cp), c.Valid) << StrToHex(c.In);
        EXPECT_EQ(cp, c.CodePoint) << StrToHex(c.In);
        EXPECT_EQ(i, c.Next) << StrToHex(c.In);
    }
}

// ---------------------------------------------------------------------------
// XML character references

TEST(CharRefsTest, EscapeTable)
{
    // Only the kept set passes through. Everything else, space included, becomes "&#x" with at
    // least four upper-case hex digits and ";". A code point above FFFF gets one wider reference,
    // and each invalid byte becomes its own FFFD, so an overlong pair gives two and an encoded
    // surrogate gives three.
    struct TCase {
        std::string In, Out;
    } cases[] = {
        {"", ""},
        {"x", "x"},
        {" ", "&#x0020;"},
        {"aZ09,.\\*()-+=?!:_", "aZ09,.\\*()-+=?!:_"},   // the kept set
        {"&;<>\"'/", "&#x0026;&#x003B;&#x003C;&#x003E;&#x0022;&#x0027;&#x002F;"},
        {"\xC3\xA9", "&#x00E9;"},   // e acute
        {"\xE2\x82\xAC", "&#x20AC;"},   // euro sign
        {"\xF0\x9F\x98\x80", "&#x1F600;"},   // outside the 16-bit range: one reference
        {"\xF4\x8F\xBF\xBF", "&#x10FFFF;"},
        {"A B.txt", "A&#x0020;B.txt"},
        {"\xFF", "&#xFFFD;"},   // invalid byte
        {"a\xC3", "a&#xFFFD;"},   // truncated sequence
        {"\xC0\x80", "&#xFFFD;&#xFFFD;"},   // overlong form
        {"\xED\xA0\x80", "&#xFFFD;&#xFFFD;&#xFFFD;"},   // encoded surrogate
        {std::string("\x00", 1), "&#x0000;"},
    };
    for (auto& c : cases) EXPECT_EQ(EscapeToCharRefs(c.In), c.Out) << c.In;
    // Code points below 0x1000 are padded to four digits.
    EXPECT_EQ(CharRef(0x41), "&#x0041;");
    EXPECT_EQ(CharRef(0xE9), "&#x00E9;");
}
