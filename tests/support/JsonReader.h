// A small JSON reader for the tests: enough for the command line's output
// and the tree generator's ground truth, so tests compare fields instead of
// searching the text. Strings hold bytes: \uXXXX becomes UTF-8, and a lone
// \udc80..\udcff stands for the one byte that was not UTF-8.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace TestSupport {

struct TJson {
    std::variant<std::nullptr_t, bool, double, std::string, std::vector<TJson>, std::map<std::string, TJson>> V;

    // Each accessor throws (std::bad_variant_access, std::out_of_range) when
    // the value is of another kind or the key is missing.
    const TJson& operator[](const std::string& key) const { return Object().at(key); }
    const std::map<std::string, TJson>& Object() const { return std::get<std::map<std::string, TJson>>(V); }
    const std::vector<TJson>& Array() const { return std::get<std::vector<TJson>>(V); }
    const std::string& Text() const { return std::get<std::string>(V); }
    double Number() const { return std::get<double>(V); }
    bool Bool() const { return std::get<bool>(V); }
    bool IsNull() const { return std::holds_alternative<std::nullptr_t>(V); }
    bool Has(const std::string& key) const { return Object().count(key) != 0; }

    bool operator==(const TJson& other) const = default;
};

class TJsonReader {
public:
    explicit TJsonReader(std::string text) : FText(std::move(text)) {}
    // The whole text as one value; std::runtime_error when it is not JSON.
    TJson Read();

private:
    void Skip();
    char Peek();
    void Expect(char c);
    unsigned Hex4();
    std::string String();
    TJson Value();

    std::string FText;
    size_t FPos = 0;
};

// TJsonReader(text).Read().
TJson ParseJson(const std::string& text);

}   // namespace TestSupport
