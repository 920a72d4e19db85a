// The scheduler program's window, menu and pop-up, driven offscreen through
// their real widgets, and with real client processes: lintwell-send's texts
// reach the pop-up and the message list, a second LintwellScheduler wakes
// this one and ends, and Exit asks first while commands wait. The tray icon
// is tested on a display of its own with a tray host.
#include "Common/InteropTools.h"
#include "Common/RegistryTools.h"
#include "LintwellScheduler2/Windows/ULTWSchedulerMainFM.h"
#include "LintwellScheduler2/Windows/ULTWTrayNotificationFM.h"
#include "VXCommon/Windows/UVXHelp.h"
#include "Common/VXLogs.h"
#include "VXCommon/Windows/VXMessage.h"
#include "tests/support/TestSupport.h"
#include "tests/support/qt/GuiTestSupport.h"

#include <QAction>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QSystemTrayIcon>

#include <csignal>
#include <memory>

using namespace GuiTest;

namespace {

// Collects the texts of the lbMessages list in row order, so tests compare the whole visible list
// at once.
QStringList ListLines(const TfmLTWSchedulerMain& form)
{
    QStringList lines;
    auto* list = form.findChild<QListWidget*>("lbMessages");
    for (int i = 0; i < list->count(); ++i) lines << list->item(i)->text();
    return lines;
}

// Finds a popup-menu action by object name, not by its shown text; gives null when no action has
// that name.
QAction* MenuItem(const TfmLTWSchedulerMain& form, const char* name)
{
    return form.PopupMenu()->findChild<QAction*>(QString::fromUtf8(name));
}

// Runs the built lintwell-send client as a separate process with the given arguments and returns
// its exit code and output, so each message travels the real client path.
TestSupport::TProcessResult Send(const QStringList& args)
{
    std::vector<std::string> list;
    for (const QString& a : args) list.push_back(StdStr(a));
    return TestSupport::RunProgram(TestSupport::BuiltProgram("lintwell-send"), list);
}

// Set for the run of this program on the tray test's own display.
constexpr const char* TrayHostChildVariable = "LW_TRAY_HOST_CHILD";

}   // namespace

class GuiSchedulerTest : public QObject {
    Q_OBJECT
private:
    // Created in init before every test slot and destroyed in cleanup after it, so no test sees
    // the data, registry values or files of another.
    std::unique_ptr<TEnvironment> FEnv;

private slots:
    void init() { FEnv = std::make_unique<TEnvironment>(); }
    void cleanup() { FEnv.reset(); }

    // kind 0 shows no picture and the text starts 8 pixels in; kinds 1 to 3 show a picture and
    // push the text to 44.
    void popupPlacesPictureAndText_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("information");
        QTest::addColumn<bool>("exclamation");
        QTest::addColumn<int>("labelLeft");
        QTest::newRow("no picture") << 0 << false << false << 8;
        QTest::newRow("information") << 1 << true << false << 44;
        QTest::newRow("warning") << 2 << false << true << 44;
        QTest::newRow("error") << 3 << false << true << 44;
    }
    void popupPlacesPictureAndText()
    {
        QFETCH(int, kind);
        QFETCH(bool, information);
        QFETCH(bool, exclamation);
        QFETCH(int, labelLeft);
        // A fresh pop-up has its fixed size of 264 by 78 and both pictures hidden before any
        // Notify.
        TfmTrayNotification popup;
        QCOMPARE(popup.windowTitle(), QString("Lintwell notifications"));
        QCOMPARE(popup.size(), QSize(264, 78));
        auto* label = Find<QLabel>(&popup, "LabelInformation");
        QVERIFY(Find<QLabel>(&popup, "ImageInformation")->isHidden());
        QVERIFY(Find<QLabel>(&popup, "ImageExclamation")->isHidden());
        QCOMPARE(Find<QLabel>(&popup, "ImageExclamation")->pos(), QPoint(8, 8));

        // The second argument is the countdown in seconds and the third picks the picture.
        popup.Notify("Make hard link to C:\\a.txt", 10, kind);
        QVERIFY(popup.isVisible());
        QCOMPARE(!Find<QLabel>(&popup, "ImageInformation")->isHidden(), information);
        QCOMPARE(!Find<QLabel>(&popup, "ImageExclamation")->isHidden(), exclamation);
        QCOMPARE(label->text(), QString("Make hard link to C:\\a.txt"));
        // The label keeps an 8-pixel margin at top, right and bottom; with a picture it is 264 -
        // 44 - 8 = 212 wide and 78 - 16 = 62 high.
        QCOMPARE(label->geometry(), QRect(labelLeft, 8, 264 - labelLeft - 8, 78 - 8 - 8));
        QCOMPARE(popup.Countdown(), 10);
        QVERIFY(popup.TimerForFormHide()->isActive());
        // The timer fires once a second while the countdown starts at the given 10.
        QCOMPARE(popup.TimerForFormHide()->interval(), 1000);
        QRect area = popup.screen()->availableGeometry();
        // The pop-up sits 20 pixels from the right and 5 from the bottom of the available area;
        // right() and bottom() are inclusive in QRect, hence the +1, so a 1024-wide area gives x =
        // 1024 - 264 - 20 = 740.
        QCOMPARE(popup.pos(), QPoint(area.right() + 1 - 264 - 20, area.bottom() + 1 - 78 - 5));

        // A kind of 4 or more keeps the picture; a resize lays the text out again.
        popup.Notify("next", 10, 4);
        // The picture chosen by the previous kind is still the one shown.
        QCOMPARE(!Find<QLabel>(&popup, "ImageInformation")->isHidden(), information);
        popup.resize(400, 120);
        // QTRY is needed because the label is laid out again only once the resize event is
        // handled; with a picture it becomes 400 - 44 - 8 = 348 wide.
        QTRY_COMPARE(label->geometry(), QRect(labelLeft, 8, 400 - labelLeft - 8, 120 - 16));
    }

    // Three ways to outgrow the pop-up: forty short words that wrap onto many lines, one long path
    // with no spaces to break at, and a flood that cannot fit in half the screen.
    void popupGrowsToFitLongTexts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("cut");
        QString words;
        for (int i = 0; i < 40; ++i) words += QString("word%1 ").arg(i);
        QString path = "C:\\";
        for (int i = 0; i < 12; ++i) path += QString("AVeryLongFolderName%1\\").arg(i);
        QString flood;
        for (int i = 0; i < 3000; ++i) flood += QString("many%1 ").arg(i);
        QTest::newRow("many lines") << words.trimmed() << false;
        QTest::newRow("long path") << ("Make hard link to " + path + "file.txt") << false;
        QTest::newRow("more than half the screen") << flood.trimmed() << true;
    }
    void popupGrowsToFitLongTexts()
    {
        QFETCH(QString, text);
        QFETCH(bool, cut);
        TfmTrayNotification popup;
        auto* label = Find<QLabel>(&popup, "LabelInformation");
        popup.Notify(text, 10, 1);
        QRect area = popup.screen()->availableGeometry();
        QVERIFY(popup.height() > 78);
        // Growth goes first into width up to 480, and the height stops at half the available
        // height, or at 78 if that is more.
        QVERIFY(popup.width() >= 264 && popup.width() <= 480);
        QVERIFY(popup.height() <= qMax(78, area.height() / 2));
        // The text's lines fit the label, which fills the pop-up as before.
        QCOMPARE(label->geometry(), QRect(44, 8, popup.width() - 44 - 8, popup.height() - 16));
        // Every piece between spaces or zero-width spaces must fit the label's width, which proves
        // the long path was given break points.
        QVERIFY(label->heightForWidth(label->width()) <= label->height());
        for (const QString& piece : label->text().split(QRegularExpression("[\\s\u200B]+")))
            QVERIFY2(label->fontMetrics().horizontalAdvance(piece) <= label->width(), qPrintable(piece));
        QCOMPARE(popup.pos(), QPoint(area.right() + 1 - popup.width() - 20, area.bottom() + 1 - popup.height() - 5));
        // A cut text ends in an ellipsis and keeps the whole text in the tooltip; an uncut one
        // equals the sent text once the inserted zero-width spaces are removed.
        if (cut) {
            QVERIFY(label->text().endsWith(QChar(0x2026)));
            QCOMPARE(popup.toolTip(), text);
        } else {
            QCOMPARE(label->text().remove(QChar(0x200B)), text);
        }
        // A short text again: the pop-up's own size.
        popup.Notify("short", 10, 1);
        // The earlier growth and tooltip are undone when a short text follows.
        QCOMPARE(popup.size(), QSize(264, 78));
        QCOMPARE(label->text(), QString("short"));
        QCOMPARE(popup.toolTip(), QString());
    }

    // A countdown of 1 hides the pop-up within the 3-second wait and stops its timer.
    void popupHidesByCountdownAndMagicText()
    {
        TfmTrayNotification popup;
        popup.Notify("short", 1, 1);
        QVERIFY(popup.isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(!popup.isVisible(), 3000);
        QVERIFY(!popup.TimerForFormHide()->isActive());

        popup.Notify("long", 10, 1);
        // A Notify while the pop-up shows replaces both text and countdown instead of queueing.
        popup.Notify("replaced", 7, 2);
        QCOMPARE(popup.Countdown(), 7);
        QCOMPARE(Find<QLabel>(&popup, "LabelInformation")->text(), QString("replaced"));
        // The cleanup text is not shown: it hides the pop-up and stops the timer at once.
        popup.Notify(QString::fromUtf8(CleanupNotifyText), 10, 1);
        QVERIFY(!popup.isVisible());
        QVERIFY(!popup.TimerForFormHide()->isActive());
    }

    void windowControlsAndMenu()
    {
        // The mixed-case value still counts as true.
        TfmLTWSchedulerMain form({QStringLiteral("Visible=tRuE")});
        QCOMPARE(form.windowTitle(), QString("Lintwell scheduler"));
        QCOMPARE(Find<QLabel>(&form, "LabelCaption")->text(), QString("Messages:"));
        QCOMPARE(Find<QPushButton>(&form, "btCleanupMessages")->text(), QString("&Cleanup messages"));
        QCOMPARE(Find<QPushButton>(&form, "btHelp")->text(), QString("&Help"));
        QStringList items;
        // Separators are written as "-" so the whole menu layout compares as one list.
        for (QAction* a : form.PopupMenu()->actions()) items << (a->isSeparator() ? QString("-") : a->text());
        QCOMPARE(items,
                 QStringList({"&Start Lintwell", "-", "&Options", "-", "&See messages", "Show &help", "-", "&Exit"}));
        auto* tray = form.findChild<QSystemTrayIcon*>("TrayIcon");
        QVERIFY(tray);
        QCOMPARE(tray->toolTip(), QString("Lintwell Scheduler"));
        QCOMPARE(tray->contextMenu(), form.PopupMenu());
        QVERIFY(form.findChild<QObject*>("sSkinManager"));

        QVERIFY(form.Start([] {}, false));
        // Visible=True in any case shows the window; offscreen there is no tray.
        QVERIFY(form.isVisible());
        // Offscreen there is no tray host, so the window is the only way to see messages.
        QVERIFY(!form.HasTray());

        // Closing only hides; "See messages" brings back the same list.
        Send({"command", "Command=GetInfo,Source=\"C:\\a.txt\""});
        // QTRY is needed because the client's command reaches the list through the event loop.
        QTRY_COMPARE(ListLines(form), QStringList({"Get info for C:\\a.txt"}));
        form.close();
        QVERIFY(!form.isVisible());
        MenuItem(form, "miSeeMessages")->trigger();
        QVERIFY(form.isVisible());
        QCOMPARE(ListLines(form), QStringList({"Get info for C:\\a.txt"}));
        // The button empties both the shown list and the core's stored messages.
        QTest::mouseClick(Find<QPushButton>(&form, "btCleanupMessages"), Qt::LeftButton);
        QCOMPARE(ListLines(form), QStringList());
        QVERIFY(form.Core().Messages().empty());

        // Help opens the start page in the help window.
        FEnv->WriteData("help/index.htm", "<html><body>Start</body></html>");
        MenuItem(form, "miShowHelp")->trigger();
        QVERIFY(ProgramHelp().Viewer() && ProgramHelp().Viewer()->isVisible());
        QVERIFY(ProgramHelp().Viewer()->ShownFile().endsWith("index.htm"));
    }

    void startLintwellUsesExecPath()
    {
        // No ExecPath is registered in this test's fresh environment, so the first Start Lintwell
        // fails.
        TfmLTWSchedulerMain form({});
        // Without ExecPath: the error box tells of the failed assertion.
        TModalAnswer answer(Click("sbOk"));
        MenuItem(form, "miStartLintwell")->trigger();
        QVERIFY(answer.Done());
        QVERIFY2(answer.Text().contains("ExecPath"), qPrintable(answer.Text()));

        std::string root = FEnv->Root();
        std::string script = root + "/fake-lintwell";
        // The fake program appends "started" and its arguments to started.log, so each launch and
        // its command line can be checked.
        TestSupport::WriteNative(script, "#!/bin/sh\necho \"started $*\" >> \"" + root + "/started.log\"\n");
        QFile::setPermissions(QString::fromStdString(script), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        // Pointing the ExecPath registry default at the script is all Start Lintwell needs to run
        // it.
        WriteRegistryDefault(ExecPathKey, script);
        MenuItem(form, "miStartLintwell")->trigger();
        // No arguments leave a trailing space after "started"; Options launches the same program
        // with SelectPage=Options.
        QTRY_VERIFY(TestSupport::ReadNative(root + "/started.log") == "started \n");
        MenuItem(form, "miOptions")->trigger();
        QTRY_COMPARE(QString::fromStdString(TestSupport::ReadNative(root + "/started.log")),
                     QString("started \nstarted SelectPage=Options\n"));
    }

    void clientsReachPopupAndList()
    {
        TfmLTWSchedulerMain form({});
        QVERIFY(form.Start([] {}, false));
        TfmTrayNotification* popup = form.Notification();
        auto* label = Find<QLabel>(popup, "LabelInformation");

        // A plain message shows the information picture and a warning the exclamation picture.
        QCOMPARE(Send({"message", "Hello from a client"}).ExitCode, 0);
        QTRY_VERIFY(popup->isVisible());
        QCOMPARE(label->text(), QString("Hello from a client"));
        QVERIFY(!Find<QLabel>(popup, "ImageInformation")->isHidden());
        QCOMPARE(Send({"warning", "Disk nearly full"}).ExitCode, 0);
        QTRY_COMPARE(label->text(), QString("Disk nearly full"));
        QVERIFY(!Find<QLabel>(popup, "ImageExclamation")->isHidden());

        // A command shows both in the pop-up and as a line in the message list.
        QCOMPARE(Send({"command", "Command=MakeHardLinks,Source=\"C:\\x.txt\""}).ExitCode, 0);
        QTRY_COMPARE(label->text(), QString("Make hard link to C:\\x.txt"));
        QTRY_COMPARE(ListLines(form), QStringList({"Make hard link to C:\\x.txt"}));

        // The cleanup text sent by a client hides the pop-up just as a local Notify does.
        QCOMPARE(Send({"message", QString::fromUtf8(CleanupNotifyText)}).ExitCode, 0);
        QTRY_VERIFY(!popup->isVisible());
    }

    void secondStartWakesFirstAndEnds()
    {
        TfmLTWSchedulerMain form({});
        QVERIFY(form.Start([] {}, false));
        // The second scheduler finds the running one, wakes it and exits with 0 instead of
        // staying.
        TestSupport::TProcessResult second =
            TestSupport::RunProgram(TestSupport::BuiltProgram("LintwellScheduler"), {});
        QCOMPARE(second.ExitCode, 0);
        QTRY_COMPARE(form.WakeUps(), 1);
        // Without a tray the wake-up shows the message window.
        QVERIFY(form.isVisible());
    }

    void exitAsksWhileCommandsWait()
    {
        TfmLTWSchedulerMain form({});
        QVERIFY(form.Start([] {}, false));
        QSignalSpy ended(&form, &TfmLTWSchedulerMain::Ended);
        QCOMPARE(Send({"command", "Command=GetInfo,Source=\"C:\\a.txt\""}).ExitCode, 0);
        QCOMPARE(Send({"command", "Command=GetInfo,Source=\"C:\\b.txt\""}).ExitCode, 0);
        // Both commands wait in the pool's queue before Exit is tried.
        QTRY_COMPARE(form.Core().Pool()->QueueCount(), 2);

        bool exclamation = false;
        // Records whether the question shows the exclamation picture before answering No.
        TModalAnswer no([&](QWidget* dialog) {
            auto* picture = dialog->findChild<QWidget*>("ImageExclamation");
            exclamation = picture && !picture->isHidden();
            Click("sbNo")(dialog);
        });
        MenuItem(form, "miExit")->trigger();
        QVERIFY(no.Done());
        QVERIFY2(no.Text().contains("2 commands are not processed yet."), qPrintable(no.Text()));
        QCOMPARE(no.Title(), QString("Lintwell Scheduler has unprocessed commands"));
        QVERIFY(exclamation);
        // No keeps the scheduler running.
        QCOMPARE(ended.count(), 0);

        // Yes ends it even though the commands are still waiting.
        TModalAnswer yes(Click("sbYes"));
        MenuItem(form, "miExit")->trigger();
        QVERIFY(yes.Done());
        QCOMPARE(ended.count(), 1);
    }

    // The tray needs a display with a tray host: the test starts Xvfb and
    // trayer (Debian's small panel) and runs the tray checks of this program
    // on that display.
    void trayIconShownWhereATrayExists()
    {
        QString xvfb = QStandardPaths::findExecutable("Xvfb");
        QString trayer = QStandardPaths::findExecutable("trayer");
        if (xvfb.isEmpty() || trayer.isEmpty())
            QSKIP("No tray host: the tray test needs Xvfb and trayer (scripts/install-deps installs both)");
        // The shell opens this file as descriptor 3 and exec replaces the shell with Xvfb, so the
        // started pid is Xvfb's own and -displayfd 3 writes into the file.
        std::string displayFile = FEnv->Root() + "/display";
        // Xvfb picks a free display and writes its number to the file.
        int server = TestSupport::StartProgram("/bin/sh", {"-c",
                                                           "exec \"$0\" -displayfd 3 -nolisten tcp -screen 0 "
                                                           "1024x768x24 3>\"$1\"",
                                                           StdStr(xvfb), displayFile});
        // Stops a started program when the test leaves the scope, also when a failed QVERIFY
        // returns early; a pid of zero or less means nothing was started.
        struct TStop {
            int Pid;
            ~TStop()
            {
                if (Pid <= 0) return;
                ::kill(Pid, SIGTERM);   // Xvfb removes its lock and socket then
                TestSupport::WaitProgram(Pid);
            }
        } stopServer{server};
        // The newline marks that the whole display number has been written.
        QVERIFY(TestSupport::WaitUntil(
            [&] { return TestSupport::ReadNative(displayFile).find('\n') != std::string::npos; }));
        std::string display = ":" + TestSupport::ReadNative(displayFile);
        // Drops that newline, so ":" plus the number names the display.
        display.pop_back();
        // Saved so the environment can be set back for the tests that follow.
        QByteArray platform = qgetenv("QT_QPA_PLATFORM"), oldDisplay = qgetenv("DISPLAY");
        qputenv("DISPLAY", display.c_str());
        qputenv("QT_QPA_PLATFORM", "xcb");
        // Makes the child's main run TrayHostTest instead of these slots.
        qputenv(TrayHostChildVariable, "1");
        // On a real display Qt asks the session bus about the tray, and the
        // bus library keeps a buffer to the end: not ours to report in the
        // sanitizer build.
        QByteArray leakOptions = qgetenv("LSAN_OPTIONS");
        std::string suppressions = FEnv->Root() + "/leaks.supp";
        TestSupport::WriteNative(suppressions, "leak:libdbus-1.so\n");
        // The suppression is appended to any options already set, separated by a colon.
        qputenv("LSAN_OPTIONS",
                (leakOptions.isEmpty() ? "" : leakOptions + ":") + "suppressions=" + suppressions.c_str());
        // Declared after stopServer, so the panel is stopped before the X server it runs on.
        TStop stopPanel{TestSupport::StartProgram(
            StdStr(trayer), {"--edge", "bottom", "--align", "right", "--widthtype", "request", "--height", "32"})};
        // The child is this same test program, started with the changed environment.
        TestSupport::TProcessResult child =
            TestSupport::RunProgram(StdStr(QCoreApplication::applicationFilePath()), {});
        // The environment is restored before the checks, since a failed QVERIFY returns at once.
        qunsetenv(TrayHostChildVariable);
        if (leakOptions.isEmpty()) qunsetenv("LSAN_OPTIONS");
        else qputenv("LSAN_OPTIONS", leakOptions);
        qputenv("QT_QPA_PLATFORM", platform);
        if (oldDisplay.isEmpty()) qunsetenv("DISPLAY");
        else qputenv("DISPLAY", oldDisplay);
        QVERIFY2(child.ExitCode == 0, (child.Out + child.Err).c_str());
        // Checking for no skips matters: without a tray the child skips instead of failing.
        QVERIFY2(child.Out.find("PASS   : TrayHostTest::trayIconAndMenu()") != std::string::npos &&
                     child.Out.find(" 0 failed, 0 skipped") != std::string::npos,
                 child.Out.c_str());
    }

    // With nothing queued, Exit ends at once without a question.
    void exitWithoutWaitingCommandsEndsAtOnce()
    {
        TfmLTWSchedulerMain form({});
        QVERIFY(form.Start([] {}, false));
        QSignalSpy ended(&form, &TfmLTWSchedulerMain::Ended);
        MenuItem(form, "miExit")->trigger();
        QCOMPARE(ended.count(), 1);
    }
};

// Run by trayIconShownWhereATrayExists on a display with a tray host.
class TrayHostTest : public QObject {
    Q_OBJECT
private:
    // A fresh environment per slot, as in GuiSchedulerTest.
    std::unique_ptr<TEnvironment> FEnv;

private slots:
    void init() { FEnv = std::make_unique<TEnvironment>(); }
    void cleanup() { FEnv.reset(); }

    void trayIconAndMenu()
    {
        // trayer takes the tray over shortly after it starts.
        QTRY_VERIFY_WITH_TIMEOUT(QSystemTrayIcon::isSystemTrayAvailable(), 10000);
        // Any error logged while the tray form starts and wakes lands in this sink, which must
        // stay empty.
        auto errors = std::make_shared<TMemoryLog>();
        ErrorLogComposite()->AddSink(errors);
        TfmLTWSchedulerMain form({});
        QVERIFY(form.Start([] {}, false));
        QVERIFY(form.HasTray());
        auto* tray = form.findChild<QSystemTrayIcon*>("TrayIcon");
        QVERIFY(tray->isVisible());
        QVERIFY(!form.isVisible());   // the message window waits to be asked for
        QVERIFY(!tray->icon().isNull());
        QCOMPARE(tray->toolTip(), QString("Lintwell Scheduler"));
        QCOMPARE(tray->contextMenu(), form.PopupMenu());
        // Docked in the panel: the icon has its place there.
        QTRY_VERIFY_WITH_TIMEOUT(tray->geometry().isValid(), 10000);

        // A second start re-adds the icon instead of showing the window.
        TestSupport::TProcessResult second =
            TestSupport::RunProgram(TestSupport::BuiltProgram("LintwellScheduler"), {});
        QCOMPARE(second.ExitCode, 0);
        // With a tray, a wake-up shows the icon again and leaves the window hidden.
        QTRY_COMPARE(form.WakeUps(), 1);
        QVERIFY(tray->isVisible());
        QVERIFY(!form.isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(tray->geometry().isValid(), 10000);

        // The tray's menu is the window's menu: "See messages" shows the window.
        MenuItem(form, "miSeeMessages")->trigger();
        QVERIFY(form.isVisible());
        ErrorLogComposite()->RemoveSink(errors);
        QCOMPARE(errors->Lines(), std::vector<std::string>());
    }
};

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // Fixes the logical DPI at 96, so the pixel sizes compared above do not depend on the screen.
    app.setAttribute(Qt::AA_Use96Dpi, true);
    QTEST_SET_MAIN_SOURCE_PATH
    if (qEnvironmentVariableIsSet(TrayHostChildVariable)) {
        // Only the child started by the tray test has the variable set; every other run executes
        // GuiSchedulerTest.
        TrayHostTest tc;
        return QTest::qExec(&tc, argc, argv);
    }
    GuiSchedulerTest tc;
    return QTest::qExec(&tc, argc, argv);
}
#include "GuiSchedulerTest.moc"
