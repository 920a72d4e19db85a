// The second page of "Remove previously created hard links": reads the
// recorded links of each chosen drive into one plan, shows it in the links
// editor and applies what the user changed (dropping links gives each path
// its own data again). The drives read stay locked while the page lives;
// the page's work thread owns those locks (see VXStepWork.h).
#pragma once

#include "VXWizard/VXCustomStep.h"
#include "VXWizard/VXStepWork.h"

#include <QDateTime>

#include <memory>
#include <string>
#include <vector>

namespace Ui {
class TFrVXDropSharedFiles;
}
class TFrVXDropSharedFiles;
class TFrAddRemoveLinks;
class TLTWFileSystem;
class TVXDirItemsManager;

class TImpVXDropSharedFiles : public TVXCustomStep {
    Q_OBJECT
public:
    explicit TImpVXDropSharedFiles(TFrVXDropSharedFiles* owner);
    TFrameClass GetNextStep() override { return nullptr; }
    QString GetCaption() override;
    void SetPreviousFrame(TVXCustomFrame* frame) override;
    void Activate() override;
    void Apply() override;

private:
    friend class TFrVXDropSharedFiles;
    TFrVXDropSharedFiles* FFrame;
};

class TFrVXDropSharedFiles : public TVXCustomFrame {
    Q_OBJECT
public:
    explicit TFrVXDropSharedFiles(QWidget* owner);
    ~TFrVXDropSharedFiles() override;
    IWizardSupport& WizardSupport() override { return *FStep; }
    const char* ClassName() const override { return "TFrVXDropSharedFiles"; }

    // The chosen drives, from the last to the first collected.
    const std::vector<std::string>& Drives() const { return FDrives; }
    TFrAddRemoveLinks* Editor() const;
    ILTWFileSystem* FileSystem() const;
    QString TotalTimeLabel() const;

private:
    friend class TImpVXDropSharedFiles;
    void TakePreviousPage(TVXCustomFrame* frame);
    void Collect();
    void ApplyModel();
    void BuildEditor();
    void RefreshState(QObject* sender);
    void ShowTotalTime();

    std::unique_ptr<Ui::TFrVXDropSharedFiles> ui;
    TImpVXDropSharedFiles* FStep;
    TVXDirItemsManager* FSameFiles;
    std::vector<std::string> FDrives;
    QDateTime FStartTime;
    std::unique_ptr<TLTWFileSystem> FModel;
    TVXGuiErrorList FErrors;
    // Declared last: freed first, on its thread, with the model before the manager.
    TVXStepWork FWork;
};

extern const TFrameClassInfo FrVXDropSharedFilesClass;
