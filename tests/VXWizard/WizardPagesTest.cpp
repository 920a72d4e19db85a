// The first-steps tour, the waiting dialog against a second process that
// works on the drive, and the skins with their saved choice.
#include "Common/LiteTools.h"
#include "Common/Platform/Platform.h"
#include "VXCommon/Windows/UVXSkinSupport.h"
#include "VXCommon/Windows/VXMessage.h"
#include "VXCommon/VXDriveLocks.h"
#include "VXWizard/FirstStepFrame.h"
#include "VXWizard/LintwellMainFM.h"
#include "VXWizard/UFirstStepsFrame.h"
#include "VXWizard/UWaitResourcesFM.h"
#include "VXWizard/VXDiskResultFrame.h"
#include "tests/support/TestSupport.h"
#include "tests/support/qt/GuiTestSupport.h"

#include <QFile>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QRadioButton>
#include <QTextBrowser>

#include <memory>

using namespace GuiTest;

namespace {

// Builds a page whose title text sits alone on the line after <title>, so its caption is "Step
// number N" and its body holds "Page N"; the tests match both against the form.
QString PageText(int number)
{
    return QStringLiteral("<html>\n<head>\n<title>\nStep number %1\n</title>\n</head>\n<body>Page %1</body>\n</html>\n")
        .arg(number);
}

// Text of the form's caption label, where the tests expect the current page's title to appear.
QString Caption(TfmMain& form)
{
    return Find<QLabel>(&form, "LabelCaption")->text();
}

// Presses one of the form's buttons, looked up by object name, with a real left mouse click.
void Click(TfmMain& form, const char* name)
{
    QTest::mouseClick(Find<QPushButton>(&form, name), Qt::LeftButton);
}

}   // namespace

class WizardPagesTest : public QObject {
    Q_OBJECT
private:
    // A fresh environment for each test, made in init and dropped in cleanup; the page files are
    // written to its data folder.
    std::unique_ptr<TEnvironment> FEnv;

    // Writes FirstSteps/Step1.htm through StepN.htm, each filled by PageText with its own number.
    void WritePages(int count)
    {
        for (int i = 1; i <= count; ++i) FEnv->WriteData(QStringLiteral("FirstSteps/Step%1.htm").arg(i), PageText(i));
    }

private slots:
    void init()
    {
        FEnv = std::make_unique<TEnvironment>();
        // The tests expect frame names to start at FrFirstSteps1, so the counter is reset before
        // any form of the test is built.
        TFrFirstSteps::ResetPageCounter();
    }
    void cleanup() { FEnv.reset(); }

    // Each row gives the number of page files written, one number to delete again (0 for none) and
    // the expected tour length.
    void tourFollowsThePageFiles_data()
    {
        QTest::addColumn<int>("present");
        QTest::addColumn<int>("gapAt");
        QTest::addColumn<int>("pages");
        QTest::newRow("three pages") << 3 << 0 << 3;
        // Twelve pages check that Step10 to Step12 follow Step9 by number.
        QTest::newRow("twelve pages in number order") << 12 << 0 << 12;
        // Step1 to Step6 are written and Step4 removed, so the tour has pages 1 to 3 and Step5 and
        // Step6 are never reached.
        QTest::newRow("the first missing number ends the list") << 6 << 4 << 3;
    }
    void tourFollowsThePageFiles()
    {
        QFETCH(int, present);
        QFETCH(int, gapAt);
        QFETCH(int, pages);
        WritePages(present);
        // The gap is made after all files exist; gapAt 0 removes nothing.
        if (gapAt) QFile::remove(FEnv->DataFolder() + QStringLiteral("/FirstSteps/Step%1.htm").arg(gapAt));
        // SelectPage=FirstSteps opens the tour itself rather than the start menu that an empty
        // argument list gives.
        TfmMain form({QStringLiteral("SelectPage=FirstSteps")});
        form.Start();
        // Walks the tour with Next, checking on every page the page count, number, frame name,
        // caption and body; only the last page shows Close, and it is not pressed here.
        for (int page = 1; page <= pages; ++page) {
            auto* frame = qobject_cast<TFrFirstSteps*>(form.CurrentFrame());
            QVERIFY(frame);
            QCOMPARE(frame->Pages().size(), pages);
            QCOMPARE(frame->PageNumber(), page);
            QCOMPARE(frame->objectName(), QStringLiteral("FrFirstSteps%1").arg(page));
            QCOMPARE(Caption(form), QStringLiteral("Step number %1").arg(page));
            QVERIFY(
                Find<QTextBrowser>(frame, "WebBrowser")->toPlainText().contains(QStringLiteral("Page %1").arg(page)));
            QCOMPARE(Find<QPushButton>(&form, "bbNext")->text(), page < pages ? QString("Next") : QString("Close"));
            if (page < pages) Click(form, "bbNext");
        }
    }

    // The tour is one of the start menu's choices; its last Close goes back
    // to the start menu (also for a tour opened from the command line), and
    // the program goes on.
    void tourFromTheStartMenuReturnsThere()
    {
        WritePages(2);
        TfmMain form({});
        form.Start();
        // The count must stay 0 through both rounds, because the tour's Close returns to the menu
        // instead of closing the form.
        QSignalSpy closed(&form, &TfmMain::Closed);
        TVXCustomFrame* menu = form.CurrentFrame();
        QVERIFY(qobject_cast<TFrFirstStep*>(menu));
        // Two rounds show that the menu can start the tour again after a tour has ended.
        for (int round = 1; round <= 2; ++round) {
            QTest::mouseClick(Find<QRadioButton>(menu, "rbFirstSteps"), Qt::LeftButton, {}, QPoint(5, 5));
            Click(form, "bbNext");
            QCOMPARE(form.CurrentFrame()->objectName(), QString("FrFirstSteps1"));
            QCOMPARE(Caption(form), QString("Step number 1"));
            Click(form, "bbNext");
            QCOMPARE(form.CurrentFrame()->objectName(), QString("FrFirstSteps2"));
            QCOMPARE(Find<QPushButton>(&form, "bbNext")->text(), QString("Close"));
            // Cancel stays enabled on the last page.
            QVERIFY(Find<QPushButton>(&form, "bbCancel")->isEnabled());
            Click(form, "bbNext");
            // The very same menu frame comes back, so the radio choice made in this round is still
            // checked.
            QCOMPARE(form.CurrentFrame(), menu);
            QVERIFY(Find<QRadioButton>(menu, "rbFirstSteps")->isChecked());
            QCOMPARE(Caption(form), QString("Please, select the action"));
            QVERIFY(!Find<QPushButton>(&form, "bbPrev")->isEnabled());
            QVERIFY(form.isVisible());
            QCOMPARE(closed.count(), 0);
        }

        // A second form opened straight on the two-page tour: the first Next reaches page 2, the
        // second (its Close) lands on the start menu with Previous disabled.
        TfmMain direct({QStringLiteral("SelectPage=FirstSteps")});
        direct.Start();
        Click(direct, "bbNext");
        Click(direct, "bbNext");
        QVERIFY(qobject_cast<TFrFirstStep*>(direct.CurrentFrame()));
        QVERIFY(direct.isVisible());
        QVERIFY(!Find<QPushButton>(&direct, "bbPrev")->isEnabled());
    }

    // Going back from page 2 and forward again must give FrFirstSteps2 and its caption again, not
    // a frame with a new number.
    void previousAndNextGiveTheSameNumbers()
    {
        WritePages(3);
        TfmMain form({QStringLiteral("SelectPage=FirstSteps")});
        form.Start();
        Click(form, "bbNext");
        QCOMPARE(form.CurrentFrame()->objectName(), QString("FrFirstSteps2"));
        Click(form, "bbPrev");
        QCOMPARE(form.CurrentFrame()->objectName(), QString("FrFirstSteps1"));
        QCOMPARE(Caption(form), QString("Step number 1"));
        QVERIFY(!Find<QPushButton>(&form, "bbPrev")->isEnabled());
        Click(form, "bbNext");
        QCOMPARE(form.CurrentFrame()->objectName(), QString("FrFirstSteps2"));
        QCOMPARE(Caption(form), QString("Step number 2"));
    }

    // The caption is the line after the first line that holds only <title>; a CR before the LF is
    // dropped, and later <title> lines are ignored.
    void captionIsTheLineAfterTitle_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("caption");
        QTest::newRow("plain") << "<title>\nWhat is a hard link\n</title>"
                               << "What is a hard link";
        QTest::newRow("Windows line ends") << "<html>\r\n<title>\r\nUndo\r\n</title>\r\n"
                                           << "Undo";
        QTest::newRow("first title line counts") << "<p>x</p>\n<title>\nOne\n<title>\nTwo\n"
                                                 << "One";
    }
    void captionIsTheLineAfterTitle()
    {
        QFETCH(QString, content);
        QFETCH(QString, caption);
        FEnv->WriteData("page.htm", content);
        QCOMPARE(FirstStepsPageCaption(FEnv->DataFolder() + "/page.htm"), caption);
    }

    void aPageWithoutTitleLineFailsItsAssertion()
    {
        // A title on the same line as its text leaves no line after a lone <title>, which ends in
        // EAssertionFailed; a missing file throws EFOpenError.
        FEnv->WriteData("page.htm", "<html><title>Inline</title></html>\n");
        QVERIFY_THROWS_EXCEPTION(EAssertionFailed, FirstStepsPageCaption(FEnv->DataFolder() + "/page.htm"));
        QVERIFY_THROWS_EXCEPTION(EFOpenError, FirstStepsPageCaption(FEnv->DataFolder() + "/missing.htm"));
    }

    void ownDriveWorkIsNoReasonToWait()
    {
        TfmMain form({});
        form.Start();
        // This process takes the lock on C itself, so the working event is its own.
        TDriveLock lock('C', false);
        lock.Lock();
        QVERIFY(lock.WorkingEventSet());
        // Would close any modal dialog that shows within 300 ms; WaitForFreeDrive must return true
        // without showing one.
        TModalAnswer unexpected([](QWidget* w) { w->close(); }, 300);
        QVERIFY(form.WaitForFreeDrive("C:\\f"));
        // A dialog that should not come would show within this time.
        QVERIFY(!QTest::qWaitFor([&] { return unexpected.Done(); }, 350));
        lock.Unlock();
        // A free drive needs no wait either.
        QVERIFY(form.WaitForFreeDrive("D:\\"));
    }

    void waitingDialogClosesWhenTheOtherProcessIsDone()
    {
        TfmMain form({});
        form.Start();
        // The helper creates this file once it holds the lock, and the test waits up to 10 seconds
        // for it, so the wait below starts while C is surely locked.
        std::string ready = FEnv->Root() + "/locked";
        int pid =
            TestSupport::StartProgram(TestSupport::BuiltProgram("lw_lockhelper"), {"lock-drive", "C", "1.5", ready});
        QTRY_VERIFY_WITH_TIMEOUT(TestSupport::NativeExists(ready), 10000);
        bool shown = false;
        QString text;
        // The answer records the dialog's label text but never closes it, so the dialog must close
        // by itself once the helper ends and frees C; it reacts only to a TfmWaitResources window.
        TModalAnswer watch(
            [&](QWidget* w) {
                shown = true;
                text = LabelsText(w);
            },
            5000, "TfmWaitResources");
        QVERIFY(form.WaitForFreeDrive("C:\\f"));
        // The helper must have ended normally, with exit code 0.
        QCOMPARE(TestSupport::WaitProgram(pid), 0);
        QVERIFY(shown);
        QVERIFY(text.startsWith("Another task has locked resources."));
    }

    void cancellingTheWaitAbortsSilently()
    {
        TfmMain form({});
        form.Start();
        std::string ready = FEnv->Root() + "/locked";
        // The helper keeps D locked far longer than the test runs, so only Cancel can end each
        // wait, and the helper is killed at the end.
        int pid =
            TestSupport::StartProgram(TestSupport::BuiltProgram("lw_lockhelper"), {"lock-drive", "D", "30", ready});
        QTRY_VERIFY_WITH_TIMEOUT(TestSupport::NativeExists(ready), 10000);
        // Cancelling the first dialog makes WaitForFreeDrive return false.
        TModalAnswer cancel(Click("bbCancel"), 5000, "TfmWaitResources");
        QVERIFY(!form.WaitForFreeDrive("D:\\x"));
        // A new answer for the dialog EnsureFreeDrive shows; cancelling it must throw EAbort with
        // "Operation aborted" instead of returning.
        TModalAnswer cancelAgain(Click("bbCancel"), 5000, "TfmWaitResources");
        try {
            form.EnsureFreeDrive("D:\\x");
            QFAIL("no abort");
        } catch (const EAbort& e) {
            QCOMPARE(QString::fromStdString(e.Message()), QString("Operation aborted"));
        }
        TestSupport::KillProgram(pid);
    }

    void skinChoiceLastsToTheNextStart()
    {
        // The skins come from the program data copied into the environment.
        FEnv->CopyProgramData();
        QString skinFile = TVXSkinSupport::SkinFileName();
        {
            TfmMain form({});
            form.Start();
            TVXSkinManager* skins = form.SkinManager();
            QCOMPARE(skins->SkinName(), QString("Office2003 (internal)"));
            QVERIFY(skins->SkinNames().size() >= 3);
            QVERIFY(qApp->styleSheet().contains("QPushButton"));
            // The default needs no file.
            QVERIFY(!TestSupport::NativeExists(skinFile.toStdString()));
            // An unknown name is refused; a known one becomes the application's stylesheet at
            // once.
            QVERIFY(!skins->SetSkinName("No such skin"));
            QVERIFY(skins->SetSkinName("Graphite"));
            QCOMPARE(qApp->styleSheet(), skins->StyleSheet());
        }
        QVERIFY(
            QString::fromStdString(TestSupport::ReadNative(skinFile.toStdString())).contains("CurrentSkin=Graphite"));
        // With the stylesheet cleared, the checks below show that the next form applies the saved
        // skin itself.
        qApp->setStyleSheet(QString());
        TfmMain next({});
        next.Start();
        QCOMPARE(next.SkinManager()->SkinName(), QString("Graphite"));
        QCOMPARE(qApp->styleSheet(), next.SkinManager()->StyleSheet());
    }

    void diskResultPanel_data()
    {
        QTest::addColumn<QString>("drive");
        QTest::addColumn<int>("scanned");
        QTest::addColumn<int>("linked");
        QTest::addColumn<int>("replaceable");
        QTest::addColumn<int>("linkedGauge");
        QTest::addColumn<int>("replaceableGauge");
        QTest::addColumn<int>("totalGauge");
        // 250 of 1000 gives 25 and 333 of 1000 gives 33; the total gauge stays 0 for a readable
        // drive.
        QTest::newRow("a scanned drive") << "C:" << 1000 << 250 << 333 << 25 << 33 << 0;
        // With nothing scanned both count gauges are expected full at 100.
        QTest::newRow("nothing scanned: full gauges") << "C:" << 0 << 0 << 0 << 100 << 100 << 0;
        // 1 of 200 is 0.5 and 5 of 200 is 2.5, expected as 0 and 2, the even neighbours.
        QTest::newRow("a half goes to the even neighbour") << "C:" << 200 << 1 << 5 << 0 << 2 << 0;
        // On Q: the total gauge is expected full, while 1 of 10 still gives 10 for the other two.
        QTest::newRow("unreadable volume: full total gauge") << "Q:" << 10 << 1 << 1 << 10 << 10 << 100;
    }
    void diskResultPanel()
    {
        QFETCH(QString, drive);
        QFETCH(int, scanned);
        QFETCH(int, linked);
        QFETCH(int, replaceable);
        QFETCH(int, linkedGauge);
        QFETCH(int, replaceableGauge);
        QFETCH(int, totalGauge);
        TFrDiskResult panel;
        // SetResults takes replaceable before linked and scanned last, unlike the column order;
        // 4096 is passed alike in every row.
        panel.SetResults(drive.toStdString(), 4096, replaceable, linked, scanned);
        panel.show();
        QCOMPARE(Find<QLabel>(&panel, "PanelTop")->text(), "Disk " + drive);
        QCOMPARE(Find<QProgressBar>(&panel, "GaugeAlreadyLinked")->value(), linkedGauge);
        QCOMPARE(Find<QProgressBar>(&panel, "GaugeReadyToAdd")->value(), replaceableGauge);
        QCOMPARE(Find<QProgressBar>(&panel, "GaugeTotalFiles")->value(), totalGauge);
        QCOMPARE(Find<QLabel>(&panel, "LabelTotalFiles")->text(),
                 QStringLiteral("Total files scanned: %1").arg(scanned));
        QCOMPARE(Find<QLabel>(&panel, "LabelAlreadyLinked")->text(),
                 QStringLiteral("Files which are linked already: %1").arg(linked));
        QCOMPARE(Find<QLabel>(&panel, "LabelReadyToAdd")->text(),
                 QStringLiteral("Files which could be replaced: %1").arg(replaceable));
        // A resize draws again and leaves the texts as they are.
        panel.resize(300, 400);
        QCOMPARE(Find<QLabel>(&panel, "LabelReadyToAdd")->text(),
                 QStringLiteral("Files which could be replaced: %1").arg(replaceable));
    }

    void skinsLookDifferent()
    {
        // Every listed skin must give a stylesheet unlike any earlier one, and there must be at
        // least three skins.
        FEnv->CopyProgramData();
        TVXSkinManager skins;
        QStringList sheets;
        for (const QString& name : skins.SkinNames()) {
            QVERIFY(skins.SetSkinName(name));
            QVERIFY(!sheets.contains(skins.StyleSheet()));
            sheets << skins.StyleSheet();
        }
        QVERIFY(sheets.size() >= 3);
    }

    // The main form's white caption rule must not reach the label of the same
    // name in a message dialog the form owns: every kind of message, shown
    // as the program shows it (a child of the main form), has its whole text
    // drawn in a colour that stands out from the dialog's background.
    void messageDialogTextReadableInEverySkin()
    {
        FEnv->CopyProgramData();
        TfmMain form({});
        form.Start();
        TVXSkinManager* skins = form.SkinManager();
        // All five message kinds are shown in every skin; only the confirmation gets Yes and No
        // buttons.
        const int kinds[] = {mtWarning, mtError, mtInformation, mtConfirmation, mtCustom};
        for (const QString& name : skins->SkinNames()) {
            QVERIFY(skins->SetSkinName(name));
            for (int kind : kinds) {
                QString what = QStringLiteral("%1, kind %2").arg(name).arg(kind);
                // Made a child of the form, as the program shows it, so the form's stylesheet
                // rules can reach it.
                TfmMessageDlg dialog(&form);
                dialog.Layout(kind, kind == mtConfirmation ? mbYes | mbNo : 0,
                              QStringLiteral("Errors.htm#LinkNotAdded"), QString(),
                              QStringLiteral("Hard link\nC:\\Photos\\b.jpg\nis successfully created"));
                dialog.show();
                QVERIFY(QTest::qWaitForWindowExposed(&dialog));
                auto* text = Find<QLabel>(&dialog, "LabelCaption");
                QColor fore = text->palette().color(QPalette::WindowText);
                QColor back = dialog.palette().color(QPalette::Window);
                // Gray levels of the text colour and the dialog background must differ by more
                // than 100 of 255.
                int contrast = std::abs(qGray(fore.rgb()) - qGray(back.rgb()));
                QVERIFY2(contrast > 100, qPrintable(what + ": message text " + fore.name() + " on " + back.name()));
                // As drawn: the most common colour is the background, and
                // some pixels (the letters) stand far from it.
                QImage drawn = dialog.grab(QRect(text->mapTo(&dialog, QPoint(0, 0)), text->size())).toImage();
                // Counts every pixel colour of the label as drawn, so the most frequent one can be
                // taken as the background.
                QHash<QRgb, int> counts;
                for (int y = 0; y < drawn.height(); ++y)
                    for (int x = 0; x < drawn.width(); ++x) ++counts[drawn.pixel(x, y)];
                // Starting from any key and keeping each one with a higher count finds the most
                // common colour; counts[ground] adds no key, since ground is always one.
                QRgb ground = counts.begin().key();
                for (auto it = counts.begin(); it != counts.end(); ++it)
                    if (it.value() > counts[ground]) ground = it.key();
                // The largest gray distance from the background; only letters drawn far from it
                // pass the limit of 100.
                int farthest = 0;
                for (auto it = counts.begin(); it != counts.end(); ++it)
                    farthest = std::max(farthest, std::abs(qGray(it.key()) - qGray(ground)));
                QVERIFY2(farthest > 100, qPrintable(what + ": letters drawn too faint"));
                // Every line fits: the text is not cut.
                QVERIFY2(text->heightForWidth(text->width()) <= text->height(), qPrintable(what + ": text cut"));
            }
            // The caption is polished so its palette holds the form's rules before the comparison.
            auto* caption = Find<QLabel>(&form, "LabelCaption");
            caption->ensurePolished();
            // ...while the form's own caption keeps its colour.
            QColor dialogText;
            {
                // A fresh dialog, polished but not shown, gives the label colour that the dialog's
                // own rules set; it must differ from the form caption's colour.
                TfmMessageDlg dialog(&form);
                dialog.ensurePolished();
                auto* text = Find<QLabel>(&dialog, "LabelCaption");
                text->ensurePolished();
                dialogText = text->palette().color(QPalette::WindowText);
            }
            QVERIFY2(caption->palette().color(QPalette::WindowText) != dialogText, qPrintable(name));
        }
    }
};

// Builds the program's main with the application object that qApp refers to, and runs each private
// slot as a test.
QTEST_MAIN(WizardPagesTest)
#include "WizardPagesTest.moc"
