// The first page of "Make new hard links".
#include "VXWizard/AddSharedFileStep1Frame.h"

#include "ui_AddSharedFileStep1Frame.h"

#include "Common/SysUtils.h"
#include "VXCommon/Model/ULTWSystemAdapterJobs.h"
#include "VXCommon/Windows/UVXGuiErrorLog.h"
#include "VXCommon/VXHardLinksKernel.h"
#include "Common/VXLogs.h"
#include "VXCommon/Windows/VXMessage.h"
#include "VXWizard/WizardPages.h"
#include "VXWizard/VXAddSharedFileStepAutoFrame.h"

// Registers the page under its class name with a factory that builds a new frame for the given
// owner.
const TFrameClassInfo FrAddSharedFileStep1Class{"TFrAddSharedFileStep1",
                                                [](QWidget* owner) { return new TFrAddSharedFileStep1(owner); }};

TImpAddSharedFileStep1::TImpAddSharedFileStep1(TFrAddSharedFileStep1* owner)
    : TVXCustomStep(owner), FFrame(owner), FWork(owner, "AddLinksManual")
{
}

// Scan and import both continue on the automatic page; the manual mode returns null because Apply
// makes its single link on this page.
TFrameClass TImpAddSharedFileStep1::GetNextStep()
{
    if (FFrame->ScanChosen() || FFrame->ImportChosen()) return &FrVXAddSharedFileStepAutoClass;
    return nullptr;
}

QString TImpAddSharedFileStep1::GetCaption()
{
    return tr("Please, select the addition mode");
}

TImpAddSharedFileStep1::~TImpAddSharedFileStep1()
{
    FWork.Release(nullptr);
}

// Only the manual mode does work here. The link is made inside FWork.Run, which supplies a
// progress dialog. made stays -1 unless LTWLinkPair returned, and ShowManualLink then shows
// neither the success nor the failure message.
void TImpAddSharedFileStep1::Apply()
{
    if (!FFrame->ManualChosen()) return;
    const std::string source = FFrame->ManualSource();
    const std::string target = FFrame->ManualTarget();
    int made = -1;
    TLTWPairOutcome outcome;
    int result = 0;
    try {
        result = FWork.Run([&](TfmScanProgress* dialog) {
            // The dialog's progress callback goes to the manager both when it is obtained and
            // again as its OnProgress.
            THardLinkManager& manager = FWork.Manager(dialog->ProgressProc());
            manager.SetOnProgress(dialog->ProgressProc());
            FWork.EnsureFreeDrive(source);
            // The drive is given back right after the one operation, also when it fails.
            TDriveHold hold = TDriveHold::ForScope(manager, ExtractFileDrive(source));
            // Target comes before source in this call. outcome keeps Reason and FreedBytes for the
            // message shown after Run returns.
            outcome = LTWLinkPair(manager, target, source, {false, false, nullptr});
            made = outcome.Made;
        });
    } catch (...) {
        ErrorLog().LogStandard(0);
        FFrame->ShowManualLinkFailed();
        NotifyChange(FFrame);
        return;
    }
    // Run's result is passed on because ShowManualLink uses it to decide whether to clear the
    // fields.
    FFrame->ShowManualLink(source, target, made, outcome, result);
    NotifyChange(FFrame);
}

TFrAddSharedFileStep1::TFrAddSharedFileStep1(QWidget* owner)
    : TVXCustomFrame(owner), ui(std::make_unique<Ui::TFrAddSharedFileStep1>()),
      FSettings(std::make_unique<TVXSettings>())
{
    ui->setupUi(this);
    setObjectName(QStringLiteral("FrAddSharedFileStep1"));
    // FStep must exist before the handlers below run, since each of them calls it.
    FStep = new TImpAddSharedFileStep1(this);
    ui->lvDirs->sortByColumn(0, Qt::AscendingOrder);
    // Settings are loaded before FillDirs, which fills the drive list from them.
    FSettings->Load();
    FillDirs();
    for (QRadioButton* button : {ui->rbScan, ui->rbManual, ui->rbImport})
        connect(button, &QRadioButton::clicked, this, [this, button] { RadioClicked(button); });
    // A typed key or a chosen file: the state is worked out once the event
    // is done, as a message the page posts itself.
    for (QLineEdit* field : {ui->edFileSrc, ui->edFileDst, ui->edImportFile})
        connect(field, &QLineEdit::textEdited, this, &TFrAddSharedFileStep1::FieldsChanged, Qt::QueuedConnection);
    connect(ui->bbSelectFileSrc, &QPushButton::clicked, this, [this] {
        Browse(ui->edFileSrc, tr("Please, select the file to make hard link from it"), tr("All files (*)"), QString(),
               true);
    });
    connect(ui->bbSelectFileDst, &QPushButton::clicked, this, [this] {
        Browse(ui->edFileDst, tr("Please, select the file where the hard link will be placed"), tr("All files (*)"),
               QString(), true);
    });
    connect(ui->bbImportFile, &QPushButton::clicked, this, [this] {
        Browse(ui->edImportFile, tr("Please, select the file to import data from it"),
               tr("XML files (*.xml);;All files (*)"), QStringLiteral("xml"), false);
    });
    // No mode is chosen at first: every group starts disabled.
    ScanClicked();
    // All radio buttons are unchecked at this point, so each handler takes its disabled branch and
    // no handler calls another.
    ManualClicked();
    ImportClicked();
}

TFrAddSharedFileStep1::~TFrAddSharedFileStep1() = default;

bool TFrAddSharedFileStep1::ScanChosen() const
{
    return ui->rbScan->isChecked();
}

bool TFrAddSharedFileStep1::ManualChosen() const
{
    return ui->rbManual->isChecked();
}

std::string TFrAddSharedFileStep1::ManualSource() const
{
    return PagePathOf(ui->edFileSrc->text());
}

std::string TFrAddSharedFileStep1::ManualTarget() const
{
    return PagePathOf(ui->edFileDst->text());
}

bool TFrAddSharedFileStep1::ImportChosen() const
{
    return ui->rbImport->isChecked();
}

QString TFrAddSharedFileStep1::ImportFileText() const
{
    return ui->edImportFile->text();
}

std::vector<std::string> TFrAddSharedFileStep1::TickedDrivesLastFirst() const
{
    return ::TickedDrivesLastFirst(ui->lvDirs);
}

void TFrAddSharedFileStep1::FillDirs()
{
    FillDriveList(ui->lvDirs, *FSettings);
    // Painting depends on whether the scan mode is chosen, so the fill is always followed by a
    // repaint.
    PaintDriveList(ui->lvDirs, ScanChosen());
}

void TFrAddSharedFileStep1::RadioClicked(QRadioButton* button)
{
    // A click always chooses (the buttons sit in panels of their own, so the
    // page deselects the others itself).
    if (!button->isChecked()) button->setChecked(true);
    if (button == ui->rbScan) ScanClicked();
    if (button == ui->rbManual) ManualClicked();
    if (button == ui->rbImport) ImportClicked();
}

// Only the handler whose button is checked calls the other two. By then their buttons are already
// unchecked, so those calls just disable their groups and never call back.
void TFrAddSharedFileStep1::ScanClicked()
{
    if (ui->rbScan->isChecked()) {
        ui->rbImport->setChecked(false);
        ui->rbManual->setChecked(false);
        ImportClicked();
        ManualClicked();
        ui->lvDirs->setEnabled(true);
        FillDirs();
        // Scanning needs no typed input, so choosing it counts as a change right away.
        FStep->SetHasChanges(true);
    } else {
        ui->lvDirs->setEnabled(false);
        FStep->SetHasChanges(false);
    }
    PaintDriveList(ui->lvDirs, ScanChosen());
    FStep->NotifyChange(ui->rbScan);
}

void TFrAddSharedFileStep1::ManualClicked()
{
    bool chosen = ui->rbManual->isChecked();
    if (chosen) {
        ui->rbScan->setChecked(false);
        ui->rbImport->setChecked(false);
        ScanClicked();
        ImportClicked();
    }
    for (QWidget* w :
         std::initializer_list<QWidget*>{ui->edFileSrc, ui->bbSelectFileSrc, ui->edFileDst, ui->bbSelectFileDst})
        w->setEnabled(chosen);
    // Both paths are needed: a source with an empty target gives false.
    if (chosen) FStep->SetHasChanges(!ui->edFileSrc->text().isEmpty() && !ui->edFileDst->text().isEmpty());
    FStep->NotifyChange(ui->rbManual);
}

void TFrAddSharedFileStep1::ImportClicked()
{
    bool chosen = ui->rbImport->isChecked();
    if (chosen) {
        ui->rbScan->setChecked(false);
        ui->rbManual->setChecked(false);
        ScanClicked();
        ManualClicked();
    }
    ui->edImportFile->setEnabled(chosen);
    ui->bbImportFile->setEnabled(chosen);
    if (chosen) FStep->SetHasChanges(!ui->edImportFile->text().isEmpty());
    FStep->NotifyChange(ui->rbImport);
}

// Runs queued after an edit or a browse. The scan mode is left alone because its state does not
// depend on these fields.
void TFrAddSharedFileStep1::FieldsChanged()
{
    if (ui->rbManual->isChecked())
        FStep->SetHasChanges(!ui->edFileSrc->text().isEmpty() && !ui->edFileDst->text().isEmpty());
    else if (ui->rbImport->isChecked()) FStep->SetHasChanges(!ui->edImportFile->text().isEmpty());
    FStep->NotifyChange(this);
}

// An empty choice means the user cancelled and the field stays as it was. Link files are stored
// through PagePathOf; a plan file keeps the chosen text.
void TFrAddSharedFileStep1::Browse(QLineEdit* field, const QString& title, const QString& filter, const QString& suffix,
                                   bool systemPath)
{
    QString chosen = AskFileName(this, title, filter, field->text(), suffix);
    if (chosen.isEmpty()) return;
    // A file to link must lie on a drive; a plan file may lie anywhere.
    if (systemPath && !ChosenFileOnADrive(this, chosen)) return;
    field->setText(systemPath ? QStr(PagePathOf(chosen)) : chosen);
    // setText does not emit textEdited, so the state update is posted here by hand.
    QMetaObject::invokeMethod(this, &TFrAddSharedFileStep1::FieldsChanged, Qt::QueuedConnection);
}

void TFrAddSharedFileStep1::ShowManualLinkFailed()
{
    ShowErrorDialog(this, QStringLiteral("Errors.htm#AddChainedFilesManualFailed"));
}

void TFrAddSharedFileStep1::ShowManualLink(const std::string& source, const std::string& target, int made,
                                           const TLTWPairOutcome& outcome, int result)
{
    QString quoted = QLatin1Char('"') + QStr(target) + QLatin1Char('"');
    // A new link shows the freed bytes with its help topic. A link that was already in place gets
    // its own topic and no byte count.
    if (made == hlrDone || made == hlrRecordOnly) {
        ShowMessageDialog(this, mtInformation, mbOK,
                          made == hlrDone ? QStringLiteral("WhatIsIt.htm#LinkAddedManualy")
                                          : QStringLiteral("WhatIsIt.htm#LinkAlreadyAdded"),
                          QString(),
                          tr("Hard link in place of the file") + QLatin1Char('\n') + quoted + QLatin1Char('\n') +
                              (made == hlrDone ? tr("is successfully created") : tr("is already created")) +
                              (made == hlrDone
                                   ? QLatin1Char('\n') + tr("Freed: %1.").arg(QStr(LTWBytesText(outcome.FreedBytes)))
                                   : QString()));
    } else if (made == hlrNothingDone) {
        QString text = tr("Failed to create hard link for the file ") + QLatin1Char('\n') + quoted;
        ErrorLog().LogText(StdStr(text));
        // A refusal is wrapped as a one-entry apply result so the GUI error log lists it in the
        // same lines as a batch refusal.
        if (!outcome.Reason.empty()) {
            QString reason = tr("It was not linked to \"%1\": %2.").arg(QStr(source), QStr(outcome.Reason));
            TLTWApplyResult refused;
            refused.Refused.push_back({target, source, outcome.Reason});
            for (const std::string& line : LTWUnlinkedLines(refused)) GUIErrorLog().AddLine(QStr(line));
            text += QLatin1Char('\n') + reason;
        }
        ShowMessageDialog(this, mtError, 0, QStringLiteral("Errors.htm#LinkNotAdded"), QString(), text);
    }
    // A link made (or found made) empties the fields; a refused one keeps
    // them for another try.
    if ((result == 1 || result == 6) && made != hlrNothingDone) {
        ui->edFileSrc->clear();
        ui->edFileDst->clear();
        FStep->SetHasChanges(false);
    }
}
