// Tests of the drive table and of the mapping between system paths and
// native paths: where the table comes from, how paths map both ways, that
// no system path ever resolves outside its drive, and how names compare.
#include "Common/Platform/Platform.h"
#include "Common/Platform/posix/PosixInternal.h"
#include "Common/SysUtils.h"
#include "tests/support/TestSupport.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace Platform;

namespace {

// Drives C and D (a table whose roots nest on one volume is refused; the
// deepest root wins only across volumes, see DeepestRootWinsAcrossVolumes).
class TPathsTest : public TTempDrivesTest {
protected:
    // Runs the base set-up first, since Root comes from it. The table is reloaded after setenv
    // because the path functions use the loaded table, as every later test shows by calling
    // ReloadDriveTable after changing the variable.
    void SetUp() override
    {
        TTempDrivesTest::SetUp();
        // D/deep exists so that NativeToSystemTable can map a path through an existing folder
        // below a drive root.
        fs::create_directories(Root + "/D/deep");
        // Entries are LETTER=folder joined by commas. For example, with Root /tmp/r this gives
        // C=/tmp/r/C,D=/tmp/r/D.
        std::string drives = "C=" + Root + "/C,D=" + Root + "/D";
        ::setenv("LINTWELL_DRIVES", drives.c_str(), 1);
        ReloadDriveTable();
    }
};

}   // namespace

// Each case converts one system path. A refusal must set the error code and leave the output
// string as it was.
TEST_F(TPathsTest, SystemToNativeTable)
{
    struct TCase {
        const char* System;
        const char* Native;   // below Root; nullptr = refused
        // The errno value expected from GetLastError when Native is nullptr: EINVAL for a
        // malformed or escaping path on a known drive, ENOENT when no drive matches.
        int Error;
    };
    const TCase cases[] = {
        {"D:\\a\\b", "/D/a/b", 0},
        {"d:\\a\\b", "/D/a/b", 0},   // drive letter in either case
        {"D:", "/D", 0},
        {"D:\\", "/D", 0},
        {"D:\\a\\", "/D/a", 0},
        {"D:\\a\\\\b", "/D/a/b", 0},
        {"D:\\a\\.\\b\\..\\c", "/D/a/c", 0},   // ".." inside the drive is resolved
        {"D:\\..", nullptr, EINVAL},   // never above the root
        {"D:\\a\\..\\..\\C\\x", nullptr, EINVAL},
        {"D:\\a/b", nullptr, EINVAL},   // '/' is not a name character here
        {"D:a", nullptr, EINVAL},   // drive-relative paths have no meaning
        {"Q:\\a", nullptr, ENOENT},   // no such drive
        {"\\\\server\\share\\a", nullptr, ENOENT},
        {"relative\\a", nullptr, ENOENT},
        {"", nullptr, ENOENT},
    };
    for (const auto& c : cases) {
        // Seeded so that a failing call which still wrote to the output is caught.
        std::string native = "unchanged";
        bool ok = SystemToNative(c.System, native);
        if (c.Native) {
            EXPECT_TRUE(ok) << c.System;
            // Native in the table is relative to Root. For example, D:\a\.\b\..\c becomes Root +
            // /D/a/c.
            EXPECT_EQ(native, Root + c.Native) << c.System;
        } else {
            EXPECT_FALSE(ok) << c.System;
            EXPECT_EQ(GetLastError(), c.Error) << c.System;
            EXPECT_EQ(native, "unchanged") << c.System;
        }
    }
    // A NUL inside the path is refused too.
    std::string native;
    // The explicit length 6 keeps the embedded NUL. Built from the literal alone, the string would
    // end before the NUL and test a different path.
    EXPECT_FALSE(SystemToNative(std::string("D:\\a\0b", 6), native));
}

// The reverse mapping normalizes the native path before matching. A drive root, with or without a
// trailing slash, maps to the letter plus one backslash. Root itself and / lie above both roots,
// so they belong to no drive.
TEST_F(TPathsTest, NativeToSystemTable)
{
    struct TCase {
        std::string Native;
        const char* System;   // nullptr = no system path
    };
    const TCase cases[] = {
        {Root + "/D/a/b", "D:\\a\\b"},
        {Root + "/D", "D:\\"},
        {Root + "/D/", "D:\\"},
        {Root + "/D/./a/../b", "D:\\b"},
        {Root + "/D/deep/x/y", "D:\\deep\\x\\y"},
        {Root + "/D/deeper", "D:\\deeper"},   // a name prefix is not a folder
        {Root + "/Dx/a", nullptr},
        {Root, nullptr},
        {"/", nullptr},
        {Root + "/D/back\\slash", nullptr},   // not expressible as a system path
        {"", nullptr},
    };
    for (const auto& c : cases) {
        // Same check that a refused call leaves the output as it was, here for NativeToSystem.
        std::string system = "unchanged";
        bool ok = NativeToSystem(c.Native, system);
        if (c.System) {
            EXPECT_TRUE(ok) << c.Native;
            EXPECT_EQ(system, c.System) << c.Native;
        } else {
            EXPECT_FALSE(ok) << c.Native;
            EXPECT_EQ(system, "unchanged") << c.Native;
        }
    }
}

// A relative native path is resolved against the process's current folder before mapping. From
// Root/D/a, b/../c gives Root/D/a/c, that is D:\a\c.
TEST_F(TPathsTest, RelativeNativePathsStartAtTheCurrentFolder)
{
    fs::create_directories(Root + "/D/a");
    std::string saved = fs::current_path();
    // Both conversions run between the two chdir calls, and their results are checked only after
    // the restore. This puts the process-wide working folder back before any check runs.
    ASSERT_EQ(::chdir((Root + "/D/a").c_str()), 0);
    std::string system, any;
    bool ok = NativeToSystem("b/../c", system);
    // x has no drive letter, so AnyToSystem treats it as a relative native path, giving D:\a\x.
    bool anyOk = AnyToSystem("x", any);
    ASSERT_EQ(::chdir(saved.c_str()), 0);
    EXPECT_TRUE(ok);
    EXPECT_EQ(system, "D:\\a\\c");
    EXPECT_TRUE(anyOk);
    EXPECT_EQ(any, "D:\\a\\x");
}

TEST_F(TPathsTest, RootDriveMapsTheWholeTree)
{
    ::setenv("LINTWELL_DRIVES", "C=/", 1);
    ReloadDriveTable();
    std::string native, system;
    EXPECT_TRUE(SystemToNative("C:\\", native));
    EXPECT_EQ(native, "/");
    EXPECT_TRUE(SystemToNative("c:\\usr\\lib", native));
    EXPECT_EQ(native, "/usr/lib");
    EXPECT_TRUE(NativeToSystem("/usr/lib/", system));
    EXPECT_EQ(system, "C:\\usr\\lib");
    EXPECT_TRUE(NativeToSystem("/", system));
    EXPECT_EQ(system, "C:\\");
}

// / and /proc nest, which OverlappingDriveTablesAreRefused shows is refused on one volume. Here
// they lie on different devices, so the table loads and each native path goes to the drive with
// the deepest matching root.
TEST_F(TPathsTest, DeepestRootWinsAcrossVolumes)
{
    // /proc is a file system of its own below "/" on every Linux machine.
    struct stat proc, root;
    // st_dev is the device of the file system holding the path. If both match, or either stat
    // fails, the case cannot be built, so the test is skipped rather than failed.
    if (::stat("/proc", &proc) != 0 || ::stat("/", &root) != 0 || proc.st_dev == root.st_dev)
        GTEST_SKIP() << "no separate /proc";
    ::setenv("LINTWELL_DRIVES", "C=/,P=/proc", 1);
    ReloadDriveTable();
    // An empty error text means the table was taken.
    EXPECT_EQ(DriveTableError(), "");
    std::string system;
    EXPECT_TRUE(NativeToSystem("/proc/self", system));
    EXPECT_EQ(system, "P:\\self");
    EXPECT_TRUE(NativeToSystem("/usr", system));
    EXPECT_EQ(system, "C:\\usr");
}

// Two letters on one tree would take two drive locks for one record: such a
// table is refused whole, naming the letters and folders.
TEST_F(TPathsTest, OverlappingDriveTablesAreRefused)
{
    // sub is a folder nested in D's root. alias is a symlink to D, a second spelling of the same
    // folder.
    fs::create_directories(Root + "/D/sub");
    fs::create_directory_symlink(Root + "/D", Root + "/alias");
    struct TCase {
        std::string Drives;
        std::string Says;
    };
    const std::string d = Root + "/D";
    // The message quotes each root as it was written, so Root/alias appears unresolved, while the
    // overlap is judged on resolved folders. The last case shows that a root which does not exist,
    // d/missing, is still found to lie inside d.
    const TCase cases[] = {
        {"C=" + d + ",D=" + d, "drives C: and D: map to one folder (" + d + " and " + d + ")"},
        {"C=" + d + ",D=" + d + "/./", "drives C: and D: map to one folder"},
        {"C=" + Root + "/alias,D=" + d, "drives C: and D: map to one folder (" + Root + "/alias and " + d + ")"},
        {"C=" + d + ",D=" + d + "/sub",
         "the root of drive D: (" + d + "/sub) lies inside the root of drive C: (" + d + ") on the same file system"},
        {"C=" + d + "/sub,D=" + d, "the root of drive C: (" + d + "/sub) lies inside the root of drive D: (" + d + ")"},
        {"C=" + Root + "/alias/sub,D=" + d, "the root of drive C: (" + Root + "/alias/sub) lies inside"},
        {"C=" + Root + "/C,E=" + d + "/missing,D=" + d, "the root of drive E: (" + d + "/missing) lies inside"},
    };
    for (const auto& c : cases) {
        ::setenv("LINTWELL_DRIVES", c.Drives.c_str(), 1);
        ReloadDriveTable();
        // A refused table is emptied whole rather than keeping the entries that do not overlap, so
        // C=Root/C in the last case is dropped too.
        EXPECT_TRUE(DriveTable().empty()) << c.Drives;
        // find checks only that the expected text occurs in the message. The details that follow
        // it may vary.
        EXPECT_NE(DriveTableError().find("The drive table from LINTWELL_DRIVES is refused: " + c.Says),
                  std::string::npos)
            << DriveTableError();
    }
    // Folders side by side are taken.
    ::setenv("LINTWELL_DRIVES", ("C=" + Root + "/C,D=" + d + ",E=" + Root + "/Dx").c_str(), 1);
    // Root/Dx begins with the text of Root/D but is a sibling folder, not inside it, so all three
    // entries load.
    ReloadDriveTable();
    EXPECT_EQ(DriveTable().size(), 3u);
    EXPECT_EQ(DriveTableError(), "");
}

// A bind mount shows a folder of a drive under a path that looks unrelated:
// roots are compared by what they are on the file system, not by path.
TEST_F(TPathsTest, BindMountedDriveRootsAreRefused)
{
    const std::string d = Root + "/D";
    // sub/deeper lets a root be named below the bind mount point and resolved through it back into
    // D.
    fs::create_directories(d + "/sub/deeper");
    fs::create_directories(Root + "/boundSub");
    fs::create_directories(Root + "/boundWhole");
    struct TBind {
        std::string Path;
        bool Active;
        // Unmounts on scope exit, including after GTEST_SKIP or a failed ASSERT. MNT_DETACH
        // detaches the mount even while it is still busy.
        ~TBind()
        {
            if (Active) ::umount2(Path.c_str(), MNT_DETACH);
        }
    };
    // Active records whether mount succeeded, so the destructor unmounts only what was mounted.
    // Without the right to mount, both calls fail and the test skips.
    TBind sub{Root + "/boundSub",
              ::mount((d + "/sub").c_str(), (Root + "/boundSub").c_str(), nullptr, MS_BIND, nullptr) == 0};
    TBind whole{Root + "/boundWhole",
                ::mount(d.c_str(), (Root + "/boundWhole").c_str(), nullptr, MS_BIND, nullptr) == 0};
    if (!sub.Active || !whole.Active) GTEST_SKIP() << "bind mounts need the right to mount";
    struct TCase {
        std::string Drives;
        std::string Says;
    };
    // None of these roots shares a path prefix with d, so only a comparison by file system
    // identity finds the overlap: a bind of d/sub inside d, a root below that bind, and a bind of
    // all of d equal to d.
    const TCase cases[] = {
        {"C=" + d + ",D=" + Root + "/boundSub", "the root of drive D: (" + Root +
                                                    "/boundSub) lies inside the root of drive C: (" + d +
                                                    ") on the same file system, reached through another mount of it"},
        {"C=" + Root + "/boundSub/deeper,D=" + d, "the root of drive C: (" + Root + "/boundSub/deeper) lies inside"},
        {"C=" + Root + "/boundWhole,D=" + d, "drives C: and D: map to one folder"},
    };
    for (const auto& c : cases) {
        ::setenv("LINTWELL_DRIVES", c.Drives.c_str(), 1);
        ReloadDriveTable();
        EXPECT_TRUE(DriveTable().empty()) << c.Drives;
        EXPECT_NE(DriveTableError().find("The drive table from LINTWELL_DRIVES is refused: " + c.Says),
                  std::string::npos)
            << DriveTableError();
    }
    // A bound folder beside the other drive's root is a drive of its own.
    ::setenv("LINTWELL_DRIVES", ("C=" + Root + "/C,D=" + Root + "/boundSub").c_str(), 1);
    // With d itself no longer a root, the bind of d/sub overlaps nothing and the table loads.
    ReloadDriveTable();
    EXPECT_EQ(DriveTableError(), "");
}

// Only the colon right after a leading drive letter splits off a drive. Later colons, as in
// maildir names like 1234.host:2,S, are name characters, and the extension runs from the name's
// last dot.
TEST(TSystemPathTest, OnlyTheDrivesColonDelimits)
{
    struct TCase {
        const char* Path;
        const char* Drive;
        const char* FilePath;
        const char* Dir;
        const char* Name;
        const char* Ext;
    };
    // Dir drops FilePath's trailing backslash except at a drive root, where D:\x gives D:\. A path
    // without a drive letter has an empty drive, path and dir.
    const TCase cases[] = {
        {"D:\\Mail\\cur\\1234.host:2,S", "D:", "D:\\Mail\\cur\\", "D:\\Mail\\cur", "1234.host:2,S", ".host:2,S"},
        {"D:\\a:b\\c", "D:", "D:\\a:b\\", "D:\\a:b", "c", ""},
        {"D:\\a.b\\c:d", "D:", "D:\\a.b\\", "D:\\a.b", "c:d", ""},
        {"D:\\x", "D:", "D:\\", "D:\\", "x", ""},
        {"D:x:y", "D:", "D:", "D:", "x:y", ""},
        {"name:with.colon", "", "", "", "name:with.colon", ".colon"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ExtractFileDrive(c.Path), c.Drive) << c.Path;
        EXPECT_EQ(ExtractFilePath(c.Path), c.FilePath) << c.Path;
        EXPECT_EQ(ExtractFileDir(c.Path), c.Dir) << c.Path;
        EXPECT_EQ(ExtractFileName(c.Path), c.Name) << c.Path;
        EXPECT_EQ(ExtractFileExt(c.Path), c.Ext) << c.Path;
    }
    // host:2,S has no dot, and the dot in a.b belongs to a folder, so the new extension is
    // appended.
    EXPECT_EQ(ChangeFileExt("D:\\a.b\\host:2,S", ".x"), "D:\\a.b\\host:2,S.x");
}

// Canonical spelling drops . steps and doubled or trailing backslashes and resolves .., keeping
// the drive letter's case. It refuses a path that has no drive root or climbs above it. For
// example, D:\.\x\..\. reduces to the root, which keeps its backslash as D:\, while D: stays D:.
TEST(TSystemPathTest, CanonicalSpelling)
{
    struct TCase {
        const char* Path;
        const char* Canonical;   // nullptr = refused
    };
    const TCase cases[] = {
        {"D:\\x\\.\\c", "D:\\x\\c"},
        {"D:\\x\\\\c", "D:\\x\\c"},
        {"D:\\x\\y\\..\\c", "D:\\x\\c"},
        {"D:\\x\\c\\", "D:\\x\\c"},
        {"D:\\.\\x\\..\\.", "D:\\"},
        {"D:\\", "D:\\"},
        {"D:", "D:"},
        {"d:\\m\\host:2,S", "d:\\m\\host:2,S"},
        {"D:\\...\\.a\\..b", "D:\\...\\.a\\..b"},   // names, not steps
        {"D:\\..", nullptr},   // never above the root
        {"D:\\a\\..\\..\\b", nullptr},
        {"D:a", nullptr},
        {"D:\\a/b", nullptr},
        {"\\a", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        std::string out = "unchanged";
        bool ok = CanonicalSystemPath(c.Path, out);
        // ok must agree with whether a canonical form is expected, and a refusal must leave out as
        // it was.
        EXPECT_EQ(ok, c.Canonical != nullptr) << c.Path;
        EXPECT_EQ(out, c.Canonical ? c.Canonical : "unchanged") << c.Path;
    }
}

// Input with a drive letter gets the canonical spelling. Other input is taken as native and mapped
// through the table, as Root/C/z becomes C:\z.
TEST_F(TPathsTest, AnyToSystemAcceptsBothForms)
{
    std::string out;
    EXPECT_TRUE(AnyToSystem("d:\\x\\y", out));
    EXPECT_EQ(out, "d:\\x\\y");
    EXPECT_TRUE(AnyToSystem("D:\\x\\.\\y\\\\z\\", out));   // in its one spelling
    EXPECT_EQ(out, "D:\\x\\y\\z");
    EXPECT_TRUE(AnyToSystem("D:", out));
    EXPECT_EQ(out, "D:");
    EXPECT_TRUE(AnyToSystem(Root + "/C/z", out));
    EXPECT_EQ(out, "C:\\z");
    EXPECT_FALSE(AnyToSystem("D:\\..\\x", out));   // escapes are refused in either form
    // The path lies under no drive root, so no system path exists for it.
    EXPECT_FALSE(AnyToSystem("/definitely/not/on/a/drive", out));
}

// NativeOf returns the mapped native path or throws EOSError carrying an errno value and a message
// that quotes the system path.
TEST_F(TPathsTest, NativeOfRaisesForUnmappablePaths)
{
    EXPECT_EQ(NativeOf("C:\\f"), Root + "/C/f");
    try {
        NativeOf("Q:\\f");
        // Reached only if NativeOf returns normally.
        FAIL() << "no exception";
    } catch (const EOSError& e) {
        EXPECT_EQ(e.ErrorCode, ENOENT);
        EXPECT_EQ(e.Message(), "No drive for path \"Q:\\f\"");
    }
    EXPECT_THROW(NativeOf("C:\\..\\f"), EOSError);
}

// Parsing the variable: spaces around letters, = and roots are trimmed, letters are upper-cased,
// trailing slashes drop, and a trailing colon on a letter is accepted.
TEST_F(TPathsTest, DriveListFromTheEnvironment)
{
    std::string saved = fs::current_path();
    // The working folder is Root while loading, so g=rel/dir becomes Root/rel/dir. Restoring it
    // right after shows the root was made absolute at load time.
    ASSERT_EQ(::chdir(Root.c_str()), 0);
    ::setenv("LINTWELL_DRIVES", " f = /srv/data/ , g=rel/dir,F=/other,;bad,1=/x,H:=/h ", 1);
    ReloadDriveTable();
    ASSERT_EQ(::chdir(saved.c_str()), 0);
    const auto& table = DriveTable();
    // Of six comma-separated pieces, three survive. F=/other repeats a letter, ;bad has no =, and
    // 1=/x names no letter.
    ASSERT_EQ(table.size(), 3u);
    EXPECT_EQ(table[0].Letter, 'F');
    EXPECT_EQ(table[0].Root, "/srv/data");   // the first entry of a letter wins
    EXPECT_EQ(table[1].Letter, 'G');
    EXPECT_EQ(table[1].Root, Root + "/rel/dir");
    EXPECT_EQ(table[2].Letter, 'H');
    EXPECT_EQ(table[2].Root, "/h");
    // FindDrive matches the letter in either case and returns nullptr for a letter not in the
    // table.
    ASSERT_NE(FindDrive('g'), nullptr);
    EXPECT_EQ(FindDrive('g')->Letter, 'G');
    EXPECT_EQ(FindDrive('C'), nullptr);
}

// With the variable unset, the table comes from drives.conf. Blank lines and lines starting with #
// or ; are skipped, and the same trimming applies as for the variable.
TEST_F(TPathsTest, DriveListFromDrivesConf)
{
    ::unsetenv("LINTWELL_DRIVES");
    TestSupport::WriteNative(Root + "/config/Corvatek/Lintwell/drives.conf",
                             "# drives of this machine\n\nK=" + Root + "/C\n; old\nL = /mnt/l/\n");
    ReloadDriveTable();
    const auto& table = DriveTable();
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table[0].Letter, 'K');
    EXPECT_EQ(table[0].Root, Root + "/C");
    EXPECT_EQ(table[1].Letter, 'L');
    EXPECT_EQ(table[1].Root, "/mnt/l");
}

// With the variable unset, whatever the table finds, its letters must run C, D, E and so on
// without gaps, and each root must be a folder. An empty table passes trivially.
TEST_F(TPathsTest, DiscoveredDrivesAreFolders)
{
    ::unsetenv("LINTWELL_DRIVES");
    ReloadDriveTable();
    char letter = 'C';
    for (const auto& d : DriveTable()) {
        EXPECT_EQ(d.Letter, letter++);
        EXPECT_TRUE(fs::is_directory(d.Root)) << d.Root;
    }
}

// The input follows the /proc/self/mountinfo layout: the fifth field is the mount point, with
// spaces escaped as \040, and the file system type follows the lone - field.
TEST(TDriveDiscoveryTest, ChoosesWritableHardLinkFileSystems)
{
    const std::string mountInfo = "22 28 0:21 / /proc rw,relatime - proc proc rw\n"
                                  "30 28 8:1 / /boot/efi rw - vfat /dev/sda1 rw\n"
                                  "31 28 8:2 / /data rw shared:5 - xfs /dev/sda2 rw\n"
                                  "28 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
                                  "32 28 8:3 / /ro ro - ext4 /dev/sda3 ro\n"
                                  "33 28 8:4 / /archive ro - btrfs /dev/sda4 ro\n"
                                  "34 28 0:40 / /run/user/1000 rw - tmpfs tmpfs rw\n"
                                  "35 28 8:5 / /mnt/my\\040disk rw - ext4 /dev/sda5 rw\n"
                                  "36 28 8:6 / /data rw - f2fs /dev/sda6 rw\n";   // mounted over the first /data
    auto mounts = Posix::ParseMountInfo(mountInfo);
    // Every line parses, unsuitable ones included; choosing is a separate step.
    ASSERT_EQ(mounts.size(), 9u);
    EXPECT_EQ(mounts[7].MountPoint, "/mnt/my disk");
    EXPECT_EQ(mounts[7].FsType, "ext4");

    // The writability test is passed in, so here only /ro and /archive count as read-only, without
    // probing the real file systems.
    auto writable = [](const std::string& p) { return p != "/ro" && p != "/archive"; };
    auto drives = Posix::ChooseDrives(mounts, "/ro/home/me", writable);
    // / comes first as C. The mount holding the home folder is kept and rooted at home, not at its
    // mount point. proc, vfat and tmpfs drop out, and /data appears once although two lines mount
    // it.
    ASSERT_EQ(drives.size(), 4u);
    EXPECT_EQ(drives[0].Letter, 'C');
    EXPECT_EQ(drives[0].Root, "/");   // the root file system first
    EXPECT_EQ(drives[1].Letter, 'D');
    EXPECT_EQ(drives[1].Root, "/ro/home/me");   // unwritable, but home lies on it
    EXPECT_EQ(drives[2].Letter, 'E');
    EXPECT_EQ(drives[2].Root, "/mnt/my disk");
    EXPECT_EQ(drives[3].Letter, 'F');
    EXPECT_EQ(drives[3].Root, "/data");   // /archive (unwritable, no home) is dropped

    EXPECT_TRUE(Posix::IsHardLinkFileSystem("btrfs"));
    EXPECT_FALSE(Posix::IsHardLinkFileSystem("vfat"));
    EXPECT_FALSE(Posix::IsHardLinkFileSystem("tmpfs"));
}

// File names compare with case. In a whole path only the drive letter ignores case, and SamePath
// does no other normalizing, so a trailing backslash makes two paths differ.
TEST(TNameCompareTest, NamesCompareExactlyDriveLettersWithoutCase)
{
    EXPECT_TRUE(NamesCaseSensitive());
    EXPECT_TRUE(SameFileName("a.txt", "a.txt"));
    EXPECT_FALSE(SameFileName("a.txt", "A.txt"));

    struct TCase {
        const char* A;
        const char* B;
        bool Same;
    };
    const TCase same[] = {
        {"d:\\Photos\\a.jpg", "D:\\Photos\\a.jpg", true},
        {"D:\\Photos\\a.jpg", "D:\\photos\\a.jpg", false},
        {"D:\\a", "D:\\a\\", false},
        {"D:\\a", "E:\\a", false},
        {"", "", true},
    };
    for (const auto& c : same) EXPECT_EQ(SamePath(c.A, c.B), c.Same) << c.A << " " << c.B;

    const TCase below[] = {
        {"D:\\a\\b", "d:\\a", true},  {"D:\\a\\b", "D:\\a\\", true}, {"D:\\a\\", "D:\\a", true},
        {"D:\\a", "D:\\a", true},     {"D:\\x", "D:\\", true},       {"D:\\", "D:", true},
        {"D:\\ab", "D:\\a", false},   {"D:\\a", "D:\\a\\b", false},  {"D:\\A\\b", "D:\\a", false},
        {"E:\\a\\b", "D:\\a", false}, {"D:\\a", "", false},
    };
    for (const auto& c : below) EXPECT_EQ(IsSameOrBelow(c.A, c.B), c.Same) << c.A << " below " << c.B;
}
