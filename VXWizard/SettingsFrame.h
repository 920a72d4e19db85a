// The settings page: the linked-files settings directory of each drive
// (switched on or off, with the file masks of each), the directories left
// out of scanning and the "Mark as read only" switch. The page edits a
// settings object of its own; the ini file is written only by Apply.
#pragma once

#include "VXCommon/SettingsU.h"
#include "VXWizard/VXCustomStep.h"

#include <memory>
#include <string>

namespace Ui {
class TFrSettings;
}
class TFrSettings;
class QCheckBox;
class QTreeWidgetItem;

class TImpSettings : public TVXCustomStep {
    Q_OBJECT
public:
    explicit TImpSettings(TFrSettings* owner);
    // The settings page is always the last page.
    TFrameClass GetNextStep() override { return nullptr; }
    QString GetCaption() override;
    bool HasChangesToApply() override;
    void Apply() override;

private:
    TFrSettings* FFrame;
};

class TFrSettings : public TVXCustomFrame {
    Q_OBJECT
public:
    explicit TFrSettings(QWidget* owner);
    ~TFrSettings() override;
    IWizardSupport& WizardSupport() override { return *FStep; }
    const char* ClassName() const override { return "TFrSettings"; }

    TVXSettings& Settings() { return *FSettings; }
    // Stores the switches and the list in the settings and saves them.
    void ApplySettings();

private:
    QCheckBox* SwitchBox(int kind) const;
    // Shows the settings (after loading them when load is true).
    void LoadPage(bool load);
    // The settings' directories become the list's rows, in list order.
    void RefillSettings(bool notify);
    void ItemChanged(QTreeWidgetItem* item);
    void AddEditClicked();
    void DeleteClicked();
    void SetFilesMasksClicked();
    void AutomaticSetClicked();
    void SelectExcludeDirsClicked();

    std::unique_ptr<Ui::TFrSettings> ui;
    std::unique_ptr<TVXSettings> FSettings;
    TImpSettings* FStep;
    // The list shows the settings: changes of its check boxes are the user's.
    bool FReady = false;
};
