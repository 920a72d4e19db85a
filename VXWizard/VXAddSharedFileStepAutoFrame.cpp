// The automatic page of "Make new hard links".
#include "VXWizard/VXAddSharedFileStepAutoFrame.h"

#include "ui_VXAddSharedFileStepAutoFrame.h"

#include "Common/LiteTools.h"
#include "Common/SysUtils.h"
#include "VXWizard/ULTWAddRemoveLinksFrame.h"
#include "VXCommon/Model/ULTWSystemAdapter.h"
#include "VXCommon/Model/ULTWSystemAdapterJobs.h"
#include "VXCommon/VXHardLinksKernel.h"
#include "Common/VXLogs.h"
#include "VXCommon/Windows/VXMessage.h"
#include "VXWizard/AddSharedFileStep1Frame.h"
#include "VXWizard/VXDiskResultFrame.h"

#include <QUuid>

const TFrameClassInfo FrVXAddSharedFileStepAutoClass{
    "TFrVXAddSharedFileStepAuto", [](QWidget* owner) { return new TFrVXAddSharedFileStepAuto(owner); }};

TImpVXAddSharedFileStepAuto::TImpVXAddSharedFileStepAuto(TFrVXAddSharedFileStepAuto* owner)
    : TVXCustomStep(owner), FFrame(owner), FSameFiles(TVXDirItemsManager::Acquire(VXSameContentManager)),
      FWork(owner, "AddLinksAuto")
{
}

TImpVXAddSharedFileStepAuto::~TImpVXAddSharedFileStepAuto()
{
    FWork.Release([this] { FModel.reset(); });
    FSameFiles->Release();
}

QString TImpVXAddSharedFileStepAuto::GetCaption()
{
    return tr("Automatic scanning routine");
}

void TImpVXAddSharedFileStepAuto::SetPreviousFrame(TVXCustomFrame* frame)
{
    TVXCustomStep::SetPreviousFrame(frame);
    if (!frame) return;
    auto* first = qobject_cast<TFrAddSharedFileStep1*>(frame);
    if (first && first->ImportChosen()) {
        // An empty file name leaves the scan mode with one empty drive entry
        // (the search then says what is wrong).
        FImportFile = StdStr(first->ImportFileText());
        FDrives = {ExtractFileDrive(FImportFile)};
    } else if (first && first->ScanChosen()) {
        FImportFile.clear();
        FDrives = first->TickedDrivesLastFirst();
    } else {
        throw EUserMessage("Unknown files addition mode");
    }
    SetHasChanges(true);
}

void TImpVXAddSharedFileStepAuto::Activate()
{
    if (HasChangesToApply()) ScanOrImport();
}

void TImpVXAddSharedFileStepAuto::ScanDrive(TfmScanProgress* dialog, const std::string& entry,
                                            std::vector<TDriveResult>& results)
{
    THardLinkManager& manager = FWork.Manager(dialog->ProgressProc());
    std::string drive = UpperCase(ExtractFileDrive(entry));
    if (!entry.empty()) FWork.EnsureFreeDrive(entry);
    if (!FModel) {
        FModel = std::make_unique<TLTWFileSystem>();
        FModel->SetErrorList(&FErrors);
    }
    // The drive stays taken until the page is freed: the other program
    // keeps off it while the user edits the plan.
    TLTWScanCounters counters;
    // What the walk skipped or could not read is named in the error log;
    // the error log window shows those lines too, beside the summary's count.
    auto lines = std::make_shared<TMemoryLog>();
    lines->SetActive(true);
    ErrorLogComposite()->AddSink(lines);
    try {
        LTWBuildLinkPlan(manager, *FModel, entry, {}, &counters);
    } catch (...) {
        ErrorLogComposite()->RemoveSink(lines);
        throw;
    }
    ErrorLogComposite()->RemoveSink(lines);
    // A drive full of unreadable files must not flood the window: the
    // first lines, then how many more the error log holds.
    constexpr size_t ShownLines = 1000;
    std::vector<std::string> logged = lines->Lines();
    for (size_t i = 0; i < logged.size() && i < ShownLines; ++i) FErrors.AddLine(logged[i]);
    if (logged.size() > ShownLines)
        FErrors.AddLine(Format("... and %d more lines in the error log", static_cast<int>(logged.size() - ShownLines)));
    results.push_back(
        {drive, counters.TotalSize, counters.ToReplace, counters.AlreadyLinked, counters.Scanned, counters.Skipped});
}

void TImpVXAddSharedFileStepAuto::ImportPlan(TfmScanProgress* dialog)
{
    THardLinkManager& manager = FWork.Manager(dialog->ProgressProc());
    if (!FModel) {
        FModel = std::make_unique<TLTWFileSystem>();
        FModel->SetErrorList(&FErrors);
        FModel->OnFolderImport = [this](TObject*, const std::string& folder) { FWork.EnsureFreeDrive(folder); };
    }
    FModel->SetHardLinkManager(&manager);
    // The import leaves every drive the plan opened taken while the page
    // lives (the page's manager gives it back), also after a failure.
    LTWImportPlan(manager, *FModel, FImportFile, {}, dialog->ProgressProc(), ProcessingFileCallback());
}

void TImpVXAddSharedFileStepAuto::ScanOrImport()
{
    SetHasChanges(false);
    FFrame->StartSearch();
    std::vector<TDriveResult> results;
    const bool import = !FImportFile.empty();
    int result = 0;
    try {
        result = FWork.Run([&](TfmScanProgress* dialog) {
            THardLinkManager& manager = FWork.Manager(dialog->ProgressProc());
            manager.SetOnProgress(dialog->ProgressProc());
            // From the last entry to the first: the drives in the list's order.
            for (auto it = FDrives.rbegin(); it != FDrives.rend(); ++it) {
                if (import) ImportPlan(dialog);
                else ScanDrive(dialog, *it, results);
            }
        });
    } catch (...) {
        ErrorLog().LogStandard(0);
        FFrame->ShowRunFailed(QStringLiteral("Errors.htm#AutoScanFailed"));
    }
    FFrame->ShowSearch(results, import, result == 1);
    if (result == 1) {
        SetHasChanges(true);
        FDone = true;
    }
    NotifyChange(FFrame);
    FFrame->update();
}

void TImpVXAddSharedFileStepAuto::HostEditor(TFrAddRemoveLinks& editor)
{
    FWork.HostEditor(editor, *FModel);
    editor.SetFileSystem(FModel.get());
}

void TImpVXAddSharedFileStepAuto::PlanEdited()
{
    SetHasChanges(FModel && FModel->IsModified());
    NotifyChange(FFrame);
}

void TImpVXAddSharedFileStepAuto::Apply()
{
    if (FModel && !ConfirmPlannedDeletions(FFrame, *FModel)) return;
    FFrame->StartApply();
    TLTWApplyResult applied;
    bool completed = FWork.ApplyPlan(FModel.get(), applied, QStringLiteral("Errors.htm#AddChainedFilesAutoFailed"));
    FFrame->ShowApplied(applied, completed);
    SetHasChanges(FModel && FModel->IsModified());
    NotifyChange(FFrame);
}

TFrVXAddSharedFileStepAuto::TFrVXAddSharedFileStepAuto(QWidget* owner)
    : TVXCustomFrame(owner), ui(std::make_unique<Ui::TFrVXAddSharedFileStepAuto>())
{
    ui->setupUi(this);
    setObjectName(QStringLiteral("FrVXAddSharedFileStepAuto"));
    FStep = new TImpVXAddSharedFileStepAuto(this);
}

TFrVXAddSharedFileStepAuto::~TFrVXAddSharedFileStepAuto()
{
    // The editor lets go of the model first; then the step frees the model
    // and gives the drives back.
    delete Editor();
    delete FStep;
}

TFrAddRemoveLinks* TFrVXAddSharedFileStepAuto::Editor() const
{
    return ui->tsDetailsList->findChild<TFrAddRemoveLinks*>(QStringLiteral("FrAddRemoveLinks"),
                                                            Qt::FindDirectChildrenOnly);
}

ILTWFileSystem* TFrVXAddSharedFileStepAuto::FileSystem() const
{
    return FStep->Model();
}

QString TFrVXAddSharedFileStepAuto::TotalTimeLabel() const
{
    return ui->LabelTotalTime->text();
}

void TFrVXAddSharedFileStepAuto::StartSearch()
{
    FStartTime = QDateTime::currentDateTime();
    delete Editor();
}

void TFrVXAddSharedFileStepAuto::ShowSearch(const std::vector<TDriveResult>& results, bool import, bool completed)
{
    FEndTime = QDateTime::currentDateTime();
    // What was built before an error stays on the page.
    for (const TDriveResult& r : results) AddDiskPanel(r);
    if (FStep->Model()) BuildEditor();
    ShowTotalTime();
    if (completed) ui->pcResults->setCurrentWidget(import ? ui->tsDetailsList : ui->tsDiagram);
}

void TFrVXAddSharedFileStepAuto::ShowRunFailed(const QString& topic)
{
    ShowErrorDialog(this, topic);
}

void TFrVXAddSharedFileStepAuto::AddDiskPanel(const TDriveResult& r)
{
    auto* panel = new TFrDiskResult(ui->sbSummaryContent);
    panel->setObjectName(QStringLiteral("FrDiskResult") + QUuid::createUuid().toString(QUuid::Id128));
    auto* layout = static_cast<QHBoxLayout*>(ui->sbSummaryContent->layout());
    // Each panel stands right of the ones before it, the spacer last.
    layout->insertWidget(layout->count() - 1, panel);
    panel->SetResults(r.Drive, r.TotalSize, r.ToReplace, r.AlreadyLinked, r.Scanned);
    panel->SetSkipped(r.Skipped.Total(), QStr(VXSkipReasons(r.Skipped)));
}

void TFrVXAddSharedFileStepAuto::BuildEditor()
{
    delete Editor();
    auto* editor = new TFrAddRemoveLinks(ui->tsDetailsList);
    ui->tsDetailsList->layout()->addWidget(editor);
    connect(editor, &TFrAddRemoveLinks::OnRefreshState, FStep, &TImpVXAddSharedFileStepAuto::PlanEdited);
    FStep->HostEditor(*editor);
}

void TFrVXAddSharedFileStepAuto::ShowTotalTime()
{
    ui->LabelTotalTime->setText(TotalTimeText(FStartTime, FEndTime));
}

void TFrVXAddSharedFileStepAuto::StartApply()
{
    FStartTime = QDateTime::currentDateTime();
    // The editor neither draws nor takes input while the plan is applied on
    // the work thread.
    if (TFrAddRemoveLinks* editor = Editor()) editor->SetModelBusy(true);
}

void TFrVXAddSharedFileStepAuto::ShowApplied(const TLTWApplyResult& applied, bool completed)
{
    if (TFrAddRemoveLinks* editor = Editor()) {
        editor->SetModelBusy(false);
        // The plan now shows what the disk holds.
        editor->ShowModelAgain();
    }
    ShowApplyResult(ui->MemoApplyResult, applied, completed);
    FEndTime = QDateTime::currentDateTime();
    ShowTotalTime();
}
