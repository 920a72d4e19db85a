// Tests of the file services on real files: information and identity,
// hard links, directory listing (kinds, FIFOs never opened, other volumes),
// open files, renames, attributes, copy with progress and durable writes.
#include "Common/Platform/Platform.h"
#include "Common/SysUtils.h"
#include "tests/support/TestSupport.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace Platform;

namespace {

class TFilesTest : public TTempDrivesTest {
protected:
    // Maps each name to its kind. A failed listing is reported without stopping the test, and it
    // then returns an empty map.
    std::map<std::string, TFileKind> List(const std::string& systemDir)
    {
        std::vector<TDirEntry> entries;
        EXPECT_TRUE(ListDirectory(systemDir, entries)) << SystemErrorText(GetLastError());
        std::map<std::string, TFileKind> out;
        for (const auto& e : entries) out[e.Name] = e.Kind;
        return out;
    }
    void MakeFifo(const std::string& systemPath) { ASSERT_EQ(::mkfifo(Native(systemPath).c_str(), 0644), 0); }
    // Sets both the access and modification times to the exact second and nanosecond.
    // AT_SYMLINK_NOFOLLOW makes it act on a link itself.
    void SetMtime(const std::string& systemPath, int64_t seconds, long nanos)
    {
        struct timespec times[2] = {{seconds, nanos}, {seconds, nanos}};
        ASSERT_EQ(::utimensat(AT_FDCWD, Native(systemPath).c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    }
};

}   // namespace

TEST_F(TFilesTest, FileInfoOfEachKind)
{
    Write("C:\\f.txt", "12345");
    ::chmod(Native("C:\\f.txt").c_str(), 0640);
    SetMtime("C:\\f.txt", 1600000000, 123456789);
    MakeDir("C:\\dir");
    ASSERT_EQ(::symlink("f.txt", Native("C:\\link").c_str()), 0);

    TFileInfo info;
    ASSERT_TRUE(GetFileInfo("C:\\f.txt", info));
    EXPECT_EQ(info.Kind, TFileKind::Regular);
    EXPECT_EQ(info.Size, 5);
    // Mode holds only the permission bits: 0640, without the file-type bits.
    EXPECT_EQ(info.Mode, 0640u);
    EXPECT_EQ(info.LinkCount, 1u);
    // Seconds and nanoseconds combine into one count: 1600000000 × 10⁹ + 123456789 =
    // 1600000000123456789.
    EXPECT_EQ(info.ModifiedNs, 1600000000LL * 1000000000LL + 123456789);
    EXPECT_EQ(info.Index, Inode("C:\\f.txt"));

    ASSERT_TRUE(GetFileInfo("C:\\dir", info));
    EXPECT_EQ(info.Kind, TFileKind::Directory);
    // The link itself is examined, not its target, so a symbolic link to a regular file is Other.
    ASSERT_TRUE(GetFileInfo("C:\\link", info));   // the link itself, not its target
    EXPECT_EQ(info.Kind, TFileKind::Other);

    EXPECT_FALSE(GetFileInfo("C:\\missing", info));
    EXPECT_EQ(GetLastError(), ENOENT);

    // FileExists holds only for regular files, so neither the directory nor the link to f.txt
    // counts. PathExists accepts any entry, including the link.
    EXPECT_TRUE(FileExists("C:\\f.txt"));
    EXPECT_FALSE(FileExists("C:\\dir"));
    EXPECT_FALSE(FileExists("C:\\link"));
    EXPECT_TRUE(DirectoryExists("C:\\dir"));
    EXPECT_TRUE(DirectoryExists("C:\\"));
    EXPECT_FALSE(DirectoryExists("C:\\f.txt"));
    EXPECT_TRUE(PathExists("C:\\link"));
    EXPECT_FALSE(PathExists("C:\\missing"));
}

TEST_F(TFilesTest, FileAgeSeesEveryRewrite)
{
    Write("C:\\r.dat", "aaaa");
    SetMtime("C:\\r.dat", 1600000000, 100);
    TFileAge before, after;
    ASSERT_TRUE(GetFileAge("C:\\r.dat", before));
    EXPECT_FALSE(before.IsZero());
    // Same size, a modification time only nanoseconds apart.
    Write("C:\\r.dat", "bbbb");
    SetMtime("C:\\r.dat", 1600000000, 200);
    ASSERT_TRUE(GetFileAge("C:\\r.dat", after));
    // The file keeps the same size and seconds and differs only by 100 nanoseconds, yet the two
    // ages must compare unequal.
    EXPECT_NE(before, after);
    EXPECT_EQ(before.Size, after.Size);
}

TEST_F(TFilesTest, HardLinksShareOneIdentity)
{
    Write("D:\\a\\one.bin", "content");
    MakeDir("D:\\b");
    ASSERT_TRUE(CreateHardLink("D:\\a\\one.bin", "D:\\b\\two.bin")) << SystemErrorText(GetLastError());
    TFileInfo a, b;
    ASSERT_TRUE(GetFileInfo("D:\\a\\one.bin", a));
    ASSERT_TRUE(GetFileInfo("D:\\b\\two.bin", b));
    // Both names report the same Index and Volume, and each counts two links.
    EXPECT_EQ(a.Index, b.Index);
    EXPECT_EQ(a.Volume, b.Volume);
    EXPECT_EQ(a.LinkCount, 2u);
    EXPECT_EQ(b.LinkCount, 2u);

    // An existing name is never replaced.
    Write("D:\\b\\three.bin", "other");
    EXPECT_FALSE(CreateHardLink("D:\\a\\one.bin", "D:\\b\\three.bin"));
    EXPECT_EQ(GetLastError(), EEXIST);
    EXPECT_EQ(Read("D:\\b\\three.bin"), "other");

    // A symbolic link is linked itself, never its target.
    ASSERT_EQ(::symlink("one.bin", Native("D:\\a\\sym").c_str()), 0);
    ASSERT_TRUE(CreateHardLink("D:\\a\\sym", "D:\\a\\sym2"));
    TFileInfo s;
    ASSERT_TRUE(GetFileInfo("D:\\a\\sym2", s));
    EXPECT_EQ(s.Kind, TFileKind::Other);
    // Linking the symbolic link added a link to it alone, so the target's count is unchanged.
    EXPECT_EQ(LinkCountOf("D:\\a\\one.bin"), 2u);
}

TEST_F(TFilesTest, HardLinkAcrossVolumesFails)
{
    // /dev/shm is a memory file system on most machines: another volume.
    struct stat shm, root;
    if (::stat("/dev/shm", &shm) != 0 || ::stat(Root.c_str(), &root) != 0 || shm.st_dev == root.st_dev ||
        ::access("/dev/shm", W_OK) != 0)
        GTEST_SKIP() << "no second writable volume";
    std::string other = "/dev/shm/lintwell-test-" + std::to_string(::getpid());
    fs::create_directories(other);
    ::setenv("LINTWELL_DRIVES", ("C=" + Root + "/C,M=" + other).c_str(), 1);
    // LINTWELL_DRIVES maps drive letters to native folders, here putting M: on the second volume.
    // The reload makes the new table take effect.
    ReloadDriveTable();
    Write("C:\\x", "data");
    bool ok = CreateHardLink("C:\\x", "M:\\x");
    // Read before the cleanup, so that the cleanup's own system calls cannot change it.
    int error = GetLastError();
    fs::remove_all(other);
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, EXDEV);
}

TEST_F(TFilesTest, ListDirectoryKinds)
{
    Write("C:\\top\\file.txt", "x");
    Write("C:\\top\\.hidden", "x");
    MakeDir("C:\\top\\sub");
    ASSERT_EQ(::symlink("sub", Native("C:\\top\\dirlink").c_str()), 0);
    ASSERT_EQ(::symlink("file.txt", Native("C:\\top\\filelink").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere", Native("C:\\top\\dangling").c_str()), 0);
    // A FIFO nobody writes: opening it for reading would block the listing.
    MakeFifo("C:\\top\\fifo");
    // A file created natively whose name contains a backslash. Although it is a regular file, it
    // is listed as Other, since system paths use the backslash as separator.
    TestSupport::WriteNative(Native("C:\\top") + "/back\\slash", "x");

    auto kinds = List("C:\\top");
    // Only plain files and real directories get their own kinds. Every symbolic link, whether to a
    // directory, to a file or dangling, and the FIFO are listed as Other.
    std::map<std::string, TFileKind> expected = {
        {"file.txt", TFileKind::Regular}, {".hidden", TFileKind::Regular},   {"sub", TFileKind::Directory},
        {"dirlink", TFileKind::Other},    {"filelink", TFileKind::Other},    {"dangling", TFileKind::Other},
        {"fifo", TFileKind::Other},       {"back\\slash", TFileKind::Other},
    };
    EXPECT_EQ(kinds, expected);
    // An empty directory lists successfully as an empty map.
    EXPECT_TRUE(List("C:\\top\\sub").empty());
}

TEST_F(TFilesTest, ListDirectoryStaysOnOneVolume)
{
    // /proc is a file system of its own below "/" on every Linux machine.
    struct stat proc, root;
    if (::stat("/proc", &proc) != 0 || ::stat("/", &root) != 0 || proc.st_dev == root.st_dev)
        GTEST_SKIP() << "no separate /proc";
    ::setenv("LINTWELL_DRIVES", "C=/", 1);
    // C: now maps to the native root, so /proc appears as an entry of C:\.
    ReloadDriveTable();
    auto kinds = List("C:\\");
    ASSERT_EQ(kinds.count("proc"), 1u);
    // A directory on another device is listed as Other instead of Directory.
    EXPECT_EQ(kinds["proc"], TFileKind::Other);
}

TEST_F(TFilesTest, ListDirectoryFailures)
{
    std::vector<TDirEntry> entries;
    EXPECT_FALSE(ListDirectory("C:\\missing", entries));
    EXPECT_EQ(GetLastError(), ENOENT);
    Write("C:\\file", "x");
    EXPECT_FALSE(ListDirectory("C:\\file", entries));
    EXPECT_EQ(GetLastError(), ENOTDIR);
    // An unknown drive letter fails as well. Which error it gives is not checked.
    EXPECT_FALSE(ListDirectory("Q:\\", entries));
}

TEST_F(TFilesTest, OpenRefusesWhatIsNotARegularFileWithoutBlocking)
{
    MakeFifo("C:\\fifo");
    MakeDir("C:\\dir");
    Write("C:\\target", "x");
    ASSERT_EQ(::symlink("target", Native("C:\\link").c_str()), 0);
    struct TCase {
        const char* Path;
        TFile::TMode Mode;
        int Error;
    };
    // A FIFO opened for reading is refused with EINVAL without opening it, so nothing blocks.
    // Opened for creating with no reader, it gives ENXIO at once. A symbolic link is never
    // followed (ELOOP), a directory gives EISDIR, and an exclusive create on an existing file
    // gives EEXIST.
    const TCase cases[] = {
        {"C:\\fifo", TFile::omRead, EINVAL},          {"C:\\fifo", TFile::omReadWrite, EINVAL},
        {"C:\\fifo", TFile::omCreateTruncate, ENXIO},   // no reader: refused at once
        {"C:\\dir", TFile::omRead, EISDIR},           {"C:\\link", TFile::omRead, ELOOP},
        {"C:\\missing", TFile::omRead, ENOENT},       {"C:\\target", TFile::omCreateExclusive, EEXIST},
    };
    for (const auto& c : cases) {
        TFile f;
        EXPECT_FALSE(f.Open(c.Path, c.Mode)) << c.Path;
        EXPECT_EQ(GetLastError(), c.Error) << c.Path << " mode " << c.Mode;
        // A failed Open leaves the handle closed.
        EXPECT_FALSE(f.IsOpen());
    }
}

TEST_F(TFilesTest, OpenFileReadWriteSeek)
{
    TFile f;
    ASSERT_TRUE(f.Open("C:\\new.bin", TFile::omCreateExclusive, 0600));
    EXPECT_EQ(f.Write("hello world", 11), 11);
    EXPECT_TRUE(f.Sync());
    f.Close();
    EXPECT_EQ(Read("C:\\new.bin"), "hello world");

    ASSERT_TRUE(f.Open("C:\\new.bin", TFile::omReadWrite));
    f.AdviseSequential();
    char buf[16] = {};
    // Reads 5 bytes at offset 6 of "hello world", giving "world".
    EXPECT_EQ(f.ReadAt(buf, 5, 6), 5);
    EXPECT_EQ(std::string(buf, 5), "world");
    // The second argument chooses the origin: 0 counts from the start, returning 6, and 2 from the
    // end, returning the size 11. The write at 6 turns the content into "hello World".
    EXPECT_EQ(f.Seek(6, 0), 6);
    EXPECT_EQ(f.Write("W", 1), 1);
    EXPECT_EQ(f.Seek(0, 2), 11);
    EXPECT_EQ(f.Read(buf, 4), 0);   // at the end
    // Truncating to 5 bytes leaves "hello", so a 16-byte read from the start returns only those 5.
    EXPECT_TRUE(f.Truncate(5));
    TFileInfo info;
    ASSERT_TRUE(f.GetInfo(info));
    EXPECT_EQ(info.Size, 5);
    EXPECT_EQ(f.Seek(0, 0), 0);
    EXPECT_EQ(f.Read(buf, 16), 5);   // short only at the end
    EXPECT_EQ(std::string(buf, 5), "hello");
    f.Close();

    // Opening with create-truncate empties the existing file, and reading an empty file whole
    // succeeds with an empty string.
    ASSERT_TRUE(f.Open("C:\\new.bin", TFile::omCreateTruncate));
    f.Close();
    EXPECT_EQ(Read("C:\\new.bin"), "");
    std::string content;
    ASSERT_TRUE(ReadWholeFile("C:\\new.bin", content));
    EXPECT_EQ(content, "");

    // A size limit refuses a larger file without reading it (1 TiB, sparse:
    // a read would not end) and lets a file of exactly the limit through.
    Write("C:\\limit.bin", "12345");
    // The limit is inclusive: a 5-byte file passes a limit of 5 and fails a limit of 4 with EFBIG.
    content = "kept";
    ASSERT_TRUE(ReadWholeFile("C:\\limit.bin", content, 5));
    EXPECT_EQ(content, "12345");
    content = "kept";
    EXPECT_FALSE(ReadWholeFile("C:\\limit.bin", content, 4));
    EXPECT_EQ(GetLastError(), EFBIG);
    ASSERT_TRUE(f.Open("C:\\huge.bin", TFile::omCreateTruncate));
    f.Close();
    // 1 << 40 bytes, made sparse by resizing alone, so it takes no disk space but a full read
    // would not finish.
    std::filesystem::resize_file(Native("C:\\huge.bin"), 1ll << 40);
    EXPECT_FALSE(ReadWholeFile("C:\\huge.bin", content, 1 << 20));
    EXPECT_EQ(GetLastError(), EFBIG);
    EXPECT_FALSE(ReadWholeFileNative(Native("C:\\huge.bin"), content, 1 << 20));
    EXPECT_EQ(GetLastError(), EFBIG);
    // Each failed read left the caller's string as it was.
    EXPECT_EQ(content, "kept");
}

TEST_F(TFilesTest, ReadsToCompareLeaveThePageCacheAsFound)
{
    constexpr size_t Pages = 64;
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    const std::string data(Pages * page, 'x');
    // Which of the file's pages are in the page cache.
    auto resident = [&](const std::string& path) {
        std::vector<bool> out(Pages);
        int fd = ::open(Native(path).c_str(), O_RDONLY);
        void* map = fd >= 0 ? ::mmap(nullptr, data.size(), PROT_READ, MAP_SHARED, fd, 0) : MAP_FAILED;
        std::vector<unsigned char> in(Pages);
        if (map != MAP_FAILED && ::mincore(map, data.size(), in.data()) == 0)
            for (size_t i = 0; i < Pages; ++i) out[i] = in[i] & 1;
        if (map != MAP_FAILED) ::munmap(map, data.size());
        if (fd >= 0) ::close(fd);
        return out;
    };
    auto count = [](const std::vector<bool>& pages) { return std::count(pages.begin(), pages.end(), true); };
    // Out of the cache, then the first `warm` pages read back in (without
    // read-ahead).
    auto prepare = [&](const std::string& path, size_t warm) {
        // Syncs first so no page is dirty, evicts the whole file, and turns off read-ahead. Then
        // it reads back exactly the first `warm` pages one at a time.
        int fd = ::open(Native(path).c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        ::fdatasync(fd);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
        std::vector<char> buffer(page);
        for (size_t i = 0; i < warm; ++i)
            ASSERT_EQ(::pread(fd, buffer.data(), page, static_cast<off_t>(i * page)), ssize_t(page));
        ::close(fd);
    };
    auto readWhole = [&](TFile& f, const std::string& path) {
        ASSERT_TRUE(f.OpenForScan(path));
        f.LeaveCacheAsFound();
        // One byte longer than the data, so a single ReadOnceAt returning exactly the data size
        // shows the whole file was read in one call, up to its end.
        std::string got(data.size() + 1, '\0');
        ASSERT_EQ(f.ReadOnceAt(got.data(), static_cast<int64_t>(got.size()), 0), int64_t(data.size()));
        EXPECT_EQ(got.substr(0, data.size()), data);
    };
    for (const char* name : {"C:\\cold.bin", "C:\\half.bin", "C:\\warm.bin"}) Write(name, data);
    prepare("C:\\cold.bin", 0);
    // If eviction left pages resident, the file system keeps files in memory and the cache checks
    // below would mean nothing.
    if (count(resident("C:\\cold.bin")) > 0) GTEST_SKIP() << "this file system keeps its files in memory";
    prepare("C:\\half.bin", Pages / 2);
    prepare("C:\\warm.bin", Pages);

    TFile f;
    readWhole(f, "C:\\cold.bin");
    f.Close();
    readWhole(f, "C:\\half.bin");
    f.Close();
    readWhole(f, "C:\\warm.bin");
    // Every page of the warm file was already cached, so the scan brought nothing in.
    EXPECT_FALSE(f.TakeBroughtIn());
    f.Close();
    // After scanning, each file's cache is as it was found: cold has no pages, half keeps its
    // first 32 but not its last, and warm keeps all 64.
    EXPECT_EQ(count(resident("C:\\cold.bin")), 0);
    std::vector<bool> half = resident("C:\\half.bin");
    EXPECT_EQ(std::count(half.begin(), half.begin() + Pages / 2, true), long(Pages / 2));
    EXPECT_FALSE(half.back());
    EXPECT_EQ(count(resident("C:\\warm.bin")), long(Pages));

    // Pages taken over by the caller stay until it drops them.
    prepare("C:\\cold.bin", 0);
    readWhole(f, "C:\\cold.bin");
    // Taking over the brought-in pages means Close no longer evicts them, so all 64 stay resident
    // until DropCache.
    EXPECT_TRUE(f.TakeBroughtIn());
    f.Close();
    EXPECT_EQ(count(resident("C:\\cold.bin")), long(Pages));
    ASSERT_TRUE(f.OpenForScan("C:\\cold.bin"));
    // A file with data gives a position of 0 or more, while the empty file below gives -1.
    EXPECT_GE(f.DataPosition(), 0);
    f.DropCache();
    EXPECT_EQ(count(resident("C:\\cold.bin")), 0);
    // Asked for ahead, the data comes in without a read (in the background).
    f.Prefetch();
    // Polls every 10 ms for up to 500 rounds, about five seconds, since the prefetch completes in
    // the background.
    for (int i = 0; i < 500 && count(resident("C:\\cold.bin")) < long(Pages); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(count(resident("C:\\cold.bin")), long(Pages));
    f.DropCache();
    f.Close();
    EXPECT_EQ(count(resident("C:\\cold.bin")), 0);

    // An empty file has no data to place.
    Write("C:\\empty.bin", "");
    ASSERT_TRUE(f.OpenForScan("C:\\empty.bin"));
    EXPECT_EQ(f.DataPosition(), -1);
}

TEST_F(TFilesTest, RenameWithAndWithoutReplace)
{
    Write("C:\\a", "A");
    Write("C:\\b", "B");
    // Without replace, an existing target is refused with EEXIST and both files are untouched.
    EXPECT_FALSE(RenameFile("C:\\a", "C:\\b", false));
    EXPECT_EQ(GetLastError(), EEXIST);
    EXPECT_EQ(Read("C:\\a"), "A");
    EXPECT_EQ(Read("C:\\b"), "B");

    EXPECT_TRUE(RenameFile("C:\\a", "C:\\c", false));
    EXPECT_FALSE(Exists("C:\\a"));
    EXPECT_EQ(Read("C:\\c"), "A");

    EXPECT_TRUE(RenameFile("C:\\c", "C:\\b", true));
    EXPECT_EQ(Read("C:\\b"), "A");

    MakeDir("C:\\d1");
    MakeDir("C:\\d2");
    // Without replace, renaming onto an existing directory fails even when that directory is
    // empty.
    EXPECT_FALSE(RenameFile("C:\\d1", "C:\\d2", false));
    EXPECT_TRUE(RenameFile("C:\\d1", "C:\\d3", false));
    EXPECT_TRUE(DirectoryExists("C:\\d3"));
}

TEST_F(TFilesTest, DirectoriesAndDeletion)
{
    // Creates every missing folder in the chain. Existing folders and the drive root succeed.
    EXPECT_TRUE(ForceDirectories("C:\\x\\y\\z"));
    EXPECT_TRUE(DirectoryExists("C:\\x\\y\\z"));
    EXPECT_TRUE(ForceDirectories("C:\\x\\y"));   // existing folders are fine
    EXPECT_TRUE(ForceDirectories("C:\\"));
    Write("C:\\x\\file", "f");
    // A path that runs through a regular file fails with ENOTDIR.
    EXPECT_FALSE(ForceDirectories("C:\\x\\file\\below"));
    EXPECT_EQ(GetLastError(), ENOTDIR);

    EXPECT_TRUE(CreateDirectory("C:\\x\\new"));
    EXPECT_FALSE(CreateDirectory("C:\\x\\new"));
    EXPECT_EQ(GetLastError(), EEXIST);
    EXPECT_TRUE(RemoveDirectory("C:\\x\\new"));
    // A directory that still holds entries is not removed.
    EXPECT_FALSE(RemoveDirectory("C:\\x\\y"));   // not empty

    EXPECT_TRUE(DeleteFile("C:\\x\\file"));
    EXPECT_FALSE(Exists("C:\\x\\file"));
    // Deleting a file that is gone fails with ENOENT.
    EXPECT_FALSE(DeleteFile("C:\\x\\file"));
    EXPECT_EQ(GetLastError(), ENOENT);

    std::string native = Root + "/config/a/b";
    // The native variant creates folders at a native path outside any drive.
    EXPECT_TRUE(ForceDirectoriesNative(native));
    EXPECT_TRUE(fs::is_directory(native));
}

TEST_F(TFilesTest, AttributesAreThePermissionBits)
{
    Write("C:\\f", "x");
    ASSERT_TRUE(SetAttributes("C:\\f", 0444));
    uint32_t mode = 0;
    ASSERT_TRUE(GetAttributes("C:\\f", mode));
    EXPECT_EQ(mode, 0444u);
    EXPECT_TRUE(IsReadOnly(mode));
    ASSERT_TRUE(ClearAttributes("C:\\f"));
    ASSERT_TRUE(GetAttributes("C:\\f", mode));
    // Clearing adds only the owner's write bit: 0444 | 0200 = 0644.
    EXPECT_EQ(mode, 0644u);   // only the owner's write bit added
    EXPECT_FALSE(IsReadOnly(mode));
    ASSERT_TRUE(SetAttributes("C:\\f", 0755));
    ASSERT_TRUE(GetAttributes("C:\\f", mode));
    EXPECT_EQ(mode, 0755u);

    // Never through a symbolic link.
    ASSERT_EQ(::symlink("f", Native("C:\\link").c_str()), 0);
    // Both calls refuse a symbolic link, and the target's mode stays 0755.
    EXPECT_FALSE(SetAttributes("C:\\link", 0400));
    EXPECT_FALSE(ClearAttributes("C:\\link"));
    ASSERT_TRUE(GetAttributes("C:\\f", mode));
    EXPECT_EQ(mode, 0755u);
}

TEST_F(TFilesTest, CopyKeepsDataModeAndTimeAndReportsProgress)
{
    // Larger than one chunk, so progress comes more than once.
    std::string data(9 * 1024 * 1024 + 17, '\0');
    // Each byte depends on its position and its 4096-byte block, so a misplaced or repeated chunk
    // would fail the comparison.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 4096);
    Write("C:\\src.bin", data);
    ::chmod(Native("C:\\src.bin").c_str(), 0640);
    SetMtime("C:\\src.bin", 1500000000, 987654321);

    std::vector<std::pair<int64_t, int64_t>> calls;
    ASSERT_TRUE(CopyFileWithProgress("C:\\src.bin", "C:\\dst.bin", true, [&](int64_t copied, int64_t total) {
        calls.push_back({copied, total});
    })) << SystemErrorText(GetLastError());
    EXPECT_EQ(Read("C:\\dst.bin"), data);
    TFileInfo src, dst;
    ASSERT_TRUE(GetFileInfo("C:\\src.bin", src));
    ASSERT_TRUE(GetFileInfo("C:\\dst.bin", dst));
    // Mode and modification time are copied, but the copy is a new file with its own Index, not a
    // link.
    EXPECT_EQ(dst.Mode, 0640u);
    EXPECT_EQ(dst.ModifiedNs, src.ModifiedNs);
    EXPECT_NE(dst.Index, src.Index);
    ASSERT_GE(calls.size(), 2u);
    // Progress only grows, and the last call reports the full size as both copied and total.
    EXPECT_TRUE(std::is_sorted(calls.begin(), calls.end()));
    EXPECT_EQ(calls.back().first, static_cast<int64_t>(data.size()));
    EXPECT_EQ(calls.back().second, static_cast<int64_t>(data.size()));

    // Fail-if-exists leaves the existing file alone.
    Write("C:\\other.bin", "keep");
    EXPECT_FALSE(CopyFileWithProgress("C:\\src.bin", "C:\\other.bin", true, nullptr));
    EXPECT_EQ(GetLastError(), EEXIST);
    EXPECT_EQ(Read("C:\\other.bin"), "keep");
    // Without it the file is overwritten.
    EXPECT_TRUE(CopyFileWithProgress("C:\\src.bin", "C:\\other.bin", false, nullptr));
    // With fail-if-exists off, the existing file is overwritten with the source data.
    EXPECT_EQ(Read("C:\\other.bin"), data);
}

TEST_F(TFilesTest, CopyOntoItsOwnLinkIsRefused)
{
    Write("C:\\a", "precious");
    HardLink("C:\\a", "C:\\b");
    // Both names are one file, so writing over "b" would overwrite "a" itself. The copy is refused
    // with EINVAL and the data survives.
    EXPECT_FALSE(CopyFileWithProgress("C:\\a", "C:\\b", false, nullptr));
    EXPECT_EQ(GetLastError(), EINVAL);
    EXPECT_EQ(Read("C:\\a"), "precious");
    EXPECT_EQ(Read("C:\\b"), "precious");
}

TEST_F(TFilesTest, ExceptionInProgressRemovesThePartialCopy)
{
    Write("C:\\src.bin", std::string(6 * 1024 * 1024, 'x'));
    // The exception from the callback passes out of the copy unchanged, and the partial
    // destination is deleted first.
    EXPECT_THROW(CopyFileWithProgress("C:\\src.bin", "C:\\dst.bin", true,
                                      [](int64_t, int64_t) { throw std::runtime_error("stop"); }),
                 std::runtime_error);
    EXPECT_FALSE(Exists("C:\\dst.bin"));
    EXPECT_TRUE(Exists("C:\\src.bin"));

    // A source that cannot be read leaves nothing behind either.
    MakeFifo("C:\\fifo");
    // A FIFO source fails and leaves no destination behind.
    EXPECT_FALSE(CopyFileWithProgress("C:\\fifo", "C:\\dst.bin", true, nullptr));
    EXPECT_FALSE(Exists("C:\\dst.bin"));
}

TEST_F(TFilesTest, WriteFileDurableReplacesWholeContent)
{
    Write("C:\\rec\\file.dat", "old content that is longer");
    ::chmod(Native("C:\\rec\\file.dat").c_str(), 0600);
    const std::string fresh = "new";
    // The new content is shorter, and no tail of the old content remains. The file's mode 0600 is
    // kept.
    ASSERT_TRUE(WriteFileDurable("C:\\rec\\file.dat", fresh.data(), fresh.size()));
    EXPECT_EQ(Read("C:\\rec\\file.dat"), "new");
    uint32_t mode = 0;
    ASSERT_TRUE(GetAttributes("C:\\rec\\file.dat", mode));
    EXPECT_EQ(mode, 0600u);
    ASSERT_TRUE(WriteFileDurable("C:\\rec\\second.dat", fresh.data(), fresh.size()));
    EXPECT_EQ(Read("C:\\rec\\second.dat"), "new");
    // No temporary names are left behind.
    auto names = fs::directory_iterator(Native("C:\\rec"));
    // Only the two written files remain in the folder.
    EXPECT_EQ(std::distance(names, fs::directory_iterator()), 2);

    // A target in a missing folder fails with ENOENT instead of creating the folder.
    EXPECT_FALSE(WriteFileDurable("C:\\nofolder\\x.dat", fresh.data(), fresh.size()));
    EXPECT_EQ(GetLastError(), ENOENT);
    EXPECT_TRUE(SyncDirectory("C:\\rec"));
}

TEST_F(TFilesTest, NativeFileHelpers)
{
    std::string ini = Root + "/config/Corvatek/Lintwell/Lintwell.ini";
    std::string bak = Root + "/config/Corvatek/Lintwell/Lintwell.bak";
    EXPECT_FALSE(FileExistsNative(ini));
    ASSERT_TRUE(ForceDirectoriesNative(Root + "/config/Corvatek/Lintwell"));
    ASSERT_TRUE(WriteFileDurableNative(ini, "[a]\n", 4));
    EXPECT_TRUE(FileExistsNative(ini));
    std::string content;
    ASSERT_TRUE(ReadWholeFileNative(ini, content));
    EXPECT_EQ(content, "[a]\n");

    TestSupport::WriteNative(bak, "older backup");
    // The backup takes the file's current content, replacing the older backup.
    ASSERT_TRUE(KeepBackupNative(ini, bak));
    EXPECT_EQ(TestSupport::ReadNative(bak), "[a]\n");
    // Rewriting the file afterwards leaves the backup as it was.
    ASSERT_TRUE(WriteFileDurableNative(ini, "[b]\n", 4));
    EXPECT_EQ(TestSupport::ReadNative(bak), "[a]\n");
    EXPECT_EQ(TestSupport::ReadNative(ini), "[b]\n");
    // Apart from the file and its backup, nothing was left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(Root + "/config/Corvatek/Lintwell"), fs::directory_iterator()), 2);

    EXPECT_TRUE(DeleteFileNative(bak));
    EXPECT_FALSE(FileExistsNative(bak));
    // With no source file, making a backup fails and creates no backup file.
    EXPECT_FALSE(KeepBackupNative(Root + "/config/none.ini", bak));
    EXPECT_FALSE(TestSupport::NativeExists(bak));
}

TEST(TReadableTest, PermissionBitsOfOwnerGroupOrOthersDecide)
{
    struct TCase {
        uint32_t Mode, Owner, Group, User;
        std::vector<uint32_t> Groups;
        bool Readable;
    };
    // If the user owns the file, only the owner bits count. Otherwise the group bits count when
    // the file's group is among the user's groups, and the other bits count only for users who are
    // neither. User 0 reads everything, even with mode 0000.
    const TCase cases[] = {
        {0400, 1000, 100, 1000, {100}, true},   // owner with read
        {0044, 1000, 100, 1000, {100}, false},   // owner without: group and others do not count
        {0040, 1000, 100, 2000, {7, 100}, true},   // a supplementary group
        {0404, 1000, 100, 2000, {100}, false},   // group member without the group's bit
        {0004, 1000, 100, 2000, {7}, true},   // others
        {0440, 1000, 100, 2000, {7}, false},     {0000, 1000, 100, 0, {0}, true},   // the super-user reads everything
    };
    // Only the mode, owner, group and kind are set, so the result rests on those fields and the
    // user's groups alone.
    for (const TCase& c : cases) {
        Platform::TFileInfo info;
        info.Mode = c.Mode;
        info.Owner = c.Owner;
        info.Group = c.Group;
        info.Kind = Platform::TFileKind::Regular;
        EXPECT_EQ(Platform::CanReadAs(info, c.User, c.Groups), c.Readable)
            << std::oct << c.Mode << std::dec << " user " << c.User;
    }
}
