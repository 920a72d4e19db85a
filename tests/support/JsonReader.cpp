#include "tests/support/JsonReader.h"

#include "Common/LiteTools.h"

#include <cctype>
#include <stdexcept>

namespace TestSupport {

TJson TJsonReader::Read()
{
    TJson value = Value();
    Skip();
    // For "1 2" the first value is read and the rest fails here.
    if (FPos != FText.size()) throw std::runtime_error("trailing text");
    return value;
}

void TJsonReader::Skip()
{
    while (FPos < FText.size() && std::isspace(static_cast<unsigned char>(FText[FPos]))) ++FPos;
}

char TJsonReader::Peek()
{
    Skip();
    // Peek never moves past the character it returns; callers advance FPos themselves.
    if (FPos >= FText.size()) throw std::runtime_error("unexpected end");
    return FText[FPos];
}

void TJsonReader::Expect(char c)
{
    if (Peek() != c) throw std::runtime_error(std::string("expected ") + c);
    ++FPos;
}

unsigned TJsonReader::Hex4()
{
    if (FPos + 4 > FText.size()) throw std::runtime_error("unexpected end");
    // Exactly four characters are read as hex, so "00e9" gives 0xE9.
    unsigned value = std::stoul(FText.substr(FPos, 4), nullptr, 16);
    FPos += 4;
    return value;
}

std::string TJsonReader::String()
{
    Expect('"');
    std::string out;
    while (FPos < FText.size() && FText[FPos] != '"') {
        char c = FText[FPos++];
        if (c != '\\') {
            out += c;
            continue;
        }
        // A backslash as the text's last character leaves the loop, and the check below reports an
        // unterminated string.
        if (FPos >= FText.size()) break;
        char e = FText[FPos++];
        switch (e) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'u': {
            unsigned cp = Hex4();
            if (cp >= 0xD800 && cp < 0xDC00 && FText.compare(FPos, 2, "\\u") == 0) {
                FPos += 2;
                unsigned low = Hex4();
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            }
            // A lone U+DC80..U+DCFF stands for one byte that is not UTF-8.
            if (cp >= 0xDC80 && cp <= 0xDCFF) out += static_cast<char>(cp - 0xDC00);
            else AppendUtf8(out, cp);
            break;
        }
        default: out += e;
        }
    }
    if (FPos >= FText.size()) throw std::runtime_error("unterminated string");
    ++FPos;
    return out;
}

TJson TJsonReader::Value()
{
    char c = Peek();
    TJson v;
    if (c == '{') {
        ++FPos;
        std::map<std::string, TJson> object;
        if (Peek() == '}') {
            ++FPos;
        } else {
            for (;;) {
                std::string key = String();
                Expect(':');
                // A repeated key keeps the value that comes last.
                object[key] = Value();
                if (Peek() == ',') {
                    ++FPos;
                    continue;
                }
                Expect('}');
                break;
            }
        }
        v.V = std::move(object);
    } else if (c == '[') {
        ++FPos;
        std::vector<TJson> array;
        if (Peek() == ']') {
            ++FPos;
        } else {
            for (;;) {
                array.push_back(Value());
                if (Peek() == ',') {
                    ++FPos;
                    continue;
                }
                Expect(']');
                break;
            }
        }
        v.V = std::move(array);
    } else if (c == '"') {
        v.V = String();
    } else if (FText.compare(FPos, 4, "true") == 0) {
        FPos += 4;
        v.V = true;
    } else if (FText.compare(FPos, 5, "false") == 0) {
        FPos += 5;
        v.V = false;
    } else if (FText.compare(FPos, 4, "null") == 0) {
        FPos += 4;
        v.V = nullptr;
    } else {
        size_t used = 0;
        // stod reads the longest number prefix within 40 characters, and used moves FPos past it:
        // "-1.5e3," gives -1500 and stops at the comma.
        v.V = std::stod(FText.substr(FPos, 40), &used);
        FPos += used;
    }
    return v;
}

TJson ParseJson(const std::string& text)
{
    return TJsonReader(text).Read();
}

}   // namespace TestSupport
