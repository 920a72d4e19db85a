// The plan as an XML file. The writer streams plain lines to the file (CR
// LF, two-blank indentation, every character outside a small safe set as a
// character reference, so the file is ASCII) and names for each file only
// what the reader needs to rebuild its groups, so that the file grows with
// the number of files, not with the square of a group. The reader treats
// the file as untrusted: a first pass checks all of it (nesting, root,
// keywords, names, paths, drives) before the model changes, a second pass
// (checking again) builds the model; both read the file piece by piece.
// The model is then marked so that Apply compares every pair byte for
// byte before linking it.
#include "VXCommon/Model/ULTWPlanXml.h"

#include "Common/LiteTools.h"
#include "Common/Platform/Platform.h"
#include "VXCommon/VXFileTree.h"
#include "VXCommon/VXHardLinksKernel.h"
#include "Common/VXLogs.h"

#include <algorithm>
#include <unordered_map>

// ---------------------------------------------------------------------------
// Writer

namespace {

// The native path of a plan given as a system path or a native one.
std::string NativePlanPath(const std::string& fileName)
{
    std::string systemPath, native;
    if (Platform::AnyToSystem(fileName, systemPath) && Platform::SystemToNative(systemPath, native)) return native;
    return fileName;
}

// Which entries a file's element carries. The reader joins a file's
// same-content group with every entry it reads and links the two files
// when the entry's relation says they are linked or the entry is a new
// link, so a file needs to name only:
//  - a kept file (one that exists and is neither deleted nor a new link)
//    names the first kept file of its same-content group (its anchor) and
//    the first kept file of its link group;
//  - that first kept file of a link group names the group's new links;
//  - the anchor names the members of its group that are not on disk, so
//    that they come back as such;
//  - a file to be deleted names the anchor (or the group's first file);
//  - a kept file that names nobody else names itself.
// Every relation written is the true one of the named file to the file.
class TPlanWriter {
public:
    TPlanWriter(TLTWFileSystem& model, const TProgressProc& onProgress, const TLTWItemCallback& onItem,
                const std::string& fileName)
        : FModel(model), FOnProgress(onProgress), FOnItem(onItem), FFileName(fileName)
    {
    }

    void Write()
    {
        ILTWDirectory* root = FModel.GetRoot();
        FTotal = root->GetTotalFileCount();
        // Every name is checked before anything is written.
        for (int i = 0; i < root->GetDirectoryCount(); ++i) CheckNames(Dir(root->GetDirectory(i)));
        if (!FOut.OpenNative(NativePlanPath(FFileName))) Failed();
        Line(0, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
        Line(0, Format("<MyComputer fileCount=\"%d\">", FTotal));
        for (int i = 0; i < root->GetDirectoryCount(); ++i) WriteFolder(Dir(root->GetDirectory(i)), 1);
        Line(0, "</MyComputer>");
        Flush();
        if (!FOut.Commit()) Failed();
    }

private:
    // A same-content group as the writer needs it.
    struct TSameGroup {
        TLTWFile* First = nullptr;
        TLTWFile* Anchor = nullptr;   // the first kept member
        std::vector<TLTWFile*> NotOnDisk;   // members that do not exist and are no new links
    };
    // A link group as the writer needs it.
    struct TLinkGroup {
        TLTWFile* Named = nullptr;   // the first kept member
        std::vector<TLTWFile*> NewLinks;
    };

    static TLTWDirectory* Dir(ILTWDirectory* d) { return static_cast<TLTWDirectory*>(d->GetObject()); }

    [[noreturn]] void Failed()
    {
        throw EFCreateError(
            Format("Cannot create file \"%s\". %s", FFileName, Platform::SystemErrorText(Platform::GetLastError())));
    }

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
        if (FText.size() >= 1048576) Flush();
    }

    void Flush()
    {
        if (!FText.empty() && !FOut.Write(FText.data(), FText.size())) Failed();
        FText.clear();
    }

    // The file's same-content group (none when it has no other member in
    // the model and is in no group of its own), worked out once a group.
    const TSameGroup* SameGroupOf(TLTWFile* file)
    {
        int32_t key = file->GetFileItem()->SameGroup();
        if (key >= 0) {
            auto found = FSameGroups.find(key);
            if (found != FSameGroups.end()) return found->second.First ? &found->second : nullptr;
        }
        std::vector<TLTWFile*> same;
        FModel.ListSameFileObjects(file, same);
        TSameGroup group;
        if (!same.empty()) group.First = same.front();
        for (TLTWFile* member : same) {
            TFileRelation relation = member->GetRelation(nullptr);
            if (relation == TFileRelation::NotLinkedFiles && !group.Anchor) group.Anchor = member;
            if (relation == TFileRelation::FileNotExists) group.NotOnDisk.push_back(member);
        }
        if (key < 0) {
            FLoose = std::move(group);
            return FLoose.First ? &FLoose : nullptr;
        }
        TSameGroup& stored = FSameGroups[key] = std::move(group);
        return stored.First ? &stored : nullptr;
    }

    const TLinkGroup* LinkGroupOf(TLTWFile* file)
    {
        TLTWItemGroup* group = file->GetGroup();
        if (!group) return nullptr;
        auto found = FLinkGroups.find(group);
        if (found != FLinkGroups.end()) return &found->second;
        TLinkGroup& info = FLinkGroups[group];
        for (int i = 0; i < group->Count(); ++i) {
            TLTWFile* member = group->Member(i);
            TFileRelation relation = member->GetRelation(nullptr);
            if (relation == TFileRelation::NotLinkedFiles && !info.Named) info.Named = member;
            if (relation == TFileRelation::CreateNewLink) info.NewLinks.push_back(member);
        }
        return &info;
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
        TFileRelation relation = file->GetRelation(nullptr);
        const TSameGroup* same = SameGroupOf(file);
        if (!same && relation == TFileRelation::NotLinkedFiles) return;
        std::vector<TLTWFile*> named;
        auto name = [&](TLTWFile* other) {
            if (other && std::find(named.begin(), named.end(), other) == named.end()) named.push_back(other);
        };
        const TLinkGroup* link = LinkGroupOf(file);
        switch (relation) {
        case TFileRelation::NotLinkedFiles: {
            TLTWFile* anchor = same ? same->Anchor : nullptr;
            if (anchor != file) name(anchor);
            if (link && link->Named == file)
                for (TLTWFile* newLink : link->NewLinks) name(newLink);
            else if (link) name(link->Named);
            if (anchor == file)
                for (TLTWFile* gone : same->NotOnDisk) name(gone);
            if (named.empty()) name(file);
            break;
        }
        case TFileRelation::CreateNewLink:
            // Named by the first kept file of its link group.
            if (!link || !link->Named) name(file);
            break;
        case TFileRelation::FileNotExists:
            // Named by the anchor.
            if (same && !same->Anchor) name(same->First);
            break;
        default:   // to be deleted
            if (same) name(same->Anchor ? same->Anchor : same->First);
            break;
        }
        Line(level, Format("<file id=\"%d\" name=\"%s\" fullPath=\"%s\" relationWithNone=\"%s\">", file->GetId(),
                           LTWEscapeName(file->GetName()), LTWEscapeName(file->ItemPath()), RelationKeyword(relation)));
        for (TLTWFile* x : named)
            Line(level + 1, Format("<sameFile id=\"%d\" name=\"%s\" fullPath=\"%s\" relation=\"%s\" />", x->GetId(),
                                   LTWEscapeName(x->GetName()), LTWEscapeName(x->ItemPath()),
                                   RelationKeyword(x->GetRelation(file))));
        Line(level, "</file>");
    }

    TLTWFileSystem& FModel;
    const TProgressProc& FOnProgress;
    const TLTWItemCallback& FOnItem;
    std::string FFileName;
    Platform::TDurableWriter FOut;
    std::string FText;
    std::unordered_map<int32_t, TSameGroup> FSameGroups;
    TSameGroup FLoose;
    std::unordered_map<const TLTWItemGroup*, TLinkGroup> FLinkGroups;
    int FTotal = 0;
    int FCount = 0;
};

}   // namespace

void TLTWFileSystem::ExportToXML(const std::string& fileName, const TProgressProc& onProgress,
                                 const TLTWItemCallback& onItem)
{
    TPlanWriter(*this, onProgress, onItem, fileName).Write();
}

// ---------------------------------------------------------------------------
// Reader

namespace {

// The plan file, read piece by piece from its start as often as asked.
class TPlanSource {
public:
    explicit TPlanSource(const std::string& fileName) : FFileName(fileName)
    {
        Platform::TFileInfo info;
        if (!FFile.OpenNative(NativePlanPath(fileName), Platform::TFile::omRead) || !FFile.GetInfo(info))
            throw EFOpenError(
                Format("Cannot open file \"%s\". %s", fileName, Platform::SystemErrorText(Platform::GetLastError())));
        FSize = info.Size;
        FFile.AdviseSequential();
    }

    TLTWPlanReader::TSource Rewound()
    {
        if (FFile.Seek(0, 0) != 0) Failed();
        return [this](char* buffer, size_t size) -> size_t {
            int64_t n = FFile.Read(buffer, static_cast<int64_t>(size));
            if (n < 0) Failed();
            return static_cast<size_t>(n);
        };
    }

    // Hundredths of a percent of the file read.
    int32_t Done(int64_t bytes) const
    {
        return FSize > 0 ? static_cast<int32_t>(std::min<int64_t>(bytes, FSize) * 10000 / FSize) : 0;
    }

private:
    [[noreturn]] void Failed()
    {
        throw EReadError(
            Format("Cannot read file \"%s\". %s", FFileName, Platform::SystemErrorText(Platform::GetLastError())));
    }

    std::string FFileName;
    Platform::TFile FFile;
    int64_t FSize = 0;
};

// Progress is told (and Break answered) at least once for this many bytes.
constexpr int64_t ProgressBytes = 4 * 1048576;

}   // namespace

class TLTWXmlImporter {
public:
    TLTWXmlImporter(TLTWFileSystem& model, const TProgressProc& onProgress, const TLTWItemCallback& onItem)
        : FModel(model), FOnProgress(onProgress), FOnItem(onItem)
    {
    }

    void Read(TLTWPlanReader& reader, const TPlanSource& source)
    {
        int64_t told = 0;
        int counted = -1;
        TLTWPlanElement e;
        while (reader.Next(e)) {
            // Where no file was read for a while, Break is still heard.
            if (FOnProgress && reader.BytesRead() - told >= ProgressBytes) {
                told = reader.BytesRead();
                if (counted == FCount)
                    FOnProgress(nullptr, "Reading the plan ...", "Reading the plan",
                                {source.Done(reader.BytesRead()), 1});
                counted = FCount;
            }
            if (e.End) End(e);
            else Start(e);
        }
    }

private:
    // An element open in the file: the folder or file it was read into
    // (none when it is skipped, and then so is everything in it).
    struct TOpen {
        TLTWDirectory* Dir = nullptr;
        TLTWFile* File = nullptr;
        bool Away = false;
    };

    void Start(const TLTWPlanElement& e)
    {
        switch (e.Kind) {
        case TLTWPlanElement::pkRoot:
            FTotal = e.FileCount;
            FOpen.push_back({});
            break;
        case TLTWPlanElement::pkFolder:
            FOpen.push_back({e.TopFolder ? OpenDrive(e.Name) : OpenFolder(FOpen.back().Dir, e.Name)});
            break;
        case TLTWPlanElement::pkFile: FOpen.push_back(OpenFile(FOpen.back().Dir, e)); break;
        case TLTWPlanElement::pkSameFile:
            if (FOpen.back().File) ReadSameFile(FOpen.back(), e);
            FOpen.push_back({});
            break;
        }
    }

    void End(const TLTWPlanElement& e)
    {
        TOpen open = FOpen.back();
        FOpen.pop_back();
        if (e.Kind == TLTWPlanElement::pkFile && open.File && open.Away) open.File->MarkForDeletion();
    }

    TLTWDirectory* OpenDrive(const std::string& folderName)
    {
        std::string name = UpperCase(folderName);
        THardLinkManager* manager = FModel.HardLinkManager();
        LW_ASSERT(manager != nullptr, "Hard link manager is not assigned");
        if (FModel.OnFolderImport) FModel.OnFolderImport(&FModel, name);
        TChainedFilesContainer* container = manager->GetContainer(name, true);
        if (!container)
            throw ELTWPlanError(Format("The plan cannot be read: the drive \"%s\" is not configured", name));
        auto* dir = new TLTWDirectory(container->ScanEngine().Root(), FModel.GetRoot());
        FModel.GetRoot()->AddDirectory(dir);
        return dir;
    }

    static TLTWDirectory* OpenFolder(TLTWDirectory* dir, const std::string& name)
    {
        if (!dir) return nullptr;
        if (ILTWDirectory* sub = dir->FindDirectory(name)) return static_cast<TLTWDirectory*>(sub->GetObject());
        TVXCustomDirItem* item = dir->GetFolderItem()->FindOrAddFolder(name);
        if (!item || !item->IsFullFolder()) return nullptr;   // gone, or a file now
        auto* sub = new TLTWDirectory(static_cast<TVXFolderItem*>(item), dir);
        dir->AddDirectory(sub);
        return sub;
    }

    TOpen OpenFile(TLTWDirectory* dir, const TLTWPlanElement& e)
    {
        if (!dir) return {};
        ILTWFile* file = dir->FindFile(e.Name);
        if (!file) {
            TVXCustomDirItem* item = dir->GetFolderItem()->FindOrAddFolder(e.Name);
            if (!item || item->Kind() != TVXItemKind::File) return {};
            file = new TLTWFile(static_cast<TVXCustomFileItem*>(item), dir, &FModel);
            dir->AddFile(file);
        }
        TOpen open;
        open.File = static_cast<TLTWFile*>(file->GetObject());
        open.Away = e.Relation == TFileRelation::DeleteFile || e.Relation == TFileRelation::FileNotExists;
        ++FCount;
        if (FOnItem) FOnItem(FTotal, FCount, FOnProgress, open.File->GetFileItem());
        return open;
    }

    void ReadSameFile(const TOpen& open, const TLTWPlanElement& e)
    {
        TLTWFile* other = nullptr;
        bool created = false;
        try {
            other = FModel.FindOrCreateFile(e.FullPath, open.File, created);
        } catch (const ELTWPlanError& error) {
            // The entry is left out; whoever applies the plan is told.
            ErrorLog().LogText(error.Message());
            if (FModel.FErrorList) FModel.FErrorList->AddLine(error.Message());
            ++FModel.FImportSkipped;
            return;
        }
        other->AddSameFile(open.File);
        if (open.Away) return;
        if (e.Relation == TFileRelation::LinkedFiles) other->LinkWith(open.File);
        else if (e.Relation == TFileRelation::CreateNewLink) other->LinkNew(open.File);
    }

    TLTWFileSystem& FModel;
    const TProgressProc& FOnProgress;
    const TLTWItemCallback& FOnItem;
    std::vector<TOpen> FOpen;
    int FTotal = 0;
    int FCount = 0;
};

void TLTWFileSystem::ImportFromXML(const std::string& fileName, const TProgressProc& onProgress,
                                   const TLTWItemCallback& onItem)
{
    TPlanSource source(fileName);
    {
        // The whole file is checked before the model changes.
        TLTWPlanReader reader(source.Rewound());
        TLTWPlanElement element;
        int64_t told = 0;
        while (reader.Next(element))
            if (onProgress && reader.BytesRead() - told >= ProgressBytes) {
                told = reader.BytesRead();
                onProgress(nullptr, "Checking the plan ...", Format("Checking %s", fileName), {source.Done(told), 1});
            }
    }
    Reset();
    try {
        TLTWPlanReader reader(source.Rewound());
        TLTWXmlImporter(*this, onProgress, onItem).Read(reader, source);
    } catch (...) {
        // A plan that is read only in part is no plan: nothing of it stays.
        Reset();
        throw;
    }
    FUntrusted = true;
}
