// The drop-links page.
#include "VXWizard/VXDropSharedFilesFrame.h"

#include "ui_VXDropSharedFilesFrame.h"

#include "Common/LiteTools.h"
#include "Common/SysUtils.h"
#include "VXWizard/ULTWAddRemoveLinksFrame.h"
#include "VXCommon/Model/ULTWSystemAdapter.h"
#include "VXCommon/Model/ULTWSystemAdapterJobs.h"
#include "VXCommon/VXHardLinksKernel.h"
#include "Common/VXLogs.h"
#include "VXCommon/Windows/VXMessage.h"
#include "VXWizard/VXRemoveSharedFileStep1Frame.h"

#include <QVBoxLayout>

// Registers the page by name with its factory. The first page of the removal wizard names this
// class as its next page.
const TFrameClassInfo FrVXDropSharedFilesClass{"TFrVXDropSharedFiles",
                                               [](QWidget* owner) { return new TFrVXDropSharedFiles(owner); }};

// Takes the same-content manager on creation. The destructor gives it back with Release.
TImpVXDropSharedFiles::TImpVXDropSharedFiles(TFrVXDropSharedFiles* owner)
    : TVXCustomStep(owner), FFrame(owner), FSameFiles(TVXDirItemsManager::Acquire(VXSameContentManager)),
      FWork(owner, "DropLinks")
{
}

TImpVXDropSharedFiles::~TImpVXDropSharedFiles()
{
    // Passing the model's reset to Release frees the model through the work object, before
    // FSameFiles is given back on the next line.
    FWork.Release([this] { FModel.reset(); });
    FSameFiles->Release();
}

QString TImpVXDropSharedFiles::GetCaption()
{
    return tr("Please, modify file links and then press the Apply button");
}

void TImpVXDropSharedFiles::SetPreviousFrame(TVXCustomFrame* frame)
{
    TVXCustomStep::SetPreviousFrame(frame);
    // A null frame means the page was not reached by Next, so the drives and the changes flag stay
    // as they were.
    if (!frame) return;
    if (auto* first = qobject_cast<TFrRemoveShareStep1*>(frame)) FDrives = first->CheckedDrivesLastFirst();
    // Any non-null previous frame sets the flag, which makes Activate collect. A frame other than
    // the first page leaves FDrives unchanged.
    SetHasChanges(true);
}

void TImpVXDropSharedFiles::Activate()
{
    // Collects only while the flag is set, as SetPreviousFrame leaves it after Next.
    if (HasChangesToApply()) Collect();
}

void TImpVXDropSharedFiles::Collect()
{
    FFrame->StartCollect();
    // Cleared first, so a failed or partial run leaves nothing to apply. It is set again below
    // only when every drive was read.
    SetHasChanges(false);
    bool allDrives = false;
    try {
        FWork.Run([&](TfmScanProgress* dialog) {
            // The manager comes from the work object and reports to this run's progress dialog.
            THardLinkManager& manager = FWork.Manager(dialog->ProgressProc());
            manager.SetOnProgress(dialog->ProgressProc());
            // From the last entry to the first: the drives in the rows' order.
            for (auto it = FDrives.rbegin(); it != FDrives.rend(); ++it) {
                // Each entry is reduced to its drive in upper case before its plan is built.
                const std::string drive = UpperCase(ExtractFileDrive(*it));
                FWork.EnsureFreeDrive(*it);
                // One model gathers every drive. It is made on first need, so a run that throws
                // before the first drive leaves Model null and the frame builds no editor.
                if (!FModel) {
                    FModel = std::make_unique<TLTWFileSystem>();
                    FModel->SetErrorList(&FErrors);
                }
                // The drive stays taken until the page is freed: the other
                // program keeps off it while the user edits the plan.
                LTWBuildDropPlan(manager, *FModel, drive, {}, dialog->ProgressProc());
            }
            // Reached only when no drive threw, so a partial plan never sets the changes flag.
            allDrives = true;
        });
    } catch (...) {
        // Any exception from the run is logged and shown. It is not rethrown, so the frame still
        // shows what was collected.
        ErrorLog().LogStandard(0);
        FFrame->ShowRunFailed(QStringLiteral("Errors.htm#DropChainedAuto"));
    }
    // What was collected before an error stays on the page.
    FFrame->ShowCollected();
    if (allDrives) SetHasChanges(true);
    // Tells the main form that HasChangesToApply may have changed.
    NotifyChange(FFrame);
}

void TImpVXDropSharedFiles::HostEditor(TFrAddRemoveLinks& editor)
{
    // Needs a model. The frame builds an editor only when Model is non-null.
    FWork.HostEditor(editor, *FModel);
    editor.SetFileSystem(FModel.get());
}

void TImpVXDropSharedFiles::PlanEdited()
{
    // No model, or an unmodified one, leaves nothing to apply.
    SetHasChanges(FModel && FModel->IsModified());
    NotifyChange(FFrame);
}

void TImpVXDropSharedFiles::Apply()
{
    // When the user refuses the planned deletions, nothing is applied and the flag stays as it
    // was.
    if (FModel && !ConfirmPlannedDeletions(FFrame, *FModel)) return;
    FFrame->StartApply();
    TLTWApplyResult applied;
    bool completed = FWork.ApplyPlan(FModel.get(), applied, QStringLiteral("Errors.htm#DropAutoFailed"));
    FFrame->ShowApplied(applied, completed);
    // The flag follows the model after applying, so Apply stays offered while changes remain
    // unapplied.
    SetHasChanges(FModel && FModel->IsModified());
    NotifyChange(FFrame);
}

TFrVXDropSharedFiles::TFrVXDropSharedFiles(QWidget* owner)
    : TVXCustomFrame(owner), ui(std::make_unique<Ui::TFrVXDropSharedFiles>())
{
    ui->setupUi(this);
    setObjectName(QStringLiteral("FrVXDropSharedFiles"));
    // The step's QObject parent is this frame. The destructor deletes it explicitly, after the
    // editor.
    FStep = new TImpVXDropSharedFiles(this);
}

TFrVXDropSharedFiles::~TFrVXDropSharedFiles()
{
    // The editor lets go of the model first; then the step frees the model
    // and gives the drives back.
    delete Editor();
    delete FStep;
}

TFrAddRemoveLinks* TFrVXDropSharedFiles::Editor() const
{
    // Only a direct child of the panel named FrAddRemoveLinks counts. The result is null when no
    // editor is there.
    return ui->PanelClient->findChild<TFrAddRemoveLinks*>(QStringLiteral("FrAddRemoveLinks"),
                                                          Qt::FindDirectChildrenOnly);
}

ILTWFileSystem* TFrVXDropSharedFiles::FileSystem() const
{
    return FStep->Model();
}

QString TFrVXDropSharedFiles::TotalTimeLabel() const
{
    return ui->LabelTotalTime->text();
}

void TFrVXDropSharedFiles::StartCollect()
{
    FStartTime = QDateTime::currentDateTime();
    // Deleting null does nothing, so the first run passes here with no editor.
    delete Editor();
}

void TFrVXDropSharedFiles::ShowCollected()
{
    // With no model the run failed before any drive was read, so only the time is shown.
    if (FStep->Model()) BuildEditor();
    ShowTotalTime();
}

void TFrVXDropSharedFiles::ShowRunFailed(const QString& topic)
{
    ShowErrorDialog(this, topic);
}

void TFrVXDropSharedFiles::BuildEditor()
{
    delete Editor();
    auto* editor = new TFrAddRemoveLinks(ui->PanelClient);
    // Index 0 with stretch 1 puts the editor first in the panel and gives it the spare height. The
    // cast relies on the panel's layout being a QVBoxLayout.
    static_cast<QVBoxLayout*>(ui->PanelClient->layout())->insertWidget(0, editor, 1);
    // Every editor refresh rechecks through PlanEdited whether the plan holds changes.
    connect(editor, &TFrAddRemoveLinks::OnRefreshState, FStep, &TImpVXDropSharedFiles::PlanEdited);
    FStep->HostEditor(*editor);
}

void TFrVXDropSharedFiles::ShowTotalTime()
{
    // Measured from the start of the last collect or apply.
    ui->LabelTotalTime->setText(TotalTimeText(FStartTime, QDateTime::currentDateTime()));
}

void TFrVXDropSharedFiles::StartApply()
{
    FStartTime = QDateTime::currentDateTime();
    // The editor neither draws nor takes input while the plan is applied on
    // the work thread.
    if (TFrAddRemoveLinks* editor = Editor()) editor->SetModelBusy(true);
}

void TFrVXDropSharedFiles::ShowApplied(const TLTWApplyResult& applied, bool completed)
{
    if (TFrAddRemoveLinks* editor = Editor()) {
        editor->SetModelBusy(false);
        // The plan now shows what the disk holds.
        editor->ShowModelAgain();
    }
    ShowApplyResult(ui->MemoApplyResult, applied, completed);
    ShowTotalTime();
}
