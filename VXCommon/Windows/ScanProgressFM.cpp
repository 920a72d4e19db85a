// The progress dialog and RunWithProgress.
#include "VXCommon/Windows/ScanProgressFM.h"

#include "ui_ScanProgressFM.h"

#include "Common/LiteTools.h"
#include "Common/ThreadTools.h"
#include "VXCommon/Windows/VXMessage.h"

#include <QThread>
#include <QPlainTextEdit>
#include <QTimer>

#include <chrono>
#include <cmath>

double ProgressPercent(const TProgressValues& values)
{
    if (values.empty() || values[0] == 0) return -1;
    if (values.size() >= 2 && values[1] == 1) return values[0] / 100.0;
    return 100.0 - values[0] / 100.0;
}

QString ProgressTimeText(const QDateTime& start, const QDateTime& now, double percent)
{
    qint64 elapsedMs = start.msecsTo(now);
    QDateTime end = now.addMSecs(static_cast<qint64>((100.0 - percent) / percent * static_cast<double>(elapsedMs)));
    return QStringLiteral("Elapsed: %1 minutes. Will end at: %2")
        .arg(elapsedMs / 60000)
        .arg(end.toString(QStringLiteral("hh:mm")));
}

TfmScanProgress::TfmScanProgress(QWidget* owner)
    : QDialog(owner), ui(std::make_unique<Ui::TfmScanProgress>()), FShowTimer(new QTimer(this))
{
    LW_ASSERT(owner != nullptr, "The progress dialog needs an owner");
    ui->setupUi(this);
    // A dialog border without system buttons: the work ends by Break.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setModal(true);
    // A search step's message and its statistics line take three lines at
    // the dialog's width: the text box shows them all, the dialog grows.
    QPlainTextEdit* info = ui->mmInfo;
    int frame = 2 * info->frameWidth() + 2 * static_cast<int>(info->document()->documentMargin()) + 2;
    info->setMinimumHeight(3 * info->fontMetrics().lineSpacing() + frame);
    // Room for the bar and the time line below it whether they show or not,
    // so that the dialog keeps its size when they appear.
    int spacing = ui->LayoutMain->spacing();
    QMargins margins = ui->LayoutMain->contentsMargins();
    ui->PanelMain->setMinimumHeight(info->minimumHeight() + ui->ProgressBarPercent->minimumHeight() +
                                    ui->LabelTime->sizeHint().height() + 2 * spacing + margins.top() +
                                    margins.bottom());
    resize(width(), std::max(height(), ui->PanelMain->minimumHeight() + ui->PanelBottom->minimumHeight()));
    FShowTimer->setObjectName(QStringLiteral("ShowTimer"));
    FShowTimer->setInterval(100);
    connect(FShowTimer, &QTimer::timeout, this, &TfmScanProgress::TimerTick);
    connect(ui->bbBreakAction, &QPushButton::clicked, this, &TfmScanProgress::BreakClicked);
    connect(ui->bbPause, &QPushButton::clicked, this, &TfmScanProgress::PauseClicked);
    connect(this, &TfmScanProgress::ProgressArrived, this, &TfmScanProgress::ApplyProgress, Qt::QueuedConnection);
    connect(this, &TfmScanProgress::WorkFinished, this, &TfmScanProgress::OnWorkFinished, Qt::QueuedConnection);
}

TfmScanProgress::~TfmScanProgress()
{
    // The work must not outlive the window it reports to.
    FBreak = true;
    if (FWorker.joinable()) FWorker.join();
    if (FPosted.valid()) FPosted.wait();
}

TProgressProc TfmScanProgress::ProgressProc()
{
    return [this](TObject* sender, const std::string& caption, const std::string& message,
                  const TProgressValues& values) { Progress(sender, caption, message, values); };
}

void TfmScanProgress::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    FUpdate = true;
    ui->bbBreakAction->setEnabled(!FBreak);
    FShowTimer->start();
    if (!FRunning && FWork) {
        FRunning = true;
        QMetaObject::invokeMethod(this, &TfmScanProgress::StartWork, Qt::QueuedConnection);
    }
}

void TfmScanProgress::StartWork()
{
    auto run = [this] {
        try {
            FWork(this);
        } catch (...) {
            FWorkError = std::current_exception();
        }
        emit WorkFinished();
    };
    if (FWorkThread) FPosted = FWorkThread->Post(run);
    else FWorker = std::thread(run);
}

void TfmScanProgress::OnWorkFinished()
{
    if (FWorker.joinable()) FWorker.join();
    FRunning = false;
    FShowTimer->stop();
    done(FWorkError ? 3 : 1);
}

void TfmScanProgress::HoldWhilePaused()
{
    if (FPaused && !FBreak) {
        ++FHeld;
        while (FPaused && !FBreak) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        --FHeld;
    }
    if (FBreak) throw EUserMessage("Aborted by user");
}

void TfmScanProgress::Progress(TObject*, const std::string& caption, const std::string& message,
                               const TProgressValues& values)
{
    // Work on the window's thread would freeze the window it reports to:
    // Pause and Break could never be pressed.
    LW_ASSERT(QThread::currentThread() != thread(), "Progress calls come from the work's thread");
    HoldWhilePaused();
    // A call that carries a bar value reaches the window at most once per
    // timer tick; calls without one always do.
    if (!FUpdate && ProgressPercent(values) >= 0) return;
    ++FCalls;
    FUpdate = false;
    emit ProgressArrived(QStr(caption), QStr(message), QList<int>(values.begin(), values.end()));
    if (FBreak) throw EUserMessage("Aborted by user");
}

void TfmScanProgress::ApplyProgress(const QString& caption, const QString& message, const QList<int>& values)
{
    if (caption != windowTitle()) setWindowTitle(caption);
    ui->mmInfo->setPlainText(message);
    double percent = ProgressPercent(TProgressValues(values.begin(), values.end()));
    if (percent < 0) {
        if (!ui->ProgressBarPercent->isHidden()) {
            ui->ProgressBarPercent->hide();
            ui->LabelTime->clear();
            ui->LabelTime->hide();
        }
        return;
    }
    QDateTime now = QDateTime::currentDateTime();
    if (ui->ProgressBarPercent->isHidden()) {
        ui->ProgressBarPercent->show();
        ui->LabelTime->show();
        FStart = now;
    }
    // The nearest integer, a half going to the even neighbour.
    int bar = static_cast<int>(std::nearbyint(percent));
    ui->ProgressBarPercent->setValue(bar);
    if (bar != 0) ui->LabelTime->setText(ProgressTimeText(FStart, now, percent));
}

void TfmScanProgress::TimerTick()
{
    FUpdate = true;
    ++FTicks;
    if (FRunning && FCalls > 100 && !MessageDialogOpen()) raise();
}

void TfmScanProgress::BreakClicked()
{
    ui->bbBreakAction->setEnabled(false);
    FBreak = true;
}

void TfmScanProgress::PauseClicked()
{
    FPaused = !FPaused;
    ui->bbPause->setText(FPaused ? tr("Resume") : tr("Pause"));
}

void TfmScanProgress::reject()
{
    // Escape or the window manager's close: Break, and the dialog closes
    // when the work has ended.
    if (FRunning) BreakClicked();
    else QDialog::reject();
}

int RunWithProgress(QWidget* owner, const TfmScanProgress::TWork& work)
{
    return RunWithProgress(owner, work, nullptr);
}

int RunWithProgress(QWidget* owner, const TfmScanProgress::TWork& work, TWorkThread* thread)
{
    TfmScanProgress dialog(owner);
    dialog.SetWork(work);
    dialog.SetWorkThread(thread);
    int result = dialog.exec();
    if (dialog.WorkError()) ApplicationShowException(owner, dialog.WorkError());
    return result;
}
