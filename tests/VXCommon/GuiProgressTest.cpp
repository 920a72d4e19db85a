// The progress dialog: the bar and time rules, a modal run on its worker
// thread to completion, Break (also in the middle of a real scan), Pause,
// the rate limit of calls that carry a bar value, and no progress call from
// the window's thread.
#include "Common/LiteTools.h"
#include "Common/Platform/Platform.h"
#include "VXCommon/Windows/ScanProgressFM.h"
#include "VXCommon/SettingsU.h"
#include "VXCommon/VXDriveLocks.h"
#include "VXCommon/VXHardLinksKernel.h"
#include "VXCommon/Windows/VXMessage.h"
#include "tests/support/TestSupport.h"
#include "tests/support/qt/GuiTestSupport.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

using namespace GuiTest;

namespace {

// Waits on the worker thread until the flag is set (or 10 s pass).
void WaitFor(const std::atomic<bool>& flag)
{
    // WaitUntil polls the predicate; the atomic load lets the worker see a flag set on the GUI
    // thread.
    TestSupport::WaitUntil([&] { return flag.load(); });
}

}   // namespace

class GuiProgressTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<TEnvironment> FEnv;
    // An owner window shown for every test. TfmScanProgress requires one, as
    // aDialogWithoutOwnerFailsItsAssertion shows.
    std::unique_ptr<QWidget> FOwner;

private slots:
    void init()
    {
        FEnv = std::make_unique<TEnvironment>();
        FOwner = std::make_unique<QWidget>();
        FOwner->show();
    }
    void cleanup()
    {
        // The owner is destroyed before the environment, the reverse of the order init() made
        // them.
        FOwner.reset();
        FEnv.reset();
    }

    void percentOfTheValues_data()
    {
        QTest::addColumn<QList<int>>("values");
        QTest::addColumn<double>("percent");
        // A result of −1 means no bar, as for an empty list or a first value of 0.
        QTest::newRow("no values: no bar") << QList<int>{} << -1.0;
        QTest::newRow("first value 0: no bar") << QList<int>{0, 1} << -1.0;
        QTest::newRow("everything remaining") << QList<int>{10000} << 0.0;
        // Read as hundredths of a percent remaining: 2500 → 100 − 25 = 75.
        QTest::newRow("a quarter remaining") << QList<int>{2500} << 75.0;
        QTest::newRow("half done") << QList<int>{5000, 1} << 50.0;
        // A second value other than 1 is read like a missing one; {5000, 1} gives 50 under either
        // reading.
        QTest::newRow("other second value reads as remaining") << QList<int>{2500, 2} << 75.0;
    }
    void percentOfTheValues()
    {
        QFETCH(QList<int>, values);
        QFETCH(double, percent);
        // TProgressValues is built from the row's list as an iterator range.
        QCOMPARE(ProgressPercent(TProgressValues(values.begin(), values.end())), percent);
    }

    void estimatedEnd()
    {
        // Bar visible at 12:00 with 10 %, at 12:06 40 %: the end is at 12:15.
        QDateTime start(QDate(2026, 1, 5), QTime(12, 0));
        QCOMPARE(ProgressTimeText(start, start.addSecs(6 * 60), 40.0),
                 QString("Elapsed: 6 minutes. Will end at: 12:15"));
        // 50 % in 90 s projects 180 s in all, so the run ends at 12:03. Elapsed shows whole
        // minutes, so 90 s reads as 1.
        QCOMPARE(ProgressTimeText(start, start.addSecs(90), 50.0), QString("Elapsed: 1 minutes. Will end at: 12:03"));
    }

    void modalRunShowsProgressAndCompletes()
    {
        std::atomic<bool> seen{false};
        std::thread::id workThread;
        TModalAnswer answer([&](QWidget* w) {
            auto* bar = Find<QProgressBar>(w, "ProgressBarPercent");
            // The progress call arrives from the worker thread, so the bar value is waited for
            // rather than read at once.
            QTRY_COMPARE(bar->value(), 50);
            QVERIFY(!bar->isHidden());
            QCOMPARE(w->windowTitle(), QString("Searching same files"));
            QCOMPARE(Find<QPlainTextEdit>(w, "mmInfo")->toPlainText(), QString("C:\\Photos\\a.jpg"));
            QVERIFY(Find<QLabel>(w, "LabelTime")->text().startsWith("Elapsed: 0 minutes. Will end at: "));
            // Setting seen releases the worker, whose return ends the run with result 1.
            seen = true;
        });
        int result = RunWithProgress(FOwner.get(), [&](TfmScanProgress* sender) {
            workThread = std::this_thread::get_id();
            sender->Progress(sender, "Searching same files", "C:\\Photos\\a.jpg", {5000, 1});
            WaitFor(seen);
        });
        QVERIFY(answer.Done());
        QVERIFY(seen);
        QCOMPARE(result, 1);
        QVERIFY(workThread != std::this_thread::get_id());
    }

    void breakEndsTheRunWithAbortAndTellsTheUser()
    {
        std::atomic<long long> calls{0};
        // The timeout and class name make this answer act only on the progress window. The second
        // answer below handles the message box that follows Break.
        TModalAnswer pressBreak(
            [&](QWidget* w) {
                // Waits for several calls so that Break lands in the middle of the run.
                QTRY_VERIFY(calls > 5);
                Find<QPushButton>(w, "bbBreakAction")->click();
                QVERIFY(!Find<QPushButton>(w, "bbBreakAction")->isEnabled());
            },
            5000, "TfmScanProgress");
        TModalAnswer told(Click("sbOk"), 10000, "TfmMessageDlg");
        int result = RunWithProgress(FOwner.get(), [&](TfmScanProgress* sender) {
            // The loop has no exit, so the run can end only through a progress call made after
            // Break.
            for (int i = 0;; ++i) {
                // The first value runs from 1 to 10000 and is never 0, so each call carries a bar
                // value.
                sender->Progress(sender, "Linking", "file", {i % 10000 + 1, 1});
                ++calls;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));   // paces the work, asserts nothing
            }
        });
        QCOMPARE(result, 3);
        QVERIFY(pressBreak.Done());
        QVERIFY(told.Done());
        QCOMPARE(told.Text(), QString("Aborted by user"));
    }

    void breakStopsARealScanAndFreesTheDrive()
    {
        // Listing a links directory on drive C lets the manager open that drive for the scan.
        TVXSettings settings;
        settings.SetDir(true, "C:\\Links\\");
        settings.Save();
        std::string root = FEnv->Root() + "/C/f";
        // 200 files spread over 7 folders, each 3000 bytes of one of 5 letters, so the scan finds
        // many identical files.
        for (int i = 0; i < 200; ++i)
            TestSupport::WriteNative(root + "/d" + std::to_string(i % 7) + "/file" + std::to_string(i) + ".dat",
                                     std::string(3000, char('a' + i % 5)));
        std::atomic<bool> go{false};
        bool finished = false;
        TModalAnswer pressBreak(
            [&](QWidget* w) {
                Find<QPushButton>(w, "bbBreakAction")->click();
                go = true;
            },
            5000, "TfmScanProgress");
        TModalAnswer told(Click("sbOk"), 10000, "TfmMessageDlg");
        int result = RunWithProgress(FOwner.get(), [&](TfmScanProgress* sender) {
            // The scan starts only after Break was pressed, so it meets the break in its own
            // progress calls.
            WaitFor(go);
            // The manager reports through the window's progress procedure, the path by which Break
            // reaches the scan.
            THardLinkManager manager(sender->ProgressProc());
            TStringList results;
            int64_t total = 0;
            int replaceable = 0, linked = 0, scanned = 0;
            manager.FindSameFiles("C:\\f", results, total, replaceable, linked, scanned);
            finished = true;
        });
        QCOMPARE(result, 3);
        // The scan never returned normally.
        QVERIFY(!finished);
        QCOMPARE(told.Text(), QString("Aborted by user"));
        // The scan's thread released the drive on its way out.
        QVERIFY(!Platform::TNamedEvent::IsNamedSet(DriveWorkingEventName('C')));
        Platform::TNamedMutex driveMutex(DriveMutexName('C'));
        // Acquiring at once with no wait shows that no thread still holds the drive mutex.
        QVERIFY(driveMutex.TryAcquire(0));
        driveMutex.Release();
    }

    void pauseHoldsTheWorkUntilResume()
    {
        std::atomic<long long> calls{0};
        // heldAt and afterPause are set on the GUI thread; their equality at the end shows no call
        // was made during the pause.
        long long heldAt = -1, afterPause = -1;
        TModalAnswer answer(
            [&](QWidget* w) {
                auto* dialog = qobject_cast<TfmScanProgress*>(w);
                QVERIFY(dialog);
                auto* pause = Find<QPushButton>(w, "bbPause");
                QTRY_VERIFY(calls > 3);
                pause->click();
                QCOMPARE(pause->text(), QString("Resume"));
                // The work comes to rest inside its next progress call...
                QTRY_COMPARE(dialog->CallersHeld(), 1);
                heldAt = calls;
                // ...and stays there while the window's timer ticks on.
                long long ticks = dialog->Ticks();
                QTRY_VERIFY(dialog->Ticks() >= ticks + 3);
                QCOMPARE(dialog->CallersHeld(), 1);
                afterPause = calls;
                pause->click();
                QCOMPARE(pause->text(), QString("Pause"));
                QTRY_COMPARE(dialog->CallersHeld(), 0);
                QTRY_VERIFY(calls > afterPause + 3);
                Find<QPushButton>(w, "bbBreakAction")->click();
            },
            5000, "TfmScanProgress");
        TModalAnswer told(Click("sbOk"), 10000, "TfmMessageDlg");
        int result = RunWithProgress(FOwner.get(), [&](TfmScanProgress* sender) {
            for (;;) {
                // No bar values, so every call reaches the window and none is rate limited.
                sender->Progress(sender, "Comparing", "file", {});
                ++calls;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));   // paces the work, asserts nothing
            }
        });
        QCOMPARE(result, 3);
        QVERIFY(answer.Done());
        QCOMPARE(afterPause, heldAt);
    }

    void barCallsReachTheWindowOncePerTick()
    {
        // The work makes its next call each time the test lets it.
        const std::vector<std::pair<std::string, TProgressValues>> calls = {
            {"one", {5000, 1}}, {"two", {2500, 1}}, {"three", {}}, {"four", {10000}}};
        std::atomic<int> allowed{0}, made{0};
        TModalAnswer answer(
            [&](QWidget* w) {
                auto* dialog = qobject_cast<TfmScanProgress*>(w);
                QVERIFY(dialog);
                // The test lets the window's timer tick only where it says so.
                auto* timer = dialog->findChild<QTimer*>("ShowTimer");
                QVERIFY(timer);
                timer->stop();
                auto* bar = Find<QProgressBar>(w, "ProgressBarPercent");
                auto* time = Find<QLabel>(w, "LabelTime");
                auto* info = Find<QPlainTextEdit>(w, "mmInfo");
                // Each increase of allowed lets the worker make exactly one more call.
                allowed = 1;
                QTRY_COMPARE(bar->value(), 50);
                QCOMPARE(dialog->CallsServed(), 1);
                // The next bar value before a tick never leaves the work's thread.
                allowed = 2;
                QTRY_COMPARE(made.load(), 2);
                // "two" came before any tick, so it stays on the worker thread and the served
                // count stays at 1.
                QCOMPARE(dialog->CallsServed(), 1);
                // A call without a bar value is always shown and hides the bar.
                allowed = 3;
                QTRY_COMPARE(info->toPlainText(), QString("three"));
                QVERIFY(bar->isHidden());
                QVERIFY(time->isHidden());
                QCOMPARE(bar->value(), 50);   // "two" never reached the bar
                // After the next tick: everything remaining shows 0 and leaves the time line.
                long long ticks = dialog->Ticks();
                timer->start();
                QTRY_VERIFY(dialog->Ticks() > ticks);
                allowed = 4;
                QTRY_COMPARE(info->toPlainText(), QString("four"));
                QVERIFY(!bar->isHidden());
                QCOMPARE(bar->value(), 0);
                QCOMPARE(time->text(), QString());
                // Three of the four calls were served: one, three and four.
                QCOMPARE(dialog->CallsServed(), 3);
            },
            5000, "TfmScanProgress");
        int result = RunWithProgress(FOwner.get(), [&](TfmScanProgress* sender) {
            for (int i = 0; i < static_cast<int>(calls.size()); ++i) {
                // The worker waits before call i until allowed exceeds i.
                TestSupport::WaitUntil([&] { return allowed > i; });
                sender->Progress(sender, "Scan", calls[i].first, calls[i].second);
                ++made;
            }
        });
        QCOMPARE(result, 1);
        QVERIFY(answer.Done());
        QCOMPARE(made.load(), 4);
    }

    void aProgressCallOnTheWindowThreadFailsItsAssertion()
    {
        // Constructed and shown on the test's own thread, the window's thread.
        TfmScanProgress dialog(FOwner.get());
        dialog.show();
        // Progress from the window's thread raises EAssertionFailed before anything is served.
        QVERIFY_THROWS_EXCEPTION(EAssertionFailed, dialog.Progress(&dialog, "Scan", "one", {5000, 1}));
        QCOMPARE(dialog.CallsServed(), 0);
    }

    void aDialogWithoutOwnerFailsItsAssertion()
    {
        // Constructing the dialog with a null owner raises EAssertionFailed.
        QVERIFY_THROWS_EXCEPTION(EAssertionFailed, TfmScanProgress(nullptr));
    }
};

// QTEST_MAIN builds main() for this test object; the .moc include carries the Q_OBJECT code.
QTEST_MAIN(GuiProgressTest)
#include "GuiProgressTest.moc"
