// The pages' work thread and what the drive pages share.
#include "VXWizard/VXStepWork.h"

#include "Common/Platform/Platform.h"
#include "Common/SysUtils.h"
#include "VXCommon/Windows/UVXGuiErrorLog.h"
#include "VXWizard/ULTWAddRemoveLinksFrame.h"
#include "Common/WinTools.h"
#include "VXCommon/SettingsU.h"
#include "VXCommon/Model/ULTWSystemAdapter.h"
#include "VXCommon/Model/ULTWSystemAdapterJobs.h"
#include "VXCommon/VXHardLinksKernel.h"
#include "Common/VXLogs.h"
#include "VXCommon/Windows/VXMessage.h"
#include "VXWizard/LintwellMainFM.h"

#include <QApplication>
#include <QFileDialog>
#include <QPlainTextEdit>
#include <QPointer>
#include <QThread>
#include <QTreeWidget>

// The page pointer parents the progress dialog and is the starting point of EnsureFreeDrive's
// search for the main window.
TVXStepWork::TVXStepWork(QWidget* page, const char* threadName) : FPage(page), FThread(threadName)
{
}

TVXStepWork::~TVXStepWork()
{
    // Even with no task, Release resets the manager on the work thread, the only thread Manager
    // lets it be made on, and the destructor waits until that is done.
    Release(nullptr);
}

int TVXStepWork::Run(const TfmScanProgress::TWork& work)
{
    // RunWithProgress shows the dialog over FPage and runs the lambda on FThread; its answer is
    // passed through unchanged.
    return RunWithProgress(
        FPage,
        [this, work](TfmScanProgress* dialog) {
            // The dialog goes with this run: no later call may reach it.
            struct TForget {
                TVXStepWork* Work;
                // This destructor also runs when work raises, so after a failed run the manager's
                // callback does not point at the dialog that is being closed.
                ~TForget()
                {
                    if (Work->FManager) Work->FManager->SetOnProgress(nullptr);
                }
            } forget{this};
            work(dialog);
        },
        &FThread);
}

THardLinkManager& TVXStepWork::Manager(const TProgressProc& onProgress)
{
    // Manager must not be called from the window's thread; the page's manager is made and used
    // only on FThread.
    LW_ASSERT(FThread.IsCurrent(), "The page's manager lives on the page's work thread");
    // onProgress matters only on the first call: a later run's dialog procedure is ignored, and
    // after any run the manager is left with a null callback.
    if (!FManager) FManager = std::make_unique<THardLinkManager>(onProgress);
    return *FManager;
}

void TVXStepWork::Release(const std::function<void()>& beforeManager)
{
    // Capturing by reference holds because FThread.Run waits for the task to finish.
    FThread.Run([&] {
        try {
            // A throwing task is logged rather than passed on, so the manager is still freed; the
            // task goes first because the model holds a pointer to the manager.
            if (beforeManager) beforeManager();
        } catch (const std::exception& e) {
            ErrorLog().LogException(e);
        }
        FManager.reset();
    });
}

void TVXStepWork::EnsureFreeDrive(const std::string& path)
{
    // A path on no drive has no drive to wait for (the kernel then says what is wrong).
    if (ExtractFileDrive(path).empty()) return;
    TfmMain* form = nullptr;
    // Walks up the parent chain from the page until a TfmMain is found.
    for (QWidget* w = FPage; w && !form; w = w->parentWidget()) form = qobject_cast<TfmMain*>(w);
    // A page shown on its own (screenshots) has no window to wait in.
    if (!form) return;
    // On the window's own thread the call is made directly, because a blocking queued call to the
    // current thread would deadlock.
    if (QThread::currentThread() == form->thread()) {
        form->EnsureFreeDrive(path);
        return;
    }
    // An exception cannot cross the queued call, so it is caught there as an exception_ptr and
    // raised again on this thread.
    std::exception_ptr error;
    // If the window is destroyed before the queued call runs, the guard is null and no wait
    // happens.
    QPointer<TfmMain> guard(form);
    QMetaObject::invokeMethod(
        form,
        [&] {
            try {
                if (guard) guard->EnsureFreeDrive(path);
            } catch (...) {
                error = std::current_exception();
            }
        },
        Qt::BlockingQueuedConnection);
    if (error) std::rethrow_exception(error);
}

void TVXStepWork::HostEditor(TFrAddRemoveLinks& editor, TLTWFileSystem& model)
{
    // Folder imports run on the work thread, so each one first waits for its folder's drive
    // through the window.
    model.OnFolderImport = [this](TObject*, const std::string& folder) { EnsureFreeDrive(folder); };
    editor.SetModelRunner([this, &model](const TFrAddRemoveLinks::TModelWork& work) {
        return Run([&](TfmScanProgress* dialog) {
                   // The model is pointed at the manager on every run, because the manager only
                   // comes into being inside the first run.
                   THardLinkManager& manager = Manager(dialog->ProgressProc());
                   model.SetHardLinkManager(&manager);
                   TDriveHold hold = TDriveHold::ForManagerLife(manager);
                   // The hold is created before the work, so every drive the work opens stays
                   // taken for as long as the manager lives.
                   work(dialog->ProgressProc());
               }) == mrOk;
    });
}

bool TVXStepWork::ApplyPlan(TLTWFileSystem* model, TLTWApplyResult& applied, const QString& failedTopic)
{
    // If Run raises, result stays 0, which is not mrOk (1), so ApplyPlan answers false.
    int result = 0;
    try {
        result = Run([&](TfmScanProgress* dialog) {
            THardLinkManager& manager = Manager(dialog->ProgressProc());
            // The kernel reports nothing during Apply; the item callback does.
            manager.SetOnProgress(nullptr);
            // With no model the run still completes, so ApplyPlan answers true and applied is left
            // unchanged.
            if (!model) return;
            model->SetHardLinkManager(&manager);
            LTWApplyPlan(*model, {}, applied, dialog->ProgressProc(), ProcessingFileCallback());
        });
    } catch (...) {
        // Only a failure that escapes Run itself reaches here; it is logged, and the dialog is
        // shown with the caller's help topic.
        ErrorLog().LogStandard(0);
        ShowErrorDialog(FPage, failedTopic);
    }
    return result == mrOk;
}

// ---------------------------------------------------------------------------

TLTWItemCallback ProcessingFileCallback()
{
    return [](int total, int current, const TProgressProc& onProgress, TVXCustomFileItem* item) {
        // Without a progress procedure nothing is reported.
        if (!onProgress) return;
        // The position runs from 0 to 10000. For example, total 99 and current 50 give
        // 50*10000/100 = 5000. The +1 prevents division by zero when total is 0, and the 64-bit
        // product does not overflow past 214,748 files. A null item gives an empty path.
        onProgress(nullptr, "Processing file ...", Format("Processing file \"%s\"", item ? item->GetPath() : ""),
                   {static_cast<int>(static_cast<int64_t>(current) * 10000 / (total + 1)), 1});
    };
}

void TVXGuiErrorList::AddLine(const std::string& text)
{
    // The text is converted here and copied into the lambda, because the queued call runs after
    // AddLine returns.
    QString line = QStr(text);
    // The call is queued to the application object, so the log window is only touched on the GUI
    // thread and the work thread never waits.
    QMetaObject::invokeMethod(
        qApp, [line] { GUIErrorLog().AddLine(line); }, Qt::QueuedConnection);
}

void TVXGuiErrorList::AddException(const Exception& e)
{
    AddLine(e.Message());
}

bool ConfirmPlannedDeletions(QWidget* page, TLTWFileSystem& model)
{
    int count = LTWPlannedDeletions(model);
    // A plan with no deletions goes ahead without asking.
    if (count == 0) return true;
    QString text = count == 1 ? QObject::tr("Apply will delete 1 file of the plan.")
                              : QObject::tr("Apply will delete %1 files of the plan.").arg(count);
    text +=
        QLatin1Char('\n') +
        QObject::tr("A file is deleted only while a same file of its owner with the same bytes stays.") +
        QLatin1Char('\n') +
        (count == 1 ? QObject::tr("Delete it and apply the plan?") : QObject::tr("Delete them and apply the plan?"));
    // Only Yes goes on; No or closing the dialog answers false.
    return ShowMessageDialog(page, mtConfirmation, mbYes | mbNo, QString(), QString(), text) == mrYes;
}

void ShowApplyResult(QPlainTextEdit* box, const TLTWApplyResult& result, bool completed)
{
    // Every unlinked line reaches the log window, even when the Apply stopped early.
    for (const std::string& line : LTWUnlinkedLines(result)) GUIErrorLog().AddLine(QStr(line));
    QString text = QStr(LTWApplySummary(result));
    if (!completed) text = QObject::tr("Apply did not complete. Before it stopped:") + QLatin1Char('\n') + text;
    box->setPlainText(text);
    box->show();
}

QString TotalTimeText(const QDateTime& start, const QDateTime& end)
{
    // A negative span (end before start) counts as 0. For example, 3,725 seconds give 1 hour and
    // 62 % 60 = 2 minutes; leftover seconds are dropped.
    qint64 seconds = std::max<qint64>(0, start.secsTo(end));
    return QStringLiteral("Total time elapsed: %1 hours, %2 minutes").arg(seconds / 3600).arg(seconds / 60 % 60);
}

std::string PagePathOf(const QString& text)
{
    std::string typed = StdStr(text.trimmed());
    std::string system;
    // An empty or unconvertible text is returned as trimmed, without conversion.
    if (!typed.empty() && Platform::AnyToSystem(typed, system)) return system;
    return typed;
}

bool ChosenFileOnADrive(QWidget* owner, const QString& chosen)
{
    std::string system;
    if (Platform::AnyToSystem(StdStr(chosen), system) && !ExtractFileDrive(system).empty()) return true;
    // The message is built from the text as chosen, not from a converted form.
    ShowMessageDialog(owner, mtError, 0, QString(), QString(), QStr(DriveNotFoundText(StdStr(chosen))));
    return false;
}

namespace {

std::function<QString(QWidget*, const QString&)>& FileChooser()
{
    // As a function-local static, the chooser is created on first use whatever the order of static
    // initialisation.
    static std::function<QString(QWidget*, const QString&)> chooser;
    return chooser;
}

}   // namespace

void SetFileChooser(std::function<QString(QWidget*, const QString&)> chooser)
{
    FileChooser() = std::move(chooser);
}

QString AskFileName(QWidget* owner, const QString& title, const QString& filter, const QString& start,
                    const QString& defaultSuffix)
{
    // A replacement chooser receives only the owner and the title; the filter, start and suffix
    // are not passed to it.
    if (FileChooser()) return FileChooser()(owner, title);
    // The dialog starts from the field's text, in the system's own spelling.
    std::string native;
    QString from = start;
    // If the conversion fails, the dialog starts from the text as typed.
    if (!start.isEmpty() && Platform::SystemToNative(StdStr(start), native)) from = QStr(native);
    QFileDialog dialog(owner, title, from, filter);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    if (!defaultSuffix.isEmpty()) dialog.setDefaultSuffix(defaultSuffix);
    // Cancelling, or accepting with nothing selected, gives an empty text.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
    return dialog.selectedFiles().first();
}

void PaintDriveList(QTreeWidget* list, bool chosen)
{
    // Silver with black text, readable under every skin.
    QBrush back = chosen ? QBrush() : QBrush(QColor(0xc0, 0xc0, 0xc0));
    // A default QBrush falls back to the view's own palette colours.
    QBrush text = chosen ? QBrush() : QBrush(Qt::black);
    // Only top-level rows, column 0, are painted.
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        list->topLevelItem(i)->setBackground(0, back);
        list->topLevelItem(i)->setForeground(0, text);
    }
}

void FillDriveList(QTreeWidget* list, TVXSettings& settings)
{
    list->clear();
    for (int i = 0; i < settings.DirCount(); ++i) {
        // Disabled directories get no row, so row indexes do not match settings indexes; two
        // directories on one drive give two equal rows.
        if (!settings.DirEnabled(i)) continue;
        auto* item = new QTreeWidgetItem(list);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setText(0, QStr(ExtractFileDrive(settings.DirPath(i))));
        item->setCheckState(0, Qt::Checked);
    }
}

std::vector<std::string> TickedDrivesLastFirst(QTreeWidget* list)
{
    std::vector<std::string> drives;
    // Walking backwards reverses the order. For example, rows C:, D:, E: with D: unticked give
    // {"E:", "C:"}.
    for (int i = list->topLevelItemCount() - 1; i >= 0; --i) {
        QTreeWidgetItem* item = list->topLevelItem(i);
        if (item->checkState(0) == Qt::Checked) drives.push_back(StdStr(item->text(0)));
    }
    return drives;
}
