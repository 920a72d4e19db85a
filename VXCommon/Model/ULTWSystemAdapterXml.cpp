// The plan as an XML file. The writer emits plain lines (CR LF, two-blank
// indentation, every character outside a small safe set as a character
// reference, so the file is ASCII). The reader treats the file as untrusted:
// it checks the whole document (size, nesting, root, keywords, names, paths,
// drives) before it touches the model, decodes character references itself
// so that no reference can shorten or bend a name, and marks the model so
// that Apply compares every pair byte for byte before linking it.
#include "VXCommon/Model/ULTWPlanXml.h"

#include "Common/LiteTools.h"
#include "Common/Platform/Platform.h"
#include "VXCommon/VXFileTree.h"
#include "VXCommon/VXHardLinksKernel.h"
#include "Common/VXLogs.h"

#include <pugixml.hpp>

#include <cerrno>
#include <cstring>

namespace {

// Characters an XML 1.0 document may carry.
bool IsXmlChar(uint32_t cp)
{
    return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) ||
           (cp >= 0x10000 && cp <= 0x10FFFF);
}

// Decodes one UTF-8 character strictly; false for an invalid sequence.
bool NextUtf8(const std::string& text, size_t& i, uint32_t& cp)
{
    uint8_t b0 = static_cast<uint8_t>(text[i]);
    if (b0 < 0x80) {
        cp = b0;
        ++i;
        return true;
    }
    int extra;
    uint32_t min;
    if (b0 >= 0xC2 && b0 <= 0xDF) { extra = 1; cp = b0 & 0x1F; min = 0x80; }
    else if (b0 >= 0xE0 && b0 <= 0xEF) { extra = 2; cp = b0 & 0x0F; min = 0x800; }
    else if (b0 >= 0xF0 && b0 <= 0xF4) { extra = 3; cp = b0 & 0x07; min = 0x10000; }
    else return false;
    if (i + static_cast<size_t>(extra) >= text.size()) return false;
    for (int k = 1; k <= extra; ++k) {
        uint8_t b = static_cast<uint8_t>(text[i + static_cast<size_t>(k)]);
        if ((b & 0xC0) != 0x80) return false;
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += static_cast<size_t>(extra) + 1;
    return true;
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

int DigitValue(char c, bool hex)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (hex && c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (hex && c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool IsSafeText(const std::string& text)
{
    for (size_t i = 0; i < text.size();) {
        uint32_t cp;
        if (!NextUtf8(text, i, cp) || !IsXmlChar(cp) || cp == 0) return false;
    }
    return true;
}

} // namespace

std::string LTWEscapeName(const std::string& text)
{
    if (!IsSafeText(text))
        throw ELTWPlanError(Format("The name \"%s\" is not valid UTF-8 text that an XML file can hold; the plan is "
                                   "not written",
                                   Printable(text)));
    return EscapeToCharRefs(text);
}

// ---------------------------------------------------------------------------
// Writer

namespace {

class TPlanWriter {
public:
    TPlanWriter(TLTWFileSystem& model, const TProgressProc& onProgress, const TLTWItemCallback& onItem)
        : FModel(model), FOnProgress(onProgress), FOnItem(onItem)
    {
    }

    std::string Write()
    {
        ILTWDirectory* root = FModel.GetRoot();
        FTotal = root->GetTotalFileCount();
        // Every name is checked before anything is written.
        for (int i = 0; i < root->GetDirectoryCount(); ++i) CheckNames(Dir(root->GetDirectory(i)));
        Line(0, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
        Line(0, Format("<MyComputer fileCount=\"%d\">", FTotal));
        for (int i = 0; i < root->GetDirectoryCount(); ++i) WriteFolder(Dir(root->GetDirectory(i)), 1);
        Line(0, "</MyComputer>");
        return std::move(FText);
    }

private:
    static TLTWDirectory* Dir(ILTWDirectory* d) { return static_cast<TLTWDirectory*>(d->GetObject()); }

    void CheckNames(TLTWDirectory* dir)
    {
        LTWEscapeName(dir->GetFolderItem()->GetPath());
        for (int i = 0; i < dir->GetDirectoryCount(); ++i) CheckNames(dir->Directory(i));
        for (int i = 0; i < dir->GetFileCount(); ++i) LTWEscapeName(dir->File(i)->ItemPath());
    }

    void Line(int level, const std::string& text)
    {
        FText.append(static_cast<size_t>(level) * 2, ' ');
        FText += text;
        FText += "\r\n";
    }

    void WriteFolder(TLTWDirectory* dir, int level)
    {
        if (dir->GetFileCount() == 0 && dir->GetDirectoryCount() == 0) return;
        Line(level, Format("<folder id=\"%d\" name=\"%s\" fullPath=\"%s\">", dir->GetId(),
                           LTWEscapeName(dir->GetName()), LTWEscapeName(dir->GetFolderItem()->GetPath())));
        for (int i = 0; i < dir->GetDirectoryCount(); ++i) WriteFolder(dir->Directory(i), level + 1);
        for (int i = 0; i < dir->GetFileCount(); ++i) WriteFile(dir->File(i), level + 1);
        Line(level, "</folder>");
    }

    void WriteFile(TLTWFile* file, int level)
    {
        ++FCount;
        if (FOnItem) FOnItem(FTotal, FCount, FOnProgress, file->GetFileItem());
        std::vector<TLTWFile*> same;
        FModel.ListSameFileObjects(file, same);
        TFileRelation relation = file->GetRelation(nullptr);
        if (same.empty() && relation == TFileRelation::NotLinkedFiles) return;
        Line(level, Format("<file id=\"%d\" name=\"%s\" fullPath=\"%s\" relationWithNone=\"%s\">", file->GetId(),
                           LTWEscapeName(file->GetName()), LTWEscapeName(file->ItemPath()), RelationKeyword(relation)));
        for (TLTWFile* x : same)
            Line(level + 1, Format("<sameFile id=\"%d\" name=\"%s\" fullPath=\"%s\" relation=\"%s\" />", x->GetId(),
                                   LTWEscapeName(x->GetName()), LTWEscapeName(x->ItemPath()),
                                   RelationKeyword(x->GetRelation(file))));
        Line(level, "</file>");
    }

    TLTWFileSystem& FModel;
    const TProgressProc& FOnProgress;
    const TLTWItemCallback& FOnItem;
    std::string FText;
    int FTotal = 0;
    int FCount = 0;
};

} // namespace

void TLTWFileSystem::ExportToXML(const std::string& fileName, const TProgressProc& onProgress,
                                 const TLTWItemCallback& onItem)
{
    std::string text = TPlanWriter(*this, onProgress, onItem).Write();
    std::string systemPath;
    bool ok = Platform::AnyToSystem(fileName, systemPath)
                  ? Platform::WriteFileDurable(systemPath, text.data(), text.size())
                  : Platform::WriteFileDurableNative(fileName, text.data(), text.size());
    if (!ok)
        throw EFCreateError(
            Format("Cannot create file \"%s\". %s", fileName, Platform::SystemErrorText(Platform::GetLastError())));
}

// ---------------------------------------------------------------------------
// Reader

namespace {

[[noreturn]] void Bad(const std::string& message)
{
    throw ELTWPlanError("The plan cannot be read: " + message);
}

// Decodes the references of an attribute value read without the parser's
// own decoding: the five predefined entities and numeric character
// references of characters an XML file may hold (never NUL).
std::string DecodeValue(const char* raw, const char* what)
{
    std::string out;
    std::string text(raw);
    for (size_t i = 0; i < text.size();) {
        if (text[i] != '&') {
            out += text[i++];
            continue;
        }
        size_t end = text.find(';', i);
        if (end == std::string::npos || end - i > 12) Bad(Format("a broken reference in %s", what));
        std::string ref = text.substr(i + 1, end - i - 1);
        i = end + 1;
        if (ref == "amp") out += '&';
        else if (ref == "lt") out += '<';
        else if (ref == "gt") out += '>';
        else if (ref == "quot") out += '"';
        else if (ref == "apos") out += '\'';
        else if (ref.size() >= 2 && ref[0] == '#') {
            bool hex = ref[1] == 'x';
            std::string digits = ref.substr(hex ? 2 : 1);
            if (digits.empty() || digits.size() > 8) Bad(Format("a broken reference in %s", what));
            uint32_t cp = 0;
            for (char c : digits) {
                int v = DigitValue(c, hex);
                if (v < 0) Bad(Format("a broken reference in %s", what));
                cp = cp * (hex ? 16 : 10) + static_cast<uint32_t>(v);
                if (cp > 0x10FFFF) Bad(Format("a reference to no character in %s", what));
            }
            if (!IsXmlChar(cp)) Bad(Format("a reference to a character an XML file may not hold in %s", what));
            AppendUtf8(out, cp);
        } else {
            Bad(Format("an unknown entity in %s", what));
        }
    }
    if (!IsSafeText(out)) Bad(Format("%s is not valid UTF-8 text", what));
    return out;
}

bool IsName(const char* tag, const pugi::xml_node& node)
{
    return std::strcmp(node.name(), tag) == 0;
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
    if (drive.empty() || !Platform::FindDrive(drive[0]))
        Bad(Format("the path \"%s\" lies outside every drive", path));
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

void CheckKeyword(const pugi::xml_node& node, const char* attribute)
{
    pugi::xml_attribute a = node.attribute(attribute);
    if (!a) return;   // missing: reads as NotLinkedFiles
    const char* value = a.value();
    if (RelationOfKeyword(value) == TFileRelation::NotLinkedFiles && std::strcmp(value, "NotLinkedFiles") != 0)
        Bad(Format("unknown keyword \"%s\" in %s", Printable(value), attribute));
}

void CheckElement(const pugi::xml_node& node, int depth)
{
    if (depth > LTWPlanMaxDepth) Bad("the folders nest too deep");
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element) continue;
        if (IsName("folder", child)) {
            if (!IsName("folder", node) && !IsName("MyComputer", node)) Bad("a folder inside a file");
            std::string name = DecodeValue(child.attribute("name").value(), "a folder name");
            if (IsName("MyComputer", node)) {
                if (name.size() != 2 || name[1] != ':' || !Platform::FindDrive(name[0]))
                    Bad(Format("the top folder \"%s\" is not a drive", Printable(name)));
            } else {
                CheckItemName(name, "folder");
            }
            if (child.attribute("fullPath")) CheckFullPath(DecodeValue(child.attribute("fullPath").value(), "a path"));
            CheckElement(child, depth + 1);
        } else if (IsName("file", child)) {
            if (!IsName("folder", node)) Bad("a file outside a folder");
            CheckItemName(DecodeValue(child.attribute("name").value(), "a file name"), "file");
            if (child.attribute("fullPath")) CheckFullPath(DecodeValue(child.attribute("fullPath").value(), "a path"));
            CheckKeyword(child, "relationWithNone");
            CheckElement(child, depth + 1);
        } else if (IsName("sameFile", child)) {
            if (!IsName("file", node)) Bad("a same file outside a file");
            std::string path = DecodeValue(child.attribute("fullPath").value(), "a path");
            CheckFullPath(path);
            if (ExtractFileName(path).empty()) Bad(Format("the same file \"%s\" names no file", path));
            CheckKeyword(child, "relation");
        } else {
            Bad(Format("unknown element \"%s\"", Printable(child.name())));
        }
    }
}

} // namespace

void LTWCheckPlanText(const std::string& text, pugi::xml_document& document)
{
    if (text.size() > LTWPlanMaxBytes)
        Bad(Format("the file is larger than %d MiB", static_cast<long long>(LTWPlanMaxBytes / 1048576)));
    // References are decoded by DecodeValue, not by the parser.
    unsigned options = pugi::parse_default & ~pugi::parse_escapes;
    pugi::xml_parse_result parsed = document.load_buffer(text.data(), text.size(), options, pugi::encoding_utf8);
    if (!parsed)
        Bad(Format("not well-formed XML (%s at byte %d)", parsed.description(),
                   static_cast<long long>(parsed.offset)));
    pugi::xml_node root = document.document_element();
    if (!root || !IsName("MyComputer", root)) throw ELTWPlanError("Wrong document");
    pugi::xml_attribute count = root.attribute("fileCount");
    std::string countText = count ? count.value() : "";
    if (countText.empty() || countText.size() > 9 || countText.find_first_not_of("0123456789") != std::string::npos)
        Bad("the file count is missing or not a number");
    CheckElement(root, 0);
}

class TLTWXmlImporter {
public:
    TLTWXmlImporter(TLTWFileSystem& model, const TProgressProc& onProgress, const TLTWItemCallback& onItem)
        : FModel(model), FOnProgress(onProgress), FOnItem(onItem)
    {
    }

    void Read(pugi::xml_node root)
    {
        FTotal = static_cast<int>(StrToInt(root.attribute("fileCount").value()));
        THardLinkManager* manager = FModel.HardLinkManager();
        LW_ASSERT(manager != nullptr, "Hard link manager is not assigned");
        for (pugi::xml_node folder = root.child("folder"); folder; folder = folder.next_sibling("folder")) {
            std::string name = UpperCase(DecodeValue(folder.attribute("name").value(), "a folder name"));
            if (FModel.OnFolderImport) FModel.OnFolderImport(&FModel, name);
            TChainedFilesContainer* container = manager->GetContainer(name, true);
            if (!container) Bad(Format("the drive \"%s\" is not configured", name));
            auto* dir = new TLTWDirectory(container->ScanEngine().Root(), FModel.GetRoot());
            FModel.GetRoot()->AddDirectory(dir);
            ReadFolder(folder, dir);
        }
    }

private:
    void ReadFolder(pugi::xml_node node, TLTWDirectory* dir)
    {
        for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
            bool isFolder = IsName("folder", child);
            if (!isFolder && !IsName("file", child)) continue;
            std::string name = DecodeValue(child.attribute("name").value(), "a name");
            if (isFolder) {
                auto* sub = dir->FindDirectory(name);
                if (!sub) {
                    TVXCustomDirItem* item = dir->GetFolderItem()->FindOrAddFolder(name);
                    if (!item || !item->IsFullFolder()) continue;   // gone, or a file now
                    sub = new TLTWDirectory(static_cast<TVXFolderItem*>(item), dir);
                    dir->AddDirectory(sub);
                }
                ReadFolder(child, static_cast<TLTWDirectory*>(sub->GetObject()));
            } else {
                ILTWFile* file = dir->FindFile(name);
                if (!file) {
                    TVXCustomDirItem* item = dir->GetFolderItem()->FindOrAddFolder(name);
                    if (!item || item->Kind() != TVXItemKind::File) continue;
                    file = new TLTWFile(static_cast<TVXCustomFileItem*>(item), dir, &FModel);
                    dir->AddFile(file);
                }
                ReadFile(child, static_cast<TLTWFile*>(file->GetObject()));
            }
        }
        node.remove_children();
    }

    void ReadFile(pugi::xml_node node, TLTWFile* file)
    {
        ++FCount;
        if (FOnItem) FOnItem(FTotal, FCount, FOnProgress, file->GetFileItem());
        TFileRelation own = RelationOfKeyword(node.attribute("relationWithNone").value());
        bool away = own == TFileRelation::DeleteFile || own == TFileRelation::FileNotExists;
        for (pugi::xml_node same = node.child("sameFile"); same; same = same.next_sibling("sameFile")) {
            std::string path = DecodeValue(same.attribute("fullPath").value(), "a path");
            TLTWFile* other = nullptr;
            bool created = false;
            try {
                other = FModel.FindOrCreateFile(path, file, created);
            } catch (const ELTWPlanError& e) {
                // The entry is left out; whoever applies the plan is told.
                ErrorLog().LogText(e.Message());
                if (FModel.FErrorList) FModel.FErrorList->AddLine(e.Message());
                ++FModel.FImportSkipped;
                continue;
            }
            other->AddSameFile(file);
            if (away) continue;
            switch (RelationOfKeyword(same.attribute("relation").value())) {
            case TFileRelation::LinkedFiles: other->LinkWith(file); break;
            case TFileRelation::CreateNewLink: other->LinkNew(file); break;
            default: break;
            }
        }
        if (away) file->MarkForDeletion();
    }

    TLTWFileSystem& FModel;
    const TProgressProc& FOnProgress;
    const TLTWItemCallback& FOnItem;
    int FTotal = 0;
    int FCount = 0;
};

void TLTWFileSystem::ImportFromXML(const std::string& fileName, const TProgressProc& onProgress,
                                   const TLTWItemCallback& onItem)
{
    std::string systemPath, text;
    bool onDrive = Platform::AnyToSystem(fileName, systemPath);
    // The size limit holds for a plan on a drive and outside every drive
    // alike, and is checked on the opened file before it is read.
    bool read = onDrive ? Platform::ReadWholeFile(systemPath, text, LTWPlanMaxBytes)
                        : Platform::ReadWholeFileNative(fileName, text, LTWPlanMaxBytes);
    if (!read && Platform::GetLastError() == EFBIG)
        Bad(Format("the file is larger than %d MiB", static_cast<long long>(LTWPlanMaxBytes / 1048576)));
    if (!read)
        throw EFOpenError(
            Format("Cannot open file \"%s\". %s", fileName, Platform::SystemErrorText(Platform::GetLastError())));
    pugi::xml_document document;
    LTWCheckPlanText(text, document);
    text.clear();
    text.shrink_to_fit();

    Reset();
    try {
        TLTWXmlImporter(*this, onProgress, onItem).Read(document.document_element());
    } catch (...) {
        // A plan that is read only in part is no plan: nothing of it stays.
        Reset();
        throw;
    }
    FUntrusted = true;
}
