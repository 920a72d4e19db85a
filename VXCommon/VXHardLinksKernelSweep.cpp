// Leftovers of interrupted runs. Each process journals the temporary names
// it makes beside a path before it makes them, and notes when they are
// gone; the journal of a process that died is taken over, under the drive
// lock, by the next process that opens the drive. A listed name that is
// another name of its base file's data, or holds the same content, is
// removed; any other is reported and kept, because it may be the only copy
// of somebody's data.
#include "VXCommon/VXHardLinksKernel.h"

#include "Common/LiteTools.h"
#include "VXCommon/VXHardLinksKernelNames.h"
#include "Common/VXLogs.h"

#include <cerrno>

namespace {

// Journal lines: "+" or "-", then fields as "<length>:<bytes>", each
// followed by a space, then a line break. Lengths keep any name readable.
std::string Field(const std::string& text)
{
    return std::to_string(text.size()) + ":" + text + " ";
}

struct TJournalEntry {
    bool Begin = false;
    std::vector<std::string> Fields;
};

std::vector<TJournalEntry> ParseJournal(const std::string& text)
{
    std::vector<TJournalEntry> out;
    size_t pos = 0;
    while (pos < text.size()) {
        TJournalEntry entry;
        if (text[pos] != '+' && text[pos] != '-') break;
        entry.Begin = text[pos++] == '+';
        while (pos < text.size() && text[pos] != '\n') {
            size_t colon = text.find(':', pos);
            if (colon == std::string::npos) return out;
            size_t length = 0;
            for (size_t i = pos; i < colon; ++i) {
                if (text[i] < '0' || text[i] > '9' || length > 100000) return out;
                length = length * 10 + static_cast<size_t>(text[i] - '0');
            }
            if (colon + 1 + length + 1 > text.size() || text[colon + 1 + length] != ' ') return out;
            entry.Fields.push_back(text.substr(colon + 1, length));
            pos = colon + 1 + length + 1;
        }
        // A line cut short by the end of the process is not taken.
        if (pos >= text.size()) break;
        ++pos;
        if (!entry.Fields.empty()) out.push_back(std::move(entry));
    }
    return out;
}

// Only names the link operations make count: a temporary name in the
// folder of its base file, on the journal's own drive.
bool IsTemporaryBeside(const std::string& temp, const std::string& base, const std::string& drive)
{
    return SameText(ExtractFileDrive(base), drive) &&
           Platform::SamePath(ExtractFilePath(temp), ExtractFilePath(base)) &&
           IsKernelTemporaryName(ExtractFileName(temp));
}

}   // namespace

TKernelJournal::TKernelJournal(const std::string& settingsDir)
{
    std::string path = IncludeTrailingPathDelimiter(settingsDir) + NamePrefix + NewGUIDText() + ".$$$";
    if (!FFile.Create(path))
        ErrorLog().LogFormat("Cannot create the journal \"%s\": %s; leftovers of an interrupted run there will "
                             "not be removed",
                             path, Platform::SystemErrorText(Platform::GetLastError()));
}

TKernelJournal::~TKernelJournal()
{
    FFile.CloseAndDelete();
}

void TKernelJournal::Begin(const std::string& base, const std::vector<std::string>& temps)
{
    // The ends noted since the last write go out with this line.
    std::string line = std::move(FEnded);
    FEnded.clear();
    line += "+" + Field(base);
    for (const std::string& t : temps) line += Field(t);
    if (FFile.IsOpen() && !FFile.Append(line + "\n")) ErrorLog().LogStandard(1);
}

void TKernelJournal::End(const std::string& base)
{
    // Written with the next begin (or never, when the journal is deleted
    // first): an end that is lost with its process only makes the sweep look
    // for temporary names that are gone, which it passes over.
    if (FFile.IsOpen()) FEnded += "-" + Field(base) + "\n";
}

TKernelJournal* THardLinkManager::JournalOf(const std::string& path)
{
    TChainedFilesContainer* container = ContainerOfPath(path);
    std::string drive = UpperCase(container->Drive());
    auto it = FJournals.find(drive);
    if (it == FJournals.end())
        it = FJournals.emplace(drive, std::make_unique<TKernelJournal>(container->SettingsDir())).first;
    return it->second->IsOpen() ? it->second.get() : nullptr;
}

void THardLinkManager::SweepLeftover(const std::string& base, const std::string& temp)
{
    Platform::TTaskFile leftover, original;
    if (!leftover.Open(temp)) {
        if (leftover.Failure() == Platform::TReplaceFailure::Missing) return;
        std::string text = Format("Leftover \"%s\" of an interrupted run cannot be checked; it is kept", temp);
        ErrorLog().LogText(text);
        FSweepReports.push_back(text);
        return;
    }
    bool same = original.Open(base) &&
                (original.Snapshot().Id == leftover.Snapshot().Id ||
                 (MetadataDifference(leftover, original) == TLinkSkip::None && SameContent(leftover, original)));
    if (same && leftover.DeleteIfUnchanged()) return;
    std::string text =
        same ? Format("Leftover \"%s\" of an interrupted run cannot be removed; it is kept", temp)
             : Format("Leftover \"%s\" of an interrupted run differs from \"%s\"; it is kept", temp, base);
    ErrorLog().LogText(text);
    FSweepReports.push_back(text);
}

void THardLinkManager::SweepLeftovers(TChainedFilesContainer& container)
{
    container.Lock();
    try {
        std::string dir = container.SettingsDir();
        std::vector<Platform::TDirEntry> entries;
        if (Platform::ListDirectory(dir, entries)) {
            for (const Platform::TDirEntry& e : entries) {
                if (e.Kind != Platform::TFileKind::Regular || e.Name.rfind(TKernelJournal::NamePrefix, 0) != 0 ||
                    !IsKernelTemporaryName(e.Name))
                    continue;
                Platform::TJournalFile journal;
                std::string content;
                if (!journal.OpenAbandoned(dir + e.Name, content)) {
                    // Busy: its process lives. Another user's: not followed.
                    if (Platform::GetLastError() == EPERM) {
                        std::string text = Format("Journal \"%s\" is not this user's own, or others may write it; "
                                                  "the names in it are left alone",
                                                  dir + e.Name);
                        ErrorLog().LogText(text);
                        FSweepReports.push_back(text);
                    }
                    continue;
                }
                // Names begun and not ended, in the order they were made.
                std::vector<TJournalEntry> pending;
                for (TJournalEntry& entry : ParseJournal(content)) {
                    if (entry.Begin) {
                        pending.push_back(std::move(entry));
                        continue;
                    }
                    for (size_t i = pending.size(); i-- > 0;)
                        if (pending[i].Fields[0] == entry.Fields[0]) {
                            pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
                            break;
                        }
                }
                // Each entry ends once its names are gone or reported, so a
                // journal that cannot be deleted (a folder that refuses
                // removals) is not swept, and reported, again and again.
                std::string ended;
                for (const TJournalEntry& entry : pending) {
                    for (size_t k = 1; k < entry.Fields.size(); ++k) {
                        if (IsTemporaryBeside(entry.Fields[k], entry.Fields[0], container.Drive())) {
                            SweepLeftover(entry.Fields[0], entry.Fields[k]);
                            continue;
                        }
                        std::string text = Format("Journal \"%s\" names \"%s\", which is no temporary name beside "
                                                  "\"%s\"; it is left alone",
                                                  dir + e.Name, entry.Fields[k], entry.Fields[0]);
                        ErrorLog().LogText(text);
                        FSweepReports.push_back(text);
                    }
                    ended += "-" + Field(entry.Fields[0]) + "\n";
                }
                // (After a line cut short they would not be read.)
                if (!ended.empty() && content.back() == '\n') journal.Append(ended);
                if (journal.TryDelete()) continue;
                std::string drive = UpperCase(container.Drive());
                if (content.empty() || content.back() == '\n') {
                    if (FJournals.find(drive) == FJournals.end())
                        FJournals.emplace(drive, std::make_unique<TKernelJournal>(journal));
                }
                journal.CloseAndDelete();
            }
        }
    } catch (...) {
        container.Unlock();
        throw;
    }
    container.Unlock();
}
