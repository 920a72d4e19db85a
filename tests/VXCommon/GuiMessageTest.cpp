// The message dialog, the sentence for a caught exception and the error log
// window, driven through their real widgets.
#include "Common/LiteTools.h"
#include "VXCommon/Windows/UVXGuiErrorLog.h"
#include "VXCommon/Windows/UVXHelp.h"
#include "VXCommon/Windows/VXMessage.h"
#include "tests/support/TestSupport.h"
#include "tests/support/qt/GuiTestSupport.h"

#include <QFileDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWindow>

#include <memory>
#include <stdexcept>

using namespace GuiTest;

namespace {

// Every button of the message dialog, looked up by object name. Visible() returns the shown ones
// in this order, so each expected buttonsShown list must follow it too: Yes, No, then Help, never
// Help first.
const char* const AllButtons[] = {"sbYes",    "sbNo",  "sbOk",      "sbCancel",   "sbAbort", "sbRetry",
                                  "sbIgnore", "sbAll", "sbNoToAll", "sbYesToAll", "sbHelp"};
// The three picture widgets. An mtCustom message is expected to show none of them.
const char* const Pictures[] = {"ImageInfo", "ImageExclamation", "ImageQuestion"};

// Collects, in array order, the names whose child widgets are not hidden. isHidden() reads each
// widget's own hidden flag, so the result reflects what Layout() hid rather than whether the
// parent is on screen.
QStringList Visible(const QWidget* dialog, const char* const* names, int count)
{
    QStringList shown;
    for (int i = 0; i < count; ++i)
        if (!dialog->findChild<QWidget*>(QString::fromUtf8(names[i]))->isHidden()) shown << QString::fromUtf8(names[i]);
    return shown;
}

}   // namespace

class GuiMessageTest : public QObject {
    Q_OBJECT
private:
    // A fresh environment for each test function, made in init() and dropped in cleanup(). The
    // help test writes its pages into its data folder.
    std::unique_ptr<TEnvironment> FEnv;

private slots:
    // QtTest calls init() before each test function and before each data row, so no row sees
    // another row's environment.
    void init() { FEnv = std::make_unique<TEnvironment>(); }
    void cleanup() { FEnv.reset(); }

    void layoutShowsButtonsAndPicture_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("buttons");
        QTest::addColumn<QString>("topic");
        QTest::addColumn<QStringList>("buttonsShown");
        QTest::addColumn<QString>("picture");
        QTest::addColumn<int>("pictureWidth");
        QTest::newRow("nothing asked: Close alone")
            << int(mtWarning) << 0 << "" << QStringList{"sbOk"} << "ImageExclamation" << 95;
        // Giving a help topic adds sbHelp after the requested buttons.
        QTest::newRow("yes no with topic: help too")
            << int(mtConfirmation) << (mbYes | mbNo) << "Errors.htm#LinkNotAdded"
            << QStringList{"sbYes", "sbNo", "sbHelp"} << "ImageQuestion" << 95;
        QTest::newRow("error") << int(mtError) << int(mbOK) << "" << QStringList{"sbOk"} << "ImageExclamation" << 95;
        QTest::newRow("information, three buttons")
            << int(mtInformation) << (mbAbort | mbRetry | mbIgnore) << ""
            << QStringList{"sbAbort", "sbRetry", "sbIgnore"} << "ImageInfo" << 95;
        // With no picture the picture panel narrows from 95 to 39 pixels.
        QTest::newRow("custom: no picture") << int(mtCustom) << (mbAll | mbNoToAll | mbYesToAll) << ""
                                            << QStringList{"sbAll", "sbNoToAll", "sbYesToAll"} << "" << 39;
    }
    void layoutShowsButtonsAndPicture()
    {
        QFETCH(int, kind);
        QFETCH(int, buttons);
        QFETCH(QString, topic);
        QFETCH(QStringList, buttonsShown);
        QFETCH(QString, picture);
        QFETCH(int, pictureWidth);
        TfmMessageDlg dialog;
        // Layout() fills in the dialog before show(), so the geometry checks below read the
        // laid-out sizes.
        dialog.Layout(kind, buttons, topic, QString(), QStringLiteral("Some text"));
        dialog.show();
        // The count 11 is the length of AllButtons.
        QCOMPARE(Visible(&dialog, AllButtons, 11), buttonsShown);
        QCOMPARE(Visible(&dialog, Pictures, 3), picture.isEmpty() ? QStringList() : QStringList{picture});
        QCOMPARE(Find<QWidget>(&dialog, "PanelImages")->width(), pictureWidth);
        // The picture sits at x 20 and is 55 wide, so it ends at 75 and leaves 20 pixels of the
        // 95-pixel panel on its right.
        if (!picture.isEmpty()) QCOMPARE(Find<QWidget>(&dialog, picture)->geometry(), QRect(20, 13, 55, 50));
        // The same sbOk button serves as Close when no buttons were asked for and as OK otherwise.
        QCOMPARE(Find<QPushButton>(&dialog, "sbOk")->text(), buttons == 0 ? QString("Close") : QString("OK"));
        QCOMPARE(dialog.windowTitle(), QString("Lintwell"));
    }

    void visibleButtonsAreCentredAndApart()
    {
        TfmMessageDlg dialog;
        // A topic is passed so that three buttons, Yes, No and Help, share the bar.
        dialog.Layout(mtConfirmation, mbYes | mbNo, QStringLiteral("WhatIsIt.htm#LinkAddedManualy"), QString(),
                      QStringLiteral("Link the file?"));
        dialog.show();
        QWidget* bar = Find<QWidget>(&dialog, "ToolBarButtons");
        QRect yes = Find<QWidget>(&dialog, "sbYes")->geometry();
        QRect no = Find<QWidget>(&dialog, "sbNo")->geometry();
        QRect help = Find<QWidget>(&dialog, "sbHelp")->geometry();
        // The buttons keep their left-to-right order and do not overlap.
        QVERIFY(yes.right() < no.left() && no.right() < help.left());
        QVERIFY(yes.width() >= 75);
        int leftGap = yes.left();
        // QRect::right() is left + width − 1, hence the −1. For example, a bar 300 wide with Help
        // ending at x 279 leaves a right gap of 20.
        int rightGap = bar->width() - 1 - help.right();
        // A tolerance of 2 pixels allows for an odd pixel left over when the row is centred.
        QVERIFY2(qAbs(leftGap - rightGap) <= 2, qPrintable(QString("gaps %1 %2").arg(leftGap).arg(rightGap)));
    }

    void heightFollowsTheText()
    {
        TfmMessageDlg shortDialog;
        shortDialog.Layout(mtInformation, mbOK, QString(), QString(), QStringLiteral("Done."));
        // The short dialog is never shown; its height is read straight after Layout().
        int lineHeight = QFontMetrics(Find<QLabel>(&shortDialog, "LabelCaption")->font()).height();
        // One line of text plus fixed parts. The 50 and 13 are the same numbers as the picture's
        // height and top checked in layoutShowsButtonsAndPicture. With a 16-pixel line: 16 + 35 +
        // 50 + 26 = 127.
        QCOMPARE(shortDialog.height(), lineHeight + 35 + 50 + 2 * 13);

        QString longText;
        // Sixty copies of a 30-character sentence make 1800 characters, which must wrap onto many
        // lines.
        for (int i = 0; i < 60; ++i) longText += QStringLiteral("The file could not be linked. ");
        TfmMessageDlg longDialog;
        longDialog.Layout(mtInformation, mbOK, QString(), QString(), longText);
        longDialog.show();
        QLabel* label = Find<QLabel>(&longDialog, "LabelCaption");
        // The text needs well over three more lines, so the dialog must have grown with it.
        QVERIFY(longDialog.height() > shortDialog.height() + 3 * lineHeight);
        // Nothing of the text is cut off.
        QVERIFY(label->height() >= label->heightForWidth(label->width()));
    }

    void resultsOfButtonsAndCloseBox_data()
    {
        QTest::addColumn<int>("buttons");
        QTest::addColumn<QString>("press");
        QTest::addColumn<int>("result");
        QTest::newRow("Close alone") << 0 << "sbOk" << int(mrOk);
        QTest::newRow("No") << (mbYes | mbNo) << "sbNo" << int(mrNo);
        QTest::newRow("Yes to all") << (mbYesToAll | mbNoToAll) << "sbYesToAll" << int(mrYesToAll);
        QTest::newRow("Retry") << (mbAbort | mbRetry) << "sbRetry" << int(mrRetry);
        // An empty press means no button is clicked; the window's close box is used, and that
        // counts as Cancel.
        QTest::newRow("close box gives Cancel") << (mbYes | mbNo) << "" << int(mrCancel);
    }
    void resultsOfButtonsAndCloseBox()
    {
        QFETCH(int, buttons);
        QFETCH(QString, press);
        QFETCH(int, result);
        bool flagWhileOpen = false;
        // The callback runs on the modal dialog once it is up. It records the open flag there,
        // because before and after the call the flag must read false.
        TModalAnswer answer([&](QWidget* dialog) {
            flagWhileOpen = MessageDialogOpen();
            if (press.isEmpty()) dialog->close();
            else Click(press)(dialog);
        });
        // ShowMessageDialog blocks in the modal loop until the answer closes the dialog.
        // "Question" is the title that answer.Title() reads back.
        int got = ShowMessageDialog(nullptr, mtWarning, buttons, QString(), QStringLiteral("Question"),
                                    QStringLiteral("Go on?"));
        QVERIFY(answer.Done());
        QCOMPARE(answer.Title(), QString("Question"));
        QCOMPARE(got, result);
        QVERIFY(flagWhileOpen);
        QVERIFY(!MessageDialogOpen());
    }

    void helpOpensTheTopicAndTheDialogStays()
    {
        FEnv->WriteData("help/index.htm", "<html><body>Index</body></html>");
        FEnv->WriteData("help/Errors.htm", "<html><body><a name=\"LinkNotAdded\">Not added</a></body></html>");
        bool stayedOpen = false;
        bool helpBelongsToTheDialog = false;
        // A main window the message belongs to, as in the programs.
        QWidget mainWindow;
        mainWindow.show();
        TModalAnswer answer([&](QWidget* dialog) {
            Click("sbHelp")(dialog);
            stayedOpen = dialog->isVisible();
            // The modal message blocks every window but its own: the help
            // window is the dialog's, so that it can be read and scrolled
            // while the message waits.
            TfmHelpViewer* shown = ProgramHelp().Viewer();
            helpBelongsToTheDialog =
                shown && shown->windowHandle() && shown->windowHandle()->transientParent() == dialog->windowHandle();
            Click("sbYes")(dialog);
        });
        // The main window is the owner, yet help asked for from inside the dialog is expected to
        // attach to the dialog.
        int got = ShowMessageDialog(&mainWindow, mtError, mbYes | mbNo, QStringLiteral("Errors.htm#LinkNotAdded"),
                                    QString(), QStringLiteral("The link was not added."));
        QCOMPARE(got, int(mrYes));
        QVERIFY(stayedOpen);
        QVERIFY(helpBelongsToTheDialog);
        TfmHelpViewer* viewer = ProgramHelp().Viewer();
        QVERIFY(viewer && viewer->isVisible());
        // The topic "Errors.htm#LinkNotAdded" is split into the file under help/ and the anchor
        // after '#'.
        QCOMPARE(viewer->ShownFile(), FEnv->DataFolder() + "/help/Errors.htm");
        QCOMPARE(viewer->ShownAnchor(), QString("LinkNotAdded"));
        // Asked from the main window, help opens in front of it.
        ProgramHelp().ShowTopic(&mainWindow, QStringLiteral("index.htm"));
        QCOMPARE(viewer->windowHandle()->transientParent(), mainWindow.windowHandle());
    }

    void helpTopicAddress_data()
    {
        QTest::addColumn<QString>("topic");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("anchor");
        // Without an extension the default one is appended: TFrSettings becomes TFrSettings.htm.
        QTest::newRow("class name") << "TFrSettings"
                                    << "TFrSettings.htm"
                                    << "";
        QTest::newRow("has the extension") << "index.htm"
                                           << "index.htm"
                                           << "";
        // An extension differing only in letter case is recognised and kept as written; ".htm" is
        // not added again.
        QTest::newRow("extension in other case") << "Index.HTM"
                                                 << "Index.HTM"
                                                 << "";
        QTest::newRow("anchor after the extension") << "Errors.htm#AutoScanFailed"
                                                    << "Errors.htm"
                                                    << "AutoScanFailed";
        // The anchor is cut off first and the extension is then added to the rest:
        // WhatIsIt#AnalyzeSettings gives WhatIsIt.htm and AnalyzeSettings.
        QTest::newRow("anchor, no extension") << "WhatIsIt#AnalyzeSettings"
                                              << "WhatIsIt.htm"
                                              << "AnalyzeSettings";
    }
    void helpTopicAddress()
    {
        QFETCH(QString, topic);
        QFETCH(QString, file);
        QFETCH(QString, anchor);
        // The help folder "/h" and the default extension ".htm" are given directly, so the cases
        // need no files on disk.
        TVXHelp help(QStringLiteral("/h"), QStringLiteral(".htm"));
        QString path, gotAnchor;
        // TopicAddress returns its results through the two out parameters.
        help.TopicAddress(topic, path, gotAnchor);
        QCOMPARE(path, "/h/" + file);
        QCOMPARE(gotAnchor, anchor);
    }

    void dataFolderInTheBuildAndInstalled()
    {
        QString root = QString::fromStdString(FEnv->Root());
        FEnv->WriteData("../build/help/index.htm", "<html></html>");
        FEnv->WriteData("../prefix/share/lintwell/help/index.htm", "<html></html>");
        // In a build tree the data folder is the executable's own folder, since it holds help/
        // directly.
        QCOMPARE(ProgramDataFolderOf(root + "/build"), root + "/build");
        // When installed, bin/ maps to ../share/lintwell, where the help pages were written.
        QCOMPARE(ProgramDataFolderOf(root + "/prefix/bin"), root + "/prefix/share/lintwell");
    }

    void exceptionsInOneSentence_data()
    {
        QTest::addColumn<int>("which");
        QTest::addColumn<QString>("text");
        QTest::newRow("user message unchanged") << 0 << "Select a drive first";
        // Abort() raises the silent abort, whose message the sentence quotes after "Aborted:".
        QTest::newRow("silent abort") << 1 << "Aborted: \"Operation aborted\"";
        QTest::newRow("any other of ours") << 2 << "Error type \"ECheckError\" with message \"Check failed\"";
        QTest::newRow("library exception") << 3 << "Error type \"std::runtime_error\" with message \"bad\"";
        // Anything that is not an exception object, here an int, gets a fixed sentence.
        QTest::newRow("not an exception object") << 4 << "Serious error occurred";
    }
    void exceptionsInOneSentence()
    {
        QFETCH(int, which);
        QFETCH(QString, text);
        try {
            switch (which) {
            case 0: throw EUserMessage("Select a drive first");
            // Abort() throws, so control never reaches the next case; case 2 relies on
            // Check(false) throwing ECheckError.
            case 1: Abort();
            case 2: Check(false); break;
            case 3: throw std::runtime_error("bad");
            default: throw 42;
            }
        } catch (...) {
            // DescribeCurrentException reads the exception being handled, so it must be called
            // inside the catch block.
            QCOMPARE(DescribeCurrentException(), text);
        }
    }

    void errorDialogShowsTheCaughtErrorWithClose()
    {
        // The answer only clicks sbOk; it also records the dialog's title and text for the checks
        // below.
        TModalAnswer answer(Click("sbOk"));
        int result = 0;
        try {
            throw EUserMessage("The drive has no settings directory");
        } catch (...) {
            // ShowErrorDialog is called inside the catch so that it can describe the caught
            // EUserMessage.
            result = ShowErrorDialog(nullptr, QStringLiteral("Errors.htm#AutoScanFailed"));
        }
        QCOMPARE(result, int(mrOk));
        QCOMPARE(answer.Title(), QString("Lintwell"));
        QVERIFY(answer.Text().contains("The drive has no settings directory"));
    }

    void errorLogShowsItselfAndKeepsTheNewestThousandLines()
    {
        // The error log is one shared window returned by reference; it starts hidden.
        TGUIErrorLog& log = GUIErrorLog();
        QVERIFY(log.isHidden());
        // The first line added shows the hidden log.
        log.AddLine(QStringLiteral("line 1"));
        QVERIFY(log.isVisible());
        for (int i = 2; i <= 1001; ++i) log.AddLine(QStringLiteral("line %1").arg(i));
        QStringList lines = log.Lines();
        QCOMPARE(lines.size(), 1000);
        QCOMPARE(lines.first(), QString("line 2"));
        QCOMPARE(lines.last(), QString("line 1001"));
        // Close hides; the lines stay.
        Find<QPushButton>(&log, "bbClose")->click();
        QVERIFY(log.isHidden());
        QCOMPARE(log.Lines().size(), 1000);
        // An exception is added as its message text and shows the window again.
        log.AddException(EUserMessage("Access denied"));
        QVERIFY(log.isVisible());
        QCOMPARE(log.Lines().last(), QString("Access denied"));
    }

    void errorLogSavesThroughItsDialog()
    {
        TGUIErrorLog& log = GUIErrorLog();
        log.AddLine(QStringLiteral("C:\\a.txt: locked"));
        log.AddLine(QStringLiteral("C:\\b.txt: denied"));
        QString target = QString::fromStdString(FEnv->Root()) + "/saved.log";
        QString dialogTitle;
        // Answers the save dialog: it checks the dialog type, records its title, picks the target
        // and accepts.
        TModalAnswer answer([&](QWidget* w) {
            auto* dialog = qobject_cast<QFileDialog*>(w);
            QVERIFY(dialog);
            dialogTitle = dialog->windowTitle();
            dialog->selectFile(target);
            // accept() is a slot and is invoked by name, as a press of the dialog's accept button
            // would do.
            QMetaObject::invokeMethod(dialog, "accept");
        });
        // bbSaveLogToFile opens the file dialog modally; the answer above closes it.
        Find<QPushButton>(&log, "bbSaveLogToFile")->click();
        QVERIFY(answer.Done());
        QCOMPARE(dialogTitle, QString("Please, enter file name to save text log to"));
        // Each line is written with a trailing newline, the last one included.
        QCOMPARE(QString::fromStdString(TestSupport::ReadNative(target.toStdString())),
                 QString("C:\\a.txt: locked\nC:\\b.txt: denied\n"));

        QString error;
        // saved.log is now a file, so a path inside it cannot be created. SaveToFile returns false
        // and fills error.
        QVERIFY(!log.SaveToFile(QString::fromStdString(FEnv->Root()) + "/saved.log/inside.log", error));
        QVERIFY(error.startsWith("Cannot create file"));
        // A failed save leaves the log's lines untouched.
        QCOMPARE(log.Lines().size(), 2);
    }
};

// QTEST_MAIN supplies main() with an application object. The .moc include is needed because the
// Q_OBJECT class lives in this .cpp file.
QTEST_MAIN(GuiMessageTest)
#include "GuiMessageTest.moc"
