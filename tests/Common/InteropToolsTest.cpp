// Command strings, their status texts, the UTF-16 copy-data blocks and the
// hand-over payload: the exact forms other programs rely on.
#include "Common/InteropTools.h"

#include <gtest/gtest.h>

TEST(InteropToolsTest, StatusTextOfEveryCommandAndSourceCount)
{
    struct TCase {
        const char* Command;
        const char* Status;
    };
    const TCase cases[] = {
        {"Command=DropHardLinks,Source=C:\\a.txt", "Unlink C:\\a.txt"},
        {"Command=dropHARDlinks,\"Source=C:\\a.txt,C:\\b.txt\"", "Unlink 2 file(s)"},
        {"Command=DropHardLinks", ""},
        {"Command=MakeHardLinks,Source=C:\\a.txt", "Make hard link to C:\\a.txt"},
        {"Command=MakeHardLinks,\"Source=C:\\a,C:\\b,C:\\c\"", "Make hard link(s) to 3 file(s)"},
        {"Command=GetInfo,Source=C:\\x", "Get info for C:\\x"},
        {"Command=GetInfo,\"Source=C:\\x,C:\\y\"", "Get info for 2 file(s)"},
        {"Command=NewFileChanges", "Linked files updating detected"},
        {"Command=NewFileChanges,Source=\"C:\\x,C:\\y\"", "Linked files updating detected"},
        {"Command=Frobnicate,Source=C:\\x", ""},
        {"", ""},
        // A path with a blank: whole when nested as a quoted comma text,
        // two entries when written bare.
        {"Command=GetInfo,\"Source=\"\"C:\\my file.txt\"\"\"", "Get info for C:\\my file.txt"},
        {"Command=GetInfo,\"Source=C:\\my file.txt\"", "Get info for 2 file(s)"},
    };
    for (const TCase& c : cases) EXPECT_EQ(CommandStatusText(c.Command), c.Status) << c.Command;
}

TEST(InteropToolsTest, CommandStringsKeepOrderLeaveOutEmptiesAndRoundTrip)
{
    TCommandString c;
    c.Command = cmdNewFileChanges;
    c.Target = "C:\\a b\\x.txt,C:\\y.txt";
    c.Hint = NewFileChangesHint;
    std::string text = BuildCommandString(c);
    EXPECT_EQ(text,
              "Command=NewFileChanges,\"Target=C:\\a b\\x.txt,C:\\y.txt\",\"Hint=Linked files updating detected\"");
    c.Command = cmdGetInfo;
    c.Source = {"C:\\one file", "C:\\two\"quote"};
    c.Param = "p";
    TCommandString back = ParseCommandString(BuildCommandString(c));
    EXPECT_EQ(back.Command, c.Command);
    EXPECT_EQ(back.Source, c.Source);
    EXPECT_EQ(back.Target, c.Target);
    EXPECT_EQ(back.Hint, c.Hint);
    EXPECT_EQ(back.Param, "p");
    EXPECT_EQ(CommandStringValue("command=X,COMMAND=Y", "Command"), "X");
}

TEST(InteropToolsTest, Utf16BlocksRoundTripAndStopAtNulOrEnd)
{
    std::string text = "Grüße \xE2\x82\xAC \xF0\x9F\x98\x80|Command=GetInfo";
    std::string block = Utf16Block(text);
    ASSERT_GE(block.size(), 2u);
    EXPECT_EQ(block.substr(block.size() - 2), std::string(2, '\0'));
    EXPECT_EQ(TextOfUtf16Block(block), text);
    // The payload: status, "|", command, NUL; its length is what cbData carries.
    std::string payload = HandOverPayload("Command=GetInfo,Source=C:\\x");
    EXPECT_EQ(payload, Utf16Block("Get info for C:\\x|Command=GetInfo,Source=C:\\x"));
    EXPECT_EQ(payload.size(), 2 * std::string("Get info for C:\\x|Command=GetInfo,Source=C:\\x").size() + 2);

    struct TCase {
        std::string Block;
        std::string Text;
    };
    const TCase cases[] = {
        {std::string("a\0b\0\0\0c\0", 8), "ab"},   // stops at the NUL
        {std::string("a\0b\0", 4), "ab"},   // no NUL: the block's end
        {std::string("a\0b", 3), "a\xEF\xBF\xBD"},   // odd last byte
        {std::string("\x00\xD8"
                     "a\0",
                     4),
         "\xEF\xBF\xBD"
         "a"},   // lone high surrogate
        {std::string("\x00\xDC", 2), "\xEF\xBF\xBD"},   // lone low surrogate
        {"", ""},
    };
    for (const TCase& c : cases) EXPECT_EQ(TextOfUtf16Block(c.Block), c.Text);
    // Bytes that are not UTF-8 (names of files are just bytes) go out as
    // whole units and come back as they were, so a command names the very file.
    const std::string names[] = {"a\xC3",
                                 "caf\xE9.txt",
                                 "\xFF\xFE",
                                 "\xC3\x28",
                                 "\xED\xA0\x80 surrogate",
                                 "\xC0\xAF overlong",
                                 "\xF4\x90\x80\x80 past U+10FFFF",
                                 "\xE2\x82 cut \xE2\x82\xAC"};
    for (const std::string& name : names) {
        std::string out = Utf16Block(name);
        EXPECT_EQ(out.size() % 2, 0u);
        EXPECT_EQ(TextOfUtf16Block(out), name);
    }
}

TEST(InteropToolsTest, HandOverSplitsBackIntoItsCommandWhateverThePathsHold)
{
    const std::string commands[] = {
        "Command=GetInfo,Source=C:\\plain.txt",
        "Command=GetInfo,Source=C:\\a|b.txt",
        "Command=DropHardLinks,Source=\"C:\\x|y,z.txt,C:\\||\"",
        "Command=MakeHardLinks,Source=C:\\new|.txt,Target=C:\\old|.txt",
        "Command=NewFileChanges,Target=\"C:\\p|q,C:\\r\"",
        "Command=Unknown|Kind,Param=|",
    };
    for (const std::string& command : commands) {
        SCOPED_TRACE(command);
        std::string status;
        EXPECT_EQ(CommandOfHandOver(TextOfUtf16Block(HandOverPayload(command)), &status), command);
        EXPECT_EQ(status, CommandStatusText(command));
    }
    // A text without a status part is the command itself.
    EXPECT_EQ(CommandOfHandOver("Command=GetInfo,Source=C:\\a"), "Command=GetInfo,Source=C:\\a");
}

TEST(InteropToolsTest, CommandLineKeysIgnoreCase)
{
    std::vector<std::string> args = {"visible=false", "CloseWhenInactive=true", "inactivityperiodsecs=60", "junk"};
    EXPECT_EQ(CommandLineValue(args, "Visible"), "false");
    EXPECT_EQ(CommandLineValue(args, "InactivityPeriodSecs"), "60");
    EXPECT_EQ(CommandLineValue(args, "automatic"), "");
}
