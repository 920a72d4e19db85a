// Tests of the file and drive helpers on drives of the test's own: file
// identity and link counts with real hard links, the fixed drives from the
// drive table, the temporary folder, disk lengths, the program version and
// the special folders.
#include "Common/LiteTools.h"
#include "Common/Platform/Platform.h"
#include "Common/ShellTools.h"
#include "Common/WinTools.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

using TestSupport::StringsOf;

// The empty subclass only names these tests; the drive helpers they call (Write, HardLink,
// MapDrives, Native, DriveRoot, Root) come from TTempDrivesTest.
class WinToolsTest : public TTempDrivesTest {};

TEST_F(WinToolsTest, FileIdentityOfLinksAndOfDifferentFiles)
{
    Write("C:\\a.txt", "same body");
    // b.txt becomes a second name of a.txt, while c.txt gets the same body as its own file, so
    // identity must follow the file and not its content.
    HardLink("C:\\a.txt", "C:\\sub\\b.txt");
    Write("C:\\c.txt", "same body");
    EXPECT_EQ(FileIdentity("C:\\a.txt"), FileIdentity("C:\\sub\\b.txt"));
    EXPECT_NE(FileIdentity("C:\\a.txt"), FileIdentity("C:\\c.txt"));
    // The identity converts to the same number the Inode helper reads for the file.
    EXPECT_EQ(static_cast<unsigned long long>(FileIdentity("C:\\a.txt")), Inode("C:\\a.txt"));
    // FAIL marks the case where no exception comes; the message names the system path, not the
    // native one.
    try {
        FileIdentity("C:\\missing.txt");
        FAIL();
    } catch (const EFOpenError& e) {
        EXPECT_EQ(e.Message(), "Failed to open file C:\\missing.txt");
    }
}

TEST_F(WinToolsTest, LinkCounts)
{
    Write("C:\\one.txt", "1");
    Write("C:\\two.txt", "2");
    HardLink("C:\\two.txt", "C:\\two-link.txt");
    // A missing file and a letter absent from the drive table both give 0 instead of throwing.
    EXPECT_EQ(LinkCount("C:\\missing.txt"), 0u);
    EXPECT_EQ(LinkCount("Q:\\no-drive.txt"), 0u);
    EXPECT_EQ(LinkCount("C:\\one.txt"), 1u);
    // Both names of a hard-linked pair report the same count of 2.
    EXPECT_EQ(LinkCount("C:\\two.txt"), 2u);
    EXPECT_EQ(LinkCount("C:\\two-link.txt"), 2u);
}

TEST_F(WinToolsTest, FixedDrivesFollowTheDriveTable)
{
    // Only C, D and F are mapped, so the list holds exactly their roots, each with a trailing
    // backslash, in letter order.
    MapDrives("CDF");
    auto drives = GetFixedDrives();
    EXPECT_EQ(StringsOf(*drives), (std::vector<std::string>{"C:\\", "D:\\", "F:\\"}));
}

TEST_F(WinToolsTest, TempDirAsSystemPathOrNative)
{
    // The fixture's temporary folder lies on C:, so it comes back as a system path ending in a
    // backslash.
    EXPECT_EQ(GetTempDir(), "C:\\tmp\\");
#ifdef _WIN32
    GTEST_SKIP() << "Windows gives a temporary folder outside the drives in its own spelling";
#endif
    ::setenv("TMPDIR", (Root + "/outside").c_str(), 1);
    // With TMPDIR pointing outside every drive, the folder comes back as a native path with a
    // trailing slash.
    EXPECT_EQ(GetTempDir(), Root + "/outside/");
}

TEST_F(WinToolsTest, DiskLength)
{
    // With false, an unknown or empty drive gives 0; with true it throws ELastWin32Error, whose
    // message is the OS text for its code.
    EXPECT_GT(GetDiskLength("C:", false), 0);
    EXPECT_EQ(GetDiskLength("Q:", false), 0);
    EXPECT_EQ(GetDiskLength("", false), 0);
    try {
        GetDiskLength("Q:", true);
        FAIL();
    } catch (const ELastWin32Error& e) {
        EXPECT_NE(e.ErrorCode, 0);
        EXPECT_EQ(e.Message(), OSErrorText(e.ErrorCode));
    }
}

TEST_F(WinToolsTest, ShortFileVersionOfOwnExecutableAndOfAPlainFile)
{
    // Put the folder of this test program on drive E.
    std::string exe = Platform::ExecutablePath();
    std::string dir = exe.substr(0, exe.find_last_of("/\\"));
    std::string name = exe.substr(exe.find_last_of("/\\") + 1);
    ::setenv("LINTWELL_DRIVES", ("C=" + DriveRoot('C') + ",E=" + dir).c_str(), 1);
    Platform::ReloadDriveTable();

    std::string full = LINTWELL_VERSION_TEXT;
    EXPECT_EQ(GetFileVersionText("E:\\" + name), full);
    // The short form drops the last dotted part of the full version text.
    EXPECT_EQ(ShortFileVersion("E:\\" + name), full.substr(0, full.rfind('.')));

    // Version-like text inside a plain file is not a version, and a missing file also gives an
    // empty text.
    Write("C:\\plain.bin", "no version here, 1.2.3.4");
    EXPECT_EQ(GetFileVersionText("C:\\plain.bin"), "");
    EXPECT_EQ(ShortFileVersion("C:\\plain.bin"), "");
    EXPECT_EQ(ShortFileVersion("C:\\missing.bin"), "");
}

TEST_F(WinToolsTest, ErrorTexts)
{
    const std::string expected = "Win32 error code 2 message \"" + Platform::SystemErrorText(2) + "\" occurred";
    EXPECT_EQ(OSErrorText(2), expected);
    // A default-constructed ELastWin32Error takes the code that was last set.
    Platform::SetLastError(2);
    EXPECT_EQ(LastErrorText(), expected);
    ELastWin32Error fromLast;
    EXPECT_EQ(fromLast.ErrorCode, 2);
    EXPECT_EQ(fromLast.Message(), expected);
    EXPECT_STREQ(fromLast.ClassName(), "ELastWin32Error");
    EXPECT_EQ(GetOSPlatform(), 2);
}

TEST_F(WinToolsTest, ShellFoldersAsSystemPathsWhenOnADrive)
{
    // The fixture's settings folder lies outside every drive: native path.
    EXPECT_EQ(GetShellFolderPath(CSIDL_COMMON_APPDATA), Root + "/config");
    // Both folders must lie on C: for the system-path form below.
    MakeDir("C:\\common");
    MakeDir("C:\\user");
    ::setenv("LINTWELL_COMMON_APPDATA", Native("C:\\common").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", Native("C:\\user").c_str(), 1);
    // Once the variables point at folders on a drive, the paths come back as system paths.
    EXPECT_EQ(GetShellFolderPath(CSIDL_COMMON_APPDATA), "C:\\common");
    EXPECT_EQ(GetShellFolderPath(CSIDL_APPDATA), "C:\\user");
    try {
        // An id the code does not know throws instead of giving an empty path.
        GetShellFolderPath(5);
        FAIL();
    } catch (const ECheckError& e) {
        EXPECT_EQ(e.Message(), "Failed to find folder path");
    }
}
