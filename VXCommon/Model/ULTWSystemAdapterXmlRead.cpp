// The plan reader: a pull reader over expat that hands out one checked tag
// at a time. Expat is fed the file in pieces and stopped after each tag, so
// memory stays the same whatever the file's size; a document type (and with
// it every entity but the five predefined ones) is refused, the text is
// read as UTF-8 whatever the file declares, and no piece of markup may run
// longer than LTWPlanMaxElementBytes.
#include "VXCommon/Model/ULTWPlanXml.h"

#include "Common/LiteTools.h"
#include "Common/Platform/Platform.h"

#include <expat.h>

#include <cstring>
#include <deque>
#include <new>
#include <vector>

namespace {

// Characters an XML 1.0 document may carry.
bool IsXmlChar(uint32_t cp)
{
    return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) ||
           (cp >= 0x10000 && cp <= 0x10FFFF);
}

// The text with its bytes outside printable ASCII shown as \xNN, for
// messages about names that cannot be shown as they are.
std::string Printable(const std::string& text)
{
    std::string out;
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7F) out += static_cast<char>(c);
        else out += "\\x" + IntToHex(c, 2);
    }
    return out;
}

bool IsSafeText(const std::string& text)
{
    for (size_t i = 0; i < text.size();) {
        uint32_t cp;
        if (!DecodeUtf8(text, i, cp) || !IsXmlChar(cp) || cp == 0) return false;
    }
    return true;
}

[[noreturn]] void Bad(const std::string& message)
{
    throw ELTWPlanError("The plan cannot be read: " + message);
}

// A name of one folder or file: no delimiter, not a relative step.
void CheckItemName(const std::string& name, const char* what)
{
    if (name.empty()) Bad(Format("a %s without a name", what));
    if (name == "." || name == ".." || name.find(PathDelim) != std::string::npos ||
        name.find('/') != std::string::npos || name.find(':') != std::string::npos)
        Bad(Format("the %s name \"%s\" is not a plain name", what, name));
}

// A full path: a drive of the drive table, no relative step.
void CheckFullPath(const std::string& path)
{
    std::string drive = ExtractFileDrive(path);
    if (drive.empty() || !Platform::FindDrive(drive[0])) Bad(Format("the path \"%s\" lies outside every drive", path));
    std::string rest = path.substr(2);
    if (!rest.empty() && rest[0] != PathDelim) Bad(Format("the path \"%s\" is not a full path", path));
    size_t start = 1;
    while (start <= rest.size()) {
        size_t end = rest.find(PathDelim, start);
        if (end == std::string::npos) end = rest.size();
        std::string part = rest.substr(start, end - start);
        if (part == "." || part == ".." || part.find('/') != std::string::npos)
            Bad(Format("the path \"%s\" holds a relative step", path));
        start = end + 1;
    }
}

}   // namespace

std::string LTWEscapeName(const std::string& text)
{
    if (!IsSafeText(text))
        throw ELTWPlanError(Format("The name \"%s\" is not valid UTF-8 text that an XML file can hold; the plan is "
                                   "not written",
                                   Printable(text)));
    return EscapeToCharRefs(text);
}

// ---------------------------------------------------------------------------

struct TLTWPlanReader::TImpl {
    // One tag as expat reported it, before it is checked.
    struct TRawTag {
        bool End = false;
        std::string Name;
        std::vector<std::pair<std::string, std::string>> Attributes;
    };

    TSource Source;
    XML_Parser Parser = nullptr;
    std::vector<char> Buffer = std::vector<char>(65536);
    // Tags reported and not yet handed out: expat stopped in a start tag
    // still reports the end of an empty element.
    std::deque<TRawTag> Tags;
    TRawTag Tag;
    bool Suspended = false;
    bool Final = false;
    bool Finished = false;
    std::string Refusal;   // set by a handler that stopped the parser
    int64_t Bytes = 0;
    int64_t SinceGreater = 0;   // bytes since the last '>' fed to the parser
    std::vector<TLTWPlanElement::TKind> Open;   // the elements open, outermost first

    explicit TImpl(TSource source) : Source(std::move(source))
    {
        // UTF-8 whatever the file declares; names as written (no namespaces).
        Parser = XML_ParserCreate("UTF-8");
        if (!Parser) throw std::bad_alloc();
        XML_SetUserData(Parser, this);
        XML_SetElementHandler(Parser, OnStart, OnEnd);
        XML_SetStartDoctypeDeclHandler(Parser, OnDoctype);
        XML_SetEntityDeclHandler(Parser, OnEntity);
        XML_SetParamEntityParsing(Parser, XML_PARAM_ENTITY_PARSING_NEVER);
    }
    ~TImpl() { XML_ParserFree(Parser); }

    static void OnStart(void* data, const XML_Char* name, const XML_Char** attributes)
    {
        auto* self = static_cast<TImpl*>(data);
        TRawTag& tag = self->Tags.emplace_back();
        tag.Name = name;
        for (int i = 0; attributes[i]; i += 2) tag.Attributes.emplace_back(attributes[i], attributes[i + 1]);
        self->Stop();
    }
    static void OnEnd(void* data, const XML_Char* name)
    {
        auto* self = static_cast<TImpl*>(data);
        TRawTag& tag = self->Tags.emplace_back();
        tag.End = true;
        tag.Name = name;
        self->Stop();
    }
    static void OnDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int)
    {
        static_cast<TImpl*>(data)->Abort("a document type declaration");
    }
    static void OnEntity(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*, const XML_Char*,
                         const XML_Char*, const XML_Char*)
    {
        static_cast<TImpl*>(data)->Abort("an entity declaration");
    }

    void Stop()
    {
        // Stopped once already (a second stop would be an error of its own).
        XML_ParsingStatus status;
        XML_GetParsingStatus(Parser, &status);
        if (status.parsing == XML_PARSING) XML_StopParser(Parser, XML_TRUE);
    }
    void Abort(const char* what)
    {
        if (Refusal.empty()) Refusal = what;
        XML_StopParser(Parser, XML_FALSE);
    }

    // A piece of markup longer than the limit is refused before expat
    // gathers it.
    void CheckRuns(const char* data, size_t size)
    {
        const char* end = data + size;
        const char* p = data;
        for (;;) {
            const void* found = std::memchr(p, '>', static_cast<size_t>(end - p));
            const char* stop = found ? static_cast<const char*>(found) : end;
            SinceGreater += stop - p;
            if (SinceGreater > LTWPlanMaxElementBytes)
                Bad(Format("a tag or text longer than %d KiB", static_cast<long long>(LTWPlanMaxElementBytes / 1024)));
            if (!found) break;
            SinceGreater = 0;
            p = stop + 1;
        }
    }

    [[noreturn]] void ParseError()
    {
        if (!Refusal.empty()) Bad(Refusal + " is not allowed");
        XML_Error code = XML_GetErrorCode(Parser);
        long long line = static_cast<long long>(XML_GetCurrentLineNumber(Parser));
        if (code == XML_ERROR_UNDEFINED_ENTITY) Bad(Format("an unknown entity at line %d", line));
        if (code == XML_ERROR_BAD_CHAR_REF)
            Bad(Format("a reference to a character an XML file may not hold at line %d", line));
        Bad(Format("not well-formed XML (%s at line %d)", XML_ErrorString(code), line));
    }

    // The next raw tag into Tag; false at the end of the file.
    bool NextTag()
    {
        while (Tags.empty()) {
            XML_Status status;
            if (Suspended) {
                status = XML_ResumeParser(Parser);
            } else if (Final) {
                Finished = true;
                return false;
            } else {
                size_t n = Source(Buffer.data(), Buffer.size());
                Final = n == 0;
                Bytes += static_cast<int64_t>(n);
                CheckRuns(Buffer.data(), n);
                status = XML_Parse(Parser, Buffer.data(), static_cast<int>(n), Final ? XML_TRUE : XML_FALSE);
            }
            Suspended = status == XML_STATUS_SUSPENDED;
            if (status == XML_STATUS_ERROR) ParseError();
        }
        Tag = std::move(Tags.front());
        Tags.pop_front();
        return true;
    }

    const std::string* Attribute(const char* name) const
    {
        for (auto& [key, value] : Tag.Attributes)
            if (key == name) return &value;
        return nullptr;
    }

    std::string Text(const char* attribute, const char* what) const
    {
        const std::string* value = Attribute(attribute);
        if (!value) return {};
        if (!IsSafeText(*value)) Bad(Format("%s is not valid UTF-8 text", what));
        return *value;
    }

    TFileRelation Keyword(const char* attribute) const
    {
        const std::string* value = Attribute(attribute);
        if (!value) return TFileRelation::NotLinkedFiles;   // missing: reads as NotLinkedFiles
        TFileRelation relation = RelationOfKeyword(value->c_str());
        if (relation == TFileRelation::NotLinkedFiles && *value != "NotLinkedFiles")
            Bad(Format("unknown keyword \"%s\" in %s", Printable(*value), attribute));
        return relation;
    }

    void CheckOptionalPath() const
    {
        if (Attribute("fullPath")) CheckFullPath(Text("fullPath", "a path"));
    }

    // Checks the raw tag against the elements open and decodes it.
    void Decode(TLTWPlanElement& e)
    {
        e = TLTWPlanElement();
        e.End = Tag.End;
        const std::string& name = Tag.Name;
        if (Open.empty()) {
            if (name != "MyComputer") throw ELTWPlanError("Wrong document");
            const std::string* count = Attribute("fileCount");
            if (!count || count->empty() || count->size() > 9 ||
                count->find_first_not_of("0123456789") != std::string::npos)
                Bad("the file count is missing or not a number");
            e.Kind = TLTWPlanElement::pkRoot;
            e.FileCount = static_cast<int>(StrToInt(*count));
            Open.push_back(e.Kind);
            return;
        }
        if (Tag.End) {
            e.Kind = Open.back();
            Open.pop_back();
            return;
        }
        TLTWPlanElement::TKind parent = Open.back();
        if (name == "folder") {
            if (parent != TLTWPlanElement::pkRoot && parent != TLTWPlanElement::pkFolder) Bad("a folder inside a file");
            if (static_cast<int>(Open.size()) > LTWPlanMaxDepth) Bad("the folders nest too deep");
            e.Kind = TLTWPlanElement::pkFolder;
            e.Name = Text("name", "a folder name");
            e.TopFolder = parent == TLTWPlanElement::pkRoot;
            if (e.TopFolder) {
                if (e.Name.size() != 2 || e.Name[1] != ':' || !Platform::FindDrive(e.Name[0]))
                    Bad(Format("the top folder \"%s\" is not a drive", Printable(e.Name)));
            } else {
                CheckItemName(e.Name, "folder");
            }
            CheckOptionalPath();
        } else if (name == "file") {
            if (parent != TLTWPlanElement::pkFolder) Bad("a file outside a folder");
            e.Kind = TLTWPlanElement::pkFile;
            e.Name = Text("name", "a file name");
            CheckItemName(e.Name, "file");
            CheckOptionalPath();
            e.Relation = Keyword("relationWithNone");
        } else if (name == "sameFile") {
            if (parent != TLTWPlanElement::pkFile) Bad("a same file outside a file");
            e.Kind = TLTWPlanElement::pkSameFile;
            e.FullPath = Text("fullPath", "a path");
            CheckFullPath(e.FullPath);
            if (ExtractFileName(e.FullPath).empty()) Bad(Format("the same file \"%s\" names no file", e.FullPath));
            e.Relation = Keyword("relation");
        } else {
            Bad(Format("unknown element \"%s\"", Printable(name)));
        }
        Open.push_back(e.Kind);
    }
};

TLTWPlanReader::TLTWPlanReader(TSource source) : FImpl(std::make_unique<TImpl>(std::move(source)))
{
}

TLTWPlanReader::~TLTWPlanReader() = default;

bool TLTWPlanReader::Next(TLTWPlanElement& element)
{
    if (FImpl->Finished || !FImpl->NextTag()) return false;
    FImpl->Decode(element);
    return true;
}

int64_t TLTWPlanReader::BytesRead() const
{
    return FImpl->Bytes;
}

void LTWCheckPlanText(const std::string& text)
{
    size_t at = 0;
    TLTWPlanReader reader([&](char* buffer, size_t size) {
        size_t n = std::min(size, text.size() - at);
        std::memcpy(buffer, text.data() + at, n);
        at += n;
        return n;
    });
    TLTWPlanElement element;
    while (reader.Next(element)) {
    }
}
