// What the wizard pages that work on drives share: the page's work thread,
// which runs every long step of the page under the progress dialog and owns
// the page's hard-link manager (and so the drive locks the page holds) from
// the first step until the page is freed; the main window's drive wait
// reached from that thread; the file chooser of the pages; the elapsed-time
// text; and the error log window as the list of Apply's file failures.
#pragma once

#include "Common/Classes.h"
#include "Common/ThreadTools.h"
#include "VXCommon/Windows/ScanProgressFM.h"
#include "VXCommon/Model/ULTWItemsManager.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class TVXSettings;

class QWidget;
class QPlainTextEdit;
class QTreeWidget;
class THardLinkManager;
class TFrAddRemoveLinks;
class TLTWFileSystem;

class TVXStepWork {
public:
    // page: the page the progress dialog and the drive wait belong to.
    TVXStepWork(QWidget* page, const char* threadName);
    // Frees the manager on the work thread (releasing the drives it holds).
    ~TVXStepWork();
    TVXStepWork(const TVXStepWork&) = delete;
    TVXStepWork& operator=(const TVXStepWork&) = delete;

    // Runs the work on the page's thread under a modal progress dialog:
    // mrOk (1) when it completed, mrAbort (3) when it raised (the error then
    // reaches the application's error display). When the work ends the
    // manager reports to no dialog any more.
    int Run(const TfmScanProgress::TWork& work);
    // Runs a task on the page's thread (no dialog) and waits for it.
    void RunQuietly(const std::function<void()>& task) { FThread.Run(task); }

    // On the work thread: the page's manager, created on first use with
    // that progress procedure; an existing one keeps its own.
    THardLinkManager& Manager(const TProgressProc& onProgress);
    THardLinkManager* ExistingManager() const { return FManager.get(); }
    // Frees what the task frees (the model), then the manager, on the work
    // thread. Called by the page before its own parts go.
    void Release(const std::function<void()>& beforeManager);

    // On the work thread: the main window's EnsureFreeDrive for the path's
    // drive, carried out on the window's thread (the wait dialog is a
    // window); raises the silent abort when the user gives up waiting.
    void EnsureFreeDrive(const std::string& path);
    // Makes the page's links editor run its model work (export, import) on
    // the work thread under the progress dialog: the model works with the
    // page's manager and waits for each drive an import asks for, and every
    // drive opened stays taken until the page goes. The model outlives the
    // editor.
    void HostEditor(TFrAddRemoveLinks& editor, TLTWFileSystem& model);
    // Applies the plan (when there is one) with the page's manager under the
    // progress dialog, each file named in it. A failure is logged and shown
    // with the help topic failedTopic. True when the Apply completed;
    // applied holds what it did, also before a break.
    bool ApplyPlan(TLTWFileSystem* model, TLTWApplyResult& applied, const QString& failedTopic);

private:
    QWidget* FPage;
    TWorkThread FThread;
    std::unique_ptr<THardLinkManager> FManager;
};

// The failures of Apply, one line each, in the program's error log window.
class TVXGuiErrorList : public ILTWErrorList {
public:
    void AddLine(const std::string& text) override;
    void AddException(const Exception& e) override;
};

// The item callback of a page's Apply and import: "Processing file" with
// the item's path in the progress dialog.
TLTWItemCallback ProcessingFileCallback();

// Before an Apply of the plan: when it deletes files, asks whether to go
// on, naming how many; true to go on (also when it deletes none).
bool ConfirmPlannedDeletions(QWidget* page, TLTWFileSystem& model);
// Shows what an Apply did in the page's result box (also what it did
// before it was broken off) and puts each pair it left unlinked, with the
// reason, into the error log window (its failures are there already).
void ShowApplyResult(QPlainTextEdit* box, const TLTWApplyResult& result, bool completed);

// "Total time elapsed: %d hours, %d minutes" between two times.
QString TotalTimeText(const QDateTime& start, const QDateTime& end);

// A typed path in either form as a system path ("D:\a\b"); the text itself
// when it names no place on a drive (the kernel then says what is wrong).
std::string PagePathOf(const QString& text);
// True when a chosen file lies on a drive; otherwise tells the user what a
// drive is here and how to add one, and answers false.
bool ChosenFileOnADrive(QWidget* owner, const QString& chosen);

// Asks for an existing file: title, Qt filter ("XML files (*.xml);;All
// files (*)"), start (the field's text) and default suffix. The chosen
// native path, or an empty text for cancel.
QString AskFileName(QWidget* owner, const QString& title, const QString& filter, const QString& start,
                    const QString& defaultSuffix = QString());
// Replaces the file dialog (window tests): gets the owner and the title and
// returns a path or an empty text. An empty function brings the dialog back.
void SetFileChooser(std::function<QString(QWidget*, const QString&)> chooser);

// The rows of a drive list drawn as the page's mode says: the window colour
// while the list is the chosen action, silver otherwise.
void PaintDriveList(QTreeWidget* list, bool chosen);
// Fills a drive list with one ticked row per enabled settings directory
// ("C:"), in the settings' order.
void FillDriveList(QTreeWidget* list, TVXSettings& settings);
// The captions of a drive list's ticked rows, from the last row to the first.
std::vector<std::string> TickedDrivesLastFirst(QTreeWidget* list);
