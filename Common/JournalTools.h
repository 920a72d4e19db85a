// A journal of commands taken on: a command is appended and flushed to the
// disk before its taker answers that it has it; the progress through its
// paths and its end are appended as they happen. A program reads what is
// left open at its next start and carries it out again, so nothing that it
// acknowledged is lost when it is killed.
//
// File: an 8-byte signature, then records: kind (1 byte: 'A' a command,
// 'P' progress, 'E' end), id (8 bytes little-endian), value (8 bytes: the
// text's length for 'A', the number of items done for 'P', 0 for 'E'), the
// text ('A' only) and a 32-bit check sum (FNV-1a) of the record before it.
// Reading stops at the first record that is cut short or damaged.
#pragma once

#include "Common/Platform/Platform.h"

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

struct TJournalEntry {
    uint64_t Id = 0;
    std::string Text;
    uint64_t Done = 0;   // items already carried out
};

struct TJournalContent {
    std::vector<TJournalEntry> Open;   // in the order they were added
    uint64_t LastId = 0;
    size_t ValidLength = 0;   // bytes up to the last sound record
    bool Damaged = false;   // something after ValidLength, or no signature
};

// Longest command text a journal takes.
constexpr uint64_t JournalMaxTextLength = 64u << 20;

TJournalContent ReadCommandJournal(const std::string& bytes);
std::string JournalSignature();
std::string JournalAddRecord(uint64_t id, const std::string& text);
std::string JournalProgressRecord(uint64_t id, uint64_t done);
std::string JournalEndRecord(uint64_t id);

class TCommandJournal {
public:
    // Opens (or creates) the journal `fileName` in the folder, made private
    // (0700) when missing, waiting up to waitMs while another process holds
    // it. A folder of another user or one others may write in is refused,
    // as is a file of another user: their commands would be carried out
    // as this user's. A cut or damaged end is cut off. False with the
    // reason in `error`.
    bool Open(const std::string& nativeFolder, const std::string& fileName, int waitMs, std::string& error);
    bool IsOpen() const { return FFile.IsOpen(); }
    // The commands a previous run left open (once, after Open).
    std::vector<TJournalEntry> TakeLeftOpen();
    // Appends a command durably; its id, or 0 when it could not be made
    // durable (the caller must not acknowledge it then).
    uint64_t Add(const std::string& text);
    bool Progress(uint64_t id, uint64_t done);
    // Ends a command; once none is open the file is cut back to its signature.
    bool End(uint64_t id);
    void Close();
    std::string Path() const { return FPath; }

private:
    std::mutex FLock;
    Platform::THeldRecordFile FFile;
    std::string FPath;
    uint64_t FNextId = 1;
    std::set<uint64_t> FOpenIds;
    std::vector<TJournalEntry> FLeftOpen;
};

// The private folder of the scheduler programs' journals.
std::string JournalFolderNative();
