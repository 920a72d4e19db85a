// The first page of "Remove previously created hard links".
#include "VXWizard/VXRemoveSharedFileStep1Frame.h"

#include "ui_VXRemoveSharedFileStep1Frame.h"

#include "Common/SysUtils.h"
#include "VXCommon/Model/ULTWSystemAdapterJobs.h"
#include "VXCommon/VXHardLinksKernel.h"
#include "Common/VXLogs.h"
#include "VXCommon/Windows/VXMessage.h"
#include "VXWizard/WizardPages.h"
#include "VXWizard/VXDropSharedFilesFrame.h"

// Registers the first page of the removal wizard by name with its factory.
const TFrameClassInfo FrRemoveShareStep1Class{"TFrRemoveShareStep1",
                                              [](QWidget* owner) { return new TFrRemoveShareStep1(owner); }};

// This step has its own work object but, unlike the drop page, takes no same-content manager.
TImpRemoveShareStep1::TImpRemoveShareStep1(TFrRemoveShareStep1* owner)
    : TVXCustomStep(owner), FFrame(owner), FWork(owner, "DetachLink")
{
}

TFrameClass TImpRemoveShareStep1::GetNextStep()
{
    // Next leads to the drop page only while drop is chosen. With detach chosen there is no next
    // page, so Next applies the detach when HasChangesToApply is true.
    return FFrame->DropChosen() ? &FrVXDropSharedFilesClass : nullptr;
}

QString TImpRemoveShareStep1::GetCaption()
{
    return tr("Detaching file from linked files list");
}

TImpRemoveShareStep1::~TImpRemoveShareStep1()
{
    // There is no model to free here, so the work object is released with no extra action.
    FWork.Release(nullptr);
}

void TImpRemoveShareStep1::Apply()
{
    // Acts only for detach. With drop chosen, the work happens on the next page.
    if (!FFrame->DetachChosen()) return;
    const std::string path = FFrame->DetachPath();
    // Holds failed until the detach call sets the real outcome.
    TLTWDetachOutcome::TKind outcome = TLTWDetachOutcome::dkFailed;
    TLTWApplyResult applied;
    TVXGuiErrorList errors;
    // Receives what FWork.Run returns. The result dialog and the reset of the field happen only
    // when it is 1.
    int result = 0;
    try {
        result = FWork.Run([&](TfmScanProgress* dialog) {
            THardLinkManager& manager = FWork.Manager(dialog->ProgressProc());
            manager.SetOnProgress(dialog->ProgressProc());
            FWork.EnsureFreeDrive(path);
            // The drive is given back right after the one operation, also when it fails.
            TDriveHold hold = TDriveHold::ForScope(manager, ExtractFileDrive(path));
            // Only one path is passed, and only the front outcome is read.
            outcome = LTWDetachFiles(manager, {path}, {false, false, &errors}, applied).front().Kind;
        });
    } catch (...) {
        // A raised run is logged and shown. The path stays in the field and the changes flag is
        // unchanged.
        ErrorLog().LogStandard(0);
        FFrame->ShowDetachFailed();
        NotifyChange(FFrame);
        return;
    }
    // The dialog and the reset depend on result. Any value other than 1 shows nothing and keeps
    // the path.
    FFrame->ShowDetach(path, outcome, applied, result);
    NotifyChange(FFrame);
}

TFrRemoveShareStep1::TFrRemoveShareStep1(QWidget* owner)
    : TVXCustomFrame(owner), ui(std::make_unique<Ui::TFrRemoveShareStep1>()), FSettings(std::make_unique<TVXSettings>())
{
    ui->setupUi(this);
    setObjectName(QStringLiteral("FrRemoveShareStep1"));
    FStep = new TImpRemoveShareStep1(this);
    // Loaded before FillDirs, which builds the drive list from these settings.
    FSettings->Load();
    FillDirs();
    connect(ui->rbDropSharedFiles, &QRadioButton::clicked, this, &TFrRemoveShareStep1::DropSharedFilesClicked);
    connect(ui->rbDetach, &QRadioButton::clicked, this, &TFrRemoveShareStep1::DetachClicked);
    // A typed key: the state is worked out once the event is done.
    connect(ui->edFile, &QLineEdit::textEdited, this, &TFrRemoveShareStep1::FileChanged, Qt::QueuedConnection);
    connect(ui->bbSelectFile, &QPushButton::clicked, this, &TFrRemoveShareStep1::SelectFileClicked);
    // Both handlers run once so the enabled states match the buttons. Each calls the other only
    // while its own button is checked, so the calls stop after one step only while the two buttons
    // are never both checked.
    DropSharedFilesClicked();
    DetachClicked();
}

TFrRemoveShareStep1::~TFrRemoveShareStep1() = default;

bool TFrRemoveShareStep1::DropChosen() const
{
    return ui->rbDropSharedFiles->isChecked();
}

bool TFrRemoveShareStep1::DetachChosen() const
{
    return ui->rbDetach->isChecked();
}

std::string TFrRemoveShareStep1::DetachPath() const
{
    return PagePathOf(ui->edFile->text());
}

std::vector<std::string> TFrRemoveShareStep1::CheckedDrivesLastFirst() const
{
    return ::TickedDrivesLastFirst(ui->lvDirs);
}

void TFrRemoveShareStep1::FillDirs()
{
    FillDriveList(ui->lvDirs, *FSettings);
    PaintDriveList(ui->lvDirs, DropChosen());
}

void TFrRemoveShareStep1::DropSharedFilesClicked()
{
    if (ui->rbDropSharedFiles->isChecked()) {
        // Disables the file field. With detach unchecked, the call does not come back here.
        DetachClicked();
        ui->lvDirs->setEnabled(true);
        FillDirs();
        // Choosing drop makes the flag true, so the next page collects.
        FStep->SetHasChanges(true);
    } else {
        ui->lvDirs->setEnabled(false);
        FStep->SetHasChanges(false);
    }
    PaintDriveList(ui->lvDirs, DropChosen());
    FStep->NotifyChange(ui->rbDropSharedFiles);
}

void TFrRemoveShareStep1::DetachClicked()
{
    if (ui->rbDetach->isChecked()) {
        // Called first so that its false flag is overwritten below by the state of the file field.
        DropSharedFilesClicked();
        ui->edFile->setEnabled(true);
        ui->bbSelectFile->setEnabled(true);
        // Detach is offered only with a path in the field; an empty field leaves nothing to apply.
        FStep->SetHasChanges(!ui->edFile->text().isEmpty());
    } else {
        ui->edFile->setEnabled(false);
        ui->bbSelectFile->setEnabled(false);
    }
    FStep->NotifyChange(ui->rbDetach);
}

void TFrRemoveShareStep1::FileChanged()
{
    // Runs queued after textEdited, so the field already holds the new text.
    FStep->SetHasChanges(ui->rbDetach->isChecked() && !ui->edFile->text().isEmpty());
    FStep->NotifyChange(ui->edFile);
}

void TFrRemoveShareStep1::SelectFileClicked()
{
    QString chosen = AskFileName(this, tr("Please, select a file to detach"), tr("All files (*)"), ui->edFile->text());
    // A cancelled dialog, or a file the check rejects, leaves the field as it was.
    if (chosen.isEmpty() || !ChosenFileOnADrive(this, chosen)) return;
    ui->edFile->setText(QStr(PagePathOf(chosen)));
    // setText does not emit textEdited, so FileChanged is queued here the same way a typed key
    // queues it.
    QMetaObject::invokeMethod(this, &TFrRemoveShareStep1::FileChanged, Qt::QueuedConnection);
}

void TFrRemoveShareStep1::ShowDetachFailed()
{
    ShowErrorDialog(this, QStringLiteral("Errors.htm#RemoveLinksManual"));
}

void TFrRemoveShareStep1::ShowDetach(const std::string& path, TLTWDetachOutcome::TKind outcome,
                                     const TLTWApplyResult& applied, int result)
{
    // Only result 1 shows an outcome dialog and clears the field.
    if (result == 1) {
        QString quoted = QLatin1Char('"') + QStr(path) + QLatin1Char('"');
        if (outcome == TLTWDetachOutcome::dkDetached) {
            ShowMessageDialog(this, mtInformation, mbOK, QStringLiteral("WhatIsIt.htm#LinkRemovedManualy"), QString(),
                              tr("File") + QLatin1Char('\n') + quoted + QLatin1Char('\n') +
                                  tr("is successfully detached"));
        } else if (outcome == TLTWDetachOutcome::dkOwnData) {
            // Nothing to detach: the file is left exactly as it is.
            ShowMessageDialog(this, mtInformation, mbOK, QStringLiteral("WhatIsIt.htm#LinkRemovedManualy"), QString(),
                              tr("File") + QLatin1Char('\n') + quoted + QLatin1Char('\n') +
                                  tr("is not linked to any other file: it has its own data already.") +
                                  QLatin1Char('\n') + tr("It was left as it is."));
        } else {
            // Gone (the record only forgot it), or not given its own data.
            QString text = tr("Failed to detach file ") + QLatin1Char('\n') + quoted;
            // The header is logged before the reasons are added, so the log holds only the failure
            // line and the quoted path.
            ErrorLog().LogText(StdStr(text));
            if (outcome == TLTWDetachOutcome::dkMissing) text += QLatin1Char('\n') + tr("The file does not exist.");
            // The unlinked lines from the apply result come first, then each failure line.
            for (const std::string& line : LTWUnlinkedLines(applied)) text += QLatin1Char('\n') + QStr(line);
            for (const std::string& line : applied.Failures) text += QLatin1Char('\n') + QStr(line);
            ShowMessageDialog(this, mtError, 0, QStringLiteral("Errors.htm#LinkRemoveFailed"), QString(), text);
        }
        // Cleared after any outcome shown, success or failure. Nothing is offered for applying
        // until a new path is given.
        ui->edFile->clear();
        FStep->SetHasChanges(false);
    }
}
