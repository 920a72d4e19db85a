// Fuzz target: the command journal as a program finds it at its start (cut
// short by a kill, damaged on the disk, or written by anyone who could).
#include "Common/JournalTools.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string bytes(reinterpret_cast<const char*>(data), size);
    TJournalContent c = ReadCommandJournal(bytes);
    if (c.ValidLength > bytes.size()) __builtin_trap();
    // The sound part alone reads the same, and nothing after it counts.
    TJournalContent sound = ReadCommandJournal(bytes.substr(0, c.ValidLength));
    if (c.ValidLength != 0 && (sound.Open.size() != c.Open.size() || sound.LastId != c.LastId || sound.Damaged))
        __builtin_trap();
    // Records appended to the sound part are read after it.
    if (c.ValidLength != 0 && c.LastId != UINT64_MAX) {
        TJournalContent more =
            ReadCommandJournal(bytes.substr(0, c.ValidLength) + JournalAddRecord(c.LastId + 1, "Command=GetInfo"));
        if (more.Damaged || more.Open.size() != c.Open.size() + 1) __builtin_trap();
    }
    return 0;
}
