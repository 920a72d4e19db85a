// Shared pieces of the hard-link kernel tests: a fixture with enabled
// drives, a capture of the error log, a walk that lists the multiply-linked
// files of a drive, the files of a `list --json` answer, and a reader of
// the record file written from its byte layout alone, so that the kernel's
// writer is never checked by its reader.
#pragma once

#include "tests/support/JsonReader.h"
#include "tests/support/TestSupport.h"

#include "Common/CommonLogs.h"
#include "VXCommon/SettingsU.h"
#include "Common/VXLogs.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace KernelTest {

constexpr const char* EndMarker = "{FilesRawEnd_00B13145-D5A3-41B2-9A3F-5F0C7BC2BA48}";
constexpr const char* MainName = "HardLinksSettings_E6BFB8D1-3B0A-442B-8DE3-F68C0A8521C9.settings";
constexpr const char* BackupName = "HardLinksSettings_E6BFB8D1-3B0A-442B-8DE3-F68C0A8521C9.backup";

// What a record file holds, field by field.
struct TRecordImage {
    int32_t Version = 0;
    uint8_t Clean = 0;
    int32_t ReservedA = 0;
    int32_t ReservedB = 0;
    int64_t WriteCount = 0;
    std::vector<std::string> Paths;
    std::string Marker;
    size_t Trailing = 0;   // bytes after the end marker
};

// Reads little-endian integers and length-prefixed strings; false when the
// bytes run out.
class TByteReader {
public:
    explicit TByteReader(const std::string& bytes) : FBytes(bytes) {}
    bool U8(uint8_t& v)
    {
        if (FPos + 1 > FBytes.size()) return false;
        v = static_cast<uint8_t>(FBytes[FPos++]);
        return true;
    }
    bool I32(int32_t& v)
    {
        uint32_t u = 0;
        for (int i = 0; i < 4; ++i) {
            uint8_t b;
            if (!U8(b)) return false;
            u |= static_cast<uint32_t>(b) << (8 * i);
        }
        v = static_cast<int32_t>(u);
        return true;
    }
    bool I64(int64_t& v)
    {
        uint64_t u = 0;
        for (int i = 0; i < 8; ++i) {
            uint8_t b;
            if (!U8(b)) return false;
            u |= static_cast<uint64_t>(b) << (8 * i);
        }
        v = static_cast<int64_t>(u);
        return true;
    }
    bool Str(std::string& s)
    {
        int32_t n;
        if (!I32(n) || n < 0 || FPos + static_cast<size_t>(n) > FBytes.size()) return false;
        s = FBytes.substr(FPos, static_cast<size_t>(n));
        FPos += static_cast<size_t>(n);
        return true;
    }
    bool Skip(size_t n)
    {
        if (FPos + n > FBytes.size()) return false;
        FPos += n;
        return true;
    }
    size_t Left() const { return FBytes.size() - FPos; }

private:
    const std::string& FBytes;
    size_t FPos = 0;
};

inline bool ParseRecord(const std::string& bytes, TRecordImage& image)
{
    TByteReader r(bytes);
    if (!r.I32(image.Version) || !r.U8(image.Clean) || !r.I32(image.ReservedA) || image.ReservedA < 0) return false;
    if (!r.Skip(static_cast<size_t>(image.ReservedA)) || !r.I32(image.ReservedB) || !r.I64(image.WriteCount))
        return false;
    int32_t count;
    if (!r.I32(count) || count < 0) return false;
    image.Paths.clear();
    for (int32_t i = 0; i < count; ++i) {
        std::string p;
        if (!r.Str(p)) return false;
        image.Paths.push_back(p);
    }
    if (!r.Str(image.Marker)) return false;
    image.Trailing = r.Left();
    return true;
}

// Builds record bytes field by field (for damaged and foreign files).
class TByteWriter {
public:
    TByteWriter& U8(uint8_t v)
    {
        Bytes += static_cast<char>(v);
        return *this;
    }
    TByteWriter& I32(int32_t v)
    {
        for (int i = 0; i < 4; ++i) Bytes += static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xFF);
        return *this;
    }
    TByteWriter& I64(int64_t v)
    {
        for (int i = 0; i < 8; ++i) Bytes += static_cast<char>((static_cast<uint64_t>(v) >> (8 * i)) & 0xFF);
        return *this;
    }
    TByteWriter& Str(const std::string& s)
    {
        I32(static_cast<int32_t>(s.size()));
        Bytes += s;
        return *this;
    }
    TByteWriter& Raw(const std::string& s)
    {
        Bytes += s;
        return *this;
    }
    std::string Bytes;
};

// A sound record of the given paths.
inline std::string RecordBytes(const std::vector<std::string>& paths, uint8_t clean = 1, int64_t writeCount = 7)
{
    TByteWriter w;
    w.I32(4).U8(clean).I32(0).I32(0).I64(writeCount).I32(static_cast<int32_t>(paths.size()));
    for (auto& p : paths) w.Str(p);
    w.Str(EndMarker);
    return w.Bytes;
}

// System paths of every regular file below a drive's native root with two
// or more links, the record files excepted.
inline std::set<std::string> MultiLinkedFiles(const std::string& root, char drive)
{
    std::set<std::string> out;
    for (auto& e : std::filesystem::recursive_directory_iterator(root)) {
        if (!e.is_regular_file() || e.is_symlink()) continue;
        std::string name = e.path().filename().string();
        if (name == MainName || name == BackupName) continue;
        if (TestSupport::NativeStat(e.path().string()).Links < 2) continue;
        std::string rel = e.path().string().substr(root.size());
        for (char& c : rel)
            if (c == '/') c = '\\';
        out.insert(std::string(1, drive) + ":" + rel);
    }
    return out;
}

// The files of every chain of a `list --json` answer, in its order.
inline std::vector<const TestSupport::TJson*> ListedFiles(const TestSupport::TJson& list)
{
    std::vector<const TestSupport::TJson*> files;
    for (const TestSupport::TJson& chain : list["chains"].Array())
        for (const TestSupport::TJson& f : chain["files"].Array()) files.push_back(&f);
    return files;
}

// Every line the error log receives while it lives.
class TErrorLogCapture {
public:
    TErrorLogCapture() : FSink(std::make_shared<TMemoryLog>())
    {
        FSink->SetActive(true);
        ErrorLogComposite()->AddSink(FSink);
    }
    ~TErrorLogCapture() { ErrorLogComposite()->RemoveSink(FSink); }
    std::vector<std::string> Lines() const { return FSink->Lines(); }
    bool Contains(const std::string& text) const
    {
        for (auto& l : FSink->Lines())
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
    std::string All() const
    {
        std::string s;
        for (auto& l : FSink->Lines()) s += l + "\n";
        return s;
    }

private:
    std::shared_ptr<TMemoryLog> FSink;
};

}   // namespace KernelTest

// Drives C and D with a settings directory each, enabled, saved in the
// fixture's settings folder.
class TKernelTest : public TTempDrivesTest {
public:
    // File helpers, open to the tables of cases.
    using TTempDrivesTest::Exists;
    using TTempDrivesTest::HardLink;
    using TTempDrivesTest::Native;
    using TTempDrivesTest::Read;
    using TTempDrivesTest::Write;

protected:
    void SetUp() override
    {
        TTempDrivesTest::SetUp();
        TVXSettings settings;
        settings.SetDir(true, "C:\\Links\\");
        settings.SetDir(true, "D:\\Links\\");
        settings.Save();
    }

    void SetDrive(const std::string& dir, bool enabled)
    {
        TVXSettings settings;
        settings.Load();
        settings.SetDir(enabled, dir);
        settings.Save();
    }

    void SetExcludeDirs(const std::vector<TExcludedDir>& dirs)
    {
        TVXSettings settings;
        settings.Load();
        settings.SetExcludeDirs(BuildExcludeDirsText(dirs));
        settings.Save();
    }

    std::string MainFile(char drive = 'C') const { return std::string(1, drive) + ":\\Links\\" + KernelTest::MainName; }
    std::string BackupFile(char drive = 'C') const
    {
        return std::string(1, drive) + ":\\Links\\" + KernelTest::BackupName;
    }

    KernelTest::TRecordImage ReadRecord(const std::string& systemPath)
    {
        KernelTest::TRecordImage image;
        EXPECT_TRUE(KernelTest::ParseRecord(Read(systemPath), image)) << systemPath;
        return image;
    }

    std::set<std::string> RecordPaths(const std::string& systemPath)
    {
        auto image = ReadRecord(systemPath);
        return std::set<std::string>(image.Paths.begin(), image.Paths.end());
    }

    // System paths of every regular file of a drive with two or more links,
    // the record files and the program's temporary files excepted.
    std::set<std::string> MultiLinked(char drive = 'C')
    {
        return KernelTest::MultiLinkedFiles(DriveRoot(drive), drive);
    }

    // Names of files the link operations and durable writes use as
    // temporaries: "_{GUID}.$$$", "_GUID.ext" and ".tmp-" names (the
    // journals of the processes' temporary names apart: see Journals).
    std::vector<std::string> TemporaryFiles(char drive = 'C')
    {
        std::vector<std::string> out;
        for (auto& e : std::filesystem::recursive_directory_iterator(DriveRoot(drive))) {
            std::string name = e.path().filename().string();
            if (IsRecordFileName(name)) continue;
            if (name.rfind("HardLinksJournal_", 0) == 0) continue;
            if (name.find(".$$$") != std::string::npos || name.find(".tmp-") != std::string::npos ||
                LooksLikeCopyName(name))
                out.push_back(e.path().string());
        }
        return out;
    }

    // The journals of temporary names in the drive's settings directory
    // (one per live manager that changed files; none once all have ended).
    std::vector<std::string> Journals(char drive = 'C')
    {
        std::vector<std::string> out;
        std::string dir = DriveRoot(drive) + "/Links";
        if (!std::filesystem::exists(dir)) return out;
        for (auto& e : std::filesystem::directory_iterator(dir))
            if (e.path().filename().string().rfind("HardLinksJournal_", 0) == 0) out.push_back(e.path().string());
        return out;
    }

    // The record files and the check sums beside them.
    static bool IsRecordFileName(const std::string& name)
    {
        for (std::string record : {KernelTest::MainName, KernelTest::BackupName})
            if (name == record || name == record + ".sum") return true;
        return false;
    }

    static bool LooksLikeCopyName(const std::string& name)
    {
        size_t u = name.rfind('_');
        if (u == std::string::npos || name.size() < u + 37) return false;
        for (size_t i = u + 1; i < u + 37; ++i)
            if (!std::isxdigit(static_cast<unsigned char>(name[i])) && name[i] != '-') return false;
        return true;
    }
};
