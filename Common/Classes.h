// The small class library the modules share: the stream family (memory and
// file streams, the file stream going through the platform layer), the
// ordered string list with attached objects and name=value access, and the
// comma text (the shared list encoding of settings and command strings).
#pragma once

#include "Common/SysUtils.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// ---------------------------------------------------------------------------
// Progress procedure: Sender, Caption, Message, Values. Values empty or with
// first element 0: no bar; one element v: v hundredths of a percent remain;
// two elements (v, 1): v hundredths of a percent are done. An exception
// raised by the procedure ends the operation where it stands.
using TProgressValues = std::vector<int32_t>;
using TProgressProc = std::function<void(TObject* sender, const std::string& caption, const std::string& message,
                                         const TProgressValues& values)>;

// ---------------------------------------------------------------------------
// Streams

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream : public TObject {
public:
    const char* ClassName() const override { return "TStream"; }
    // Read and Write return the number of bytes moved (0 at the end).
    virtual int64_t Read(void* buffer, int64_t count) = 0;
    virtual int64_t Write(const void* buffer, int64_t count) = 0;
    virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
    virtual int64_t Size();
    virtual void SetSize(int64_t size) = 0;

    int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
    void SetPosition(int64_t pos) { Seek(pos, TSeekOrigin::soBeginning); }

    // Whole-buffer forms: EReadError "Stream read error" / EWriteError
    // "Stream write error" when fewer bytes move than asked.
    void ReadBuffer(void* buffer, int64_t count);
    void WriteBuffer(const void* buffer, int64_t count);
};

class TMemoryStream : public TStream {
public:
    const char* ClassName() const override { return "TMemoryStream"; }
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override { return static_cast<int64_t>(FData.size()); }
    void SetSize(int64_t size) override;
    void Clear();
    const uint8_t* Memory() const { return FData.data(); }
    uint8_t* Memory() { return FData.data(); }
    const std::vector<uint8_t>& Data() const { return FData; }
    // Whole-stream copies to and from a stream (the position moves to 0).
    void LoadFromStream(TStream& source);
    void SaveToStream(TStream& dest);

private:
    std::vector<uint8_t> FData;
    int64_t FPosition = 0;
};

// File open modes (low nibble: access; fmCreate creates or truncates).
constexpr uint16_t fmOpenRead = 0x0000;
constexpr uint16_t fmOpenWrite = 0x0001;
constexpr uint16_t fmOpenReadWrite = 0x0002;
constexpr uint16_t fmCreate = 0xFF00;
// Share modes are accepted for fidelity; POSIX files are not share-locked.
constexpr uint16_t fmShareDenyWrite = 0x0020;
constexpr uint16_t fmShareDenyNone = 0x0040;

namespace Platform {
class TFile;
}

// A file opened through the platform layer by system path. A failed open
// raises EFOpenError "Cannot open file \"%s\". %s" (path, system text);
// a failed create raises EFCreateError "Cannot create file \"%s\". %s".
// Opening for reading refuses anything but a regular file.
class TFileStream : public TStream {
public:
    TFileStream(const std::string& fileName, uint16_t mode);
    ~TFileStream() override;
    const char* ClassName() const override { return "TFileStream"; }
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override;
    void SetSize(int64_t size) override;
    const std::string& FileName() const { return FFileName; }
    // Flushes the file's data to the disk (fsync); false on failure.
    bool Flush();
    // Hints that the file will be read front to back.
    void AdviseSequential();

private:
    std::string FFileName;
    std::unique_ptr<Platform::TFile> FFile;
};

// ---------------------------------------------------------------------------
// String list

// An ordered list of strings with attached objects and name=value access.
// Unsorted; duplicates allowed; case-insensitive unless CaseSensitive is
// set. Index errors raise EStringListError "List index out of bounds (%d)".
class TStringList : public TObject {
public:
    explicit TStringList(bool ownsObjects = false);
    ~TStringList() override;
    TStringList(const TStringList&) = delete;
    TStringList& operator=(const TStringList&) = delete;
    const char* ClassName() const override { return "TStringList"; }

    int Count() const { return static_cast<int>(FItems.size()); }
    const std::string& Strings(int index) const;
    TObject* Objects(int index) const;
    virtual void Put(int index, const std::string& s);
    virtual void PutObject(int index, TObject* object);

    int Add(const std::string& s);
    int AddObject(const std::string& s, TObject* object);
    void Insert(int index, const std::string& s);
    void InsertObject(int index, const std::string& s, TObject* object);
    // The single point through which strings enter the list.
    virtual void InsertItem(int index, const std::string& s, TObject* object);
    virtual void Delete(int index);
    virtual void Clear();
    virtual void Exchange(int index1, int index2);
    void AddStrings(const TStringList& other);
    void Assign(const TStringList& other);   // strings and object references

    virtual int IndexOf(const std::string& s) const;
    virtual int IndexOfName(const std::string& name) const;
    int IndexOfObject(const TObject* object) const;

    // Name part: text before the first separator, "" when there is none.
    std::string Names(int index) const;
    std::string ValueFromIndex(int index) const;
    std::string Values(const std::string& name) const;
    // Set-value rule: replace the first line of that name, append when
    // missing, delete the line when the value is empty.
    void SetValue(const std::string& name, const std::string& value);

    // Comma text: see CommaTextOf / ParseCommaText below.
    std::string CommaText() const;
    void SetCommaText(const std::string& text);
    // Lines joined by "\r\n" (each line followed by it); SetText splits at
    // CR LF, LF or CR.
    std::string Text() const;
    void SetText(const std::string& text);
    // Delimited text: with strict false, blanks and control characters also
    // separate, leading blanks are skipped and double quotes group.
    void SetDelimitedText(const std::string& text, char delimiter, bool strict);

    void Sort();
    // compare(list, a, b) < 0 when the entry at a goes before the one at b.
    virtual void CustomSort(const std::function<int(const TStringList&, int, int)>& compare);
    // Room for entries without reallocation (EnsureListRoom).
    int Capacity() const;
    void SetCapacity(int capacity);

    bool CaseSensitive = false;
    bool OwnsObjects;
    char NameValueSeparator = '=';

protected:
    bool SameStrings(const std::string& a, const std::string& b) const;
    void CheckIndex(int index) const;

    struct TItem {
        std::string S;
        TObject* O;
    };
    std::vector<TItem> FItems;
};

// Comma text, the shared list encoding: entries joined by commas; an entry
// that holds a character from 0x01 to 0x20, a double quote or a comma is
// enclosed in double quotes with inner double quotes doubled; a list of
// exactly one empty entry is written as two double quotes.
std::string CommaTextOf(const std::vector<std::string>& items);
std::string QuoteCommaItem(const std::string& item);
// Reader: leading blanks and control characters are skipped; an entry that
// begins with a double quote runs to the matching closing quote (doubled
// quotes inside stand for one); any other entry runs to the next comma,
// blank or control character; blanks and control characters after an entry
// are skipped; a comma directly at the end of the line adds one empty entry.
std::vector<std::string> ParseCommaText(const std::string& text);
