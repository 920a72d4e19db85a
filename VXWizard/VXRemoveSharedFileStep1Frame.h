// The first page of "Remove previously created hard links": detach one file
// from its links at once (it gets its own copy of the data), or go on to
// drop the links of whole drives on the next page.
#pragma once

#include "VXCommon/Model/ULTWSystemAdapterJobs.h"
#include "VXCommon/SettingsU.h"
#include "VXWizard/VXCustomStep.h"
#include "VXWizard/VXStepWork.h"

#include <memory>
#include <string>
#include <vector>

namespace Ui {
class TFrRemoveShareStep1;
}
class TFrRemoveShareStep1;

class TImpRemoveShareStep1 : public TVXCustomStep {
    Q_OBJECT
public:
    explicit TImpRemoveShareStep1(TFrRemoveShareStep1* owner);
    ~TImpRemoveShareStep1() override;
    TFrameClass GetNextStep() override;
    QString GetCaption() override;
    // Detaches the file of the page (with "Detach link from this file"
    // chosen) on the page's work thread; the frame shows how it went.
    void Apply() override;

private:
    TFrRemoveShareStep1* FFrame;
    TVXStepWork FWork;
};

class TFrRemoveShareStep1 : public TVXCustomFrame {
    Q_OBJECT
public:
    explicit TFrRemoveShareStep1(QWidget* owner);
    ~TFrRemoveShareStep1() override;
    IWizardSupport& WizardSupport() override { return *FStep; }
    const char* ClassName() const override { return "TFrRemoveShareStep1"; }

    bool DropChosen() const;
    // The captions of the checked rows of lvDirs, from the last row to the first.
    std::vector<std::string> CheckedDrivesLastFirst() const;
    bool DetachChosen() const;
    // The file to detach as a system path.
    std::string DetachPath() const;
    // How the detach went: outcome and applied are the job's answers,
    // result the work's (mrOk when it completed).
    void ShowDetach(const std::string& path, TLTWDetachOutcome::TKind outcome, const TLTWApplyResult& applied,
                    int result);
    // The detach raised: the error display.
    void ShowDetachFailed();

private:
    void FillDirs();
    void DropSharedFilesClicked();
    void DetachClicked();
    void FileChanged();
    void SelectFileClicked();

    std::unique_ptr<Ui::TFrRemoveShareStep1> ui;
    TImpRemoveShareStep1* FStep;
    std::unique_ptr<TVXSettings> FSettings;
};
