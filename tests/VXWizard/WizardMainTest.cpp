// The main window and the wizard frame: start, command-line keys, the
// navigation between pages with its button rules, Help, and errors that
// escape a page's handler.
#include "Common/InteropTools.h"
#include "Common/LiteTools.h"
#include "Common/Platform/MessageBus.h"
#include "Common/Platform/Platform.h"
#include "VXCommon/SettingsU.h"
#include "VXCommon/Windows/UVXHelp.h"
#include "VXWizard/FirstStepFrame.h"
#include "VXWizard/LintwellMainFM.h"
#include "VXWizard/UFirstStepsFrame.h"
#include "VXWizard/VXCustomStep.h"
#include "VXWizard/WizardInterop.h"
#include "tests/support/TestSupport.h"
#include "tests/support/qt/GuiTestSupport.h"

#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>

#include <atomic>
#include <memory>

using namespace GuiTest;

namespace {

// A page whose behaviour a test sets: the changes flag, an error raised by
// Apply, and a count of Activate calls.
struct TTestPageState {
    // Tests TfmMain and its wizard frames offscreen: the start menu, Prev and Next between pages,
    // Help and the web links, command-line keys, and errors raised in a page's Apply. Two test
    // frames, a menu whose next step is a test page, are built through their TFrameClassInfo
    // factories. The test page's behaviour comes from the global GTestPage, which init resets
    // along with a freshly saved settings file. Each test reads the button states and caption
    // label after a click, and answers dialogs with a TModalAnswer armed before the click that
    // opens them.
    bool HasChanges = false;
    int ApplyError = 0;   // 0 none, 1 a user message, 2 the silent abort
    // Counts only successful Apply calls; a throw or Abort leaves it unchanged.
    int Applied = 0;
    // Counted so a test can show that Prev does not activate a page again.
    int Activated = 0;
};
// Global because the form builds the page itself through FrTestPageClass, so a test cannot hand it
// state directly.
TTestPageState GTestPage;

class TImpTestPage : public TVXCustomStep {
public:
    using TVXCustomStep::TVXCustomStep;
    // With no next step this is the last page, so bbNext offers Apply or Close rather than Next.
    TFrameClass GetNextStep() override { return nullptr; }
    QString GetCaption() override { return QStringLiteral("Test page"); }
    // Sets the bbNext text: Apply while this is true, Close once it is false.
    bool HasChangesToApply() override { return GTestPage.HasChanges; }
    void Activate() override { ++GTestPage.Activated; }
    void Apply() override
    {
        // Both errors leave before HasChanges is cleared, so the page still offers Apply
        // afterwards.
        if (GTestPage.ApplyError == 1) throw EUserMessage("The drive is not ready");
        // Abort() ends Apply without any message being shown, as the silent-abort row expects.
        if (GTestPage.ApplyError == 2) Abort();
        ++GTestPage.Applied;
        GTestPage.HasChanges = false;
    }
};

class TFrTestPage : public TVXCustomFrame {
public:
    explicit TFrTestPage(QWidget* owner) : TVXCustomFrame(owner), FStep(new TImpTestPage(this)) {}
    IWizardSupport& WizardSupport() override { return *FStep; }
    const char* ClassName() const override { return "TFrTestPage"; }
    TImpTestPage* FStep;
};

// The name and factory that OpenPage and GetNextStep use to build the frame when it is needed.
const TFrameClassInfo FrTestPageClass{"TFrTestPage", [](QWidget* owner) { return new TFrTestPage(owner); }};

// The start menu leading to the test page.
class TFrTestMenu : public TVXCustomFrame {
    class TStep : public TVXCustomStep {
    public:
        using TVXCustomStep::TVXCustomStep;
        // Next from this menu leads to the test page.
        TFrameClass GetNextStep() override { return &FrTestPageClass; }
        QString GetCaption() override { return QStringLiteral("Test menu"); }
    };

public:
    explicit TFrTestMenu(QWidget* owner) : TVXCustomFrame(owner), FStep(new TStep(this)) {}
    IWizardSupport& WizardSupport() override { return *FStep; }
    const char* ClassName() const override { return "TFrTestMenu"; }
    TStep* FStep;
};
const TFrameClassInfo FrTestMenuClass{"TFrTestMenu", [](QWidget* owner) { return new TFrTestMenu(owner); }};

// A snapshot of the three navigation buttons, compared after each step.
struct TButtons {
    bool PrevEnabled;
    QString NextText;
    bool CancelEnabled;
};

TButtons ButtonsOf(TfmMain& form)
{
    return {Find<QPushButton>(&form, "bbPrev")->isEnabled(), Find<QPushButton>(&form, "bbNext")->text(),
            Find<QPushButton>(&form, "bbCancel")->isEnabled()};
}

QString Caption(TfmMain& form)
{
    return Find<QLabel>(&form, "LabelCaption")->text();
}

void Click(TfmMain& form, const char* name)
{
    QTest::mouseClick(Find<QPushButton>(&form, name), Qt::LeftButton);
}

}   // namespace

class WizardMainTest : public QObject {
    Q_OBJECT
private:
    // Created fresh in init and dropped in cleanup.
    std::unique_ptr<TEnvironment> FEnv;

private slots:
    void init()
    {
        FEnv = std::make_unique<TEnvironment>();
        // Saved settings: the settings page opens with nothing to apply.
        TVXSettings settings;
        settings.Load();
        settings.Save();
        GTestPage = TTestPageState();
        // Resets the page counter so one test's first-steps pages are not counted in the next.
        TFrFirstSteps::ResetPageCounter();
    }
    void cleanup() { FEnv.reset(); }

    void startShowsTheStartMenu()
    {
        TfmMain form({});
        form.Start();
        QVERIFY(form.isVisible());
        QVERIFY(qobject_cast<TFrFirstStep*>(form.CurrentFrame()));
        QCOMPARE(Caption(form), QString("Please, select the action"));
        TButtons b = ButtonsOf(form);
        QVERIFY(!b.PrevEnabled);
        QCOMPARE(b.NextText, QString("Next"));
        QVERIFY(b.CancelEnabled);
        QVERIFY(Find<QWidget>(&form, "PanelLeft")->isVisible());
        QVERIFY(Find<QWidget>(&form, "PanCapLeft")->isHidden());
        // rbAddSharedFiles is the choice selected when the menu opens.
        QVERIFY(Find<QRadioButton>(&form, "rbAddSharedFiles")->isChecked());
        QVERIFY(form.windowTitle().startsWith("Lintwell V. "));
        QCOMPARE(form.windowTitle().count('.'), 3);   // "V." and a three-part version
        QVERIFY(Find<QWidget>(&form, "PanelMain")->width() >= 400);
    }

    void startMenuChoiceLeadsToItsPageAndBack_data()
    {
        QTest::addColumn<QString>("choice");
        QTest::addColumn<QString>("pageClass");
        QTest::addColumn<QString>("caption");
        QTest::newRow("make new hard links") << "rbAddSharedFiles"
                                             << "TFrAddSharedFileStep1"
                                             << "Please, select the addition mode";
        QTest::newRow("remove links") << "rbRemoveSharedFiles"
                                      << "TFrRemoveShareStep1"
                                      << "Detaching file from linked files list";
        QTest::newRow("settings") << "rbSettings"
                                  << "TFrSettings"
                                  << "Settings";
    }
    void startMenuChoiceLeadsToItsPageAndBack()
    {
        QFETCH(QString, choice);
        QFETCH(QString, pageClass);
        QFETCH(QString, caption);
        TfmMain form({});
        form.Start();
        TVXCustomFrame* menu = form.CurrentFrame();
        QTest::mouseClick(Find<QRadioButton>(menu, choice), Qt::LeftButton, {}, QPoint(5, 5));
        QVERIFY(Find<QRadioButton>(menu, choice)->isChecked());
        // Next builds the chosen page. The menu is only hidden, so Prev can show the same object
        // again.
        Click(form, "bbNext");
        QCOMPARE(QString(form.CurrentFrame()->ClassName()), pageClass);
        QCOMPARE(Caption(form), caption);
        QVERIFY(menu->isHidden());
        TButtons b = ButtonsOf(form);
        QVERIFY(b.PrevEnabled);
        // These pages open unchanged, so Next reads Close and Cancel is disabled.
        QCOMPARE(b.NextText, QString("Close"));
        QVERIFY(!b.CancelEnabled);
        QVERIFY(Find<QWidget>(&form, "PanelLeft")->isHidden());
        QVERIFY(Find<QWidget>(&form, "PanCapLeft")->isVisible());

        // Help opens the page's own topic.
        FEnv->WriteData("help/index.htm", "<html><body>Index</body></html>");
        // With a help folder present, Help opens the page's own file, named after its class.
        Click(form, "bbHelp");
        QVERIFY(ProgramHelp().Viewer());
        QCOMPARE(ProgramHelp().Viewer()->ShownFile(), FEnv->DataFolder() + "/help/" + pageClass + ".htm");

        // Previous returns to the very same start menu, unchanged.
        QPointer<TVXCustomFrame> page = form.CurrentFrame();
        Click(form, "bbPrev");
        QCOMPARE(form.CurrentFrame(), menu);
        // The page itself is destroyed on Prev; only the menu survives.
        QVERIFY(page.isNull());
        QVERIFY(Find<QRadioButton>(menu, choice)->isChecked());
        QCOMPARE(Caption(form), QString("Please, select the action"));
        QVERIFY(!ButtonsOf(form).PrevEnabled);
        QCOMPARE(ButtonsOf(form).NextText, QString("Next"));
        QVERIFY(Find<QWidget>(&form, "PanelLeft")->isVisible());
    }

    void closeAndCancelEndTheProgram()
    {
        TfmMain form({QStringLiteral("SelectPage=Options")});
        form.Start();
        // Closed is emitted once, whichever of Close or Cancel ends the program.
        QSignalSpy closed(&form, &TfmMain::Closed);
        Click(form, "bbNext");   // reads "Close" on an unchanged page
        QCOMPARE(closed.count(), 1);
        QVERIFY(!form.isVisible());

        TfmMain second({});
        second.Start();
        QSignalSpy closed2(&second, &TfmMain::Closed);
        Click(second, "bbCancel");
        QCOMPARE(closed2.count(), 1);
    }

    void applyRunsOnThePageAndActivateFollowsNext()
    {
        TfmMain form({});
        // Calling OpenPage before Start makes the test menu the first page shown.
        form.OpenPage(&FrTestMenuClass, nullptr);
        form.Start();
        // Set before Next so the test page opens with changes and offers Apply.
        GTestPage.HasChanges = true;
        Click(form, "bbNext");
        QCOMPARE(Caption(form), QString("Test page"));
        // QTRY_COMPARE waits because Activate may come after Next has returned.
        QTRY_COMPARE(GTestPage.Activated, 1);
        TButtons b = ButtonsOf(form);
        QCOMPARE(b.NextText, QString("Apply"));
        QVERIFY(b.CancelEnabled);
        Click(form, "bbNext");
        QCOMPARE(GTestPage.Applied, 1);
        QCOMPARE(ButtonsOf(form).NextText, QString("Close"));
        // Apply on its own does not close the form.
        QVERIFY(form.isVisible());
        // Previous activates nothing.
        Click(form, "bbPrev");
        // An activation would show within this time.
        QVERIFY(!QTest::qWaitFor([] { return GTestPage.Activated != 1; }, 50));
        QCOMPARE(GTestPage.Activated, 1);
    }

    void anErrorFromAPageIsShownAndThePageStays_data()
    {
        QTest::addColumn<int>("error");
        QTest::addColumn<bool>("shown");
        QTest::newRow("user message") << 1 << true;
        QTest::newRow("silent abort") << 2 << false;
    }
    void anErrorFromAPageIsShownAndThePageStays()
    {
        QFETCH(int, error);
        QFETCH(bool, shown);
        GTestPage.HasChanges = true;
        GTestPage.ApplyError = error;
        TfmMain form({});
        form.OpenPage(&FrTestPageClass, nullptr);
        form.Start();
        QCOMPARE(ButtonsOf(form).NextText, QString("Apply"));
        // Uses a short 300 ms limit for the row where no message should appear.
        TModalAnswer answer(GuiTest::Click("sbOk"), shown ? 5000 : 300);
        Click(form, "bbNext");
        // A message that should not come would show within this time.
        if (!shown) QVERIFY(!QTest::qWaitFor([&] { return answer.Done(); }, 400));
        QCOMPARE(answer.Done(), shown);
        if (shown) {
            QCOMPARE(answer.Title(), QString("Lintwell"));
            QVERIFY(answer.Text().contains("The drive is not ready"));
        }
        // In both cases the page stays and still offers Apply, because the error left before
        // HasChanges was cleared.
        QCOMPARE(Caption(form), QString("Test page"));
        QCOMPARE(ButtonsOf(form).NextText, QString("Apply"));
    }

    void commandLineKeys_data()
    {
        QTest::addColumn<QStringList>("params");
        QTest::addColumn<bool>("ending");
        QTest::addColumn<QString>("pageClass");
        QTest::addColumn<bool>("registered");
        // Keys and page names match in any case. An unknown page keeps the start menu, and
        // Register accepts TRUE but not yes.
        QTest::newRow("settings page, lower case")
            << QStringList{"SelectPage=options"} << false << "TFrSettings" << false;
        QTest::newRow("first steps") << QStringList{"selectpage=FIRSTSTEPS"} << false << "TFrFirstSteps" << false;
        QTest::newRow("unknown page keeps the menu")
            << QStringList{"SelectPage=Other"} << false << "TFrFirstStep" << false;
        QTest::newRow("register true ends") << QStringList{"Register=TRUE"} << true << "TFrFirstStep" << true;
        QTest::newRow("register yes does nothing") << QStringList{"Register=yes"} << false << "TFrFirstStep" << false;
    }
    void commandLineKeys()
    {
        QFETCH(QStringList, params);
        QFETCH(bool, ending);
        QFETCH(QString, pageClass);
        QFETCH(bool, registered);
        FEnv->WriteData("FirstSteps/Step1.htm", "<html>\n<title>\nWelcome\n</title>\n</html>\n");
        TfmMain form(params);
        // Ending and the current frame are set in the constructor, before Start. A Register run
        // ends there, and Start then shows no window.
        QCOMPARE(form.Ending(), ending);
        QCOMPARE(QString(form.CurrentFrame()->ClassName()), pageClass);
        QVERIFY(!ButtonsOf(form).PrevEnabled);
        form.Start();
        QCOMPARE(form.isVisible(), !ending);
        std::string registry = TestSupport::ReadNative(FEnv->Root() + "/config/Corvatek/Lintwell/registry.ini");
        // Registration writes a section named by RegistryExecPathKey() whose default value is this
        // executable's path.
        QCOMPARE(QString::fromStdString(registry).contains(QString("[%1]").arg(RegistryExecPathKey())), registered);
        if (registered)
            QVERIFY(QString::fromStdString(registry).contains(
                QString("@=%1").arg(QString::fromStdString(Platform::ExecutablePath()))));
    }

    // A listening program (the scheduler) hears the Started message with
    // the first parameter 2 once the window opens.
    void startAnnouncesItselfOnTheBus()
    {
        uint32_t started = Platform::RegisterWindowMessage(StartedMessageName);
        std::atomic<int> heard{0};
        std::atomic<uint64_t> wParam{0};
        // The listener exists before the form starts, so it catches the message sent when the
        // window opens.
        Platform::TMessageEndpoint listener([&](const Platform::TBusMessage& m) -> int64_t {
            if (m.Msg == started) {
                wParam = m.WParam;
                ++heard;
            }
            return 0;
        });
        TfmMain form({});
        form.Start();
        // QTRY_COMPARE polls because the message may arrive after Start returns.
        QTRY_COMPARE(heard.load(), 1);
        QCOMPARE(wParam.load(), uint64_t(2));
    }

    void visibleFalseStartsMinimised()
    {
        // Visible=false on the command line makes Start minimise the window.
        TfmMain form({QStringLiteral("Visible=false")});
        form.Start();
        QVERIFY(form.isMinimized());
    }

    void helpWithoutHelpFolderOffersTheMakersSite_data()
    {
        QTest::addColumn<QString>("press");
        QTest::addColumn<bool>("opened");
        QTest::newRow("OK opens the site") << "sbOk" << true;
        QTest::newRow("Cancel does not") << "sbCancel" << false;
    }
    void helpWithoutHelpFolderOffersTheMakersSite()
    {
        QFETCH(QString, press);
        QFETCH(bool, opened);
        TfmMain form({});
        form.Start();
        // This test writes no help folder, so Help shows a message naming MakerWebAddress.
        TModalAnswer answer(GuiTest::Click(press));
        Click(form, "bbHelp");
        QVERIFY(answer.Done());
        QVERIFY(answer.Text().contains(MakerWebAddress));
        // OK opens that address through the environment and Cancel opens nothing. In both cases no
        // help viewer is created.
        QCOMPARE(FEnv->OpenedUrls(), opened ? QStringList{MakerWebAddress} : QStringList());
        QVERIFY(!ProgramHelp().Viewer());
    }

    void productImageOpensTheProductPage()
    {
        TfmMain form({});
        form.Start();
        // The product image is a label that opens ProductWebAddress when clicked.
        QTest::mouseClick(Find<QLabel>(&form, "ImageWebSite"), Qt::LeftButton);
        QCOMPARE(FEnv->OpenedUrls(), QStringList{ProductWebAddress});
    }
};

// Runs each private slot as a test, calling init before each one and cleanup after it.
QTEST_MAIN(WizardMainTest)
#include "WizardMainTest.moc"
