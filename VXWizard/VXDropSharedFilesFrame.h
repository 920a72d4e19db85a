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
    // The model lets go of the drive trees, then the manager gives the
    // drives back, on the thread that took them.
    ~TImpVXDropSharedFiles() override;
    TFrameClass GetNextStep() override { return nullptr; }
    QString GetCaption() override;
    // Takes the drives chosen on the first page.
    void SetPreviousFrame(TVXCustomFrame* frame) override;
    // Reads the recorded links of the chosen drives into one plan.
    void Activate() override;
    // Applies the plan as the user edited it.
    void Apply() override;

    // The chosen drives, from the last to the first collected.
    const std::vector<std::string>& Drives() const { return FDrives; }
    // The plan (null before a read made one).
    TLTWFileSystem* Model() const { return FModel.get(); }
    // Lends the plan and the page's work thread to the links editor.
    void HostEditor(TFrAddRemoveLinks& editor);
    // The editor changed the plan: Apply is offered exactly while the plan
    // holds unapplied changes.
    void PlanEdited();

private:
    void Collect();

    TFrVXDropSharedFiles* FFrame;
    TVXDirItemsManager* FSameFiles;
    std::vector<std::string> FDrives;
    std::unique_ptr<TLTWFileSystem> FModel;
    TVXGuiErrorList FErrors;
    // Declared last: freed first, on its thread, with the model before the manager.
    TVXStepWork FWork;
};

class TFrVXDropSharedFiles : public TVXCustomFrame {
    Q_OBJECT
public:
    explicit TFrVXDropSharedFiles(QWidget* owner);
    ~TFrVXDropSharedFiles() override;
    IWizardSupport& WizardSupport() override { return *FStep; }
    const char* ClassName() const override { return "TFrVXDropSharedFiles"; }

    // The chosen drives, from the last to the first collected.
    const std::vector<std::string>& Drives() const { return FStep->Drives(); }
    TFrAddRemoveLinks* Editor() const;
    ILTWFileSystem* FileSystem() const;
    QString TotalTimeLabel() const;

    // What the step's runs show. A run starts: the time starts and the
    // editor goes.
    void StartCollect();
    // The plan read (also what was read before an error) in a new editor.
    void ShowCollected();
    // The plan is applied: the editor neither draws nor takes input.
    void StartApply();
    // What the Apply did, and the plan again as the disk holds it.
    void ShowApplied(const TLTWApplyResult& applied, bool completed);
    // A run raised: the error display for the help topic.
    void ShowRunFailed(const QString& topic);

private:
    void BuildEditor();
    void ShowTotalTime();

    std::unique_ptr<Ui::TFrVXDropSharedFiles> ui;
    TImpVXDropSharedFiles* FStep;
    QDateTime FStartTime;
};

extern const TFrameClassInfo FrVXDropSharedFilesClass;
