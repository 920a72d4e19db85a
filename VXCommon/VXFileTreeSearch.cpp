// The same-file search of the scan engine: narrows every file below a
// folder down to those with an identical twin, cheapest test first, and
// hands back the files that can still become hard links and those that
// already are. Progress and the information log follow each step.
//
//   masks ──► 1 collect by masks ── drops: unmatched, empty, unreadable, excluded dirs
//        sort by size
//         ──► 2 sizes ───────────── drops: no neighbour of equal size (links go to `linked`)
//        sort by path
//         ──► 3 4 KiB sums ──────── marks: unreadable files discarded
//        sort by sum
//         ──► 4 candidate groups ── drops: alone in its run of equal 4 KiB sums
//        sort by path
//         ──► 5 byte comparison ─── drops: no same-content twin in its candidate group
//         ──► 6 block list ──────── drops: the settings files and other blocked paths
//         ──► 7 links ───────────── moves: already hard-linked files to `linked`
//         ──► pack the tree; `found` = what can still be replaced by a link
#include "VXCommon/VXFileTree.h"

#include "Common/LiteTools.h"
#include "Common/Platform/Platform.h"
#include "Common/VXLogs.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <span>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

// Where a search stands; steps run in this order and a search that ends
// anywhere before Done leaves a fresh tree behind.
enum class TSearchStep {
    Start,   // counters zeroed, excluded directories taken from the block list
    ByMask,   // 1: every matching, non-empty, readable file collected
    BySize,   // 2: files without an equal-size neighbour dropped
    Crc4K,   // 3: 4 KiB sums computed, unreadable files discarded
    ByCrc4K,   // 4: candidate groups formed, lone files dropped
    ByContent,   // 5: same-content groups formed, lone files dropped
    ByBlockList,   // 6: blocked paths dropped
    Links,   // 7: already-linked files moved to the linked list
    Done   // tree packed, counters final
};

struct TStepText {
    const char* Caption;
    const char* Message;
};

const TStepText StepTexts[] = {
    {"Step 1 of 7. Scanning file system ...", "Step 1 of 7. Finding files by mask"},
    {"Step 2 of 7. Analyzing file sizes ...", "Step 2 of 7. Excluding singletons by file size"},
    {"Step 3 of 7. Making low precision CRC ...", "Step 3 of 7. Finding singletons by low precision CRC"},
    {"Step 4 of 7. Analyzing low precision CRC ...", "Step 4 of 7. Excluding singletons by low precision CRC"},
    {"Step 5 of 7. Analyzing file data ...", "Step 5 of 7. Excluding singletons by file comparing"},
    {"Step 6 of 7. Excluding files by block list ...",
     "Step 6 of 7. Excluding files which are blocked or already linked"},
    {"Step 7 of 7. Analyzing prepared items list ...", "Step 7 of 7. Resolving links and files"},
};
constexpr const char* PackCaption = "Packing memory ...";
constexpr const char* PackMessage = "Rebuilding objects ...";
constexpr const char* SortingMessage = "Sorting ...";
constexpr const char* DeletingMessage = "Deleting unused objects ...";

// The path of a file item as pieces (folder path, delimiter, name), so that
// sorting by path never builds a string.
struct TPathPieces {
    const std::string* Folder;
    bool Delimiter;
    const std::string* Name;
};

TPathPieces PiecesOf(const TVXCustomFileItem* item)
{
    static const std::string empty;
    TVXCustomDirItem* parent = item->Parent();
    if (parent && parent->IsFolder()) {
        const std::string& folder = static_cast<TVXCustomFolderItem*>(parent)->PathRef();
        return {&folder, folder.empty() || folder.back() != PathDelim, &item->GetName()};
    }
    return {&empty, false, &item->GetName()};
}

// Byte-wise comparison of two paths given as pieces: <0, 0, >0.
int ComparePieces(const TPathPieces& a, const TPathPieces& b)
{
    if (a.Folder == b.Folder) return std::strcmp(a.Name->c_str(), b.Name->c_str());
    // Most pairs differ inside the folder paths.
    const std::string& fa = *a.Folder;
    const std::string& fb = *b.Folder;
    size_t common = std::min(fa.size(), fb.size());
    int c = std::memcmp(fa.data(), fb.data(), common);
    if (c != 0) return c;
    struct TCursor {
        const TPathPieces& P;
        int Part = 0;
        size_t Pos = 0;
        int Next()
        {
            for (;;) {
                if (Part == 0) {
                    if (Pos < P.Folder->size()) return static_cast<unsigned char>((*P.Folder)[Pos++]);
                    Part = P.Delimiter ? 1 : 2;
                    Pos = 0;
                } else if (Part == 1) {
                    Part = 2;
                    return static_cast<unsigned char>(PathDelim);
                } else {
                    if (Pos < P.Name->size()) return static_cast<unsigned char>((*P.Name)[Pos++]);
                    return -1;
                }
            }
        }
    };
    TCursor ca{a, 0, common}, cb{b, 0, common};
    for (;;) {
        int x = ca.Next();
        int y = cb.Next();
        if (x != y) return x < y ? -1 : 1;
        if (x < 0) return 0;
    }
}

// Exact block-list entries (single files): looked up by name first, so that
// most files need no path at all.
class TBlockedFiles {
public:
    explicit TBlockedFiles(const TStringList& blockList)
    {
        for (int i = 0; i < blockList.Count(); ++i) {
            const std::string& entry = blockList.Strings(i);
            if (entry.empty() || entry.back() == PathDelim) continue;
            FEntries.push_back({entry, ExtractFileName(entry)});
        }
    }
    bool Holds(const TVXCustomFileItem* item) const
    {
        if (FEntries.empty()) return false;
        std::string own;
        const std::string& name = item->Parent() ? item->GetName() : (own = item->FileName());
        for (const TEntry& e : FEntries)
            if (Platform::SameFileName(e.Name, name) && Platform::SamePath(e.Path, item->GetPath())) return true;
        return false;
    }

private:
    struct TEntry {
        std::string Path;
        std::string Name;
    };
    std::vector<TEntry> FEntries;
};

bool AlreadyLinked(TVXCustomFileItem* item)
{
    return item->Kind() == TVXItemKind::File && static_cast<TVXFileItem*>(item)->IsAlreadyLinked();
}

// One run of SearchSameFiles: the working lists, the counters and the
// progress figures.
class TSearchRun {
public:
    TSearchRun(TVXFileScanEngine& engine, TObjectRefList& linked, const TStringList& blockList)
        : FEngine(engine), FLinked(linked), FBlocked(blockList), FOnProgress(engine.OnProgress())
    {
        FStartMs = FLastUpdateMs = MonotonicMs();
        for (int i = 0; i < linked.Count(); ++i) FLinkedSet.insert(linked.Items(i));
    }

    TSearchStep Step = TSearchStep::Start;
    TVXKeyedFiles Found;

    void BeginStep(TSearchStep step)
    {
        Step = step;
        const TStepText& text = StepTexts[static_cast<int>(step) - 1];
        InfoLog().LogText(text.Message);
        Report(text.Caption, text.Message);
    }

    void Report(const char* caption, const std::string& message)
    {
        if (FOnProgress) FOnProgress(&FEngine, caption, message, {});
    }

    // The per-item report of a step, with the statistics line; n is the
    // current length of the list.
    void ReportItem(bool descending, size_t index, size_t length)
    {
        if (!FOnProgress) return;
        const TStepText& text = StepTexts[static_cast<int>(Step) - 1];
        int i = static_cast<int>(index);
        int n = static_cast<int>(length);
        UpdateSpeed();
        double percent = descending ? (n - i) * 100.0 / (n + 1) : i * 100.0 / (n + 1);
        // The speed is known once some seconds have passed: until then the
        // line says so instead of a rate of 0.
        std::string speed = FSpeed > 0 ? Format("Scan speed is %d files per minute", FSpeed)
                                       : std::string("Scan speed is not known yet");
        std::string message =
            std::string(text.Message) + "\n" +
            Format("%3.2f percent complete. %d files possibly have duplicates. %s", percent, n, speed);
        int32_t value = n > 0 ? static_cast<int32_t>(static_cast<int64_t>(i) * 10000 / n) : 0;
        FLastCaption = text.Caption;
        FLastMessage = std::move(message);
        FLastValues = descending ? TProgressValues{value} : TProgressValues{value, 1};
        FOnProgress(&FEngine, FLastCaption, FLastMessage, FLastValues);
    }

    // The last per-item report once more: long reads inside one item call
    // it now and then, so that a cancel takes effect there.
    void RepeatReport()
    {
        if (FOnProgress && FLastCaption) FOnProgress(&FEngine, FLastCaption, FLastMessage, FLastValues);
    }

    bool IsBlocked(const TVXCustomFileItem* item) const { return FBlocked.Holds(item); }

    void AddLinked(TVXCustomFileItem* item)
    {
        if (FLinkedSet.insert(item).second) FLinked.Add(item);
    }
    // A discarded item leaves the tree at the next purge: no list may keep it.
    void DropLinked(TVXCustomFileItem* item)
    {
        if (FLinkedSet.erase(item)) FLinked.Remove(item);
    }

    void SortByKey()
    {
        // Equal keys keep their order (the previous sort by path), so the
        // result never depends on the order folders were listed in.
        std::stable_sort(Found.begin(), Found.end(),
                         [](const TVXKeyedFile& a, const TVXKeyedFile& b) { return a.Key < b.Key; });
    }

    void SortByPathDescending()
    {
        std::vector<std::pair<TPathPieces, TVXKeyedFile>> entries;
        entries.reserve(Found.size());
        for (const TVXKeyedFile& f : Found) entries.emplace_back(PiecesOf(f.Item), f);
        std::sort(entries.begin(), entries.end(),
                  [](const auto& a, const auto& b) { return ComparePieces(a.first, b.first) > 0; });
        for (size_t i = 0; i < entries.size(); ++i) Found[i] = entries[i].second;
    }

    // Deletes the positions collected in a step and purges the tree.
    void DeletePass(TSearchStep step)
    {
        Report(StepTexts[static_cast<int>(step) - 1].Caption, DeletingMessage);
        std::sort(FDeleteIndexes.begin(), FDeleteIndexes.end());
        FDeleteIndexes.erase(std::unique(FDeleteIndexes.begin(), FDeleteIndexes.end()), FDeleteIndexes.end());
        size_t next = 0, out = 0;
        for (size_t i = 0; i < Found.size(); ++i) {
            if (next < FDeleteIndexes.size() && FDeleteIndexes[next] == static_cast<int>(i)) {
                ++next;
                continue;
            }
            Found[out++] = Found[i];
        }
        Found.resize(out);
        FDeleteIndexes.clear();
        FEngine.Root()->Purge();
    }

    void MarkForDelete(int i) { FDeleteIndexes.push_back(i); }

private:
    void UpdateSpeed()
    {
        ++FReportCount;
        long long now = MonotonicMs();
        long long seconds = (now - FLastUpdateMs) / 1000;
        if (seconds > 3) {
            FSpeed =
                static_cast<int>(std::lround((FReportCount * 180.0 / static_cast<double>(seconds) + FSpeed) / 4.0));
            FReportCount = 0;
            FLastUpdateMs = now;
        }
    }

    TVXFileScanEngine& FEngine;
    TObjectRefList& FLinked;
    std::unordered_set<const TObject*> FLinkedSet;
    TBlockedFiles FBlocked;
    TProgressProc FOnProgress;
    std::vector<int> FDeleteIndexes;
    long long FStartMs;
    long long FLastUpdateMs;
    int FReportCount = 0;
    int FSpeed = 0;
    const char* FLastCaption = nullptr;
    std::string FLastMessage;
    TProgressValues FLastValues;
};

// Runs a loop of independent per-file reads on this thread and a few helper
// threads together: the search spends most of its time in system calls per
// file, which a second core can share, and with the page cache cold it
// waits for the disk, which answers sooner with several reads in flight.
// Each thread takes the next run of positions; a helper reaches files
// through folder handles of its own, let go after each loop (the items may
// be freed afterwards). The loop body must not raise, call the progress
// procedure or log.
class TReadThreads {
public:
    TReadThreads()
    {
        if (std::thread::hardware_concurrency() < 2) return;
        size_t helpers = HelperCount();
        try {
            for (size_t i = 0; i < helpers; ++i) FHelpers.emplace_back([this] { HelperLoop(); });
        } catch (const std::system_error&) {
            // Fewer helpers or none (a user at the limit of processes).
        }
    }
    ~TReadThreads()
    {
        if (FHelpers.empty()) return;
        {
            std::lock_guard<std::mutex> guard(FMutex);
            FQuit = true;
        }
        FWake.notify_all();
        for (std::thread& helper : FHelpers) helper.join();
    }
    TReadThreads(const TReadThreads&) = delete;
    TReadThreads& operator=(const TReadThreads&) = delete;

    void For(size_t count, const std::function<void(size_t)>& body)
    {
        if (FHelpers.empty() || count < 2 * Run) {
            for (size_t i = 0; i < count; ++i) body(i);
            return;
        }
        {
            std::lock_guard<std::mutex> guard(FMutex);
            FBody = &body;
            FCount = count;
            FNext = 0;
            FBusyHelpers = FHelpers.size();
            ++FRound;
        }
        FWake.notify_all();
        std::exception_ptr failure;
        try {
            Work();
        } catch (...) {
            // Out of memory, say: the helpers stop at their next run and
            // are waited for before the loop body goes.
            failure = std::current_exception();
            FNext = FCount;
        }
        std::unique_lock<std::mutex> lock(FMutex);
        FDone.wait(lock, [this] { return FBusyHelpers == 0; });
        FBody = nullptr;
        if (!failure) std::swap(failure, FHelperFailure);
        FHelperFailure = nullptr;
        if (failure) std::rethrow_exception(failure);
    }

private:
    static constexpr size_t Run = 16;

    // Helpers beside this thread: the processors less one, and at least
    // fifteen, so that reads of a cold disk overlap even on two processors
    // (a virtual disk answers sooner with up to sixteen reads in flight; a
    // warm read only costs a switch more now and then).
    static size_t HelperCount()
    {
        size_t processors = std::thread::hardware_concurrency();
        return std::clamp<size_t>(processors > 1 ? processors - 1 : 0, 15, 31);
    }

    void Work()
    {
        for (;;) {
            size_t start = FNext.fetch_add(Run);
            if (start >= FCount) return;
            size_t end = std::min(start + Run, FCount);
            for (size_t i = start; i < end; ++i) (*FBody)(i);
        }
    }

    void HelperLoop()
    {
        uint64_t seen = 0;
        std::unique_lock<std::mutex> lock(FMutex);
        for (;;) {
            FWake.wait(lock, [&] { return FQuit || FRound != seen; });
            if (FQuit) return;
            seen = FRound;
            lock.unlock();
            std::exception_ptr failure;
            try {
                TVXFolderHandleScope handles;
                Work();
            } catch (...) {
                failure = std::current_exception();   // handed to the caller of For
                FNext = FCount;
            }
            lock.lock();
            if (failure && !FHelperFailure) FHelperFailure = failure;
            if (--FBusyHelpers == 0) FDone.notify_all();
        }
    }

    std::vector<std::thread> FHelpers;
    std::mutex FMutex;
    std::condition_variable FWake, FDone;
    const std::function<void(size_t)>* FBody = nullptr;
    size_t FCount = 0;
    std::atomic<size_t> FNext{0};
    uint64_t FRound = 0;
    size_t FBusyHelpers = 0;
    bool FQuit = false;
    std::exception_ptr FHelperFailure;
};

// Files whose 4 KiB sums are read ahead on the read threads between two
// progress reports.
constexpr size_t ReadBatch = 2048;

// Step 5 asks for cold files' data this many positions ahead, at most
// PrefetchBytes at once, and leaves files over PrefetchFileBytes to their
// own read-ahead.
constexpr size_t PrefetchWindow = 64;
constexpr int64_t PrefetchBytes = int64_t{64} << 20;
constexpr int64_t PrefetchFileBytes = int64_t{8} << 20;

// Files held open at once while their 4 KiB sums are read in the order of
// their data on the disk: well below the limit on open descriptors.
size_t OpenAtOnce()
{
    static const size_t count = std::clamp<size_t>(Platform::OpenFileLimit() / 4, 16, ReadBatch);
    return count;
}

// Reads the key of each file (a check sum, a digest) and splits a bucket of
// files into buckets of equal keys, each in the order of the input. A file
// whose key cannot be read gets a bucket of its own: it equals nothing.
template <typename TKeyOf>
void SplitByKey(const std::vector<TVXCustomFileItem*>& files, TKeyOf keyOf,
                std::vector<std::vector<TVXCustomFileItem*>>& out)
{
    std::unordered_map<uint64_t, size_t> bucketOfKey;
    for (TVXCustomFileItem* file : files) {
        uint64_t key = 0;
        bool read = !file->ReadFailed();
        if (read) {
            try {
                key = keyOf(file);
                read = !file->ReadFailed();
            } catch (const EStreamError& e) {
                if (TVXReadPollScope::Raised()) throw;
                InfoLog().LogException(e);
                read = false;
            } catch (const Exception& e) {
                if (TVXReadPollScope::Raised()) throw;
                ErrorLog().LogException(e);
                read = false;
            }
        }
        if (!read) {
            out.push_back({file});
            continue;
        }
        auto [it, added] = bucketOfKey.emplace(key, out.size());
        if (added) out.emplace_back();
        out[it->second].push_back(file);
    }
}

// The files of one candidate group and one size, split into buckets that
// alone can hold equal files: equal 256 KiB sums, and in a bucket of more
// than a few files also equal digests of the whole data. Comparing within a
// bucket keeps a large cluster of near twins linear in its size instead of
// comparing every pair; the bytes of each pair that stays are still
// compared.
constexpr size_t DigestBucketSize = 4;

std::vector<std::vector<TVXCustomFileItem*>> ContentBuckets(const std::vector<TVXCustomFileItem*>& cluster)
{
    std::vector<std::vector<TVXCustomFileItem*>> bySum, result;
    SplitByKey(
        cluster, [](TVXCustomFileItem* f) { return static_cast<uint64_t>(f->GetCrc256K()); }, bySum);
    for (auto& bucket : bySum) {
        if (bucket.size() <= DigestBucketSize) result.push_back(std::move(bucket));
        else
            SplitByKey(
                bucket, [](TVXCustomFileItem* f) { return f->ContentDigest(); }, result);
    }
    return result;
}

}   // namespace

void TVXFileScanEngine::SearchSameFiles(IHardLinkOracle* /*manager*/, const std::string& folder, TObjectRefList& linked,
                                        int64_t& totalSize, int& replaceable, int& alreadyLinked, int& scanned,
                                        const TStringList& blockList, const std::string& excludeMasks,
                                        const std::string& includeMasks, TIntKeyObjectList& found,
                                        TVXSkipCounts* skipped)
{
    scanned = 0;
    alreadyLinked = 0;
    replaceable = 0;
    totalSize = 0;
    // What this search's walk leaves out (the walk skips and logs on this
    // thread only: the read threads' loops never log).
    TVXSkipTally tally;
    TVXSkipScope skips(&tally);
    try {
        TSearchRun run(*this, linked, blockList);
        TVXKeyedFiles& work = run.Found;

        // Start.
        InfoLog().LogText(StepTexts[0].Message);
        TStringList excludedDirs;
        for (int i = 0; i < blockList.Count(); ++i) {
            const std::string& entry = blockList.Strings(i);
            if (!entry.empty() && entry.back() == PathDelim) excludedDirs.Add(entry);
        }
        run.Step = TSearchStep::ByMask;
        run.Report(StepTexts[0].Caption, StepTexts[0].Message);

        // Step 1: files by mask.
        TStringList include, exclude;
        VXSplitMasks(includeMasks, include);
        VXSplitMasks(excludeMasks, exclude);
        TVXFolderItem* folderItem = FindFolderItem(folder);
        if (!folderItem) throw EUserMessage(Format("Folder \"%s\" is not found", folder));
        for (int i = 0; i < found.Count(); ++i) {
            auto* item = dynamic_cast<TVXCustomFileItem*>(found.Items(i)->Object);
            if (item) work.push_back({found.Items(i)->Key, item});
        }
        found.Clear();
        // The files' information is read ahead on the read threads, folder by
        // folder, and handed over here in order (failures logged as met).
        auto threads = std::make_unique<TReadThreads>();
        {
            std::vector<TVXFolderItem::TUnreadFiles> unread;
            {
                // The folders are listed ahead on the read threads, a level
                // of the tree at a time; the walk then takes their listings.
                TVXListingScope listings;
                listings.ReadAhead(
                    folderItem, &excludedDirs,
                    [&threads](size_t count, const std::function<void(size_t)>& body) { threads->For(count, body); },
                    [&run] { run.Report(StepTexts[0].Caption, StepTexts[0].Message); });
                folderItem->ListUnreadFiles(unread, &excludedDirs, include, &exclude);
            }
            struct TRead {
                Platform::TFileInfo Info;
                int Error = -1;   // -1: not read here (folder not opened)
            };
            std::vector<std::vector<TRead>> reads(unread.size());
            // Runs of folders (enough of them for every thread, and a few
            // batches of files), with a report between them, so that a
            // Break need not wait for the whole tree.
            for (size_t first = 0, files = 0, last = 0; first < unread.size(); first = last, files = 0) {
                while (last < unread.size() && (last - first < 64 || files < 4 * ReadBatch))
                    files += unread[last++].Files.size();
                if (first > 0) run.Report(StepTexts[0].Caption, StepTexts[0].Message);
                threads->For(last - first, [&unread, &reads, first](size_t at) {
                    size_t k = first + at;
                    Platform::TScanDirectory folder;
                    if (!folder.Open(unread[k].Folder->PathRef())) return;
                    std::vector<TRead>& out = reads[k];
                    out.resize(unread[k].Files.size());
                    for (size_t f = 0; f < out.size(); ++f)
                        out[f].Error = folder.GetFileInfo(unread[k].Files[f]->GetName(), out[f].Info)
                                           ? 0
                                           : std::max(Platform::GetLastError(), 1);
                });
            }
            for (size_t k = 0; k < unread.size(); ++k)
                for (size_t f = 0; f < reads[k].size(); ++f)
                    unread[k].Files[f]->TakeSizeInfo(reads[k][f].Error == 0, reads[k][f].Info, reads[k][f].Error);
        }
        folderItem->CollectFiles(work, &excludedDirs, include, &exclude);
        scanned = static_cast<int>(work.size());
        run.Report(StepTexts[0].Caption, SortingMessage);
        // Ties ordered by the full size: files of one size always sit side by
        // side, even when a size 4 GiB larger shares their key.
        std::sort(work.begin(), work.end(), [](const TVXKeyedFile& a, const TVXKeyedFile& b) {
            if (a.Key != b.Key) return a.Key < b.Key;
            return a.Item->GetSize() < b.Item->GetSize();
        });
        MarkBlockedPaths(blockList);

        // Step 2: singletons by size. Walks down; survivors gather in `kept`
        // (highest first), so the neighbour above is the last one kept.
        run.BeginStep(TSearchStep::BySize);
        {
            TVXKeyedFiles kept;
            kept.reserve(work.size());
            for (int i = static_cast<int>(work.size()) - 1; i >= 0; --i) {
                TVXCustomFileItem* item = work[static_cast<size_t>(i)].Item;
                item->LeaveCandidateGroups();
                item->LeaveSameGroup();
                // The list is positions 0..i followed by those kept.
                run.ReportItem(true, static_cast<size_t>(i), static_cast<size_t>(i) + 1 + kept.size());
                bool isLinked = AlreadyLinked(item);
                if (isLinked) ++alreadyLinked;
                if (item->IsInfoLoaded()) totalSize += item->GetSize();
                bool keep = true;
                if (!run.IsBlocked(item)) {
                    int64_t size = item->GetSize();
                    bool single = true;
                    if (!kept.empty() && kept.back().Item->GetSize() == size) single = false;
                    if (i > 0 && work[static_cast<size_t>(i) - 1].Item->GetSize() == size) single = false;
                    if (single || isLinked || item->IsMultiStream()) {
                        if (isLinked) {
                            run.AddLinked(item);
                        } else {
                            item->MarkDiscarded();
                            keep = false;
                        }
                    }
                }
                if (keep) kept.push_back(work[static_cast<size_t>(i)]);
            }
            std::reverse(kept.begin(), kept.end());
            work.swap(kept);
        }
        // Most files of a tree have no other of their size: they leave the
        // tree now, before the reads of the steps below need memory.
        Root()->Purge();
        run.Report(StepTexts[1].Caption, SortingMessage);
        run.SortByPathDescending();

        // Steps 3 to 5 read files in path order, folder by folder: folders
        // read again and again are held open meanwhile.
        std::unique_ptr<TVXFolderHandleScope> handles = std::make_unique<TVXFolderHandleScope>();

        // Step 3: 4 KiB check sums, read a batch ahead on the read threads. A
        // failure met there is handled here, in order, as if met here.
        run.BeginStep(TSearchStep::Crc4K);
        std::vector<TVXFileItem*> ahead;
        std::unordered_map<const TVXCustomFileItem*, std::exception_ptr> failures;
        // Files whose heads came from the disk: their pages leave the cache
        // once the search is done with them (a lone file after the check
        // sums, the others after the byte comparison, which reads them on
        // meanwhile without dropping anything, as a file may be read again
        // for the next pair).
        std::vector<TVXFileItem*> broughtIn;
        auto dropCached = [&threads, &broughtIn](bool discardedOnly) {
            std::vector<TVXFileItem*> rest;
            std::vector<TVXFileItem*> drop;
            for (TVXFileItem* file : broughtIn) (!discardedOnly || file->IsDiscarded() ? drop : rest).push_back(file);
            threads->For(drop.size(), [&drop](size_t k) {
                Platform::TFile file;
                if (drop[k]->TryOpenToRead(file)) file.DropCache();
            });
            broughtIn.swap(rest);
        };
        for (size_t i = 0; i < work.size(); ++i) {
            if (i % ReadBatch == 0) {
                // Each item once: the threads never share one.
                ahead.clear();
                failures.clear();
                std::unordered_set<const TVXCustomFileItem*> taken;
                for (size_t k = i; k < std::min(i + ReadBatch, work.size()); ++k) {
                    TVXCustomFileItem* item = work[k].Item;
                    if (item->Kind() != TVXItemKind::File || item->ReadFailed()) continue;
                    auto* file = static_cast<TVXFileItem*>(item);
                    if (!(file->Flags() & ffCrc4KValid) && taken.insert(file).second) {
                        // A folder works out its path once, here: the threads only read it.
                        if (TVXCustomDirItem* parent = file->Parent(); parent && parent->IsFolder())
                            static_cast<TVXCustomFolderItem*>(parent)->PathRef();
                        ahead.push_back(file);
                    }
                }
                // Opened first, a run at a time, to learn where their data
                // lies on the disk; then read in that order (where the file
                // system does not tell, in the path order).
                std::vector<std::exception_ptr> failed(ahead.size());
                std::vector<uint8_t> fetched(ahead.size());
                for (size_t from = 0; from < ahead.size(); from += OpenAtOnce()) {
                    size_t count = std::min(OpenAtOnce(), ahead.size() - from);
                    std::vector<Platform::TFile> opened(count);
                    std::vector<std::pair<int64_t, size_t>> order(count);
                    threads->For(count, [&, from](size_t k) {
                        order[k] = {-1, k};
                        try {
                            ahead[from + k]->OpenToRead(opened[k]);
                            opened[k].LeaveCacheAsFound();
                            order[k].first = opened[k].DataPosition();
                        } catch (...) {
                            failed[from + k] = std::current_exception();
                        }
                    });
                    std::sort(order.begin(), order.end());
                    threads->For(count, [&, from](size_t j) {
                        size_t k = order[j].second;
                        if (failed[from + k]) return;
                        try {
                            ahead[from + k]->GetCrc4K(&opened[k]);
                        } catch (...) {
                            failed[from + k] = std::current_exception();
                        }
                        // Kept for the comparison, which reads on from there.
                        if (opened[k].TakeBroughtIn()) fetched[from + k] = 1;
                        opened[k].Close();
                    });
                }
                for (size_t k = 0; k < ahead.size(); ++k) {
                    if (failed[k]) failures.emplace(ahead[k], failed[k]);
                    if (fetched[k]) broughtIn.push_back(ahead[k]);
                }
            }
            run.ReportItem(false, i, work.size());
            TVXCustomFileItem* item = work[i].Item;
            std::exception_ptr failure;
            auto known = failures.find(item);
            if (known != failures.end()) {
                failure = known->second;
                failures.erase(known);   // a second position of the item finds it failed
            }
            if (!failure && item->ReadFailed()) {
                item->MarkDiscarded();
                run.DropLinked(item);
                continue;
            }
            try {
                if (failure) std::rethrow_exception(failure);
                work[i].Key = item->GetCrc4K();
            } catch (const Exception& e) {
                ErrorLog().LogException(e);
                item->MarkDiscarded();
                run.DropLinked(item);
            }
        }
        run.Report(StepTexts[2].Caption, SortingMessage);
        run.SortByKey();

        // Step 4: singletons by check sum. Each run of equal sums becomes one
        // candidate group: every readable file joins the nearest readable
        // one below it, blocked files included. A blocked file (the record,
        // whose sum may be anyone's) or an unreadable one (it keeps its size
        // as key) sitting inside a run must not split it, or two twins on
        // either side would never be compared.
        run.BeginStep(TSearchStep::ByCrc4K);
        {
            std::vector<int> readBelow(work.size(), -1);
            for (size_t i = 1, last = 0; i < work.size(); ++i) {
                if (!work[i - 1].Item->ReadFailed()) last = i;
                readBelow[i] = last > 0 ? static_cast<int>(last) - 1 : -1;
            }
            TVXKeyedFiles kept;
            kept.reserve(work.size());
            for (int i = static_cast<int>(work.size()) - 1; i >= 0; --i) {
                run.ReportItem(true, static_cast<size_t>(i), static_cast<size_t>(i) + 1 + kept.size());
                TVXCustomFileItem* item = work[static_cast<size_t>(i)].Item;
                int below = readBelow[static_cast<size_t>(i)];
                if (below >= 0 && !item->ReadFailed()) {
                    TVXCustomFileItem* previous = work[static_cast<size_t>(below)].Item;
                    try {
                        if (!previous->ReadFailed() && item->GetCrc4K() == previous->GetCrc4K())
                            item->JoinCandidatesBoth(previous);
                    } catch (const Exception& e) {
                        ErrorLog().LogException(e);
                    }
                }
                if (run.IsBlocked(item)) {
                    kept.push_back(work[static_cast<size_t>(i)]);
                    continue;
                }
                if (item->IsSingleCandidate() && item->IsSingleSameFile()) {
                    if (!AlreadyLinked(item)) {
                        item->MarkDiscarded();
                        run.DropLinked(item);
                    }
                    continue;
                }
                kept.push_back(work[static_cast<size_t>(i)]);
            }
            std::reverse(kept.begin(), kept.end());
            work.swap(kept);
        }
        dropCached(true);
        run.Report(StepTexts[3].Caption, SortingMessage);
        run.SortByPathDescending();

        // Step 5: byte comparison within candidate groups. A member that had
        // its own turn already was compared with this item then: the pair is
        // not compared again.
        run.BeginStep(TSearchStep::ByContent);
        TVXFolderHandleScope::DropFiles();
        {
            TVXReadPollScope poll([&run] { run.RepeatReport(); });
            // Mark 1: the file had its turn in this step.
            for (const TVXKeyedFile& f : work)
                if (f.Item->Kind() == TVXItemKind::File) static_cast<TVXFileItem*>(f.Item)->FSearchMark = 0;
            auto hadTurn = [](const TVXCustomFileItem* member) {
                return member->Kind() == TVXItemKind::File && static_cast<const TVXFileItem*>(member)->FSearchMark == 1;
            };
            // Each candidate group's members sorted by size (group order kept
            // within a size), made when the group is first met.
            struct TSizedMember {
                int64_t Size;
                TVXCustomFileItem* Item;
            };
            using TSizedMembers = std::span<const TSizedMember>;
            // All in one array, each group's run placed there when first met
            // (a run is valid until the next group is met): a map of small
            // vectors cost several times the members' size.
            std::vector<TSizedMember> sizedMembers;
            sizedMembers.reserve(work.size());   // a file is in one candidate group at most
            constexpr uint32_t NotMet = UINT32_MAX;
            std::vector<std::pair<uint32_t, uint32_t>> sizedRuns(static_cast<size_t>(FCandidates->GroupCount()),
                                                                 {0, NotMet});   // by group index: first, count
            auto sizedGroup = [&](int32_t index) -> TSizedMembers {
                size_t at = static_cast<size_t>(index);
                if (at >= sizedRuns.size()) sizedRuns.resize(at + 1, {0, NotMet});
                if (sizedRuns[at].second == NotMet) {
                    size_t first = sizedMembers.size();
                    for (TVXCustomFileItem* member : FCandidates->Group(index))
                        sizedMembers.push_back({member->GetSize(), member});
                    std::stable_sort(sizedMembers.begin() + static_cast<ptrdiff_t>(first), sizedMembers.end(),
                                     [](const TSizedMember& a, const TSizedMember& b) { return a.Size < b.Size; });
                    sizedRuns[at] = {static_cast<uint32_t>(first), static_cast<uint32_t>(sizedMembers.size() - first)};
                }
                return TSizedMembers(sizedMembers.data() + sizedRuns[at].first, sizedRuns[at].second);
            };
            // Files whose heads came from the disk are asked for a window
            // ahead, on the read threads, with the members they will meet:
            // the comparisons below then find their data cached instead of
            // waiting for the disk file by file. Each file once; big files
            // are left to the read-ahead of their own sequential reads.
            for (TVXFileItem* file : broughtIn) file->FSearchMark = 2;
            std::vector<TVXFileItem*> prefetch;
            auto prefetchFrom = [&](size_t from) {
                prefetch.clear();
                int64_t bytes = 0;
                for (size_t k = from; k < std::min(from + PrefetchWindow, work.size()) && bytes < PrefetchBytes; ++k) {
                    TVXCustomFileItem* item = work[k].Item;
                    if (item->CandidateGroup() < 0 || run.IsBlocked(item)) continue;
                    TSizedMembers sized = sizedGroup(item->CandidateGroup());
                    auto range =
                        std::equal_range(sized.begin(), sized.end(), TSizedMember{item->GetSize(), nullptr},
                                         [](const TSizedMember& a, const TSizedMember& b) { return a.Size < b.Size; });
                    for (auto it = range.first; it != range.second; ++it) {
                        if (it->Item->Kind() != TVXItemKind::File || it->Size > PrefetchFileBytes) continue;
                        auto* file = static_cast<TVXFileItem*>(it->Item);
                        if (file->FSearchMark != 2) continue;
                        file->FSearchMark = 3;
                        prefetch.push_back(file);
                        bytes += it->Size;
                    }
                }
                threads->For(prefetch.size(), [&prefetch](size_t k) {
                    Platform::TFile file;
                    if (prefetch[k]->TryOpenToRead(file)) file.Prefetch();
                });
            };
            // Clusters of more than two files (one candidate group, one
            // size) are split into content buckets when first met.
            std::vector<std::vector<TVXCustomFileItem*>> buckets;
            std::unordered_map<const TVXCustomFileItem*, size_t> bucketOf;
            std::vector<TVXCustomFileItem*> members;
            std::vector<int32_t> unequal;
            if (!broughtIn.empty()) prefetchFrom(0);
            for (size_t i = 0; i < work.size(); ++i) {
                run.ReportItem(false, i, work.size());
                if (!broughtIn.empty() && i % PrefetchWindow == 0) prefetchFrom(i + PrefetchWindow);
                TVXCustomFileItem* item = work[i].Item;
                if (run.IsBlocked(item)) continue;
                // Members of another size can never be equal: only those of
                // the item's size are visited, in group order.
                members.clear();
                const std::vector<TVXCustomFileItem*>* visit = &members;
                int64_t size = item->GetSize();
                size_t ofSize = 0;
                if (item->CandidateGroup() >= 0) {
                    TSizedMembers sized = sizedGroup(item->CandidateGroup());
                    auto range =
                        std::equal_range(sized.begin(), sized.end(), TSizedMember{size, nullptr},
                                         [](const TSizedMember& a, const TSizedMember& b) { return a.Size < b.Size; });
                    ofSize = static_cast<size_t>(range.second - range.first);
                    auto known = ofSize > 2 ? bucketOf.find(item) : bucketOf.end();
                    if (known != bucketOf.end()) {
                        visit = &buckets[known->second];
                    } else {
                        for (auto it = range.first; it != range.second; ++it) members.push_back(it->Item);
                        if (ofSize > 2) {
                            for (auto& bucket : ContentBuckets(members)) {
                                for (TVXCustomFileItem* member : bucket) bucketOf[member] = buckets.size();
                                buckets.push_back(std::move(bucket));
                            }
                            known = bucketOf.find(item);
                            if (known != bucketOf.end()) visit = &buckets[known->second];
                        }
                    }
                }
                // A file that meets only one other of its size is compared
                // byte by byte at once (the 256 KiB sums would read the same).
                bool manyOfSize = ofSize > 2;
                // A bucket that is one group already holds nothing new.
                if (item->SameGroup() >= 0 && static_cast<size_t>(item->SameFileCount()) >= visit->size())
                    visit = nullptr;
                // Equality is transitive: a member of a group known to differ
                // from this file differs too, and a member that had its turn
                // was compared with this file then.
                unequal.clear();
                auto knownUnequal = [&](int32_t group) {
                    return group >= 0 && std::find(unequal.begin(), unequal.end(), group) != unequal.end();
                };
                static const std::vector<TVXCustomFileItem*> none;
                for (TVXCustomFileItem* member : visit ? *visit : none) {
                    if (member == item) {
                        item->CompareAndJoin(member, manyOfSize);
                        continue;
                    }
                    int32_t group = member->SameGroup();
                    if (group >= 0 && group == item->SameGroup()) continue;   // known equal
                    if (knownUnequal(group)) continue;
                    if (hadTurn(member)) {
                        if (group >= 0 && !member->ReadFailed()) unequal.push_back(group);
                        continue;
                    }
                    if (!item->CompareAndJoin(member, manyOfSize) && !member->ReadFailed() && !item->ReadFailed() &&
                        member->SameGroup() >= 0)
                        unequal.push_back(member->SameGroup());
                }
                if (item->Kind() == TVXItemKind::File) static_cast<TVXFileItem*>(item)->FSearchMark = 1;
                if (item->IsSingleSameFile()) {
                    // A linked file that could not be read any more is
                    // discarded too, and leaves the linked list with it.
                    if (!AlreadyLinked(item)) {
                        item->MarkDiscarded();
                        run.DropLinked(item);
                    }
                    run.MarkForDelete(static_cast<int>(i));
                }
            }
            for (const TVXKeyedFile& f : work)
                if (f.Item->Kind() == TVXItemKind::File) static_cast<TVXFileItem*>(f.Item)->FSearchMark = 0;
            for (TVXFileItem* file : broughtIn) file->FSearchMark = 0;
        }
        TVXFolderHandleScope::DropFiles();
        dropCached(false);
        handles.reset();   // the purge below frees file items, not folders, but the scope ends here
        run.DeletePass(TSearchStep::ByContent);

        // Step 6: block list.
        run.BeginStep(TSearchStep::ByBlockList);
        for (size_t i = 0; i < work.size(); ++i)
            if (run.IsBlocked(work[i].Item)) run.MarkForDelete(static_cast<int>(i));
        run.DeletePass(TSearchStep::ByBlockList);

        // Step 7: already-linked files move to the linked list.
        run.BeginStep(TSearchStep::Links);
        for (size_t i = 0; i < work.size(); ++i) {
            run.ReportItem(false, i, work.size());
            TVXCustomFileItem* item = work[i].Item;
            bool move;
            try {
                Check(item->Kind() == TVXItemKind::File);
                move = static_cast<TVXFileItem*>(item)->IsAlreadyLinked();
            } catch (const Exception& e) {
                ErrorLog().LogException(e);
                move = true;
            }
            if (move) {
                run.MarkForDelete(static_cast<int>(i));
                run.AddLinked(item);
            }
        }
        run.DeletePass(TSearchStep::Links);

        // End: candidate groups are done with; the tree is packed and both
        // lists move onto the copy.
        run.Report(PackCaption, PackMessage);
        InfoLog().LogText(PackMessage);
        folderItem->LeaveCandidateGroups();
        for (const TVXKeyedFile& f : work) found.Add(f.Key, f.Item);
        TVXKeyedFiles().swap(work);
        PackTree(&excludedDirs, {&found, &linked});
        // The packed tree is small; what the search used is handed back.
        Platform::ReleaseFreeHeap();
        replaceable = found.Count();
        run.Step = TSearchStep::Done;
        if (skipped) *skipped = tally.Counts();
    } catch (...) {
        // A search that does not complete leaves no half-processed items,
        // and no list pointing at freed ones.
        found.Clear();
        linked.Clear();
        ResetTree();
        throw;
    }
}
