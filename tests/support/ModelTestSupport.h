// Shared pieces of the explorer-model tests: a plan built the way the
// front ends build it (search a folder, Build, LinkAll) on the kernel
// test fixture's drives, and lookups of model files by path.
#pragma once

#include "tests/support/KernelTestSupport.h"

#include "VXCommon/Model/ULTWSystemAdapter.h"
#include "VXCommon/VXHardLinksKernel.h"

#include <memory>

class TModelTest : public TKernelTest {
protected:
    std::unique_ptr<THardLinkManager> Manager;
    std::unique_ptr<TLTWFileSystem> Model;

    // A fresh manager and model; with a folder, the folder is searched and
    // the model built from the drive's tree with every group linked.
    void NewPlan(const std::string& folder = "")
    {
        Model.reset();
        Manager = std::make_unique<THardLinkManager>();
        Model = std::make_unique<TLTWFileSystem>();
        Model->SetHardLinkManager(Manager.get());
        if (folder.empty()) return;
        Manager->OpenDrive(ExtractFileDrive(folder), false);
        TStringList results;
        int64_t total = 0;
        int replaceable = 0, linked = 0, scanned = 0;
        Manager->FindSameFiles(folder, results, total, replaceable, linked, scanned);
        Model->Build({Manager->GetContainer(ExtractFileDrive(folder), false)->ScanEngine().Root()});
        Model->LinkAll();
    }

    ILTWFile* File(const std::string& path)
    {
        bool created = false;
        return Model->FindOrCreateFile(path, nullptr, created);
    }

    // Every relation of a file with respect to the given others.
    std::vector<TFileRelation> Relations(const std::string& path, const std::vector<std::string>& others)
    {
        std::vector<TFileRelation> out;
        for (auto& o : others) out.push_back(File(path)->GetRelation(File(o)));
        return out;
    }
};
