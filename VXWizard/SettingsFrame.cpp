// The settings page.
#include "VXWizard/SettingsFrame.h"

#include "ui_SettingsFrame.h"

#include "Common/SysUtils.h"
#include "VXCommon/Windows/UVXBrowseFolder.h"
#include "Common/VXLogs.h"
#include "VXCommon/Windows/VXMessage.h"
#include "VXWizard/ExcludeDirsFM.h"
#include "VXWizard/SetFilesMasksFM.h"
#include "VXWizard/WizardPages.h"

#include <QSignalBlocker>

#include <functional>

// Registers the page under its class name with a factory that builds a frame for a given owner
// widget.
const TFrameClassInfo FrSettingsClass{"TFrSettings", [](QWidget* owner) { return new TFrSettings(owner); }};

namespace {

// A row's check state as last seen, to tell a tick from an edit of its text.
constexpr int TickedRole = Qt::UserRole;

// The drive part of a system path ("D:").
std::string DriveOf(const QString& text)
{
    // Takes the first two characters, so "D:\Links" gives "D:", a one-letter text gives itself and
    // an empty text gives "", which callers treat as no drive.
    return StdStr(text.left(2));
}

bool Ticked(const QTreeWidgetItem* item)
{
    return item->checkState(0) == Qt::Checked;
}

void SetRow(QTreeWidgetItem* item, const QString& text, bool ticked)
{
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable | Qt::ItemIsEditable);
    item->setText(0, text);
    item->setCheckState(0, ticked ? Qt::Checked : Qt::Unchecked);
    // The stored state matches the check box, so ItemChanged reads the itemChanged signals from
    // this setup as no tick.
    item->setData(0, TickedRole, ticked);
}

// Runs a button's work; an error is shown instead of leaving the handler.
void Guarded(QWidget* owner, const std::function<void()>& work)
{
    // Every exception type is caught here, not only std::exception.
    try {
        work();
    } catch (...) {
        ShowErrorDialog(owner, QString());
    }
}

}   // namespace

TImpSettings::TImpSettings(TFrSettings* owner) : TVXCustomStep(owner), FFrame(owner)
{
}

QString TImpSettings::GetCaption()
{
    return tr("Settings");
}

bool TImpSettings::HasChangesToApply()
{
    // The flag: a directory's text or check box was changed since the last Apply.
    return TVXCustomStep::HasChangesToApply() || FFrame->Settings().Modified();
}

void TImpSettings::Apply()
{
    FFrame->ApplySettings();
    // Reached only when ApplySettings returns, so a failed save leaves the page marked as changed.
    SetHasChanges(false);
}

TFrSettings::TFrSettings(QWidget* owner)
    : TVXCustomFrame(owner), ui(std::make_unique<Ui::TFrSettings>()), FSettings(std::make_unique<TVXSettings>())
{
    ui->setupUi(this);
    setObjectName(QStringLiteral("FrSettings"));
    // Created before the connections and LoadPage below, whose handlers all use FStep.
    FStep = new TImpSettings(this);
    // Rows are shown sorted by path, so row order and the settings' order can differ.
    ui->lvChainedDirs->sortByColumn(0, Qt::AscendingOrder);
    for (int kind = 0; kind < VXOptionCount; ++kind) {
        QCheckBox* box = SwitchBox(kind);
        // A click writes the option into the settings at once; ApplySettings copies every switch
        // again before saving.
        connect(box, &QCheckBox::clicked, this, [this, kind, box](bool checked) {
            Guarded(this, [&] {
                FSettings->SetOption(kind, checked);
                FStep->NotifyChange(box);
            });
        });
    }
    connect(ui->lvChainedDirs, &QTreeWidget::itemChanged, this,
            [this](QTreeWidgetItem* item, int) { Guarded(this, [&] { ItemChanged(item); }); });
    connect(ui->bbAddEdit, &QPushButton::clicked, this, [this] { Guarded(this, [this] { AddEditClicked(); }); });
    connect(ui->bbDelete, &QPushButton::clicked, this, [this] { Guarded(this, [this] { DeleteClicked(); }); });
    connect(ui->bbSetFilesMasks, &QPushButton::clicked, this,
            [this] { Guarded(this, [this] { SetFilesMasksClicked(); }); });
    connect(ui->bbAutomaticSet, &QPushButton::clicked, this,
            [this] { Guarded(this, [this] { AutomaticSetClicked(); }); });
    connect(ui->bbSelectExcludeDirs, &QPushButton::clicked, this,
            [this] { Guarded(this, [this] { SelectExcludeDirsClicked(); }); });
    LoadPage(true);
}

TFrSettings::~TFrSettings()
{
    // Together with blocking the list's signals, keeps itemChanged signals raised while child
    // widgets are torn down from reaching ItemChanged.
    FReady = false;
    ui->lvChainedDirs->blockSignals(true);
}

QCheckBox* TFrSettings::SwitchBox(int kind) const
{
    QCheckBox* boxes[VXOptionCount] = {ui->cbMarkReadOnly,
                                       ui->cbLock,
                                       ui->cbEnableShadowService,
                                       ui->cbAddIconToSystemTray,
                                       ui->cbRegisterInCleanUpManager,
                                       ui->cbAddToShellFolderMenu};
    // kind must lie in 0..VXOptionCount-1; the array order ties each option index to its box.
    return boxes[kind];
}

void TFrSettings::LoadPage(bool load)
{
    // Cleared while the widgets are refilled so ItemChanged ignores any signal that still gets
    // through, and set again at the end.
    FReady = false;
    if (load) {
        try {
            FSettings->Load();
        } catch (const std::exception& e) {
            // A damaged file must not lock the user out: the page goes on
            // with what was read, and Apply writes it anew.
            ErrorLog().LogException(e);
            ShowMessageDialog(this, mtError, 0, QStringLiteral("Errors.htm#ConfLoadFailed"), QString(),
                              tr("Failed to load configuration. You will rewrite your current settings if you try to "
                                 "continue"));
        }
    }
    for (int kind = 0; kind < VXOptionCount; ++kind) SwitchBox(kind)->setChecked(FSettings->Option(kind));
    {
        QSignalBlocker block(ui->lvChainedDirs);
        ui->lvChainedDirs->clear();
        for (int i = 0; i < FSettings->DirCount(); ++i)
            SetRow(new QTreeWidgetItem(ui->lvChainedDirs), QStr(FSettings->DirPath(i)), FSettings->DirEnabled(i));
        // Selecting the first row gives the delete and masks buttons a target right after loading.
        if (ui->lvChainedDirs->topLevelItemCount() > 0)
            ui->lvChainedDirs->setCurrentItem(ui->lvChainedDirs->topLevelItem(0));
    }
    FReady = true;
}

void TFrSettings::RefillSettings(bool notify)
{
    // The directories are rebuilt from the rows in list order, so sorting decides the stored
    // order; e.g. rows "C:\A" and "E:\B" become entries 0 and 1.
    FSettings->ClearDirs();
    for (int i = 0; i < ui->lvChainedDirs->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = ui->lvChainedDirs->topLevelItem(i);
        // A row whose text was erased names no directory.
        if (!item->text(0).trimmed().isEmpty()) FSettings->SetDir(Ticked(item), StdStr(item->text(0)));
    }
    // ApplySettings passes false because it saves right after.
    if (notify) FStep->NotifyChange(ui->lvChainedDirs);
}

void TFrSettings::ApplySettings()
{
    for (int kind = 0; kind < VXOptionCount; ++kind) FSettings->SetOption(kind, SwitchBox(kind)->isChecked());
    RefillSettings(false);
    // Errors from saving are not caught here; they propagate to the caller, such as Apply.
    FSettings->Save();
}

void TFrSettings::ItemChanged(QTreeWidgetItem* item)
{
    bool ticked = Ticked(item);
    // A stored state that differs from the check box means the box was clicked; otherwise the
    // row's text was edited.
    if (ticked != item->data(0, TickedRole).toBool()) {
        {
            // setData raises itemChanged again; blocking it keeps this handler from running a
            // second time.
            QSignalBlocker block(ui->lvChainedDirs);
            item->setData(0, TickedRole, ticked);
        }
        if (!FReady) return;
        std::string drive = DriveOf(item->text(0));
        // A tick touches only the settings entry on the row's drive; with no such entry the tick
        // is dropped without marking the page changed. E.g. ticking "D:\X" finds the entry for
        // "D:" and enables it.
        int index = drive.empty() ? -1 : FSettings->IndexOfDrive(drive);
        if (index < 0) return;
        FStep->SetHasChanges(true);
        FSettings->SetDirEnabled(index, ticked);
        FStep->NotifyChange(ui->lvChainedDirs);
        return;
    }
    if (!FReady) return;
    // A text edit only marks the page changed; the settings take the new path when the rows are
    // next copied by RefillSettings.
    FStep->SetHasChanges(true);
    FStep->NotifyChange(ui->lvChainedDirs);
}

void TFrSettings::AddEditClicked()
{
    // An empty optional means the user cancelled the folder dialog.
    std::optional<std::string> folder = BrowseForFolder(this, tr("Please, select linked files directory"));
    if (!folder) return;
    if (!TVXSettings::ProbeDir(*folder)) {
        ShowMessageDialog(this, mtError, 0, QString(), tr("Probe failed"),
                          tr("Directory can not be used: ") + QLatin1Char('\n') + QStr(*folder));
        return;
    }
    FSettings->SetDir(true, *folder);
    QString text = QStr(*folder);
    QTreeWidgetItem* row = nullptr;
    for (int i = 0; i < ui->lvChainedDirs->topLevelItemCount() && !row; ++i) {
        QTreeWidgetItem* item = ui->lvChainedDirs->topLevelItem(i);
        // Rows are matched by their first two characters, case-insensitively, so one row stands
        // for one drive: choosing "d:\New" replaces the row "D:\Old" instead of adding a second
        // one.
        if (item->text(0).left(2).compare(text.left(2), Qt::CaseInsensitive) == 0) row = item;
    }
    {
        // SetRow changes both text and check state; without the blocker each change would reach
        // ItemChanged.
        QSignalBlocker block(ui->lvChainedDirs);
        if (!row) row = new QTreeWidgetItem(ui->lvChainedDirs);
        SetRow(row, text, true);
    }
    ui->lvChainedDirs->setCurrentItem(row);
    // Copies all rows, the new one included, back into the settings and reports the change.
    RefillSettings(true);
}

void TFrSettings::DeleteClicked()
{
    QTreeWidgetItem* item = ui->lvChainedDirs->currentItem();
    if (!item) return;
    if (ShowMessageDialog(this, mtConfirmation, mbYes | mbNo, QString(), tr("Remove settings directory"),
                          tr("Are you sure ?")) == mrYes) {
        std::string text = StdStr(item->text(0));
        // An erased row has no text, so nothing is removed from the settings for it;
        // RefillSettings below rebuilds the directories from the rows either way.
        if (!text.empty()) FSettings->RemoveDirsOnDrive(text);
        // Keeps the list's signals from reaching ItemChanged while the row is deleted.
        QSignalBlocker block(ui->lvChainedDirs);
        delete item;
    }
    RefillSettings(true);
}

void TFrSettings::SetFilesMasksClicked()
{
    QTreeWidgetItem* item = ui->lvChainedDirs->currentItem();
    if (!item) return;
    std::string drive = DriveOf(item->text(0));
    // Rows and settings entries meet by drive: the list is sorted, the
    // settings keep their stored order.
    int index = drive.empty() ? -1 : FSettings->IndexOfDrive(drive);
    if (index < 0) return;
    TfmSetFilesMasks dialog(this);
    // Each history is filled before its current masks, since SetCurrent moves or appends the
    // current text within the loaded list.
    dialog.SetIncludeHistory(FSettings->IncludeMasksHistory());
    dialog.SetIncludeMasks(FSettings->IncludeMasksOf(index));
    dialog.SetExcludeHistory(FSettings->ExcludeMasksHistory());
    dialog.SetExcludeMasks(FSettings->ExcludeMasksOf(index));
    if (dialog.exec() != QDialog::Accepted) return;
    // Read after exec(), when accept has already added the accepted texts; History then trims each
    // list to HistorySize.
    FSettings->SetIncludeMasksHistory(dialog.IncludeHistory());
    FSettings->SetIncludeMasksOf(index, dialog.IncludeMasks());
    FSettings->SetExcludeMasksHistory(dialog.ExcludeHistory());
    FSettings->SetExcludeMasksOf(index, dialog.ExcludeMasks());
    FStep->NotifyChange(ui->bbSetFilesMasks);
}

void TFrSettings::AutomaticSetClicked()
{
    if (ShowMessageDialog(this, mtConfirmation, mbYes | mbNo, QStringLiteral("WhatIsIt.htm#AnalyzeSettings"), QString(),
                          tr("Do you confirm directories scanning procedure?") + QLatin1Char('\n') +
                              tr("(Your settings will be lost)")) != mrYes)
        return;
    FSettings->InitDefaults(true, false, false);
    // false: the page shows the defaults just made in memory rather than reading the file again.
    LoadPage(false);
    FStep->NotifyChange(ui->bbAutomaticSet);
}

void TFrSettings::SelectExcludeDirsClicked()
{
    TfmExcludeDirs dialog(this);
    dialog.SetText(FSettings->ExcludeDirs());
    if (dialog.exec() == QDialog::Accepted) FSettings->SetExcludeDirs(dialog.Text());
    // Runs also when the dialog is cancelled.
    FStep->NotifyChange(ui->bbSelectExcludeDirs);
}
