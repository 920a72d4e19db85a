// The automatic page of "Make new hard links": searches each chosen drive
// for same files (or reads a plan from an XML file), shows a summary panel
// per drive, lets the user edit the proposal in the links editor and
// applies it. The drives searched stay locked while the page lives, so the
// other program keeps off them while the user edits; the page's work thread
// owns those locks (see VXStepWork.h).
#pragma once

#include "VXCommon/VXFileTree.h"
#include "VXWizard/VXCustomStep.h"
#include "VXWizard/VXStepWork.h"

#include <QDateTime>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Ui {
class TFrVXAddSharedFileStepAuto;
}
class TFrVXAddSharedFileStepAuto;
class TFrAddRemoveLinks;
class TFrDiskResult;
class TLTWFileSystem;
class TVXDirItemsManager;

class TImpVXAddSharedFileStepAuto : public TVXCustomStep {
    Q_OBJECT
public:
    // What the search found on one drive (its summary panel).
    struct TDriveResult {
        std::string Drive;
        int64_t TotalSize;
        int ToReplace;
        int AlreadyLinked;
        int Scanned;
        TVXSkipCounts Skipped;
    };

    explicit TImpVXAddSharedFileStepAuto(TFrVXAddSharedFileStepAuto* owner);
    // The model lets go of the drive trees, then the manager gives the
    // drives back, on the thread that took them.
    ~TImpVXAddSharedFileStepAuto() override;
    TFrameClass GetNextStep() override { return nullptr; }
    QString GetCaption() override;
    // Takes the drives or the plan file chosen on the first page.
    void SetPreviousFrame(TVXCustomFrame* frame) override;
    // Searches the chosen drives (or imports the plan file).
    void Activate() override;
    // Applies the plan as the user edited it.
    void Apply() override;

    const std::vector<std::string>& Drives() const { return FDrives; }
    const std::string& ImportFile() const { return FImportFile; }
    bool Done() const { return FDone; }
    // The plan (null before a search or import made one).
    TLTWFileSystem* Model() const { return FModel.get(); }
    // Lends the plan and the page's work thread to the links editor.
    void HostEditor(TFrAddRemoveLinks& editor);
    // The editor changed the plan: Apply is offered exactly while the plan
    // holds unapplied changes (right after a finished run it is offered in
    // any case).
    void PlanEdited();

private:
    void ScanOrImport();
    // On the work thread: one drive searched into the model.
    void ScanDrive(TfmScanProgress* dialog, const std::string& entry, std::vector<TDriveResult>& results);
    void ImportPlan(TfmScanProgress* dialog);

    TFrVXAddSharedFileStepAuto* FFrame;
    TVXDirItemsManager* FSameFiles;
    std::vector<std::string> FDrives;
    std::string FImportFile;
    bool FDone = false;
    std::unique_ptr<TLTWFileSystem> FModel;
    TVXGuiErrorList FErrors;
    // Declared last: freed first, on its thread, with the model before the manager.
    TVXStepWork FWork;
};

class TFrVXAddSharedFileStepAuto : public TVXCustomFrame {
    Q_OBJECT
public:
    using TDriveResult = TImpVXAddSharedFileStepAuto::TDriveResult;

    explicit TFrVXAddSharedFileStepAuto(QWidget* owner);
    ~TFrVXAddSharedFileStepAuto() override;
    IWizardSupport& WizardSupport() override { return *FStep; }
    const char* ClassName() const override { return "TFrVXAddSharedFileStepAuto"; }

    // The drives to search, from the last to the first visited, or the one
    // drive of the import file.
    const std::vector<std::string>& Drives() const { return FStep->Drives(); }
    const std::string& ImportFile() const { return FStep->ImportFile(); }
    bool Done() const { return FStep->Done(); }
    TFrAddRemoveLinks* Editor() const;
    // The plan (null before a search or import made one).
    ILTWFileSystem* FileSystem() const;
    // The elapsed-time label's text for the last run.
    QString TotalTimeLabel() const;

    // What the step's runs show. A search starts: the time starts and the
    // editor goes.
    void StartSearch();
    // What the search or import built (also before an error): a summary
    // panel per drive and the plan in a new editor; a completed run shows
    // the summary (the plan after an import).
    void ShowSearch(const std::vector<TDriveResult>& results, bool import, bool completed);
    // The plan is applied: the editor neither draws nor takes input.
    void StartApply();
    // What the Apply did, and the plan again as the disk holds it.
    void ShowApplied(const TLTWApplyResult& applied, bool completed);
    // A run raised: the error display for the help topic.
    void ShowRunFailed(const QString& topic);

private:
    void AddDiskPanel(const TDriveResult& result);
    void BuildEditor();
    void ShowTotalTime();

    std::unique_ptr<Ui::TFrVXAddSharedFileStepAuto> ui;
    TImpVXAddSharedFileStepAuto* FStep;
    QDateTime FStartTime;
    QDateTime FEndTime;
};

extern const TFrameClassInfo FrVXAddSharedFileStepAutoClass;
