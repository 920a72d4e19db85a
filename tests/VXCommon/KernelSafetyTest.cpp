// Tests of what the link operations refuse and keep: a named source of
// other content, symbolic links, FIFOs and folders reached through a
// symbolic link are never replaced; files that differ in owner, group,
// mode, extended attributes or ACLs are not linked, and a private copy
// keeps each of them; names of the longest length link and detach.
#include "VXCommon/VXHardLinksKernel.h"

#include "tests/support/KernelTestSupport.h"

#include <cstring>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <functional>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace KernelTest;
using namespace TestSupport;

namespace {

class TSafetyTest : public TKernelTest {
public:
    using TTempDrivesTest::MakeDir;
    using TTempDrivesTest::Root;

    struct stat Stat(const std::string& systemPath)
    {
        // lstat reports a symbolic link or FIFO itself rather than what it leads to, which the
        // S_ISLNK check in the Symlink case relies on; on failure the zero-filled struct is
        // returned after the expectation records the path.
        struct stat st {};
        EXPECT_EQ(::lstat(Native(systemPath).c_str(), &st), 0) << systemPath;
        return st;
    }
};

// A POSIX access ACL in its raw attribute form: owner rw, one named user
// (uid 12345) r, group r, mask r, others r.
std::string AccessAcl()
{
    std::string bytes;
    // Each value is appended in host byte order; with the four-byte header and five eight-byte
    // entries (2 + 2 + 4) below, the result is 44 bytes.
    auto u32 = [&](uint32_t v) { bytes.append(reinterpret_cast<const char*>(&v), 4); };
    auto entry = [&](uint16_t tag, uint16_t perm, uint32_t id) {
        bytes.append(reinterpret_cast<const char*>(&tag), 2);
        bytes.append(reinterpret_cast<const char*>(&perm), 2);
        u32(id);
    };
    u32(2);
    entry(0x01, 6, 0xFFFFFFFF);
    entry(0x02, 4, 12345);
    entry(0x04, 4, 0xFFFFFFFF);
    entry(0x10, 4, 0xFFFFFFFF);
    entry(0x20, 4, 0xFFFFFFFF);
    return bytes;
}

std::string GetAttribute(const std::string& native, const char* name)
{
    char buffer[256];
    ssize_t n = ::lgetxattr(native.c_str(), name, buffer, sizeof buffer);
    return n < 0 ? std::string("<none>") : std::string(buffer, static_cast<size_t>(n));
}

// ---------------------------------------------------------------------------
// Refused targets

struct TRefusal {
    const char* Name;
    std::function<void(TSafetyTest&)> Prepare;   // makes C:\t.txt (or the path) and C:\s.txt
    const char* Target;
    const char* Message;
    std::function<void(TSafetyTest&)> Check;   // everything is as before
};

// Lets gtest print a case by its name instead of dumping the struct's bytes.
void PrintTo(const TRefusal& r, std::ostream* out)
{
    *out << r.Name;
}

class TRefusalTest : public TSafetyTest, public ::testing::WithParamInterface<TRefusal> {};

TEST_P(TRefusalTest, NothingIsReplaced)
{
    const TRefusal& r = GetParam();
    // The source holds "junk" and the file outside the drive holds "precious", so any overwrite
    // through a link or symlink shows up as changed text below.
    Write("C:\\s.txt", "junk");
    WriteNative(Root + "/outside/t.txt", "precious");
    r.Prepare(*this);
    THardLinkManager manager;
    // The refusal must surface as an EUserMessage; its text is captured and compared with the
    // case's template, where Format puts the target into %s.
    std::string message = MessageOf<EUserMessage>([&] { manager.MakeLink(r.Target, true, "C:\\s.txt"); });
    EXPECT_EQ(message, Format(r.Message, r.Target));
    EXPECT_EQ(Read("C:\\s.txt"), "junk");
    EXPECT_EQ(LinkCountOf("C:\\s.txt"), 1u);
    EXPECT_EQ(ReadNative(Root + "/outside/t.txt"), "precious");
    r.Check(*this);
    // Besides the target, the whole drive must be left with no temporary files and no file of more
    // than one link.
    EXPECT_EQ(TemporaryFiles(), std::vector<std::string>{});
    EXPECT_EQ(MultiLinked(), std::set<std::string>{});
}

// The last argument names each generated test after the case's Name, so a failure reads as e.g.
// Targets/TRefusalTest.NothingIsReplaced/Fifo.
INSTANTIATE_TEST_SUITE_P(
    Targets, TRefusalTest,
    ::testing::Values(
        TRefusal{"OtherContent", [](TSafetyTest& t) { t.Write("C:\\thesis.txt", "precious"); }, "C:\\thesis.txt",
                 "File \"%s\" differs in content from \"C:\\s.txt\"; it is not linked",
                 [](TSafetyTest& t) { EXPECT_EQ(t.Read("C:\\thesis.txt"), "precious"); }},
        TRefusal{"OtherContentSameSize", [](TSafetyTest& t) { t.Write("C:\\thesis.txt", "JUNK"); }, "C:\\thesis.txt",
                 "File \"%s\" differs in content from \"C:\\s.txt\"; it is not linked",
                 [](TSafetyTest& t) { EXPECT_EQ(t.Read("C:\\thesis.txt"), "JUNK"); }},
        TRefusal{"Symlink",
                 [](TSafetyTest& t) {
                     // The symlink points at the "precious" file outside the drive, so replacing
                     // it through the link would change that file.
                     ASSERT_EQ(::symlink((t.Root + "/outside/t.txt").c_str(), t.Native("C:\\t.txt").c_str()), 0);
                 },
                 "C:\\t.txt", "\"%s\" is not a regular file; it is left as it is",
                 [](TSafetyTest& t) { EXPECT_TRUE(S_ISLNK(t.Stat("C:\\t.txt").st_mode)); }},
        TRefusal{"Fifo", [](TSafetyTest& t) { ASSERT_EQ(::mkfifo(t.Native("C:\\t.txt").c_str(), 0644), 0); },
                 "C:\\t.txt", "\"%s\" is not a regular file; it is left as it is",
                 [](TSafetyTest& t) { EXPECT_TRUE(S_ISFIFO(t.Stat("C:\\t.txt").st_mode)); }},
        TRefusal{"FolderThroughSymlink",
                 [](TSafetyTest& t) {
                     t.MakeDir("C:\\real");
                     // C:\via leads to the outside folder, so C:\via\t.txt is the "precious" file;
                     // its check asserts a link count of 1, proving no second name was made for
                     // it.
                     ASSERT_EQ(::symlink((t.Root + "/outside").c_str(), t.Native("C:\\via").c_str()), 0);
                 },
                 "C:\\via\\t.txt", "\"%s\" is reached through a symbolic link or another volume; it is left as it is",
                 [](TSafetyTest& t) { EXPECT_EQ(t.Stat("C:\\via\\t.txt").st_nlink, 1u); }}),
    [](const ::testing::TestParamInfo<TRefusal>& info) { return std::string(info.param.Name); });

// ---------------------------------------------------------------------------
// Owner, group, mode, extended attributes and ACLs (as root)

struct TMetadataCase {
    const char* Name;
    std::function<void(const std::string& native)> Change;   // applied to the second file only
    // TLinkSkip::None means the pair is expected to be linked; any other value is the reason
    // MakeLink must report through LastSkip.
    TLinkSkip Expected;
};

void PrintTo(const TMetadataCase& c, std::ostream* out)
{
    *out << c.Name;
}

class TMetadataTest : public TSafetyTest, public ::testing::WithParamInterface<TMetadataCase> {
protected:
    void SetUp() override
    {
        // chown to another uid or gid needs root, so the whole suite is skipped for other users.
        if (::geteuid() != 0) GTEST_SKIP() << "needs root: files of other owners and groups are made with chown";
        TSafetyTest::SetUp();
    }
};

TEST_P(TMetadataTest, LinkedOnlyWhenAlike)
{
    const TMetadataCase& c = GetParam();
    Write("C:\\a.bin", "same data");
    Write("C:\\b.bin", "same data");
    // Both files get the same mode first, independent of the umask, so the only difference between
    // them is the one Change makes.
    for (const char* p : {"C:\\a.bin", "C:\\b.bin"}) ASSERT_EQ(::chmod(Native(p).c_str(), 0644), 0);
    c.Change(Native("C:\\b.bin"));
    // Snapshot of the second file, used to show a skipped file keeps its inode, owner, group and
    // mode.
    struct stat before = Stat("C:\\b.bin");
    TErrorLogCapture log;
    THardLinkManager manager;
    int result = manager.MakeLink("C:\\b.bin", true, "C:\\a.bin");
    if (c.Expected == TLinkSkip::None) {
        EXPECT_EQ(result, hlrDone);
        EXPECT_EQ(Inode("C:\\b.bin"), Inode("C:\\a.bin"));
        return;
    }
    EXPECT_EQ(result, hlrNothingDone);
    EXPECT_EQ(manager.LastSkip(), c.Expected);
    // The log must name the reason with the same text LinkSkipText gives for the expected skip.
    EXPECT_TRUE(log.Contains("differ in " + LinkSkipText(c.Expected))) << log.All();
    struct stat after = Stat("C:\\b.bin");
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(after.st_mode, before.st_mode);
    // A link count of 1 on the source confirms no link was made in a skipped case.
    EXPECT_EQ(LinkCountOf("C:\\a.bin"), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Differences, TMetadataTest,
    ::testing::Values(
        TMetadataCase{"Alike", [](const std::string&) {}, TLinkSkip::None},
        TMetadataCase{"Owner", [](const std::string& p) { ASSERT_EQ(::chown(p.c_str(), 12345, -1), 0); },
                      TLinkSkip::Owner},
        TMetadataCase{"Group", [](const std::string& p) { ASSERT_EQ(::chown(p.c_str(), -1, 12345), 0); },
                      TLinkSkip::Group},
        TMetadataCase{"Mode", [](const std::string& p) { ASSERT_EQ(::chmod(p.c_str(), 0600), 0); }, TLinkSkip::Mode},
        TMetadataCase{"SetUserId", [](const std::string& p) { ASSERT_EQ(::chmod(p.c_str(), 04644), 0); },
                      TLinkSkip::Mode},
        TMetadataCase{"ExtendedAttribute",
                      [](const std::string& p) { ASSERT_EQ(::setxattr(p.c_str(), "user.tag", "x", 1, 0), 0); },
                      TLinkSkip::Attributes},
        TMetadataCase{"Acl",
                      [](const std::string& p) {
                          std::string acl = AccessAcl();
                          // The raw ACL is set through the attribute interface; errno is printed
                          // because the kernel rejects a malformed ACL.
                          ASSERT_EQ(::setxattr(p.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0), 0)
                              << std::strerror(errno);
                      },
                      TLinkSkip::Acl}),
    [](const ::testing::TestParamInfo<TMetadataCase>& info) { return std::string(info.param.Name); });

TEST_F(TSafetyTest, DetachKeepsOwnerGroupModeTimesAttributesAndAcl)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: the file belongs to another owner and group";
    Write("C:\\a.bin", "shared data");
    std::string native = Native("C:\\a.bin");
    std::string acl = AccessAcl();
    // Owner and group differ from each other and from root, so a copy that swapped or reset them
    // would fail the checks.
    ASSERT_EQ(::chown(native.c_str(), 12345, 12346), 0);
    ASSERT_EQ(::setxattr(native.c_str(), "user.tag", "kept", 4, 0), 0);
    ASSERT_EQ(::setxattr(native.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0), 0);
    ASSERT_EQ(::chmod(native.c_str(), 04754), 0);
    // Access time is whole seconds and modification time has nonzero nanoseconds
    // (1000000000.987654321), so a copy that kept only seconds would fail.
    struct timespec times[2] = {{1000000000, 0}, {1000000000, 987654321}};
    ASSERT_EQ(::utimensat(AT_FDCWD, native.c_str(), times, 0), 0);
    // HardLink makes b a second name of a's inode, so both share owner, mode, times and attributes
    // before detaching.
    HardLink("C:\\a.bin", "C:\\b.bin");
    struct stat original = Stat("C:\\a.bin");
    // (The mode set after the ACL is part of it.)
    acl = GetAttribute(native, "system.posix_acl_access");
    ASSERT_NE(acl, "<none>");

    THardLinkManager manager;
    // With the two names already one inode, MakeLink only records the pair and returns
    // hlrRecordOnly, which DropLink needs before it can detach b.
    ASSERT_EQ(manager.MakeLink("C:\\b.bin", true, "C:\\a.bin"), hlrRecordOnly);
    ASSERT_EQ(manager.DropLink("C:\\b.bin", true), hlrDone);
    struct stat copy = Stat("C:\\b.bin");
    EXPECT_NE(copy.st_ino, original.st_ino);
    EXPECT_EQ(copy.st_nlink, 1u);
    EXPECT_EQ(copy.st_uid, 12345u);
    EXPECT_EQ(copy.st_gid, 12346u);
    // Masking with 07777 keeps permission and special bits and drops the file-type bits, so 04754
    // must survive the copy.
    EXPECT_EQ(copy.st_mode & 07777, 04754u);
    EXPECT_EQ(copy.st_mtim.tv_sec, 1000000000);
    EXPECT_EQ(copy.st_mtim.tv_nsec, 987654321);
    EXPECT_EQ(GetAttribute(Native("C:\\b.bin"), "user.tag"), "kept");
    EXPECT_EQ(GetAttribute(Native("C:\\b.bin"), "system.posix_acl_access"), acl);
    EXPECT_EQ(Read("C:\\b.bin"), "shared data");
    // The other link is untouched.
    struct stat other = Stat("C:\\a.bin");
    // Detaching gives b a new inode; a keeps the original inode and mode.
    EXPECT_EQ(other.st_ino, original.st_ino);
    EXPECT_EQ(other.st_mode, original.st_mode);
    EXPECT_EQ(other.st_uid, 12345u);
    EXPECT_EQ(TemporaryFiles(), std::vector<std::string>{});
}

TEST_F(TSafetyTest, DetachDropsSetUserIdWhenTheOwnerCannotBeKept)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: the file belongs to another owner";
    Write("C:\\a.bin", "setuid data");
    ASSERT_EQ(::chown(Native("C:\\a.bin").c_str(), 12345, 12345), 0);
    ASSERT_EQ(::chmod(Native("C:\\a.bin").c_str(), 06755), 0);
    HardLink("C:\\a.bin", "C:\\b.bin");
    {
        THardLinkManager manager;
        ASSERT_EQ(manager.MakeLink("C:\\b.bin", true, "C:\\a.bin"), hlrRecordOnly);
    }
    // A process that may not give files away (no CAP_CHOWN) detaches.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Version 3 of the capability interface uses two data words; CAP_CHOWN lies in the first,
        // so only data[0] is changed.
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2] = {};
        if (::syscall(SYS_capget, &header, data) != 0) ::_exit(10);
        // Only the effective set loses CAP_CHOWN; the copy then cannot be given to uid 12345.
        data[0].effective &= ~(1u << CAP_CHOWN);
        if (::syscall(SYS_capset, &header, data) != 0) ::_exit(11);
        // The child leaves with _exit so no gtest teardown or exit handlers run in it; codes 10 to
        // 13 tell which step failed and are printed by the parent.
        try {
            THardLinkManager manager;
            ::_exit(manager.DropLink("C:\\b.bin", true) == hlrDone ? 0 : 12);
        } catch (...) {
            ::_exit(13);
        }
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << WEXITSTATUS(status);
    struct stat copy = Stat("C:\\b.bin");
    EXPECT_EQ(copy.st_nlink, 1u);
    // Without CAP_CHOWN the copy stays with the detaching process's uid, 0 here, and the
    // set-user-ID and set-group-ID bits are cleared, turning 06755 into 0755.
    EXPECT_EQ(copy.st_uid, 0u);
    EXPECT_EQ(copy.st_mode & 07777, 0755u) << "set-user-ID and set-group-ID go with the owner";
    EXPECT_EQ(Read("C:\\b.bin"), "setuid data");
    // The remaining name keeps both special bits, since only the detached copy changed owner.
    EXPECT_EQ(Stat("C:\\a.bin").st_mode & 07777, 06755u);
}

// ---------------------------------------------------------------------------
// Names of the longest length

TEST_F(TSafetyTest, NamesOfTheLongestLengthLinkAndDetach)
{
    // 251 characters plus ".txt" give 255, the longest single name most Linux file systems accept.
    std::string longName = std::string(251, 'n') + ".txt";
    ASSERT_EQ(longName.size(), 255u);
    std::string target = "C:\\long\\" + longName;
    Write("C:\\long\\src.txt", "long named");
    Write(target, "long named");
    THardLinkManager manager;
    // Both files hold the same text, so linking succeeds and the long name then shares the
    // source's inode.
    EXPECT_EQ(manager.MakeLink(target, true, "C:\\long\\src.txt"), hlrDone);
    EXPECT_EQ(Inode(target), Inode("C:\\long\\src.txt"));
    EXPECT_EQ(manager.DropLink(target, true), hlrDone);
    EXPECT_NE(Inode(target), Inode("C:\\long\\src.txt"));
    EXPECT_EQ(Read(target), "long named");
    EXPECT_EQ(TemporaryFiles(), std::vector<std::string>{});
    // Temporary names stay within the limit and are known as such.
    for (bool forCopy : {false, true}) {
        // Temporary names are checked for both kinds, the one for a copy and the other, since
        // either is made next to the long-named target.
        std::string temp = ExtractFileName(KernelTempPath(target, forCopy));
        EXPECT_LE(temp.size(), 255u);
        EXPECT_TRUE(IsKernelTemporaryName(temp)) << temp;
    }
    EXPECT_TRUE(IsKernelTemporaryName(ExtractFileName(KernelTempPath("C:\\a.doc", true))));
    EXPECT_TRUE(IsKernelTemporaryName(ExtractFileName(KernelTempPath("C:\\a.doc", false))));
    // Ordinary names, even ones with digits and dashes, must not be taken for temporary files.
    EXPECT_FALSE(IsKernelTemporaryName("a.doc"));
    EXPECT_FALSE(IsKernelTemporaryName("report_2024-01-01.doc"));
}

}   // namespace
