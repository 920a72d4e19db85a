// The program's own ini reader and writer: a thread-safe in-memory store of
// sections and name=value lines, addressed by "SectionName/ValueName",
// loaded from and saved whole to one text file. It accepts sloppy files
// (blanks, lines outside sections, disabled "*[...]" sections).
#pragma once

#include "Common/CommonOptions.h"
#include "Common/LiteTools.h"

#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

class TINIOptions : public TObject, public ICommonOptions, public IOptionsStorage {
public:
    TINIOptions();
    ~TINIOptions() override;
    TINIOptions(const TINIOptions&) = delete;
    TINIOptions& operator=(const TINIOptions&) = delete;
    const char* ClassName() const override { return "TINIOptions"; }

    // The file is named by a native path: the store's one user keeps it in
    // the machine-wide settings folder, which may lie outside every drive.
    std::string FileName() const { return FFileName.Value(); }
    void SetFileName(const std::string& fileName) { FFileName.SetValue(fileName); }

    TOptionValue ReadValue(const std::string& path) override;
    TOptionValue ReadValueDef(const std::string& path, const TOptionValue& def) override;
    std::string ReadString(const std::string& path) override;
    std::string ReadStringDef(const std::string& path, const std::string& def) override;
    void WriteValue(const std::string& path, const TOptionValue& value) override;
    bool ValueExists(const std::string& path) override;
    std::unique_ptr<TStringList> GetSection(const std::string& sectionName) override;
    bool Modified() override { return FModified.Value(); }
    char PathDelimiter() override { return '/'; }
    std::string IncludeTrailingDelimiter(const std::string& text) override;
    std::string MakePath(const std::vector<std::string>& parts) override;
    void Delete(const std::string& path) override;
    // Raises EFOpenError "Cannot open file "%s". %s" when the file exists
    // but cannot be read.
    void Load() override;
    // Raises EFCreateError "Cannot create file "%s". %s" when the file
    // cannot be written; Modified then stays true.
    void Save() override;

    bool StorageExists() override;

    // The text Save writes (sections in order, CR LF line ends).
    std::string SaveText();
    // Replaces all sections by those of the text, as Load does with a file.
    void LoadText(const std::string& text);

    // Splits a path into section name and value name; asserts that the
    // path has at least two parts.
    static void SplitPath(const std::string& path, std::string& section, std::string& value);

private:
    struct TSection {
        std::string Name;
        std::unique_ptr<TStringList> Lines;
    };
    // Index of the last section of that name (case-insensitive), or -1.
    int FindSection(const std::string& name) const;
    // Index of the last line matching the name in the list, or -1.
    static int FindLine(const TStringList& lines, const std::string& name);
    // Looks up a value under the read lock; false when section or value is
    // missing (sectionFound tells which).
    bool LookUp(const std::string& path, std::string& value, bool& sectionFound);
    void ParseLines(const std::vector<std::string>& lines);
    std::string BuildText() const;   // under the lock

    std::vector<TSection> FSections;
    uint64_t FWriteCount = 0;   // changes since creation, under FLock
    TSafeBoolean FModified;
    TSafeString FFileName;
    mutable std::shared_mutex FLock;
};
