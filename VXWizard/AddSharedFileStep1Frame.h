// The first page of "Make new hard links": scan the drives that have
// linked-files settings directories, link one file in place of another by
// hand (done here by Apply), or import a plan written by the links editor.
// Scan and import go on to the automatic page.
#pragma once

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
    TFrameClass GetNextStep() override;
    QString GetCaption() override;
    void Apply() override;

private:
    friend class TFrAddSharedFileStep1;
    TFrAddSharedFileStep1* FFrame;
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
    // The manual link (Apply with "S&elect file manually" chosen).
    void ManualLink();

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
    TVXStepWork FWork;
};
