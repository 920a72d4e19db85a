// The interfaces through which the program reaches its option store: the
// option operations addressed by "SectionName/ValueName" paths, and the
// question whether the backing storage exists. References are counted by
// std::shared_ptr; the store lives while one is held.
#pragma once

#include "Common/Classes.h"

#include <memory>
#include <string>
#include <vector>

// Every value the program stores is text, so the "variant" of the option
// operations is a string.
using TOptionValue = std::string;

class ICommonOptions {
public:
    virtual ~ICommonOptions() = default;

    virtual TOptionValue ReadValue(const std::string& path) = 0;
    virtual TOptionValue ReadValueDef(const std::string& path, const TOptionValue& def) = 0;
    // Raises Exception "Failed to locate section for path "%s"" or
    // "Failed to locate value for path "%s"".
    virtual std::string ReadString(const std::string& path) = 0;
    virtual std::string ReadStringDef(const std::string& path, const std::string& def) = 0;
    // Set-value rule: replaces the first line of that name, appends when
    // missing, removes the line when the text is empty. Sets Modified.
    virtual void WriteValue(const std::string& path, const TOptionValue& value) = 0;
    virtual bool ValueExists(const std::string& path) = 0;
    // A copy of the section's lines (owned by the caller), or nullptr.
    virtual std::unique_ptr<TStringList> GetSection(const std::string& sectionName) = 0;
    virtual bool Modified() = 0;
    virtual char PathDelimiter() = 0;
    virtual std::string IncludeTrailingDelimiter(const std::string& text) = 0;
    virtual std::string MakePath(const std::vector<std::string>& parts) = 0;
    // Removes the value named by path, or else the first section whose
    // whole name equals path.
    virtual void Delete(const std::string& path) = 0;
    virtual void Load() = 0;
    virtual void Save() = 0;
};

class IOptionsStorage {
public:
    virtual ~IOptionsStorage() = default;
    // Whether the file behind the store exists.
    virtual bool StorageExists() = 0;
};

using ICommonOptionsPtr = std::shared_ptr<ICommonOptions>;
