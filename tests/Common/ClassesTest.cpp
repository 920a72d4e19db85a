// Tests of the shared class library: memory and file streams with their
// errors, the string list's name=value and text access, and the comma text
// writer and reader (round trips and the reader's rules).
#include "Common/Classes.h"

#include "Common/Platform/Platform.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

using TestSupport::MessageOf;

using TestSupport::StringsOf;

// ---------------------------------------------------------------------------
// Streams

TEST(MemoryStreamTest, ReadWriteSeekAndSize)
{
    TMemoryStream s;
    s.WriteBuffer("abcdef", 6);
    EXPECT_EQ(s.Size(), 6);
    EXPECT_EQ(s.Position(), 6);
    char buf[8] = {};
    // WriteBuffer left the position at the size (6), so Read returns a count of zero here instead
    // of raising; ReadBuffer is the call that raises on a short read.
    EXPECT_EQ(s.Read(buf, 4), 0);   // at the end
    // From the end: 6 - 2 = 4, so the read of up to 8 bytes below gets only the last two, "ef".
    s.Seek(-2, TSeekOrigin::soEnd);
    EXPECT_EQ(s.Read(buf, 8), 2);
    EXPECT_EQ(std::string(buf, 2), "ef");
    s.SetPosition(1);
    // Writing at position 1 overwrites "bc" in place rather than inserting, so the size stays 6.
    s.WriteBuffer("XY", 2);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.Memory()), 6), "aXYdef");
    s.SetSize(2);
    EXPECT_EQ(s.Position(), 2);   // pulled back to the new end
    s.SetPosition(0);
    // Size 2 and position 0 leave only 2 bytes for a request of 3, and ReadBuffer refuses a short
    // read with this message.
    EXPECT_EQ(MessageOf<EReadError>([&] { s.ReadBuffer(buf, 3); }), "Stream read error");
}

TEST(MemoryStreamTest, LoadAndSaveWholeStreams)
{
    TMemoryStream a, b, c;
    a.WriteBuffer("hello", 5);
    // a's position is already at its end, yet b gets all 5 bytes, so loading takes the whole
    // source and rewinds b to 0.
    b.LoadFromStream(a);
    EXPECT_EQ(b.Position(), 0);
    EXPECT_EQ(b.Size(), 5);
    c.WriteBuffer(">", 1);
    // The save lands at c's position, just after ">", giving 6 bytes in all.
    b.SaveToStream(c);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(c.Memory()), 6), ">hello");
}

class FileStreamTest : public TTempDrivesTest {};

TEST_F(FileStreamTest, CreateWriteReopenRead)
{
    {
        TFileStream f("C:\\data.bin", fmCreate);
        f.WriteBuffer("0123456789", 10);
        // The inner block destroys this stream before the file is read back through another path.
        EXPECT_TRUE(f.Flush());
    }
    EXPECT_EQ(Read("C:\\data.bin"), "0123456789");
    TFileStream f("C:\\data.bin", fmOpenRead | fmShareDenyNone);
    EXPECT_EQ(f.Size(), 10);
    f.Seek(4, TSeekOrigin::soBeginning);
    char buf[16];
    EXPECT_EQ(f.Read(buf, 16), 6);
    EXPECT_EQ(std::string(buf, 6), "456789");
    // A second read at the end returns 0 rather than raising.
    EXPECT_EQ(f.Read(buf, 16), 0);
    // A stream opened with fmOpenRead refuses writes with EWriteError.
    EXPECT_THROW(f.WriteBuffer("x", 1), EWriteError);

    TFileStream rw("C:\\data.bin", fmOpenReadWrite);
    // SetSize on a read-write stream cuts the file from 10 bytes to 3.
    rw.SetSize(3);
    EXPECT_EQ(rw.Size(), 3);
}

TEST_F(FileStreamTest, OpenAndCreateErrorsNameTheFile)
{
    // Error code 2 gives the system text that both messages below append after the quoted file
    // name.
    std::string missingText = Platform::SystemErrorText(2);   // ENOENT
    EXPECT_EQ(MessageOf<EFOpenError>([] { TFileStream f("C:\\missing.bin", fmOpenRead); }),
              "Cannot open file \"C:\\missing.bin\". " + missingText);
    EXPECT_EQ(MessageOf<EFCreateError>([] { TFileStream f("C:\\no\\such\\dir\\x.bin", fmCreate); }),
              "Cannot create file \"C:\\no\\such\\dir\\x.bin\". " + missingText);
    MakeDir("C:\\folder");
    EXPECT_THROW(TFileStream("C:\\folder", fmOpenRead), EFOpenError);   // not a regular file
    EXPECT_THROW(TFileStream("Q:\\x.bin", fmOpenRead), EFOpenError);   // no such drive
}

// ---------------------------------------------------------------------------
// String list

TEST(StringListTest, IndexErrorsAndOwnership)
{
    // Each destruction bumps the shared counter, which shows when the list frees its objects.
    struct TCounted : TObject {
        explicit TCounted(int& n) : N(n) {}
        ~TCounted() override { ++N; }
        int& N;
    };
    int freed = 0;
    {
        // true makes the list own its objects, so deleting, clearing or destroying it frees them.
        TStringList list(true);
        list.AddObject("a", new TCounted(freed));
        list.AddObject("b", new TCounted(freed));
        list.AddObject("c", new TCounted(freed));
        // Three items take indexes 0 to 2, so 3 is one past the end, and the message carries that
        // index.
        EXPECT_EQ(MessageOf<EStringListError>([&] { list.Strings(3); }), "List index out of bounds (3)");
        EXPECT_THROW(list.Insert(5, "x"), EStringListError);
        EXPECT_THROW(list.Delete(-1), EStringListError);
        list.Delete(0);
        EXPECT_EQ(freed, 1);
        list.Clear();
        EXPECT_EQ(freed, 3);
        // Clear leaves the list still owning, so "d" is freed when the list goes out of scope,
        // bringing the count to 4.
        list.AddObject("d", new TCounted(freed));
    }
    EXPECT_EQ(freed, 4);
}

TEST(StringListTest, NamesValuesAndSetValue)
{
    TStringList list;
    list.Add("Key=1");
    // An entry without "=" has no name, so IndexOfName cannot find it and Names and ValueFromIndex
    // give "".
    list.Add("NoSeparator");
    list.Add("Other=a=b");
    EXPECT_EQ(list.IndexOfName("key"), 0);   // case-insensitive by default
    EXPECT_EQ(list.IndexOfName("NoSeparator"), -1);
    EXPECT_EQ(list.Names(1), "");
    // Only the first "=" separates name and value, so the rest of the text stays in the value.
    EXPECT_EQ(list.Values("Other"), "a=b");
    EXPECT_EQ(list.ValueFromIndex(1), "");
    list.SetValue("Key", "2");
    list.SetValue("New", "n");
    // An empty value removes the entry, and "New" was appended at the end, which gives the list
    // below.
    list.SetValue("Other", "");
    EXPECT_EQ(StringsOf(list), (std::vector<std::string>{"Key=2", "NoSeparator", "New=n"}));
    list.CaseSensitive = true;
    EXPECT_EQ(list.IndexOfName("key"), -1);
    // CaseSensitive governs IndexOf as well as IndexOfName.
    EXPECT_EQ(list.IndexOf("nosePARATOR"), -1);
}

TEST(StringListTest, TextSplitsAtEveryLineBreak)
{
    struct TCase {
        std::string In;
        std::vector<std::string> Lines;
    } cases[] = {
        {"", {}},     {"a", {"a"}}, {"a\r\nb\nc\rd", {"a", "b", "c", "d"}}, {"a\r\n", {"a"}}, {"a\r\n\r\n", {"a", ""}},
        {"\n", {""}},
    };
    for (auto& c : cases) {
        TStringList list;
        // CRLF, LF and CR each end a line; a final break adds no empty line, but an empty line
        // before it is kept.
        list.SetText(c.In);
        EXPECT_EQ(StringsOf(list), c.Lines) << c.In;
    }
    TStringList list;
    list.Add("x");
    list.Add("");
    // Text ends every line with CRLF, the last included.
    EXPECT_EQ(list.Text(), "x\r\n\r\n");
}

TEST(StringListTest, SortAndCustomSort)
{
    TStringList list;
    list.SetCommaText("b,C,a");
    list.Sort();
    EXPECT_EQ(StringsOf(list), (std::vector<std::string>{"a", "b", "C"}));
    list.CaseSensitive = true;
    list.Sort();
    // With case counted, "C" sorts before the lowercase entries.
    EXPECT_EQ(StringsOf(list), (std::vector<std::string>{"C", "a", "b"}));
    // The comparator swaps its arguments, so the order comes out reversed.
    list.CustomSort([](const TStringList& l, int a, int b) { return CompareStr(l.Strings(b), l.Strings(a)); });
    EXPECT_EQ(StringsOf(list), (std::vector<std::string>{"b", "a", "C"}));
}

TEST(StringListTest, StrictDelimitedTextKeepsBlanks)
{
    TStringList list;
    // Strict splitting breaks only at the delimiter and keeps blanks; quotes protect a delimiter
    // inside them.
    list.SetDelimitedText(" a b/c /\"d/e\"", '/', true);
    EXPECT_EQ(StringsOf(list), (std::vector<std::string>{" a b", "c ", "d/e"}));
    // Without strict, blanks split too and are dropped, so " a b" becomes "a" and "b".
    list.SetDelimitedText(" a b/c ", '/', false);
    EXPECT_EQ(StringsOf(list), (std::vector<std::string>{"a", "b", "c"}));
}

// ---------------------------------------------------------------------------
// Comma text

TEST(CommaTextTest, WriterQuotesOnlyWhatNeedsIt)
{
    struct TCase {
        std::vector<std::string> Items;
        std::string Text;
    } cases[] = {
        {{}, ""},
        {{""}, "\"\""},
        {{"a", "b"}, "a,b"},
        {{"a b"}, "\"a b\""},
        {{"x\"y"}, "\"x\"\"y\""},
        {{"a,b", "c"}, "\"a,b\",c"},
        {{"tab\there"}, "\"tab\there\""},
        {{"", "a"}, ",a"},
        {{"a", ""}, "a,"},
        {{"C:\\Program Files\\x", "D:\\y"}, "\"C:\\Program Files\\x\",D:\\y"},
        {{"*.$*", "*.tmp"}, "*.$*,*.tmp"},
    };
    for (auto& c : cases) {
        EXPECT_EQ(CommaTextOf(c.Items), c.Text);
        // The reader must give back exactly the items the writer was given, empty ones included.
        EXPECT_EQ(ParseCommaText(c.Text), c.Items) << c.Text;   // round trip
    }
}

TEST(CommaTextTest, RoundTripsOfAwkwardLists)
{
    std::vector<std::vector<std::string>> lists = {
        {"", ""},
        {"", "", ""},
        {" lead", "trail ", " "},
        {"\"", "\"\"", "a\"b\"c"},
        {"line\r\nbreak", ",", ",,"},
        {"\xC3\xA9t\xC3\xA9", "\xE2\x82\xAC 5"},
    };
    for (auto& items : lists) {
        TStringList list;
        for (auto& s : items) list.Add(s);
        TStringList back;
        // The lists hold empties, quotes, blanks, line breaks, commas and UTF-8, and each must
        // survive CommaText and back.
        back.SetCommaText(list.CommaText());
        EXPECT_EQ(StringsOf(back), items) << list.CommaText();
    }
}

TEST(CommaTextTest, ReaderRules)
{
    struct TCase {
        std::string Text;
        std::vector<std::string> Items;
    } cases[] = {
        {"", {}},
        {"   ", {}},
        {" a , b ", {"a", "b"}},
        {"a b", {"a", "b"}},   // a blank separates
        {"a\tb", {"a", "b"}},
        {"\"a \"\"q\"\" b\",c", {"a \"q\" b", "c"}},
        {"a,", {"a", ""}},   // comma at the very end
        {"a, ", {"a"}},   // ... but not before a blank
        {"a,,b", {"a", "", "b"}},
        {",a", {"", "a"}},
        {"\"unterminated", {"unterminated"}},
        {"\"a\"b", {"a", "b"}},
        {"C:\\My Files,D:\\x", {"C:\\My", "Files", "D:\\x"}},
    };
    // Blanks split outside quotes, so a bare path with a space becomes two items, and an unclosed
    // quote runs to the end.
    for (auto& c : cases) EXPECT_EQ(ParseCommaText(c.Text), c.Items) << "[" << c.Text << "]";
}
