// The per-thread scopes of a search's read threads: the cancel poll that
// long reads call now and then, the folder and file handles kept open for
// the next look, the folder listings read ahead in parallel, and the tally
// of what the walks skipped.
#include "VXCommon/VXFileTree.h"
#include "VXCommon/VXFileTreeInternal.h"

#include "Common/LiteTools.h"
#include "Common/Platform/Platform.h"

#include <algorithm>

using namespace VXTreeInternal;

// ---------------------------------------------------------------------------
// TVXReadPollScope

namespace {
thread_local TVXReadPollScope* GActivePoll = nullptr;
}

TVXReadPollScope::TVXReadPollScope(std::function<void()> poll) : FPoll(std::move(poll)), FPrevious(GActivePoll)
{
    GActivePoll = this;
}

TVXReadPollScope::~TVXReadPollScope()
{
    GActivePoll = FPrevious;
}

// Calls the procedure of the innermost scope on this thread and does nothing when there is no
// active scope or its procedure is empty. If the procedure throws, the scope is flagged before the
// exception goes on, so that catch blocks further up can tell a cancel from an ordinary read
// failure.
void TVXReadPollScope::Poll()
{
    TVXReadPollScope* scope = GActivePoll;
    if (!scope || !scope->FPoll) return;
    try {
        scope->FPoll();
    } catch (...) {
        scope->FRaised = true;
        throw;
    }
}

// True only while the scope whose procedure threw is still the innermost one on this thread.
bool TVXReadPollScope::Raised()
{
    return GActivePoll && GActivePoll->FRaised;
}

// ---------------------------------------------------------------------------
// TVXFolderHandleScope

// Recently read folders, with handles for those that came up again, and
// recently read files, kept open. Under a low limit on open descriptors
// fewer are kept (each read thread holds a scope).
struct TVXFolderHandleScope::THandles {
    // Each scope holds all slots, but only the first FolderCount and FileCount slots are searched
    // and reused.
    static constexpr size_t Slots = 64;
    static constexpr size_t FileSlots = 16;
    // One folder per 16 descriptors, kept between 2 and 64. For example, a limit of 256 gives 16
    // folders, 1024 gives 64, and 20 gives 1, which is raised to 2.
    const size_t FolderCount = std::clamp<size_t>(Platform::OpenFileLimit() / 16, 2, Slots);
    // One file per 32 descriptors, kept between 2 and 16. For example, a limit of 256 gives 8
    // files.
    const size_t FileCount = std::clamp<size_t>(Platform::OpenFileLimit() / 32, 2, FileSlots);
    struct TSlot {
        const TVXCustomFolderItem* Folder = nullptr;
        std::unique_ptr<Platform::TScanDirectory> Handle;   // opened on the second request
        // Clock value at the last request. Unused slots keep 0, so they are taken before any used
        // one.
        uint64_t Used = 0;
    };
    struct TFileSlot {
        const TVXCustomFileItem* Item = nullptr;
        Platform::TFile File;
        uint64_t Used = 0;
    };
    TSlot Recent[Slots];
    TFileSlot Files[FileSlots];
    uint64_t Clock = 0;

    // A folder seen for the first time only takes a slot and gets nullptr. The second request
    // opens a handle. If that open fails, the closed handle stays in the slot, so later requests
    // get nullptr without opening it again.
    Platform::TScanDirectory* For(const TVXCustomFolderItem* folder)
    {
        ++Clock;
        TSlot* oldest = &Recent[0];
        for (size_t i = 0; i < FolderCount; ++i) {
            TSlot& slot = Recent[i];
            if (slot.Folder == folder) {
                slot.Used = Clock;
                if (!slot.Handle) {
                    slot.Handle = std::make_unique<Platform::TScanDirectory>();
                    slot.Handle->Open(folder->PathRef());
                }
                return slot.Handle->IsOpen() ? slot.Handle.get() : nullptr;
            }
            if (slot.Used < oldest->Used) oldest = &slot;
        }
        oldest->Folder = folder;
        // The evicted folder's handle is destroyed, and the new folder starts without one.
        oldest->Handle.reset();
        oldest->Used = Clock;
        return nullptr;
    }

    // The least recently used place goes: never the one just handed out,
    // so two files compared with each other both stay open.
    Platform::TFile* FileFor(const TVXCustomFileItem* item, bool& isOpen)
    {
        ++Clock;
        TFileSlot* oldest = &Files[0];
        for (size_t i = 0; i < FileCount; ++i) {
            TFileSlot& slot = Files[i];
            // A slot counts as a hit only while its file is open.
            if (slot.Item == item && slot.File.IsOpen()) {
                slot.Used = Clock;
                isOpen = true;
                return &slot.File;
            }
            if (slot.Used < oldest->Used) oldest = &slot;
        }
        oldest->File.Close();
        oldest->Item = item;
        oldest->Used = Clock;
        // The caller must open the returned file itself. isOpen false tells it so.
        isOpen = false;
        return &oldest->File;
    }

    // Every slot holding the item is cleared. Setting Used to 0 makes each cleared slot the first
    // to be reused.
    void DropFile(const TVXCustomFileItem* item)
    {
        for (TFileSlot& slot : Files)
            if (slot.Item == item) {
                slot.File.Close();
                slot.Item = nullptr;
                slot.Used = 0;
            }
    }
};

namespace {
// Points at the slots owned by the innermost folder handle scope on this thread. Scopes nest like
// the poll scopes.
thread_local TVXFolderHandleScope::THandles* GActiveHandles = nullptr;
}

TVXFolderHandleScope::TVXFolderHandleScope() : FHandles(std::make_unique<THandles>()), FPrevious(GActiveHandles)
{
    GActiveHandles = FHandles.get();
}

TVXFolderHandleScope::~TVXFolderHandleScope()
{
    GActiveHandles = FPrevious;
}

Platform::TScanDirectory* TVXFolderHandleScope::HandleFor(const TVXCustomFolderItem* folder)
{
    return GActiveHandles ? GActiveHandles->For(folder) : nullptr;
}

Platform::TFile* TVXFolderHandleScope::FileFor(const TVXCustomFileItem* item, bool& isOpen)
{
    // Without an active scope the caller gets nullptr, with isOpen false.
    isOpen = false;
    return GActiveHandles ? GActiveHandles->FileFor(item, isOpen) : nullptr;
}

void TVXFolderHandleScope::DropFile(const TVXCustomFileItem* item)
{
    if (GActiveHandles) GActiveHandles->DropFile(item);
}

// Only the file slots are cleared. The folder slots and their handles stay.
void TVXFolderHandleScope::DropFiles()
{
    if (!GActiveHandles) return;
    for (auto& slot : GActiveHandles->Files) {
        slot.File.Close();
        slot.Item = nullptr;
        slot.Used = 0;
    }
}

// ---------------------------------------------------------------------------
// TVXListingScope

namespace {
thread_local TVXListingScope* GActiveListings = nullptr;
}

TVXListingScope::TVXListingScope() : FPrevious(GActiveListings)
{
    GActiveListings = this;
}

TVXListingScope::~TVXListingScope()
{
    GActiveListings = FPrevious;
}

bool TVXListingScope::Take(const std::string& path, TListing& listing)
{
    if (!GActiveListings) return false;
    auto it = GActiveListings->FListings.find(path);
    if (it == GActiveListings->FListings.end()) return false;
    // The listing is moved out and erased, so each path is handed over at most once.
    listing = std::move(it->second);
    GActiveListings->FListings.erase(it);
    return true;
}

// Reads breadth first, one level of the tree at a time. forEach must run its body for every index
// below the count it is given, and between runs after each run of paths.
void TVXListingScope::ReadAhead(TVXFolderItem* folder, const TStringList* excludedDirs,
                                const std::function<void(size_t, const std::function<void(size_t)>&)>& forEach,
                                const std::function<void()>& between)
{
    // For example, 600 paths at one level are read as runs of 256, 256 and 88, with between called
    // after each run.
    constexpr size_t Run = 256;
    // The first level: the placeholders a walk of the part of the tree read
    // already would replace (reading them).
    std::vector<std::string> level;
    std::function<void(TVXFolderItem*)> gather = [&](TVXFolderItem* f) {
        // The check at entry stops gathering at an excluded folder and everything below it.
        if (IsExcludedDir(excludedDirs, f->PathRef())) return;
        for (int i = 0; i < f->Count(); ++i) {
            TVXCustomDirItem* child = f->RawItems(i);
            if (child->Kind() == TVXItemKind::NullFolder) {
                if (static_cast<TVXNullFolderItem*>(child)->ReadRequested())
                    level.push_back(static_cast<TVXNullFolderItem*>(child)->PathRef());
            } else if (child->IsFullFolder()) {
                gather(static_cast<TVXFolderItem*>(child));
            }
        }
    };
    gather(folder);
    while (!level.empty()) {
        // Listings are indexed like level. Each body writes only its own index, so the threads
        // never touch the same entry.
        std::vector<TListing> listings(level.size());
        for (size_t first = 0; first < level.size(); first += Run) {
            forEach(std::min(Run, level.size() - first), [&level, &listings, first](size_t at) {
                size_t k = first + at;
                // ListDirectory runs on the read threads, so the error code is fetched inside the
                // same body, right after the failed read.
                listings[k].Read = Platform::ListDirectory(level[k], listings[k].Entries);
                if (!listings[k].Read) listings[k].Error = Platform::GetLastError();
            });
            if (between) between();
        }
        // Their folders come next, unless excluded (a walk reads an
        // excluded folder, as a child of its parent, but not below it).
        std::vector<std::string> next;
        for (size_t k = 0; k < level.size(); ++k) {
            if (listings[k].Read && !IsExcludedDir(excludedDirs, level[k]))
                for (const Platform::TDirEntry& entry : listings[k].Entries)
                    if (entry.Kind == Platform::TFileKind::Directory && !entry.Unaddressable)
                        next.push_back(ChildPath(level[k], entry.Name));
            // Listings are keyed by path. If a path is already present, emplace keeps the first
            // listing and does not replace it.
            FListings.emplace(std::move(level[k]), std::move(listings[k]));
        }
        // The loop ends once a level lists no further readable subfolders.
        level.swap(next);
    }
}

// ---------------------------------------------------------------------------
// What the walks left out

void TVXSkipTally::Add(TVXSkipReason reason)
{
    // Each reason raises its own counter. A value outside these three cases is not counted.
    switch (reason) {
    case TVXSkipReason::BackslashName: ++FNames; break;
    case TVXSkipReason::UnlistableFolder: ++FFolders; break;
    case TVXSkipReason::UnreadableFile: ++FFiles; break;
    }
}

TVXSkipCounts TVXSkipTally::Counts() const
{
    TVXSkipCounts counts;
    counts.BackslashNames = FNames;
    counts.UnlistableFolders = FFolders;
    counts.UnreadableFiles = FFiles;
    return counts;
}

namespace {
thread_local TVXSkipTally* GActiveSkips = nullptr;
}

// The tally is not owned. A null tally turns counting off for the life of the scope, because Count
// checks for it.
TVXSkipScope::TVXSkipScope(TVXSkipTally* tally) : FPrevious(GActiveSkips)
{
    GActiveSkips = tally;
}

TVXSkipScope::~TVXSkipScope()
{
    GActiveSkips = FPrevious;
}

void TVXSkipScope::Count(TVXSkipReason reason)
{
    if (GActiveSkips) GActiveSkips->Add(reason);
}

// Reasons with a zero count are left out, and all zeros give an empty string. For example, counts
// of 0, 1 and 3 give "1 folder that could not be listed, 3 files that could not be read".
std::string VXSkipReasons(const TVXSkipCounts& counts)
{
    std::string text;
    auto reason = [&](int n, const char* one, const char* many) {
        if (n <= 0) return;
        if (!text.empty()) text += ", ";
        text += std::to_string(n) + " " + (n == 1 ? one : many);
    };
    reason(counts.BackslashNames, "name holding a backslash", "names holding a backslash");
    reason(counts.UnlistableFolders, "folder that could not be listed", "folders that could not be listed");
    reason(counts.UnreadableFiles, "file that could not be read", "files that could not be read");
    return text;
}
