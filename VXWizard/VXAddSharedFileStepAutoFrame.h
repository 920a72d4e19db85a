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
    explicit TImpVXAddSharedFileStepAuto(TFrVXAddSharedFileStepAuto* owner);
    TFrameClass GetNextStep() override { return nullptr; }
    QString GetCaption() override;
    void SetPreviousFrame(TVXCustomFrame* frame) override;
    void Activate() override;
    void Apply() override;

private:
    friend class TFrVXAddSharedFileStepAuto;
    TFrVXAddSharedFileStepAuto* FFrame;
};

class TFrVXAddSharedFileStepAuto : public TVXCustomFrame {
    Q_OBJECT
public:
    explicit TFrVXAddSharedFileStepAuto(QWidget* owner);
    ~TFrVXAddSharedFileStepAuto() override;
    IWizardSupport& WizardSupport() override { return *FStep; }
    const char* ClassName() const override { return "TFrVXAddSharedFileStepAuto"; }

    // The drives to search, from the last to the first visited, or the one
    // drive of the import file.
    const std::vector<std::string>& Drives() const { return FDrives; }
    const std::string& ImportFile() const { return FImportFile; }
    bool Done() const { return FDone; }
    TFrAddRemoveLinks* Editor() const;
    // The plan (null before a search or import made one).
    ILTWFileSystem* FileSystem() const;
    // The elapsed-time label's text for the last run.
    QString TotalTimeLabel() const;

private:
    friend class TImpVXAddSharedFileStepAuto;
    struct TDriveResult {
        std::string Drive;
        int64_t TotalSize;
        int ToReplace;
        int AlreadyLinked;
        int Scanned;
        TVXSkipCounts Skipped;
    };

    void TakePreviousPage(TVXCustomFrame* frame);
    void ScanOrImport();
    void ApplyModel();
    // On the work thread: one drive searched into the model.
    void ScanDrive(TfmScanProgress* dialog, const std::string& entry, std::vector<TDriveResult>& results);
    void ImportPlan(TfmScanProgress* dialog);
    void AddDiskPanel(const TDriveResult& result);
    void BuildEditor();
    void RefreshState(QObject* sender);
    void ShowTotalTime();
    TLTWItemCallback ItemCallback() const;

    std::unique_ptr<Ui::TFrVXAddSharedFileStepAuto> ui;
    TImpVXAddSharedFileStepAuto* FStep;
    TVXDirItemsManager* FSameFiles;
    std::vector<std::string> FDrives;
    std::string FImportFile;
    bool FDone = false;
    QDateTime FStartTime;
    QDateTime FEndTime;
    std::unique_ptr<TLTWFileSystem> FModel;
    TVXGuiErrorList FErrors;
    // Declared last: freed first, on its thread, with the model before the manager.
    TVXStepWork FWork;
};

extern const TFrameClassInfo FrVXAddSharedFileStepAutoClass;
