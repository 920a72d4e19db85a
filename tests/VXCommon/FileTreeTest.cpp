// Tests of the file tree and the scan engine's walks: masks, lazy reading
// through placeholders, cached information and check sums, group joining
// and merging, blocked folders, finding and adding, packing and rebuilding,
// and the kinds of entries that never take part (links, FIFOs, other mounts).
#include "VXCommon/VXFileTree.h"

#include "Common/LiteTools.h"
#include "Common/Platform/Platform.h"
#include "Common/VXLogs.h"
#include "tests/support/TestSupport.h"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <cerrno>
#include <functional>
#include <set>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Builds a string of n copies of fill, so a test can write a file of an exact length such as
// 300000 bytes.
std::string Bytes(size_t n, char fill)
{
    return std::string(n, fill);
}

// Every item reachable from a folder (placeholders stay).
void CollectTree(TVXCustomDirItem* item, std::set<const TVXCustomDirItem*>& out)
{
    // The item goes into the set before anything is descended, so folders are counted as well as
    // files. Only full folders are opened. RawItems is used rather than Items, so a placeholder is
    // recorded as it is and is not replaced by a read folder or file during the visit.
    out.insert(item);
    if (!item->IsFullFolder()) return;
    auto* folder = static_cast<TVXFolderItem*>(item);
    for (int i = 0; i < folder->Count(); ++i) CollectTree(folder->RawItems(i), out);
}

// Each test gets a new scan engine after the base fixture's set-up. In tear-down the engine is
// released first and the base tear-down runs after it, the reverse of the set-up order.
class FileTreeTest : public TTempDrivesTest {
protected:
    void SetUp() override
    {
        TTempDrivesTest::SetUp();
        Engine = std::make_unique<TVXFileScanEngine>();
    }
    void TearDown() override
    {
        Engine.reset();
        TTempDrivesTest::TearDown();
    }
    // Returns the entry only when it is a file item. A missing name, or an entry of another kind
    // such as a folder, gives nullptr. It goes through Items rather than RawItems, so a file
    // placeholder comes back as a full file item, as the lookups in the case test depend on.
    TVXFileItem* FileAt(TVXFolderItem* folder, const std::string& name)
    {
        int i = folder->IndexOf(name);
        if (i < 0) return nullptr;
        TVXCustomDirItem* item = folder->Items(i);
        return item->Kind() == TVXItemKind::File ? static_cast<TVXFileItem*>(item) : nullptr;
    }
    // Made fresh in SetUp. The walk test replaces it for each of its cases so every case starts
    // from an unread tree.
    std::unique_ptr<TVXFileScanEngine> Engine;
};

}   // namespace

// ---------------------------------------------------------------------------
// Masks

TEST(FileMasksTest, MatchesAsThePlatformDoes)
{
    // One row per check: a name, a mask, and whether VXMatchesMask must accept it. The rows fix
    // the rules for dots, '?', bracket sets, case and letters outside ASCII.
    struct TCase {
        const char* Name;
        const char* Mask;
        bool Expected;
    } cases[] = {
        {"a.TMP", "*.tmp", true},
        {"noext", "*.*", true},   // "*.*" takes names without a dot
        {"tmpfile", "tmp*.*", true},
        {"Makefile", "make*.*", true},   // a trailing ".*" also takes a name without a dot
        {"Makefile", "*.mk", false},
        {"file.", "*.*", true},
        {".hidden", "*.*", true},
        {"a.txt", "*.doc", false},
        {"a.b", "?.b", true},
        {"ab.b", "?.b", false},
        {"日本.txt", "??.txt", true},   // "?" is one character, not one byte
        {"ÉTÉ.DOC", "été.*", true},   // letters beyond ASCII ignore case too
        {"Кириллица.LOG", "кириллица.log", true},
        {"abc", "[a-c]bc", true},
        {"Bbc", "[a-c]bc", true},
        {"dbc", "[!a-c]bc", true},
        {"abc", "[!a-c]bc", false},
        {"[x", "[x", true},   // no closing bracket: an ordinary character
        {"$x.y", "$*.*", true},
        {"a.$x", "*.$*", true},
        {"a.x", "*.$*", false},
        {"abcabd", "*abd", true},
        {"x", "", false},
    };
    // The streamed name and mask identify the failing row in the test output.
    for (const TCase& c : cases) EXPECT_EQ(VXMatchesMask(c.Name, c.Mask), c.Expected) << c.Name << " ~ " << c.Mask;
}

TEST(FileMasksTest, SplitsAtCommasOnly)
{
    TStringList masks;
    // Five comma-separated pieces become four masks. The space after the first comma is dropped,
    // the empty piece between ",," is skipped, and the quotes around the third are removed while
    // the space inside them is kept.
    VXSplitMasks("*.$*, *.tmp,,\"my file*.*\",tmp*.*", masks);
    ASSERT_EQ(masks.Count(), 4);
    EXPECT_EQ(masks.Strings(0), "*.$*");
    EXPECT_EQ(masks.Strings(1), "*.tmp");
    EXPECT_EQ(masks.Strings(2), "my file*.*");
    EXPECT_EQ(masks.Strings(3), "tmp*.*");
}

TEST(FileMasksTest, ExcludeWinsOverInclude)
{
    // No file is written for this path. The masks only look at the item's name, so the checks hold
    // without anything on disk.
    TVXFileItem item(nullptr, nullptr, "D:\\dir\\a.TMP");
    TStringList include, exclude;
    include.Add("*.*");
    exclude.Add("*.tmp");
    // "*.*" would take "a.TMP", but the exclude list is checked as well and a match there rejects
    // the item.
    EXPECT_FALSE(item.MatchesMasks(include, &exclude));
    EXPECT_TRUE(item.MatchesMasks(include, nullptr));
    TStringList none;
    // An empty include list matches nothing, even with no exclude list.
    EXPECT_FALSE(item.MatchesMasks(none, nullptr));
}

// ---------------------------------------------------------------------------
// File items

TEST_F(FileTreeTest, EmptyFileHasSizeAndSumsZero)
{
    Write("D:\\empty", "");
    // The file exists and reads without failure. With no bytes to sum, both the 4 KiB and the 256
    // KiB sums are 0.
    TVXFileItem item(nullptr, nullptr, "D:\\empty");
    EXPECT_EQ(item.GetSize(), 0);
    EXPECT_EQ(item.GetCrc4K(), 0);
    EXPECT_EQ(item.GetCrc256K(), 0);
    EXPECT_FALSE(item.ReadFailed());
    EXPECT_FALSE(item.IsMultiStream());
    EXPECT_TRUE(item.Exists());
}

TEST_F(FileTreeTest, SumsAndInformationAreReadOnceAndCached)
{
    std::string data = Bytes(300000, 'a');
    // Offset 5000 lies past the first 4096 bytes but inside the first 262144. The change therefore
    // reaches only the 256 KiB sum, so the two sums are computed over different data.
    data[5000] = 'b';
    Write("D:\\f", data);
    TVXFileItem item(nullptr, nullptr, "D:\\f");
    EXPECT_EQ(item.GetSize(), 300000);
    // The expected values are ByteSum over exactly 4096 and 262144 bytes, cut to 16 bits by the
    // cast to match the item's sum type.
    EXPECT_EQ(item.GetCrc4K(), static_cast<uint16_t>(ByteSum(data.data(), 4096)));
    EXPECT_EQ(item.GetCrc256K(), static_cast<uint16_t>(ByteSum(data.data(), 262144)));
    // After these three calls, both sum flags, the information flag and the existence flag are all
    // set.
    EXPECT_EQ(item.Flags() & (ffCrc4KValid | ffCrc256KValid | ffInfoLoaded | ffExists),
              ffCrc4KValid | ffCrc256KValid | ffInfoLoaded | ffExists);
    // The item describes the file as first read.
    Write("D:\\f", "x");
    // The file now holds one byte, yet the size and the 4 KiB sum still report the first read.
    // Nothing is re-read once it is cached.
    EXPECT_EQ(item.GetSize(), 300000);
    EXPECT_EQ(item.GetCrc4K(), static_cast<uint16_t>(ByteSum(data.data(), 4096)));

    // A small file's 4 KiB read is the whole file: its 256 KiB sum comes free.
    Write("D:\\small", "hello");
    TVXFileItem small(nullptr, nullptr, "D:\\small");
    // Only the size and the 4 KiB sum are asked for here. The 256 KiB flag checked next is then
    // set without GetCrc256K ever being called.
    small.GetSize();
    small.GetCrc4K();
    EXPECT_TRUE(small.Flags() & ffCrc256KValid);
    EXPECT_EQ(small.GetCrc256K(), static_cast<uint16_t>(ByteSum(std::string("hello"))));
}

TEST_F(FileTreeTest, EqualFirst256KiBAreToldApartByTheBytes)
{
    // Both files are 267144 bytes long. The one differing byte sits at 266144, past the
    // 262144-byte window, so both sums agree and only the full comparison can tell the files
    // apart.
    std::string a = Bytes(262144 + 5000, 'q');
    std::string b = a;
    b[262144 + 4000] = 'r';
    Write("D:\\a", a);
    Write("D:\\b", b);
    Write("D:\\c", a);
    TVXFileItem ia(nullptr, nullptr, "D:\\a"), ib(nullptr, nullptr, "D:\\b"), ic(nullptr, nullptr, "D:\\c");
    EXPECT_EQ(ia.GetCrc4K(), ib.GetCrc4K());
    EXPECT_EQ(ia.GetCrc256K(), ib.GetCrc256K());
    // IsSameContent and ContentEquals both must reach the byte comparison and see the difference
    // beyond 256 KiB.
    EXPECT_FALSE(ia.IsSameContent(&ib));
    EXPECT_FALSE(ia.ContentEquals(&ib));
    EXPECT_TRUE(ia.IsSameContent(&ic));
    // An item compared with itself counts as the same content.
    EXPECT_TRUE(ia.IsSameContent(&ia));
}

TEST_F(FileTreeTest, ComparisonSpansSeveralChunks)
{
    // Differences in the last byte of a later chunk, and files whose size is
    // an exact multiple of the chunk.
    std::string a = Bytes(static_cast<size_t>(VXCompareChunk) * 2, 'z');
    // Two whole chunks with the very last byte changed. A comparison loop that stopped one chunk
    // early, or mishandled a size that is an exact multiple of the chunk, would call the files
    // equal.
    std::string b = a;
    b.back() = 'y';
    Write("D:\\a", a);
    Write("D:\\b", b);
    Write("D:\\c", a);
    TVXFileItem ia(nullptr, nullptr, "D:\\a"), ib(nullptr, nullptr, "D:\\b"), ic(nullptr, nullptr, "D:\\c");
    EXPECT_FALSE(ia.ContentEquals(&ib));
    EXPECT_TRUE(ia.ContentEquals(&ic));
}

TEST_F(FileTreeTest, VanishedFileIsFailedAndNeverEqual)
{
    Write("D:\\a", "same data");
    Write("D:\\b", "same data");
    TVXFileItem ia(nullptr, nullptr, "D:\\a"), ib(nullptr, nullptr, "D:\\b");
    // Both sizes are read and cached before b is removed, so the comparison below starts from two
    // items that look alike.
    EXPECT_EQ(ia.GetSize(), 9);
    EXPECT_EQ(ib.GetSize(), 9);
    ::unlink(Native("D:\\b").c_str());
    // The comparison has to open b, fails, and so does not report equal content.
    EXPECT_FALSE(ia.IsSameContent(&ib));
    // The failed read is remembered: b is now marked as failed and as not existing, and LinkCount,
    // which needs the file, raises EFOpenError.
    EXPECT_TRUE(ib.ReadFailed());
    EXPECT_FALSE(ib.Exists());
    EXPECT_THROW(ib.LinkCount(), EFOpenError);
    // CompareAndJoin refuses to group a file that could not be read.
    EXPECT_FALSE(ia.CompareAndJoin(&ib));

    // Never read at all: size 0, failed, not existing.
    TVXFileItem gone(nullptr, nullptr, "D:\\never");
    // A path that never existed yields size 0 instead of an exception, and is marked failed and
    // absent.
    EXPECT_EQ(gone.GetSize(), 0);
    EXPECT_TRUE(gone.ReadFailed());
    EXPECT_FALSE(gone.Exists());
}

TEST_F(FileTreeTest, LinkStateAndLimit)
{
    Write("D:\\a", "data");
    // The second name makes the file's link count 2, which IsAlreadyLinked reports and which is
    // still below the link limit.
    HardLink("D:\\a", "D:\\b");
    TVXFileItem linked(nullptr, nullptr, "D:\\a");
    EXPECT_TRUE(linked.IsAlreadyLinked());
    EXPECT_EQ(linked.LinkCount(), 2u);
    EXPECT_FALSE(linked.IsAtLinkLimit());
    Write("D:\\single", "data");
    TVXFileItem single(nullptr, nullptr, "D:\\single");
    EXPECT_FALSE(single.IsAlreadyLinked());
}

TEST_F(FileTreeTest, ModifiedTimeIsTheFileSystemsUtcTime)
{
    Write("D:\\a", "x");
    // The first timespec is the access time and the second the modification time, so the file is
    // stamped 1700000000.5 seconds after the Unix epoch.
    struct timespec times[2] = {{1700000000, 0}, {1700000000, 500000000}};   // 2023-11-14 22:13:20.5 UTC
    ASSERT_EQ(::utimensat(AT_FDCWD, Native("D:\\a").c_str(), times, 0), 0);
    TVXFileItem item(nullptr, nullptr, "D:\\a");
    // GetModified is a count of days: 1700000000.5 / 86400 days since the Unix epoch, plus the
    // fixed day offset 25569.
    double expected = 25569.0 + 1700000000.5 / 86400.0;
    EXPECT_NEAR(item.GetModified(), expected, 1e-8);
    // The time-of-day part is in milliseconds. 1700000000 mod 86400 is 80000 seconds (22*3600 +
    // 13*60 + 20), and with the half second that gives 80000500.
    EXPECT_EQ(item.WriteTime().Time, (22 * 3600 + 13 * 60 + 20) * 1000 + 500);
}

TEST_F(FileTreeTest, PlaceholdersRaiseAndNotExistItemsForward)
{
    // A file placeholder holds no data. Asking it for size, sum or read state raises EDeprectated
    // instead of reading the disk.
    TVXNullFileItem placeholder(nullptr, nullptr, "D:\\x");
    EXPECT_THROW(placeholder.GetSize(), EDeprectated);
    EXPECT_THROW(placeholder.GetCrc4K(), EDeprectated);
    EXPECT_THROW(placeholder.ReadFailed(), EDeprectated);
    // A folder placeholder also refuses group work and collecting. Reading its directory fails an
    // assertion instead.
    TVXNullFolderItem folder(nullptr, nullptr, nullptr, "D:\\x");
    EXPECT_THROW(folder.LeaveCandidateGroups(), EDeprectated);
    TVXKeyedFiles files;
    TStringList masks;
    EXPECT_THROW(folder.CollectFiles(files, nullptr, masks, nullptr), EDeprectated);
    TVXFileItem templ(nullptr, nullptr, "D:\\a");
    EXPECT_THROW(folder.ReadDirectory(&templ), EAssertionFailed);

    Write("D:\\a", "template data");
    // The template item was built before its file was written, but it reads lazily, so its size is
    // 13, the length of "template data". The future item reports the template's size and sum while
    // itself not existing.
    TVXNotExistFileItem future(nullptr, nullptr, "D:\\new", &templ);
    EXPECT_EQ(future.GetSize(), 13);
    EXPECT_EQ(future.GetCrc4K(), templ.GetCrc4K());
    EXPECT_FALSE(future.Exists());
    // Clearing the multi-stream state is allowed. Setting it fails an assertion.
    future.SetMultiStream(false);
    EXPECT_THROW(future.SetMultiStream(true), EAssertionFailed);
    // The clone refers to the same template object, not to a copy of it.
    std::unique_ptr<TVXCustomDirItem> copy(future.Clone());
    EXPECT_EQ(static_cast<TVXNotExistFileItem*>(copy.get())->Template(), &templ);
    // A future item needs a template. Passing nullptr fails an assertion in the constructor.
    EXPECT_THROW(TVXNotExistFileItem(nullptr, nullptr, "D:\\n", nullptr), EAssertionFailed);
}

// ---------------------------------------------------------------------------
// Groups

TEST_F(FileTreeTest, MergingGroupsLeavesOneGroupAndAnEmptyEntry)
{
    for (const char* name : {"a", "b", "c", "d", "e"}) Write(std::string("D:\\") + name, "same");
    std::vector<std::unique_ptr<TVXFileItem>> items;
    for (const char* name : {"a", "b", "c", "d", "e"})
        items.push_back(std::make_unique<TVXFileItem>(nullptr, nullptr, std::string("D:\\") + name));
    // JoinCandidatesBoth puts both items in one candidate group, creating the group when neither
    // item has one yet.
    items[0]->JoinCandidatesBoth(items[1].get());   // group of two
    items[2]->JoinCandidatesBoth(items[3].get());
    items[2]->JoinCandidatesBoth(items[4].get());   // group of three
    int32_t two = items[0]->CandidateGroup();
    int32_t three = items[2]->CandidateGroup();
    ASSERT_NE(two, three);
    EXPECT_EQ(items[0]->CandidateCount(), 2);
    EXPECT_EQ(items[2]->CandidateCount(), 3);

    // Item 2 and item 0 are in different groups, so this join merges them. All five items end up
    // in one group, and the other group's entry stays in the manager with size 0.
    items[2]->JoinCandidatesBoth(items[0].get());
    int32_t merged = items[2]->CandidateGroup();
    for (auto& item : items) {
        EXPECT_EQ(item->CandidateGroup(), merged);
        EXPECT_EQ(item->CandidateCount(), 5);
    }
    // Groups live in a shared manager that is reached by name, not through the items.
    TVXDirItemsManager* m = TVXDirItemsManager::Instance(VXCandidateManager);
    int32_t emptied = merged == two ? three : two;
    EXPECT_EQ(m->GroupSize(emptied), 0);
    // Lookups skip the empty entry: a new item of that key gets a new group.
    Write("D:\\f", "same");
    TVXFileItem other(nullptr, nullptr, "D:\\f");
    // The group is looked up by the 4 KiB sum of the five items. It must be neither the emptied
    // entry nor the merged group.
    int created = m->FindOrCreateGroup(&other, items[0]->GetCrc4K());
    EXPECT_NE(created, emptied);
    EXPECT_NE(created, merged);
    // Removed again so that the extra item leaves no member behind in the manager.
    m->RemoveFromGroup(created, &other);

    // Leaving takes the item out of its group: the others now count 4, and the item has group -1
    // and counts as a single candidate.
    items[1]->LeaveCandidateGroups();
    EXPECT_EQ(items[0]->CandidateCount(), 4);
    EXPECT_EQ(items[1]->CandidateGroup(), -1);
    EXPECT_TRUE(items[1]->IsSingleCandidate());
    // Each item's destructor removes it from its group, so the merged group is empty once the
    // vector is cleared.
    items.clear();   // destruction leaves the groups
    EXPECT_EQ(m->GroupSize(merged), 0);
}

TEST_F(FileTreeTest, CompareAndJoinBuildsSameContentGroups)
{
    Write("D:\\a", "alpha");
    Write("D:\\b", "alpha");
    Write("D:\\c", "alphb");
    TVXFileItem a(nullptr, nullptr, "D:\\a"), b(nullptr, nullptr, "D:\\b"), c(nullptr, nullptr, "D:\\c");
    // Equal bytes put a and b in one same-content group. c differs in its last byte, so it stays
    // single.
    EXPECT_TRUE(a.CompareAndJoin(&b));
    EXPECT_FALSE(a.CompareAndJoin(&c));
    EXPECT_EQ(a.SameGroup(), b.SameGroup());
    EXPECT_EQ(a.SameFileCount(), 2);
    EXPECT_TRUE(c.IsSingleSameFile());
    // Known equal: no second comparison (the file may be gone by now).
    ::unlink(Native("D:\\b").c_str());
    // b is already in a's group, so the answer comes from the group and the deleted file is never
    // opened.
    EXPECT_TRUE(b.CompareAndJoin(&a));
    b.LeaveSameGroup();
    EXPECT_TRUE(a.IsSingleSameFile());

    // A file compared with itself forms a group of one without reading it.
    Write("D:\\d", "delta");
    TVXFileItem d(nullptr, nullptr, "D:\\d");
    // The size is cached before the file goes, so the item is known to have existed. The
    // self-comparison below then proves that no read happens.
    d.GetSize();
    ::unlink(Native("D:\\d").c_str());
    // An item compared with itself forms a group of one: the count is 1 and it still counts as a
    // single same-content file.
    EXPECT_TRUE(d.CompareAndJoin(&d));
    EXPECT_EQ(d.SameFileCount(), 1);
    EXPECT_TRUE(d.IsSingleSameFile());
}

TEST_F(FileTreeTest, LargeGroupsJoinAndLeaveCheaply)
{
    // Beyond the size where members are indexed; all leave again.
    const int n = 300;
    std::vector<std::unique_ptr<TVXFileItem>> items;
    for (int i = 0; i < n; ++i) {
        std::string path = "D:\\f" + std::to_string(i);
        Write(path, "x");
        items.push_back(std::make_unique<TVXFileItem>(nullptr, nullptr, path));
    }
    // Each item joins the one before it, so the chain grows a single group to all 300 members.
    for (int i = 1; i < n; ++i) items[i]->JoinCandidatesBoth(items[i - 1].get());
    EXPECT_EQ(items[0]->CandidateCount(), n);
    // The 150 even-indexed items leave, and the 150 odd-indexed ones must all still be reachable
    // through Candidates.
    for (int i = 0; i < n; i += 2) items[i]->LeaveCandidateGroups();
    EXPECT_EQ(items[1]->CandidateCount(), n / 2);
    std::set<TVXCustomFileItem*> members;
    for (int i = 0; i < items[1]->CandidateCount(); ++i) members.insert(items[1]->Candidates(i));
    for (int i = 1; i < n; i += 2) EXPECT_TRUE(members.count(items[i].get()));
}

// ---------------------------------------------------------------------------
// Folders and the engine

TEST_F(FileTreeTest, TreeIsReadLazilyThroughPlaceholders)
{
    Write("D:\\top.txt", "t");
    Write("D:\\dir\\inner.txt", "i");
    Write("D:\\dir\\sub\\deep.txt", "d");
    // Setting the drive reads only the root's own entries. The root holds top.txt and dir, both as
    // placeholders, and nothing below them is read.
    Engine->SetDrive("D:\\");
    TVXDriveItem* root = Engine->Root();
    EXPECT_EQ(root->GetName(), "D:");
    ASSERT_EQ(root->Count(), 2);
    int dir = root->IndexOf("dir");
    ASSERT_GE(dir, 0);
    EXPECT_EQ(root->RawItems(dir)->Kind(), TVXItemKind::NullFolder);
    EXPECT_EQ(root->RawItems(root->IndexOf("top.txt"))->Kind(), TVXItemKind::NullFile);

    // Items, unlike RawItems, replaces the placeholder with a full folder and reads that folder's
    // entries at once. Its subfolder stays a placeholder.
    TVXCustomDirItem* full = root->Items(dir);
    ASSERT_EQ(full->Kind(), TVXItemKind::Folder);
    auto* folder = static_cast<TVXFolderItem*>(full);
    EXPECT_EQ(folder->GetPath(), "D:\\dir");
    ASSERT_EQ(folder->Count(), 2);   // read at once on replacement, one level
    EXPECT_EQ(folder->RawItems(folder->IndexOf("sub"))->Kind(), TVXItemKind::NullFolder);
    EXPECT_EQ(FileAt(folder, "inner.txt")->GetPath(), "D:\\dir\\inner.txt");

    // Reading again keeps what is there and adds what is new.
    TVXCustomDirItem* keep = folder->RawItems(folder->IndexOf("inner.txt"));
    Write("D:\\dir\\new.txt", "n");
    // The re-read adds new.txt, for a count of 3, and leaves inner.txt as the same pointer.
    folder->ReadDirectory(nullptr);
    EXPECT_EQ(folder->Count(), 3);
    EXPECT_EQ(folder->RawItems(folder->IndexOf("inner.txt")), keep);
}

TEST_F(FileTreeTest, NamesDifferingInCaseAreTwoFiles)
{
    Write("D:\\a.txt", "lower");
    Write("D:\\A.txt", "UPPER");
    Engine->SetDrive("D:\\");
    TVXDriveItem* root = Engine->Root();
    // The two names differ only in case and are kept as two separate entries, each read from its
    // own file, as their different sums show.
    ASSERT_EQ(root->Count(), 2);
    TVXFileItem* lower = FileAt(root, "a.txt");
    TVXFileItem* upper = FileAt(root, "A.txt");
    ASSERT_TRUE(lower && upper);
    EXPECT_NE(lower, upper);
    EXPECT_EQ(lower->GetSize(), 5);
    EXPECT_EQ(lower->GetCrc4K(), static_cast<uint16_t>(ByteSum(std::string("lower"))));
    EXPECT_EQ(upper->GetCrc4K(), static_cast<uint16_t>(ByteSum(std::string("UPPER"))));
}

TEST_F(FileTreeTest, LinksFifosAndOtherVolumesNeverTakePart)
{
    Write("D:\\real.txt", "content");
    // A relative link to a real file, a link to another drive's root, a FIFO, and below an attempt
    // to mount a tmpfs. The mount needs privileges and may fail.
    ASSERT_EQ(::symlink("real.txt", Native("D:\\link.txt").c_str()), 0);
    ASSERT_EQ(::symlink(DriveRoot('C').c_str(), Native("D:\\linkdir").c_str()), 0);
    ASSERT_EQ(::mkfifo(Native("D:\\fifo").c_str(), 0644), 0);
    MakeDir("D:\\mnt");
    bool mounted = ::mount("lwtest", Native("D:\\mnt").c_str(), "tmpfs", 0, nullptr) == 0;
    // Unmounts when the test leaves scope by any path, but only when the mount succeeded.
    struct TUnmount {
        std::string Path;
        bool Active;
        ~TUnmount()
        {
            if (Active) ::umount(Path.c_str());
        }
    } unmount{Native("D:\\mnt"), mounted};
    if (mounted) Write("D:\\mnt\\inside.txt", "content");

    Engine->SetDrive("D:\\");
    TVXDriveItem* root = Engine->Root();
    std::set<std::string> names;
    // RawItems gives the names without reading any entry further.
    for (int i = 0; i < root->Count(); ++i) names.insert(root->RawItems(i)->GetName());
    std::set<std::string> expected = {"real.txt"};
    // When the mount could not be made, mnt is an ordinary empty folder and is listed like any
    // other.
    if (!mounted) expected.insert("mnt");
    EXPECT_EQ(names, expected);
    EXPECT_EQ(Engine->FindFolderItem("D:\\linkdir"), nullptr);
    if (mounted) {
        EXPECT_EQ(Engine->FindFolderItem("D:\\mnt"), nullptr);
    }
    // A free-standing item for a link or a FIFO fails instead of following
    // or blocking.
    TVXFileItem link(nullptr, nullptr, "D:\\link.txt"), fifo(nullptr, nullptr, "D:\\fifo");
    // The item does not follow the link: it reports size 0 and a failed read.
    EXPECT_EQ(link.GetSize(), 0);
    EXPECT_TRUE(link.ReadFailed());
    // For the FIFO either outcome is accepted, as long as the calls return instead of waiting for
    // a writer.
    EXPECT_TRUE(fifo.ReadFailed() || fifo.GetSize() == 0);
    // Computing a sum over the FIFO raises EFOpenError instead of blocking on the open.
    EXPECT_THROW(fifo.ComputeSum(10), EFOpenError);
}

TEST_F(FileTreeTest, FolderHandlesReachFilesByNameAndRefuseWhatIsNoFile)
{
    Write("D:\\f\\a", "alpha");
    Write("D:\\f\\b", "bravo");
    Write("D:\\f\\c", "charlie");
    Write("D:\\f\\d", "delta");
    Engine->SetDrive("D:\\");
    TVXFolderItem* folder = Engine->FindFolderItem("D:\\f");
    // The listing sees four regular files. c and d are replaced only after this point.
    ASSERT_EQ(folder->Count(), 4);
    // Replaced after the listing: a link and a FIFO are refused, not followed.
    ::unlink(Native("D:\\f\\c").c_str());
    ASSERT_EQ(::symlink("a", Native("D:\\f\\c").c_str()), 0);
    ::unlink(Native("D:\\f\\d").c_str());
    ASSERT_EQ(::mkfifo(Native("D:\\f\\d").c_str(), 0644), 0);
    // While the scope lives, file reads in a folder go through a handle kept for that folder. Once
    // a file was read, HandleFor returns that handle.
    TVXFolderHandleScope scope;
    TVXFileItem* a = FileAt(folder, "a");
    TVXFileItem* b = FileAt(folder, "b");
    EXPECT_EQ(a->GetCrc4K(), static_cast<uint16_t>(ByteSum(std::string("alpha"))));
    EXPECT_EQ(b->GetCrc4K(), static_cast<uint16_t>(ByteSum(std::string("bravo"))));   // through the folder now
    EXPECT_NE(TVXFolderHandleScope::HandleFor(folder), nullptr);
    // c is now a link and d a FIFO under the listed names. Opening either through the folder
    // raises EFOpenError.
    EXPECT_THROW(FileAt(folder, "c")->GetCrc4K(), EFOpenError);
    EXPECT_THROW(FileAt(folder, "d")->GetCrc4K(), EFOpenError);
    // The refused open leaves c marked as failed.
    EXPECT_TRUE(FileAt(folder, "c")->ReadFailed());
    EXPECT_FALSE(a->ContentEquals(b));
    EXPECT_TRUE(a->ContentEquals(a));
}

// Whatever is swapped in below the drive root between the listing and the
// reads, the walk reads only regular files and folders of the drive's own
// volume, reached without following a link: a user's link to a folder he
// cannot read, a FIFO under a listed name, a file system mounted there.
TEST_F(FileTreeTest, WalkStaysOnTheDrivesOwnFoldersWhateverIsSwappedIn)
{
    // A folder outside the drive root. Its files carry the same names as the drive's files but
    // hold "root only".
    const std::string outside = Root + "/outside";
    // Detaches the mount when a case ends, even when the file system is still busy.
    struct TMount {
        std::string Path;
        bool Active = false;
        ~TMount()
        {
            if (Active) ::umount2(Path.c_str(), MNT_DETACH);
        }
    };
    // Moves the folder aside with its files and puts a link to the outside folder under its old
    // name.
    auto swapForLink = [&](const std::string& folder) {
        std::filesystem::rename(Native(folder), Native(folder) + ".old");
        std::filesystem::create_directory_symlink(outside, Native(folder));
    };
    // Collected holds the paths the walk must return for this case. Swap returns false when the
    // change cannot be made here, for example when mounting is not permitted.
    struct TCase {
        std::string Name;
        bool ReadFolderFirst;   // the folder is listed before the swap
        std::function<bool(TMount&)> Swap;   // false: cannot be tried here
        std::set<std::string> Collected;
    };
    // In every case only the drive's own regular files are expected. A case that breaks a folder
    // loses the files below it, and one that breaks a single file loses only that file.
    std::vector<TCase> cases = {
        {"folder swapped for a link before it is listed",
         false,
         [&](TMount&) {
             swapForLink("D:\\dir");
             return true;
         },
         {"D:\\top.dat"}},
        {"folder swapped for a link after it is listed",
         true,
         [&](TMount&) {
             swapForLink("D:\\dir");
             return true;
         },
         {"D:\\top.dat"}},
        {"folder on the way swapped for a link",
         true,
         [&](TMount&) {
             // A link to the folder's own copy elsewhere: same names, other files.
             std::filesystem::create_directories(outside + "/sub");
             std::filesystem::rename(Native("D:\\dir\\sub"), Native("D:\\dir\\sub.old"));
             std::filesystem::create_directory_symlink(outside, Native("D:\\dir\\sub"));
             return true;
         },
         {"D:\\top.dat", "D:\\dir\\a.dat"}},
        {"FIFO under a listed name",
         true,
         [&](TMount&) {
             ::unlink(Native("D:\\dir\\a.dat").c_str());
             return ::mkfifo(Native("D:\\dir\\a.dat").c_str(), 0644) == 0;
         },
         {"D:\\top.dat", "D:\\dir\\sub\\b.dat"}},
        {"file system mounted over a listed folder",
         true,
         [&](TMount& m) {
             m.Path = Native("D:\\dir");
             m.Active = ::mount("lwtest", m.Path.c_str(), "tmpfs", 0, nullptr) == 0;
             return m.Active;
         },
         {"D:\\top.dat"}},
        {"folder of the same file system bound over a listed folder",
         false,
         [&](TMount& m) {
             m.Path = Native("D:\\dir");
             m.Active = ::mount(outside.c_str(), m.Path.c_str(), nullptr, MS_BIND, nullptr) == 0;
             return m.Active;
         },
         {"D:\\top.dat"}},
    };
    // Each case rebuilds the same layout: top.dat, dir\a.dat and dir\sub\b.dat, plus the outside
    // copy.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The drive's root stays: the walk starts from it as it was opened.
        for (auto& e : std::filesystem::directory_iterator(DriveRoot('D'))) std::filesystem::remove_all(e.path());
        // The previous case's mount was detached when its TMount left scope at the end of that
        // iteration, so the clean-up here does not reach into a mounted file system. remove_all
        // deletes a link itself, not the folder it points to.
        std::filesystem::remove_all(outside);
        Write("D:\\top.dat", "top");
        Write("D:\\dir\\a.dat", "a");
        Write("D:\\dir\\sub\\b.dat", "b");
        // What root alone may read, under the names the drive holds.
        std::filesystem::create_directories(outside);
        for (const char* name : {"a.dat", "secret.dat", "sub/b.dat", "sub/secret.dat"}) {
            std::filesystem::create_directories(std::filesystem::path(outside + "/" + name).parent_path());
            TestSupport::WriteNative(outside + "/" + name, "root only");
        }
        // A fresh engine per case, so no folders listed in an earlier case stay in the tree.
        Engine = std::make_unique<TVXFileScanEngine>();
        Engine->SetDrive("D:\\");
        // Listing dir and sub before the swap tests that folders already in the tree are not read
        // through what replaced them.
        if (c.ReadFolderFirst) {
            ASSERT_NE(Engine->FindFolderItem("D:\\dir"), nullptr);
            ASSERT_NE(Engine->FindFolderItem("D:\\dir\\sub"), nullptr);
        }
        TMount mount;
        // A skipped case is reported on standard output and not counted as a failure.
        if (!c.Swap(mount)) {
            std::cout << "[ NOTE ] not tried here: " << c.Name << "\n";
            continue;
        }
        TStringList include;
        include.Add("*.*");
        TIntKeyObjectList result(false);
        Engine->Root()->CollectFiles(result, nullptr, include, nullptr);
        std::set<std::string> paths;
        for (int i = 0; i < result.Count(); ++i) {
            // Each collected entry carries its file item as Object.
            auto* item = static_cast<TVXFileItem*>(result.Items(i)->Object);
            paths.insert(item->GetPath());
            // Every file collected is read from the drive itself.
            EXPECT_NE(Read(item->GetPath()), "root only") << item->GetPath();
            EXPECT_NO_THROW(item->GetCrc4K()) << item->GetPath();
        }
        EXPECT_EQ(paths, c.Collected);
        // A file listed before the swap is not read through it either.
        if (TVXFolderItem* dir = Engine->FindFolderItem("D:\\dir")) {
            int i = dir->IndexOf("a.dat");
            if (i >= 0 && dir->Items(i)->Kind() == TVXItemKind::File) {
                auto* a = static_cast<TVXFileItem*>(dir->Items(i));
                // Where a.dat is not expected, an item listed before the swap must have failed its
                // read rather than read the file now under that name.
                if (!c.Collected.count("D:\\dir\\a.dat")) {
                    EXPECT_TRUE(a->ReadFailed());
                }
            }
        }
    }
}

TEST_F(FileTreeTest, CollectFilesSkipsEmptyUnmatchedAndExcluded)
{
    Write("D:\\keep.dat", "1");
    // An empty file is skipped even though "*.*" matches it.
    Write("D:\\empty.dat", "");
    Write("D:\\skip.tmp", "2");
    Write("D:\\Temp\\in.dat", "3");
    Write("D:\\Temp2\\in.dat", "4");
    Write("D:\\sub\\deeper\\x.dat", "5");
    Engine->SetDrive("D:\\");
    TStringList include, exclude, excluded;
    include.Add("*.*");
    exclude.Add("*.tmp");
    // A folder path ends with a backslash. Temp2 shares the prefix "D:\Temp" yet is still walked,
    // so the match respects the folder boundary.
    excluded.Add("D:\\Temp\\");
    TIntKeyObjectList result(false);
    Engine->Root()->CollectFiles(result, &excluded, include, &exclude);
    std::set<std::string> paths;
    for (int i = 0; i < result.Count(); ++i) {
        auto* item = static_cast<TVXFileItem*>(result.Items(i)->Object);
        paths.insert(item->GetPath());
        // Every file kept is one byte long, and every key is expected to be 1.
        EXPECT_EQ(result.Items(i)->Key, 1);
    }
    EXPECT_EQ(paths, (std::set<std::string>{"D:\\keep.dat", "D:\\Temp2\\in.dat", "D:\\sub\\deeper\\x.dat"}));
}

TEST_F(FileTreeTest, CollectFilesReportsEachFolder)
{
    Write("D:\\a\\x", "1");
    std::vector<std::string> messages;
    TVXFileScanEngine engine(
        [&](TObject*, const std::string& caption, const std::string& message, const TProgressValues& values) {
            EXPECT_EQ(caption, "Searching files by mask ...");
            EXPECT_TRUE(values.empty());
            messages.push_back(message);
        });
    // A drive given without the trailing backslash is accepted too.
    engine.SetDrive("D:");
    TStringList include;
    include.Add("*.*");
    TVXKeyedFiles files;
    engine.Root()->CollectFiles(files, nullptr, include, nullptr);
    // One message per folder, the root first under its name "D:", then "D:\a".
    EXPECT_EQ(messages, (std::vector<std::string>{"Find files by mask. Looking in folder \nD:",
                                                  "Find files by mask. Looking in folder \nD:\\a"}));
}

TEST_F(FileTreeTest, MarkBlockedMarksTheDeepestFolderAndPurgeSparesIt)
{
    Write("D:\\set\\settings.file", "s");
    Write("D:\\set\\other", "o");
    Write("D:\\free\\gone", "g");
    Engine->SetDrive("D:\\");
    TStringList include;
    include.Add("*.*");
    TVXKeyedFiles files;
    Engine->Root()->CollectFiles(files, nullptr, include, nullptr);
    TStringList blocked;
    blocked.Add("D:\\set\\settings.file");
    // A blocked file path marks only the deepest folder in the tree that holds it. Neither the
    // root nor the sibling folder is marked.
    Engine->MarkBlockedPaths(blocked);
    auto* set = static_cast<TVXFolderItem*>(Engine->FindFolderItem("D:\\set"));
    auto* free = static_cast<TVXFolderItem*>(Engine->FindFolderItem("D:\\free"));
    EXPECT_TRUE(set->Blocked());
    EXPECT_FALSE(free->Blocked());
    EXPECT_FALSE(Engine->Root()->Blocked());
    for (auto& f : files) f.Item->MarkDiscarded();
    // Every collected file was discarded, yet the blocked folder keeps both of its entries. The
    // unblocked folder loses its only file.
    Engine->Root()->Purge();
    EXPECT_EQ(set->Count(), 2);
    EXPECT_EQ(free->Count(), 0);

    // A folder path blocks the folder itself.
    TStringList dir;
    // A path with a trailing backslash marks that folder itself, not its parent.
    dir.Add("D:\\free\\");
    Engine->MarkBlockedPaths(dir);
    EXPECT_TRUE(free->Blocked());

    // A path whose folder the tree does not hold blocks no ancestor: the
    // discarded files there still leave the tree.
    Write("D:\\free2\\gone", "g");
    // free2 was made after the root was read. FindFolderItem finds it on disk and adds it.
    auto* free2 = static_cast<TVXFolderItem*>(Engine->FindFolderItem("D:\\free2"));
    ASSERT_NE(free2, nullptr);
    TVXKeyedFiles more;
    free2->CollectFiles(more, nullptr, include, nullptr);
    ASSERT_EQ(more.size(), 1u);
    TStringList absent;
    absent.Add("D:\\missing\\settings.file");
    absent.Add("D:\\free2\\missing\\settings.file");
    // Neither path's folder is in the tree, and neither the root nor free2 is marked in their
    // place.
    Engine->MarkBlockedPaths(absent);
    EXPECT_FALSE(Engine->Root()->Blocked());
    EXPECT_FALSE(free2->Blocked());
    more[0].Item->MarkDiscarded();
    Engine->Root()->Purge();
    // Since free2 was not blocked, purging takes out its discarded file.
    EXPECT_EQ(free2->Count(), 0);
}

TEST_F(FileTreeTest, DriveNameIsFixedOnce)
{
    // Three drives exist, so E is a real drive that could be chosen.
    MapDrives("CDE");
    Engine->SetDrive("D:\\");
    // The same drive letter in lower case, with a path after it, is accepted once the drive is
    // fixed.
    EXPECT_NO_THROW(Engine->SetDrive("d:\\x"));
    try {
        // The drive is already fixed, so any other letter raises an Exception with the message
        // checked below.
        Engine->SetDrive("E:\\x");
        FAIL() << "another drive was accepted";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Wrong drive: \"E:\"");
    }
}

TEST_F(FileTreeTest, FindFolderItemAddsFoldersThatExistOnDisk)
{
    Engine->SetDrive("D:\\");
    Write("D:\\late\\deep\\f", "x");   // made after the top level was read
    // The folders are found on disk and added to the tree. The trailing backslash is not kept in
    // the stored path.
    TVXFolderItem* deep = Engine->FindFolderItem("D:\\late\\deep\\");
    ASSERT_NE(deep, nullptr);
    EXPECT_EQ(deep->GetPath(), "D:\\late\\deep");
    EXPECT_EQ(Engine->FindFolderItem("D:\\late\\missing"), nullptr);
    // A path that names a file is not a folder and yields nullptr, as do a missing folder and a
    // path on another drive.
    EXPECT_EQ(Engine->FindFolderItem("D:\\late\\deep\\f"), nullptr);   // a file
    EXPECT_EQ(Engine->FindFolderItem("D:"), Engine->Root());
    EXPECT_EQ(Engine->FindFolderItem("C:\\late"), nullptr);
}

TEST_F(FileTreeTest, FindFileInItsThreeModes)
{
    Write("D:\\a\\target", "same bytes");
    Write("D:\\b\\copy", "same bytes");
    Write("D:\\b\\other", "diff bytes");
    Write("D:\\c\\deep\\self", "self");
    MakeDir("D:\\z");
    HardLink("D:\\a\\target", "D:\\z\\link");
    Engine->SetDrive("D:\\");

    // IsSameFile reports two paths as one file when they share a file index and that file has more
    // than one link.
    struct TOracle : IHardLinkOracle {
        std::vector<std::string> Reports;
        bool IsSameFile(const std::string& a, const std::string& b) override
        {
            Platform::TFileInfo ia, ib;
            return Platform::GetFileInfo(a, ia) && Platform::GetFileInfo(b, ib) && ia.Index == ib.Index &&
                   ia.LinkCount > 1;
        }
        bool HasProgress() const override { return true; }
        void Progress(TObject*, const std::string& caption, const std::string& message,
                      const TProgressValues& values) override
        {
            EXPECT_EQ(caption, "Looking for link ...");
            // The 77 passed to FindFile comes back as the first progress value.
            EXPECT_EQ(values, (TProgressValues{77, 1}));
            Reports.push_back(message);
        }
    } oracle;

    TVXFileItem* item = nullptr;
    // Same-content mode may return the copy with equal bytes or the hard link, but it never
    // returns the target.
    ASSERT_TRUE(Engine->FindFile(&oracle, "D:\\a\\target", 77, false, item, smSameContent));
    EXPECT_NE(item->GetPath(), "D:\\a\\target");   // never the target itself
    EXPECT_TRUE(item->GetPath() == "D:\\b\\copy" || item->GetPath() == "D:\\z\\link");
    ASSERT_FALSE(oracle.Reports.empty());   // top-level folders only
    for (const std::string& report : oracle.Reports) {
        EXPECT_EQ(report.rfind("Looking for link to \"D:\\a\\target\" in folder\nD:\\", 0), 0u) << report;
        EXPECT_EQ(report.substr(report.size() - 2), "..");
        // The target's path holds two backslashes and "in folder\nD:\" one more. A total of 3
        // means each reported folder sits directly under the root.
        EXPECT_EQ(std::count(report.begin(), report.end(), '\\'), 3) << report;
    }

    // Link mode returns only the second name of the same file, not the copy with equal bytes.
    ASSERT_TRUE(Engine->FindFile(&oracle, "D:\\a\\target", 77, true, item, smLink));
    EXPECT_EQ(item->GetPath(), "D:\\z\\link");

    Write("D:\\b\\lonely", "lonely bytes");
    // When nothing matches, the result is false and the out parameter is set to nullptr.
    EXPECT_FALSE(Engine->FindFile(&oracle, "D:\\b\\lonely", 77, false, item, smSameContent));
    EXPECT_EQ(item, nullptr);

    // Self: found along its path only, though its folders were never read.
    TVXFileScanEngine fresh;
    fresh.SetDrive("D:\\");
    // Self mode opens only the folders along the file's path, so the sibling folder a stays a
    // placeholder.
    ASSERT_TRUE(fresh.FindFile(nullptr, "D:\\c\\deep\\self", 0, false, item, smSelf));
    EXPECT_EQ(item->GetPath(), "D:\\c\\deep\\self");
    int a = fresh.Root()->IndexOf("a");
    EXPECT_EQ(fresh.Root()->RawItems(a)->Kind(), TVXItemKind::NullFolder);
    EXPECT_FALSE(fresh.FindFile(nullptr, "D:\\c\\deep\\none", 0, false, item, smSelf));
}

TEST_F(FileTreeTest, AddFolderAndReadFolderFor)
{
    Engine->SetDrive("D:\\");
    MakeDir("D:\\newtop");
    // A folder item built from a path ending in a backslash. AddFolder enters it under the root as
    // a placeholder.
    TVXFolderItem named(nullptr, nullptr, nullptr, "D:\\newtop\\");
    Engine->AddFolder(&named);
    int index = Engine->Root()->IndexOf("newtop");
    ASSERT_GE(index, 0);
    EXPECT_EQ(Engine->Root()->RawItems(index)->Kind(), TVXItemKind::NullFolder);

    // Re-reading for a file adds only files that look like it, in every subfolder.
    Write("D:\\newtop\\old", "x");
    // old is already in the folder when it is first read, so the count is 1 before the other files
    // appear.
    auto* folder = Engine->FindFolderItem("D:\\newtop");
    ASSERT_EQ(folder->Count(), 1);
    Write("D:\\newtop\\twin", "same");
    Write("D:\\newtop\\sub\\twin2", "same");
    Write("D:\\newtop\\sized", "four");
    Write("D:\\newtop\\target", "same");
    TVXFileItem file(nullptr, nullptr, "D:\\newtop\\target");
    // sized is as long as target ("four" and "same" are both 4 bytes), yet it is not added:
    // matching the size alone is not enough. old stays, and the matching twins are added both here
    // and in sub.
    EXPECT_TRUE(Engine->ReadFolderFor(&file));
    std::set<std::string> names;
    for (int i = 0; i < folder->Count(); ++i) names.insert(folder->RawItems(i)->GetName());
    EXPECT_EQ(names, (std::set<std::string>{"old", "twin", "sub", "target"}));
    auto* sub = static_cast<TVXFolderItem*>(folder->Items(folder->IndexOf("sub")));
    ASSERT_EQ(sub->Count(), 1);
    EXPECT_EQ(sub->RawItems(0)->GetName(), "twin2");
    TVXFileItem elsewhere(nullptr, nullptr, "D:\\nowhere\\x");
    // A file whose folder is not on the drive gives false.
    EXPECT_FALSE(Engine->ReadFolderFor(&elsewhere));
}

TEST_F(FileTreeTest, ResetTreeKeepsOnlyTheTopLevel)
{
    Write("D:\\dir\\f", "x");
    Engine->SetDrive("D:\\");
    Engine->FindFolderItem("D:\\dir");
    // Read folders are dropped. The root keeps its top-level entry, again as a placeholder.
    Engine->ResetTree();
    EXPECT_EQ(Engine->Root()->GetName(), "D:");
    ASSERT_EQ(Engine->Root()->Count(), 1);
    EXPECT_EQ(Engine->Root()->RawItems(0)->Kind(), TVXItemKind::NullFolder);
}

// ---------------------------------------------------------------------------
// Packing and rebuilding

TEST_F(FileTreeTest, PackTreeMovesListsAndGroupsOntoTheCopy)
{
    Write("D:\\x\\a", "twin");
    Write("D:\\y\\b", "twin");
    Write("D:\\y\\c", "solo");
    Engine->SetDrive("D:\\");
    TStringList include;
    include.Add("*.*");
    TIntKeyObjectList found(false);
    Engine->Root()->CollectFiles(found, nullptr, include, nullptr);
    ASSERT_EQ(found.Count(), 3);
    std::vector<TVXCustomFileItem*> old;
    for (int i = 0; i < found.Count(); ++i) old.push_back(static_cast<TVXCustomFileItem*>(found.Items(i)->Object));
    auto byName = [&](const std::string& name) {
        for (auto* item : old)
            if (item->GetName() == name) return item;
        return static_cast<TVXCustomFileItem*>(nullptr);
    };
    // a and b share content and form a same-content group. c stays single.
    ASSERT_TRUE(byName("a")->CompareAndJoin(byName("b")));
    TObjectRefList linked;
    linked.Add(byName("c"));
    TVXFileItem outside(nullptr, nullptr, "D:\\free");
    // An item that is not part of the tree. PackTree must leave it in the list untouched.
    linked.Add(&outside);
    TVXDriveItem* oldRoot = Engine->Root();

    // The tree is copied to a new root, and every list entry that belongs to the old tree is
    // pointed at its copy.
    Engine->PackTree(nullptr, {&found, &linked});
    EXPECT_NE(Engine->Root(), oldRoot);
    std::set<const TVXCustomDirItem*> tree;
    CollectTree(Engine->Root(), tree);
    for (int i = 0; i < found.Count(); ++i) {
        auto* item = static_cast<TVXCustomFileItem*>(found.Items(i)->Object);
        EXPECT_TRUE(tree.count(item)) << item->GetPath();
        // The group members are copies too: each one reached through SameFiles is in the new tree.
        for (int m = 0; m < item->SameFileCount(); ++m) EXPECT_TRUE(tree.count(item->SameFiles(m)));
    }
    // The list holds plain object pointers. The two casts turn the entry into the pointer type the
    // set holds.
    EXPECT_TRUE(tree.count(static_cast<TVXCustomDirItem*>(static_cast<TVXCustomFileItem*>(linked.Items(0)))));
    EXPECT_EQ(linked.Items(1), &outside);   // not of the tree: stays
    for (int i = 0; i < found.Count(); ++i) {
        auto* item = static_cast<TVXCustomFileItem*>(found.Items(i)->Object);
        // Group sizes carry over to the copies: 2 for a and b, 0 for the single c.
        EXPECT_EQ(item->SameFileCount(), item->GetName() == "c" ? 0 : 2) << item->GetName();
    }
}

TEST_F(FileTreeTest, RebuildFilesTreePlacesItemsAtTheirPaths)
{
    Write("D:\\in\\tree", "data");
    Write("D:\\far\\away\\file", "data");
    Engine->SetDrive("D:\\");
    TVXFolderItem* in = Engine->FindFolderItem("D:\\in");
    auto* treeItem = static_cast<TVXFileItem*>(in->Items(in->IndexOf("tree")));

    // A free-standing item whose folders were never read, which is also in
    // another list, and in a same-content group with the tree's item.
    auto* loose = new TVXFileItem(nullptr, nullptr, "D:\\far\\away\\file");
    ASSERT_TRUE(loose->CompareAndJoin(treeItem));
    auto* fresh = new TVXFileItem(nullptr, nullptr, "D:\\new\\folder\\made");
    TObjectRefList main, other;
    main.Add(treeItem);
    main.Add(loose);
    main.Add(fresh);
    other.Add(loose);
    other.Add(treeItem);
    std::vector<std::string> messages;
    // Each main entry is put at its path in the tree. An entry that is already a tree item stays,
    // and any other is replaced by the tree's item at that path.
    Engine->RebuildFilesTree(
        main, {&other}, [&](TObject*, const std::string& caption, const std::string& message, const TProgressValues&) {
            EXPECT_EQ(caption, "Rebuilding files tree ...");
            messages.push_back(message);
        });
    EXPECT_EQ(messages, (std::vector<std::string>{"Parsing files structure ...", "Finished"}));
    EXPECT_EQ(main.Items(0), treeItem);   // already the tree's item
    auto* placed = static_cast<TVXFileItem*>(main.Items(1));
    EXPECT_EQ(placed->GetPath(), "D:\\far\\away\\file");
    EXPECT_EQ(placed->GetName(), "file");
    // The replaced loose item was also in the other list. It is taken out there, leaving only
    // treeItem.
    EXPECT_EQ(other.Count(), 1);   // the replaced item left the other list
    EXPECT_EQ(other.Items(0), treeItem);
    // The new item takes over loose's same-content group, so the group still has two members.
    EXPECT_EQ(placed->SameGroup(), treeItem->SameGroup());
    EXPECT_EQ(treeItem->SameFileCount(), 2);
    auto* made = static_cast<TVXFileItem*>(main.Items(2));
    EXPECT_EQ(made->GetPath(), "D:\\new\\folder\\made");
    // The missing folders are created in the tree to hold the new item.
    EXPECT_NE(Engine->FindFolderItem("D:\\new\\folder"), nullptr);   // added though not on disk
    std::set<const TVXCustomDirItem*> tree;
    CollectTree(Engine->Root(), tree);
    EXPECT_TRUE(tree.count(placed));
    EXPECT_TRUE(tree.count(made));
}

// The listings read ahead are those a walk of the folder reads, each handed
// out once: the excluded folder itself (a child of its parent), nothing
// below it, nothing outside the folder walked.
TEST_F(FileTreeTest, ListingsReadAheadAreThoseTheWalkReads)
{
    Write("D:\\in\\a\\b\\f", "x");
    Write("D:\\in\\skip\\deep\\g", "x");
    Write("D:\\out\\h", "x");
    Engine->SetDrive("D:\\");
    TVXFolderItem* in = Engine->FindFolderItem("D:\\in");
    ASSERT_NE(in, nullptr);
    TStringList excluded;
    excluded.Add("D:\\in\\skip\\");
    size_t loops = 0;
    TVXListingScope scope;
    // ReadAhead hands batches of folders to this runner, which calls body once per index. Here the
    // runner runs them one after another.
    scope.ReadAhead(in, &excluded, [&](size_t count, const std::function<void(size_t)>& body) {
        ++loops;
        for (size_t k = 0; k < count; ++k) body(k);
    });
    EXPECT_EQ(loops, 2u);   // in's folders, then a's
    TVXListingScope::TListing listing;
    ASSERT_TRUE(TVXListingScope::Take("D:\\in\\a\\b", listing));
    EXPECT_TRUE(listing.Read);
    ASSERT_EQ(listing.Entries.size(), 1u);
    EXPECT_EQ(listing.Entries[0].Name, "f");
    // Take hands a listing out once, so a second Take of the same path fails.
    EXPECT_FALSE(TVXListingScope::Take("D:\\in\\a\\b", listing));
    // The excluded folder's own listing is read as one of its parent's children. The folders below
    // it and the folders outside in are not.
    EXPECT_TRUE(TVXListingScope::Take("D:\\in\\skip", listing));
    EXPECT_FALSE(TVXListingScope::Take("D:\\in\\skip\\deep", listing));
    EXPECT_FALSE(TVXListingScope::Take("D:\\out", listing));

    // The walk takes what is left and builds the same tree as without.
    TVXKeyedFiles files;
    TStringList all;
    all.Add("*");
    // Excluding skip, the walk collects only f, the one file under the folders it reads.
    in->CollectFiles(files, &excluded, all, nullptr);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].Item->GetPath(), "D:\\in\\a\\b\\f");
}
