// The first page of "Make new hard links": scan the drives that have
// linked-files settings directories, link one file in place of another by
// hand (done here by Apply), or import a plan written by the links editor.
// Scan and import go on to the automatic page.
#pragma once

#include "VXCommon/Model/ULTWSystemAdapterJobs.h"
#include "VXCommon/SettingsU.h"
#include "VXWizard/VXCustomStep.h"
#include "VXWizard/VXStepWork.h"

#include <memory>
#include <string>
#include <vector>

namespace Ui {
class TFrAddSharedFileStep1;
}
class TFrAddSharedFileStep1;
class QRadioButton;

class TImpAddSharedFileStep1 : public TVXCustomStep {
    Q_OBJECT
public:
    explicit TImpAddSharedFileStep1(TFrAddSharedFileStep1* owner);
    ~TImpAddSharedFileStep1() override;
    TFrameClass GetNextStep() override;
    QString GetCaption() override;
    // The manual link (with "S&elect file manually" chosen): links the
    // target in place of the source on the page's work thread; the frame
    // shows how it went.
    void Apply() override;

private:
    TFrAddSharedFileStep1* FFrame;
    TVXStepWork FWork;
};

class TFrAddSharedFileStep1 : public TVXCustomFrame {
    Q_OBJECT
public:
    explicit TFrAddSharedFileStep1(QWidget* owner);
    ~TFrAddSharedFileStep1() override;
    IWizardSupport& WizardSupport() override { return *FStep; }
    const char* ClassName() const override { return "TFrAddSharedFileStep1"; }

    bool ScanChosen() const;
    bool ImportChosen() const;
    // The captions of the ticked rows of lvDirs, from the last row to the first.
    std::vector<std::string> TickedDrivesLastFirst() const;
    QString ImportFileText() const;
    bool ManualChosen() const;
    // The manual link's fields as system paths.
    std::string ManualSource() const;
    std::string ManualTarget() const;
    // How the manual link went: made is the kernel's answer (hlr*, -1 when
    // it did not run), result the work's (mrOk when it completed). A link
    // made (or found made) empties the fields; a refused one keeps them.
    void ShowManualLink(const std::string& source, const std::string& target, int made, const TLTWPairOutcome& outcome,
                        int result);
    // The manual link raised: the error display.
    void ShowManualLinkFailed();

private:
    void FillDirs();
    void RadioClicked(QRadioButton* button);
    void ScanClicked();
    void ManualClicked();
    void ImportClicked();
    // The ready flag of the chosen mode from the fields.
    void FieldsChanged();
    void Browse(class QLineEdit* field, const QString& title, const QString& filter, const QString& suffix,
                bool systemPath);

    std::unique_ptr<Ui::TFrAddSharedFileStep1> ui;
    TImpAddSharedFileStep1* FStep;
    std::unique_ptr<TVXSettings> FSettings;
};
