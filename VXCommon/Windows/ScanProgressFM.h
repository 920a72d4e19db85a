// The progress dialog every long operation reports to: caption, current
// message, a percentage bar with elapsed time and estimated end, Pause and
// Break. RunWithProgress runs a whole piece of work on one worker thread
// while the dialog is shown modally: progress crosses to the window by a
// queued signal, Break is an atomic flag the work meets at its next
// progress call ("Aborted by user"), Pause holds the work inside that call.
#pragma once

#include "Common/Classes.h"

#include <QDateTime>
#include <QDialog>
#include <QList>

#include <atomic>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <thread>

namespace Ui {
class TfmScanProgress;
}
class QTimer;
class TWorkThread;

// The bar's percentage for a progress call's values, or -1 for no bar:
// one value v: v hundredths of a percent remain; (v, 1): v hundredths are
// done; a second value other than 1 reads like one value.
double ProgressPercent(const TProgressValues& values);
// "Elapsed: %d minutes. Will end at: hh:mm" for a bar that became visible
// at start and shows percent (> 0) now.
QString ProgressTimeText(const QDateTime& start, const QDateTime& now, double percent);

class TfmScanProgress : public QDialog, public TObject {
    Q_OBJECT
public:
    using TWork = std::function<void(TfmScanProgress* sender)>;

    // owner is required (an assertion otherwise).
    explicit TfmScanProgress(QWidget* owner);
    ~TfmScanProgress() override;
    const char* ClassName() const override { return "TfmScanProgress"; }

    // The work the dialog runs on its worker thread once it shows (by
    // RunWithProgress, or by a caller that shows it and keeps events going).
    void SetWork(TWork work) { FWork = std::move(work); }
    // Runs the work on that thread instead of a thread of its own (a page
    // whose drives one thread owns for the page's whole life).
    void SetWorkThread(TWorkThread* thread) { FWorkThread = thread; }
    // The error the work ended with (null when it completed).
    std::exception_ptr WorkError() const { return FWorkError; }

    // The progress procedure callers hand out, for the work's thread only
    // (an assertion on the window's thread): it posts to the window. Raises
    // EUserMessage "Aborted by user" after Break.
    void Progress(TObject* sender, const std::string& caption, const std::string& message,
                  const TProgressValues& values);
    TProgressProc ProgressProc();

    bool BreakPressed() const { return FBreak; }
    bool Paused() const { return FPaused; }
    // Progress calls that reached the window.
    long long CallsServed() const { return FCalls; }
    // Callers held inside a progress call by Pause right now.
    int CallersHeld() const { return FHeld; }
    // Ticks of the timer that lets the next bar value through.
    long long Ticks() const { return FTicks; }

signals:
    void ProgressArrived(const QString& caption, const QString& message, const QList<int>& values);
    void WorkFinished();

protected:
    void showEvent(QShowEvent* event) override;
    void reject() override;

private:
    void StartWork();
    void OnWorkFinished();
    void ApplyProgress(const QString& caption, const QString& message, const QList<int>& values);
    void TimerTick();
    void BreakClicked();
    void PauseClicked();
    // Waits while paused; raises after Break.
    void HoldWhilePaused();

    std::unique_ptr<Ui::TfmScanProgress> ui;
    QTimer* FShowTimer;
    TWork FWork;
    std::thread FWorker;
    TWorkThread* FWorkThread = nullptr;
    std::shared_future<void> FPosted;
    std::exception_ptr FWorkError;
    QDateTime FStart;
    std::atomic<bool> FUpdate{false};
    std::atomic<bool> FPaused{false};
    std::atomic<bool> FBreak{false};
    std::atomic<bool> FRunning{false};
    std::atomic<long long> FCalls{0};
    std::atomic<int> FHeld{0};
    std::atomic<long long> FTicks{0};
};

// Shows a progress dialog owned by owner modally while work runs on a
// worker thread: mrOk (1) when the work completed, mrAbort (3) when it
// raised; the error then reaches the application's error display (the
// silent abort shows nothing).
int RunWithProgress(QWidget* owner, const TfmScanProgress::TWork& work);
// The same with the work run on the given work thread.
int RunWithProgress(QWidget* owner, const TfmScanProgress::TWork& work, TWorkThread* thread);
