// Tests of the same-file search on real files: which files end in found and
// linked, the counters, the same-content groups, the order of found, the
// progress reports and log lines, cancelling, files that change or vanish
// during the search, blocked paths, and very large (sparse) files.
#include "VXCommon/VXFileTree.h"

#include "Common/LiteTools.h"
#include "Common/Platform/Platform.h"
#include "Common/VXLogs.h"
#include "tests/support/TestSupport.h"

#include <chrono>
#include <filesystem>
#include <fcntl.h>
#include <map>
#include <set>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int64_t GiB = 1024LL * 1024 * 1024;

struct TSearchResult {
    std::vector<std::string> Found;   // in list order
    std::set<std::string> Linked;
    std::set<std::set<std::string>> Groups;   // same-content groups of found and linked (2+ members)
    int64_t TotalSize = 0;
    int Replaceable = 0;
    int AlreadyLinked = 0;
    int Scanned = 0;
    TVXSkipCounts Skipped;
};

// The raw outputs of one search with an empty block list and every file
// matched, for tests that look at the lists themselves or expect a throw.
struct TRawSearch {
    TIntKeyObjectList Found{false};
    TObjectRefList Linked;
    int64_t Total = 0;
    int Replaceable = 0, AlreadyLinked = 0, Scanned = 0;
    void Run(TVXFileScanEngine& engine, const std::string& folder)
    {
        TStringList blockList;
        engine.SearchSameFiles(nullptr, folder, Linked, Total, Replaceable, AlreadyLinked, Scanned, blockList, "",
                               "*.*", Found);
    }
};

class SearchTest : public TTempDrivesTest {
protected:
    void SetUp() override
    {
        TTempDrivesTest::SetUp();
        InfoLines = std::make_shared<TMemoryLog>();
        ErrorLines = std::make_shared<TMemoryLog>();
        InfoLogComposite()->AddSink(InfoLines);
        ErrorLogComposite()->AddSink(ErrorLines);
    }
    void TearDown() override
    {
        InfoLogComposite()->RemoveSink(InfoLines);
        ErrorLogComposite()->RemoveSink(ErrorLines);
        TTempDrivesTest::TearDown();
    }

    // Runs a search on a folder of drive D with every file matched.
    TSearchResult Search(TVXFileScanEngine& engine, const std::string& folder = "D:\\",
                         const std::vector<std::string>& blocked = {}, const std::string& exclude = "")
    {
        TStringList blockList;
        blockList.Add("D:\\Settings\\HardLinksSettings_E6BFB8D1-3B0A-442B-8DE3-F68C0A8521C9.settings");
        blockList.Add("D:\\Settings\\HardLinksSettings_E6BFB8D1-3B0A-442B-8DE3-F68C0A8521C9.backup");
        for (const std::string& b : blocked) blockList.Add(b);
        engine.SetDrive(folder);
        TIntKeyObjectList found(false);
        TObjectRefList linked;
        TSearchResult r;
        engine.SearchSameFiles(nullptr, folder, linked, r.TotalSize, r.Replaceable, r.AlreadyLinked, r.Scanned,
                               blockList, exclude, "*.*", found, &r.Skipped);
        std::set<const TVXCustomFileItem*> seeds;
        for (int i = 0; i < found.Count(); ++i) {
            auto* item = static_cast<TVXFileItem*>(found.Items(i)->Object);
            r.Found.push_back(item->GetPath());
            EXPECT_EQ(found.Items(i)->Key, item->GetCrc4K());
            seeds.insert(item);
        }
        for (int i = 0; i < linked.Count(); ++i) {
            auto* item = static_cast<TVXFileItem*>(linked.Items(i));
            r.Linked.insert(item->GetPath());
            seeds.insert(item);
        }
        for (const TVXCustomFileItem* item : seeds) {
            if (item->SameFileCount() < 2) continue;
            std::set<std::string> group;
            for (int i = 0; i < item->SameFileCount(); ++i) group.insert(item->SameFiles(i)->GetPath());
            r.Groups.insert(group);
        }
        return r;
    }
    TSearchResult Search(const std::string& folder = "D:\\", const std::vector<std::string>& blocked = {})
    {
        TVXFileScanEngine engine;
        return Search(engine, folder, blocked);
    }
    void Sparse(const std::string& systemPath, int64_t size, const std::string& head = "")
    {
        Write(systemPath, head);
        ASSERT_EQ(::truncate(Native(systemPath).c_str(), size), 0);
    }
    std::set<std::string> FoundSet(const TSearchResult& r) { return {r.Found.begin(), r.Found.end()}; }

    std::shared_ptr<TMemoryLog> InfoLines;
    std::shared_ptr<TMemoryLog> ErrorLines;
};

}   // namespace

TEST_F(SearchTest, TwoIdenticalSmallFiles)
{
    Write("D:\\a", "0123456789");
    Write("D:\\sub\\b", "0123456789");
    Write("D:\\c", "9876543210");   // same size and sum, other bytes
    TSearchResult r = Search();
    EXPECT_EQ(FoundSet(r), (std::set<std::string>{"D:\\a", "D:\\sub\\b"}));
    EXPECT_EQ(r.Groups, (std::set<std::set<std::string>>{{"D:\\a", "D:\\sub\\b"}}));
    EXPECT_EQ(r.Replaceable, 2);
    EXPECT_EQ(r.Scanned, 3);
    EXPECT_EQ(r.TotalSize, 30);
    EXPECT_EQ(r.AlreadyLinked, 0);
    EXPECT_TRUE(r.Linked.empty());
}

TEST_F(SearchTest, OnlyTheIdenticalOfEqualSizesAreFound)
{
    // Three of one size (one differs in the last byte), the identical pair
    // being the two largest files, and a file of a size of its own.
    std::string big = std::string(9000, 'x');
    std::string other = big;
    other.back() = 'y';
    Write("D:\\big1", big);
    Write("D:\\big2", big);
    Write("D:\\big3", other);
    Write("D:\\small", "s");
    Write("D:\\empty1", "");
    Write("D:\\empty2", "");
    TSearchResult r = Search();
    EXPECT_EQ(FoundSet(r), (std::set<std::string>{"D:\\big1", "D:\\big2"}));
    EXPECT_EQ(r.Scanned, 4);   // empty files are never counted
    EXPECT_EQ(r.TotalSize, 27001);
}

TEST_F(SearchTest, FoundIsOrderedByPathDescending)
{
    for (const char* name : {"b\\x", "a\\x", "c", "B\\x", "a\\y"}) Write(std::string("D:\\") + name, "same");
    TSearchResult r = Search();
    EXPECT_EQ(r.Found, (std::vector<std::string>{"D:\\c", "D:\\b\\x", "D:\\a\\y", "D:\\a\\x", "D:\\B\\x"}));
}

TEST_F(SearchTest, HardLinksGoToLinked)
{
    // An identical pair where one has a second link outside the folder; a
    // linked file without any twin of its size; a pair that are two names
    // of one file.
    Write("D:\\s\\copy", "pair data");
    Write("D:\\s\\orig", "pair data");
    HardLink("D:\\s\\orig", "D:\\elsewhere");
    Write("D:\\s\\lonely", "lonely linked data");
    HardLink("D:\\s\\lonely", "D:\\lonely2");
    Write("D:\\s\\n1", "two names");
    MakeDir("D:\\s\\n");
    HardLink("D:\\s\\n1", "D:\\s\\n\\n2");
    TSearchResult r = Search("D:\\s");
    EXPECT_EQ(FoundSet(r), (std::set<std::string>{"D:\\s\\copy"}));
    EXPECT_EQ(r.Linked, (std::set<std::string>{"D:\\s\\orig", "D:\\s\\lonely", "D:\\s\\n1", "D:\\s\\n\\n2"}));
    EXPECT_EQ(r.AlreadyLinked, 4);
    EXPECT_EQ(r.Replaceable, 1);
    EXPECT_EQ(r.Groups,
              (std::set<std::set<std::string>>{{"D:\\s\\copy", "D:\\s\\orig"}, {"D:\\s\\n1", "D:\\s\\n\\n2"}}));
}

TEST_F(SearchTest, NamesDifferingOnlyInCaseAreNotMixedUp)
{
    Write("D:\\a.txt", "lower content");
    Write("D:\\A.txt", "UPPER CONTENT");
    Write("D:\\x\\a.txt", "UPPER CONTENT");
    Write("D:\\x\\A.txt", "lower content");
    TSearchResult r = Search();
    EXPECT_EQ(r.Groups,
              (std::set<std::set<std::string>>{{"D:\\a.txt", "D:\\x\\A.txt"}, {"D:\\A.txt", "D:\\x\\a.txt"}}));
}

TEST_F(SearchTest, BlockedPathsAndSettingsFilesAreNeverFound)
{
    std::string data = "settings-like content";
    Write("D:\\Settings\\HardLinksSettings_E6BFB8D1-3B0A-442B-8DE3-F68C0A8521C9.settings", data);
    Write("D:\\Settings\\HardLinksSettings_E6BFB8D1-3B0A-442B-8DE3-F68C0A8521C9.backup", data);
    Write("D:\\Settings\\other", data);
    Write("D:\\copy", data);
    Write("D:\\Temp\\t", data);
    Write("D:\\Temp2\\t", data);
    TSearchResult r = Search("D:\\", {"D:\\Temp\\"});
    EXPECT_EQ(FoundSet(r), (std::set<std::string>{"D:\\Settings\\other", "D:\\copy", "D:\\Temp2\\t"}));
    for (const std::string& p : r.Found) EXPECT_EQ(p.find("HardLinksSettings"), std::string::npos);
    EXPECT_EQ(r.Scanned, 5);   // the excluded folder is not even counted
}

// Two twins and, between them in path order, files sorted among them by
// their key: a blocked file of the same 4 KiB sum (its bytes reversed), or
// two files whose size is that sum and that vanish before it is read (an
// unreadable file keeps its size as key). Neither may split the run of
// equal sums that must bring the twins together.
TEST_F(SearchTest, FilesInsideARunOfEqualSumsDoNotSplitIt)
{
    const std::string twin = "twin bytes, not a palindrome";
    const uint16_t sum = static_cast<uint16_t>(ByteSum(twin.data(), twin.size()));
    for (bool blocked : {true, false}) {
        SCOPED_TRACE(blocked ? "blocked" : "vanished");
        std::string top = blocked ? "D:\\blocked" : "D:\\vanished";
        Write(top + "\\a\\x", twin);
        Write(top + "\\c\\y", twin);
        std::vector<std::string> between;
        if (blocked) between = {top + "\\b\\record"};
        else between = {top + "\\b\\one", top + "\\b\\two"};
        for (size_t k = 0; k < between.size(); ++k)
            Write(between[k], blocked ? std::string(twin.rbegin(), twin.rend()) : std::string(sum, char('0' + k)));
        TVXFileScanEngine engine([&](TObject*, const std::string& caption, const std::string&, const TProgressValues&) {
            if (!blocked && caption == "Step 3 of 7. Making low precision CRC ...")
                for (const std::string& b : between) ::unlink(Native(b).c_str());
        });
        TSearchResult r = Search(engine, top, blocked ? between : std::vector<std::string>{});
        EXPECT_EQ(r.Groups, (std::set<std::set<std::string>>{{top + "\\a\\x", top + "\\c\\y"}}));
        EXPECT_EQ(r.Replaceable, 2);
    }
}

TEST_F(SearchTest, SizesAFewGiBApartShareTheKeyButNotTheGroup)
{
    // Two equal small files and a sparse one whose size differs by 4 GiB:
    // all three have the same sort key.
    Write("D:\\a", "abc");
    Write("D:\\c", "abc");
    Sparse("D:\\b", 4 * GiB + 3, "abc");
    Sparse("D:\\d", 8 * GiB + 3, "abc");
    TSearchResult r = Search();
    EXPECT_EQ(FoundSet(r), (std::set<std::string>{"D:\\a", "D:\\c"}));
    EXPECT_EQ(r.Scanned, 4);
}

TEST_F(SearchTest, ThreeGiBSparseTwinsAreFound)
{
    auto start = std::chrono::steady_clock::now();
    Sparse("D:\\huge1", 3 * GiB, "head");
    Sparse("D:\\huge2", 3 * GiB, "head");
    Sparse("D:\\huge3", 3 * GiB, "heae");   // differs at once
    TVXFileItem item(nullptr, nullptr, "D:\\huge1");
    EXPECT_EQ(item.GetSize(), 3 * GiB);
    EXPECT_FALSE(item.IsMultiStream());
    TSearchResult r = Search();
    EXPECT_EQ(FoundSet(r), (std::set<std::string>{"D:\\huge1", "D:\\huge2"}));
    EXPECT_EQ(r.TotalSize, 9 * GiB);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    RecordProperty("seconds", std::to_string(seconds));
}

TEST_F(SearchTest, FilesEqualInTheirFirst256KiBDifferLater)
{
    std::string base(262144 + 10000, 'p');
    std::string endDiffers = base;
    endDiffers.back() = 'q';
    std::string middleDiffers = base;
    middleDiffers[262144 + 10] = 'q';
    Write("D:\\a", base);
    Write("D:\\b", base);
    Write("D:\\c", endDiffers);
    Write("D:\\d", middleDiffers);
    Write("D:\\e", endDiffers);
    TSearchResult r = Search();
    EXPECT_EQ(r.Groups, (std::set<std::set<std::string>>{{"D:\\a", "D:\\b"}, {"D:\\c", "D:\\e"}}));
    EXPECT_EQ(FoundSet(r), (std::set<std::string>{"D:\\a", "D:\\b", "D:\\c", "D:\\e"}));
}

TEST_F(SearchTest, LargeClustersGiveTheSameGroupsAsPairwiseTruth)
{
    // Many files of one size sharing their first 4 KiB, in a few content
    // classes, in several folders: the groups are exactly the classes.
    std::map<int, std::set<std::string>> classes;
    for (int i = 0; i < 60; ++i) {
        int cls = i % 7;
        std::string data(20000, 'k');
        data[15000] = static_cast<char>('a' + cls);
        data[15001] = static_cast<char>('z' - cls);   // keeps the byte sum equal across classes
        std::string path = "D:\\f" + std::to_string(i % 4) + "\\n" + std::to_string(i);
        Write(path, data);
        classes[cls].insert(path);
    }
    TSearchResult r = Search();
    std::set<std::set<std::string>> expected;
    for (auto& [cls, paths] : classes) expected.insert(paths);
    EXPECT_EQ(r.Groups, expected);
    EXPECT_EQ(r.Found.size(), 60u);
}

TEST_F(SearchTest, ColdFilesAreFoundAndLeaveThePageCacheAsFound)
{
    // How many of a file's pages the page cache holds.
    auto resident = [&](const std::string& path) {
        size_t count = 0;
        int fd = ::open(Native(path).c_str(), O_RDONLY);
        struct stat st {};
        if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_size == 0) {
            if (fd >= 0) ::close(fd);
            return count;
        }
        size_t size = static_cast<size_t>(st.st_size);
        size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
        void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
        std::vector<unsigned char> in((size + page - 1) / page);
        if (map != MAP_FAILED && ::mincore(map, size, in.data()) == 0)
            for (unsigned char c : in) count += c & 1;
        if (map != MAP_FAILED) ::munmap(map, size);
        ::close(fd);
        return count;
    };
    auto dropFromCache = [&](const std::string& path) {
        int fd = ::open(Native(path).c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        ::fdatasync(fd);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    };
    // A cluster of one size and head in content classes, pairs of one size
    // each (equal and unequal), and lone heads among files of one size: the
    // cold reads ahead of the comparison take every path of the search.
    std::set<std::set<std::string>> expected;
    std::vector<std::string> cold;
    std::map<int, std::set<std::string>> classes;
    for (int i = 0; i < 60; ++i) {
        std::string data(20000, 'k');
        data[15000] = static_cast<char>('a' + i % 7);
        data[15001] = static_cast<char>('z' - i % 7);
        std::string path = "D:\\c" + std::to_string(i % 4) + "\\n" + std::to_string(i);
        Write(path, data);
        classes[i % 7].insert(path);
        cold.push_back(path);
    }
    for (auto& [cls, paths] : classes) expected.insert(paths);
    for (int i = 0; i < 40; ++i) {
        std::string data(30000 + static_cast<size_t>(i) * 100, static_cast<char>('A' + i % 26));
        std::string twin = data;
        if (i % 5 == 4) twin.back() = '!';   // one pair in five differs at its end
        std::string a = "D:\\p" + std::to_string(i % 3) + "\\a" + std::to_string(i);
        std::string b = "D:\\q\\b" + std::to_string(i);
        Write(a, data);
        Write(b, twin);
        cold.insert(cold.end(), {a, b});
        if (i % 5 != 4) expected.insert({a, b});
    }
    for (int i = 0; i < 40; ++i) {
        std::string path = "D:\\lone\\h" + std::to_string(i);
        Write(path, std::string(12345, static_cast<char>(i)));
        cold.push_back(path);
    }
    Write("D:\\warm1", std::string(50000, 'w'));
    Write("D:\\warm2", std::string(50000, 'w'));
    expected.insert({"D:\\warm1", "D:\\warm2"});
    // Every page out before the search (a page the system was still
    // holding would make its file count as cached, and stay).
    bool allOut = false;
    for (int attempt = 0; attempt < 20 && !allOut; ++attempt) {
        allOut = true;
        for (const std::string& path : cold) {
            if (resident(path) == 0) continue;
            dropFromCache(path);
            allOut = allOut && resident(path) == 0;
        }
    }
    if (!allOut) GTEST_SKIP() << "this file system keeps its files in memory";
    size_t warmPages = resident("D:\\warm1");

    TSearchResult r = Search();
    EXPECT_EQ(r.Groups, expected);
    size_t left = 0;
    for (const std::string& path : cold) left += resident(path);
    EXPECT_EQ(left, 0u);
    EXPECT_EQ(resident("D:\\warm1"), warmPages);
}

TEST_F(SearchTest, LinksFifosAndOtherVolumesAreNeverOffered)
{
    Write("D:\\real", "shared bytes");
    Write("D:\\twin", "shared bytes");
    ASSERT_EQ(::symlink("real", Native("D:\\link").c_str()), 0);
    ASSERT_EQ(::mkfifo(Native("D:\\fifo").c_str(), 0644), 0);
    TSearchResult r = Search();
    EXPECT_EQ(FoundSet(r), (std::set<std::string>{"D:\\real", "D:\\twin"}));
    EXPECT_EQ(r.Scanned, 2);
}

TEST_F(SearchTest, ProgressCaptionsLogLinesAndStatistics)
{
    Write("D:\\a", "same");
    Write("D:\\b", "same");
    Write("D:\\c", "diff");
    std::vector<std::string> captions;
    std::vector<std::pair<std::string, TProgressValues>> itemReports;
    TVXFileScanEngine engine(
        [&](TObject*, const std::string& caption, const std::string& message, const TProgressValues& values) {
            if (captions.empty() || captions.back() != caption) captions.push_back(caption);
            if (message.find("percent complete") != std::string::npos) itemReports.emplace_back(message, values);
        });
    TSearchResult r = Search(engine);
    EXPECT_EQ(FoundSet(r), (std::set<std::string>{"D:\\a", "D:\\b"}));
    EXPECT_EQ(captions, (std::vector<std::string>{
                            "Step 1 of 7. Scanning file system ...", "Searching files by mask ...",
                            "Step 1 of 7. Scanning file system ...", "Step 2 of 7. Analyzing file sizes ...",
                            "Step 3 of 7. Making low precision CRC ...", "Step 4 of 7. Analyzing low precision CRC ...",
                            "Step 5 of 7. Analyzing file data ...", "Step 6 of 7. Excluding files by block list ...",
                            "Step 7 of 7. Analyzing prepared items list ...", "Packing memory ...",
                            "Searching files by mask ..."}));
    // Step 2 walks three files downwards: remaining fractions 6666, 3333, 0;
    // the percentage is (n - i) * 100 / (n + 1).
    ASSERT_GE(itemReports.size(), 3u);
    EXPECT_EQ(itemReports[0].first, "Step 2 of 7. Excluding singletons by file size\n"
                                    "25.00 percent complete. 3 files possibly have duplicates. Scan speed is not "
                                    "known yet");
    EXPECT_EQ(itemReports[0].second, TProgressValues{6666});
    EXPECT_EQ(itemReports[2].second, TProgressValues{0});
    // Step 3 walks upwards with done fractions.
    EXPECT_EQ(itemReports[3].second, (TProgressValues{0, 1}));
    EXPECT_EQ(itemReports[4].second, (TProgressValues{3333, 1}));

    std::vector<std::string> info = InfoLines->Lines();
    std::vector<std::string> steps;
    for (const std::string& line : info)
        if (line.rfind("Step ", 0) == 0 || line == "Rebuilding objects ...") steps.push_back(line);
    EXPECT_EQ(steps, (std::vector<std::string>{"Step 1 of 7. Finding files by mask",
                                               "Step 2 of 7. Excluding singletons by file size",
                                               "Step 3 of 7. Finding singletons by low precision CRC",
                                               "Step 4 of 7. Excluding singletons by low precision CRC",
                                               "Step 5 of 7. Excluding singletons by file comparing",
                                               "Step 6 of 7. Excluding files which are blocked or already linked",
                                               "Step 7 of 7. Resolving links and files", "Rebuilding objects ..."}));
}

TEST_F(SearchTest, WithoutProgressTheResultIsTheSame)
{
    for (int i = 0; i < 20; ++i)
        Write("D:\\d" + std::to_string(i % 3) + "\\f" + std::to_string(i), std::string(i % 5 + 1, 'z'));
    TSearchResult quiet = Search();
    int reports = 0;
    TVXFileScanEngine engine(
        [&](TObject*, const std::string&, const std::string&, const TProgressValues&) { ++reports; });
    TSearchResult loud = Search(engine);
    EXPECT_GT(reports, 0);
    EXPECT_EQ(quiet.Found, loud.Found);
    EXPECT_EQ(quiet.Groups, loud.Groups);
    EXPECT_EQ(quiet.Found.size(), 20u);
}

TEST_F(SearchTest, SecondSearchInOneEngineGivesTheSameResult)
{
    Write("D:\\x\\a", "one");
    Write("D:\\y\\a", "one");
    Write("D:\\y\\b", "two");
    Write("D:\\z\\b", "two");
    TVXFileScanEngine engine;
    TSearchResult first = Search(engine);
    TSearchResult second = Search(engine);
    EXPECT_EQ(first.Found, second.Found);
    EXPECT_EQ(first.Groups, second.Groups);
    EXPECT_EQ(second.Groups.size(), 2u);
    // Only the searched folder: the other twin lies outside it.
    TSearchResult sub = Search(engine, "D:\\y");
    EXPECT_TRUE(sub.Found.empty());
}

TEST_F(SearchTest, SearchingAFolderReadsNothingElseOfTheDrive)
{
    Write("D:\\in\\a", "inside");
    Write("D:\\in\\b", "inside");
    Write("D:\\out\\deep\\c", "inside");
    TVXFileScanEngine engine;
    TSearchResult r = Search(engine, "D:\\in");
    EXPECT_EQ(FoundSet(r), (std::set<std::string>{"D:\\in\\a", "D:\\in\\b"}));
    TVXDriveItem* root = engine.Root();
    EXPECT_EQ(root->RawItems(root->IndexOf("out"))->Kind(), TVXItemKind::NullFolder);
}

TEST_F(SearchTest, FoundAndLinkedPointIntoThePackedTree)
{
    Write("D:\\p\\a", "packed");
    Write("D:\\q\\a", "packed");
    Write("D:\\l1", "linked twin");
    HardLink("D:\\l1", "D:\\p\\l2");
    TVXFileScanEngine engine;
    engine.SetDrive("D:\\");
    TRawSearch search;
    search.Run(engine, "D:\\");
    TIntKeyObjectList& found = search.Found;
    TObjectRefList& linked = search.Linked;
    // Every pointer handed out is an item of the tree now owned by the engine,
    // and so is every member of their groups (AddressSanitizer watches the rest).
    std::set<const TObject*> tree;
    std::function<void(TVXCustomDirItem*)> walk = [&](TVXCustomDirItem* item) {
        tree.insert(item);
        if (item->IsFullFolder())
            for (int i = 0; i < static_cast<TVXFolderItem*>(item)->Count(); ++i)
                walk(static_cast<TVXFolderItem*>(item)->RawItems(i));
    };
    walk(engine.Root());
    ASSERT_EQ(found.Count(), 2);
    ASSERT_EQ(linked.Count(), 2);
    for (int i = 0; i < found.Count(); ++i) {
        auto* item = static_cast<TVXCustomFileItem*>(found.Items(i)->Object);
        EXPECT_TRUE(tree.count(item));
        for (int m = 0; m < item->SameFileCount(); ++m) EXPECT_TRUE(tree.count(item->SameFiles(m)));
    }
    for (int i = 0; i < linked.Count(); ++i) EXPECT_TRUE(tree.count(linked.Items(i)));
}

TEST_F(SearchTest, CancelInStep5LeavesOnlyTheTopLevel)
{
    Write("D:\\dir\\a", "cancel me");
    Write("D:\\dir\\b", "cancel me");
    Write("D:\\top", "top");
    TVXFileScanEngine engine([](TObject*, const std::string& caption, const std::string&, const TProgressValues&) {
        if (caption == "Step 5 of 7. Analyzing file data ...") Abort();
    });
    engine.SetDrive("D:\\");
    TRawSearch search;
    EXPECT_THROW(search.Run(engine, "D:\\"), EAbort);
    EXPECT_EQ(search.Found.Count(), 0);
    EXPECT_EQ(search.Linked.Count(), 0);
    TVXDriveItem* root = engine.Root();
    ASSERT_EQ(root->Count(), 2);
    for (int i = 0; i < root->Count(); ++i) {
        TVXItemKind kind = root->RawItems(i)->Kind();
        EXPECT_TRUE(kind == TVXItemKind::NullFolder || kind == TVXItemKind::NullFile);
    }
    // The groups of the cancelled search are gone with its items.
    TVXDirItemsManager* same = TVXDirItemsManager::Instance(VXSameContentManager);
    for (int g = 0; g < same->GroupCount(); ++g) EXPECT_EQ(same->GroupSize(g), 0);
}

TEST_F(SearchTest, CancelTakesEffectWhileFileInformationIsReadOnTwoThreads)
{
    // More folders and files than one run of step 1's reads: the step is
    // reported again between runs, and a Break there ends the search.
    for (int folder = 0; folder < 140; ++folder)
        for (int file = 0; file < 60; ++file) Write(Format("D:\\many\\f%03d\\x%02d", folder, file), "same");
    int stepOneReports = 0;
    bool laterStep = false;
    TVXFileScanEngine engine(
        [&](TObject*, const std::string& caption, const std::string& message, const TProgressValues&) {
            if (caption == "Step 2 of 7. Analyzing file sizes ...") laterStep = true;
            if (message == "Step 1 of 7. Finding files by mask" && ++stepOneReports == 2) Abort();
        });
    engine.SetDrive("D:\\");
    TRawSearch search;
    EXPECT_THROW(search.Run(engine, "D:\\many"), EAbort);
    EXPECT_EQ(stepOneReports, 2);
    EXPECT_FALSE(laterStep);
    EXPECT_EQ(search.Found.Count(), 0);
}

TEST_F(SearchTest, CancelTakesEffectInsideTheComparisonOfTwoLargeFiles)
{
    // Two equal 48 MiB files (sparse): one comparison, which reports the
    // item's progress again now and then while it reads.
    for (const char* name : {"D:\\big\\a", "D:\\big\\b"}) {
        Write(name, "large twin");
        std::filesystem::resize_file(Native(name), 48 * 1048576);
    }
    int step5Reports = 0;
    TVXFileScanEngine engine(
        [&](TObject*, const std::string& caption, const std::string&, const TProgressValues& values) {
            if (caption != "Step 5 of 7. Analyzing file data ..." || values.empty()) return;
            // Two files give two reports of their own; a third comes from
            // inside the comparison of the first with the second.
            if (++step5Reports == 3) {
                EXPECT_EQ(values, (TProgressValues{0, 1}));
                Abort();
            }
        });
    engine.SetDrive("D:\\");
    TRawSearch search;
    EXPECT_THROW(search.Run(engine, "D:\\big"), EAbort);
    EXPECT_EQ(step5Reports, 3);
    EXPECT_EQ(search.Found.Count(), 0);
}

TEST_F(SearchTest, MissingFolderIsReported)
{
    TVXFileScanEngine engine;
    engine.SetDrive("D:\\");
    try {
        TRawSearch().Run(engine, "D:\\missing");
        FAIL() << "no error";
    } catch (const EUserMessage& e) {
        EXPECT_EQ(e.Message(), "Folder \"D:\\missing\" is not found");
    }
}

// Files that vanish during the search are dropped, never taken as equal.
class SearchVanishTest : public SearchTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(SearchVanishTest, FileDeletedDuringTheSearchIsDropped)
{
    std::string data(6000, 'v');
    Write("D:\\x", data);
    Write("D:\\y", data);
    Write("D:\\z", data);
    std::string when = GetParam();
    std::string victim = Native("D:\\y");
    bool deleted = false;
    TVXFileScanEngine engine([&](TObject*, const std::string& caption, const std::string&, const TProgressValues&) {
        if (!deleted && caption == when) {
            ::unlink(victim.c_str());
            deleted = true;
        }
    });
    TSearchResult r = Search(engine);
    EXPECT_TRUE(deleted);
    EXPECT_EQ(FoundSet(r), (std::set<std::string>{"D:\\x", "D:\\z"}));
    EXPECT_EQ(r.Groups, (std::set<std::set<std::string>>{{"D:\\x", "D:\\z"}}));
    bool logged = false;
    for (const std::string& line : ErrorLines->Lines()) logged |= line.find("D:\\y") != std::string::npos;
    for (const std::string& line : InfoLines->Lines()) logged |= line.find("D:\\y") != std::string::npos;
    EXPECT_TRUE(logged);
}

INSTANTIATE_TEST_SUITE_P(Steps, SearchVanishTest,
                         ::testing::Values("Step 2 of 7. Analyzing file sizes ...",
                                           "Step 5 of 7. Analyzing file data ..."));

// Enough files that the reads are shared with the helper thread: files
// that vanish before their information or their 4 KiB sum is read are
// dropped and logged in the order a single thread would meet them, and the
// groups come out the same.
TEST_F(SearchTest, FilesVanishingWhileReadOnTwoThreadsAreLoggedInOrder)
{
    struct TCase {
        const char* When;   // the caption at which the victims go
        const char* Where;   // and a text of its message
    };
    // The last folder is reached once every folder is listed, before any
    // file's information is read.
    const TCase cases[] = {{"Searching files by mask ...", "\\f2"}, {"Step 3 of 7. Making low precision CRC ...", ""}};
    for (int k = 0; k < 2; ++k) {
        const TCase& c = cases[k];
        SCOPED_TRACE(c.When);
        ErrorLines->ClearLines();
        std::string top = Format("D:\\t%d", k);
        std::set<std::string> victims;
        std::set<std::set<std::string>> groups;
        for (int folder = 0; folder < 3; ++folder)
            for (int pair = 0; pair < 100; ++pair) {
                std::string a = Format("%s\\f%d\\a%03d", top, folder, pair);
                std::string b = Format("%s\\f%d\\b%03d", top, folder, pair);
                std::string data = Format("pair %d %d ", folder, pair) + std::string(100 + pair, 'p');
                Write(a, data);
                Write(b, data);
                if (pair % 9 == 4) victims.insert(b);
                else groups.insert({a, b});
            }
        bool deleted = false;
        TVXFileScanEngine engine(
            [&](TObject*, const std::string& caption, const std::string& message, const TProgressValues&) {
                if (deleted || caption != c.When || message.find(c.Where) == std::string::npos) return;
                deleted = true;
                for (const std::string& v : victims) ::unlink(Native(v).c_str());
            });
        TSearchResult r = Search(engine, top);
        EXPECT_TRUE(deleted);
        EXPECT_EQ(r.Groups, groups);
        std::vector<std::string> logged;
        for (const std::string& line : ErrorLines->Lines())
            for (const std::string& v : victims)
                if (line.find(v + "\"") != std::string::npos) logged.push_back(v);
        // Each victim once; step 3 meets files from the last path down.
        EXPECT_EQ(std::set<std::string>(logged.begin(), logged.end()), victims);
        EXPECT_EQ(logged.size(), victims.size());
        if (k == 1) {
            EXPECT_EQ(logged, std::vector<std::string>(victims.rbegin(), victims.rend()));
        }
    }
}

// Each search answers for its own walk: one that meets names no system
// path can hold counts them, the next one in the same process starts from
// nothing.
TEST_F(SearchTest, EachSearchReturnsWhatItsOwnWalkSkipped)
{
    Write("D:\\s\\a", "twin");
    Write("D:\\s\\b", "twin");
    TestSupport::WriteNative(DriveRoot('D') + "/s/back\\slash", "twin");
    std::filesystem::create_directories(DriveRoot('D') + "/s/dir\\name");
    TestSupport::WriteNative(DriveRoot('D') + "/s/dir\\name/c", "twin");
    Write("D:\\t\\a", "twin");
    Write("D:\\t\\b", "twin");
    const struct {
        const char* Folder;
        int BackslashNames;
    } cases[] = {{"D:\\s", 2}, {"D:\\t", 0}, {"D:\\s", 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Folder);
        TSearchResult r = Search(c.Folder);
        EXPECT_EQ(r.Groups.size(), 1u);
        EXPECT_EQ(r.Skipped.BackslashNames, c.BackslashNames);
        EXPECT_EQ(r.Skipped.Total(), c.BackslashNames);
    }
}

TEST_F(SearchTest, LinkedFileThatVanishesLeavesTheLinkedList)
{
    std::string data(7000, 'l');
    Write("D:\\s\\linked", data);
    HardLink("D:\\s\\linked", "D:\\outside");
    Write("D:\\s\\x", data);
    Write("D:\\s\\y", data);
    std::string victim = Native("D:\\s\\linked");
    TVXFileScanEngine engine([&](TObject*, const std::string& caption, const std::string&, const TProgressValues&) {
        if (caption == "Step 5 of 7. Analyzing file data ...") ::unlink(victim.c_str());
    });
    TSearchResult r = Search(engine, "D:\\s");
    EXPECT_EQ(FoundSet(r), (std::set<std::string>{"D:\\s\\x", "D:\\s\\y"}));
    EXPECT_TRUE(r.Linked.empty());
}

TEST_F(SearchTest, FileChangedDuringTheSearchIsNotTakenForItsOldTwin)
{
    std::string data(5000, 'g');
    Write("D:\\log", data);
    Write("D:\\copy", data);
    bool grown = false;
    TVXFileScanEngine engine([&](TObject*, const std::string& caption, const std::string&, const TProgressValues&) {
        if (!grown && caption == "Step 5 of 7. Analyzing file data ...") {
            TestSupport::WriteNative(Native("D:\\log"), data + "appended");
            grown = true;
        }
    });
    TSearchResult r = Search(engine);
    EXPECT_TRUE(grown);
    EXPECT_TRUE(r.Found.empty());
}
