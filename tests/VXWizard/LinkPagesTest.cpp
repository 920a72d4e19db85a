// The pages that make and remove hard links, driven offscreen on temporary
// drives: scan, edit, apply and check the disk and the record; the same
// through an exported and re-imported plan; dropping the links of one
// drive; the manual link and the detach with their messages; the states of
// the main button; the drive wait given up; Break during Apply.
#include "Common/LiteTools.h"
#include "Common/Platform/Platform.h"
#include "Common/SysUtils.h"
#include "VXCommon/SettingsU.h"
#include "VXWizard/ULTWAddRemoveLinksFrame.h"
#include "VXCommon/Model/ULTWSystemAdapter.h"
#include "VXCommon/Windows/UVXGuiErrorLog.h"
#include "VXCommon/VXHardLinksKernel.h"
#include "VXCommon/Windows/VXMessage.h"
#include "VXWizard/AddSharedFileStep1Frame.h"
#include "VXWizard/LintwellMainFM.h"
#include "VXWizard/VXAddSharedFileStepAutoFrame.h"
#include "VXWizard/VXDiskResultFrame.h"
#include "VXWizard/VXDropSharedFilesFrame.h"
#include "VXWizard/VXRemoveSharedFileStep1Frame.h"
#include "VXWizard/VXStepWork.h"
#include "tests/support/TestSupport.h"
#include "tests/support/qt/GuiTestSupport.h"

#include <QAction>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>

#include <map>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

using namespace GuiTest;

namespace {

// ---------------------------------------------------------------------------
// The edits a user makes in the links editor, through its controls.

QTreeView* EditorTree(TFrAddRemoveLinks* editor)
{
    return Find<QTreeView>(editor, "TreeViewDiskStructure");
}

// Takes a file out of its link group: the folder in the tree, a file of the
// group in the folder's list, the file's row (name and folder) in the same
// files, "Unlink selected files".
void EditorUnlinkFromGroup(TFrAddRemoveLinks* editor, const QString& folder, const QString& groupFile,
                           const QString& name, const QString& nameFolder)
{
    ClickTreeNode(EditorTree(editor), folder);
    if (QTest::currentTestFailed()) return;
    auto* files = Find<QTableView>(editor, "ListViewFilesInDirectory");
    ClickRow(files, groupFile);
    if (QTest::currentTestFailed()) return;
    QTRY_VERIFY(editor->SameFilesOf() != nullptr);
    auto* same = Find<QTableView>(editor, "ListViewSameFiles");
    int row = RowOf(same, name);
    QVERIFY2(row >= 0, qPrintable(name));
    QCOMPARE(same->model()->index(row, 1).data().toString(), nameFolder);
    ClickRow(same, name);
    auto* unlink = Find<QPushButton>(editor, "bbUnlinkSelected");
    QVERIFY(unlink->isEnabled());
    unlink->click();
}

// Drops every link of one drive: the drive in the tree, "Drop link(s)" of
// the tree's menu.
void EditorDropDriveLinks(TFrAddRemoveLinks* editor, const QString& drive)
{
    ClickTreeNode(EditorTree(editor), drive);
    if (QTest::currentTestFailed()) return;
    QAction* drop = nullptr;
    for (QAction* action : Find<QMenu>(editor, "PopupMenuDiskStructure")->actions())
        if (action->text() == QLatin1String("&Drop link(s)")) drop = action;
    QVERIFY(drop);
    drop->trigger();
}

// ---------------------------------------------------------------------------

Platform::TFileInfo Info(const std::string& path)
{
    Platform::TFileInfo info;
    if (!Platform::GetFileInfo(path, info)) QTest::qFail(("missing: " + path).c_str(), __FILE__, __LINE__);
    return info;
}

bool OneBody(const std::string& a, const std::string& b)
{
    return Info(a).Identity() == Info(b).Identity();
}

void Write(const std::string& systemPath, const std::string& content)
{
    TestSupport::WriteNative(Platform::NativeOf(systemPath), content);
}

std::string Read(const std::string& systemPath)
{
    return TestSupport::ReadNative(Platform::NativeOf(systemPath));
}

// The paths of a drive's record, read with a manager of the test's own
// (the pages that held the drive are gone by then).
std::set<std::string> Recorded(const std::string& drive)
{
    THardLinkManager manager;
    std::set<std::string> paths;
    TChainedFilesContainer* container = manager.GetContainer(drive, false);
    for (int i = 0; container && i < container->Count(); ++i) paths.insert(container->Items(i)->Name());
    return paths;
}

QString NextText(TfmMain& form)
{
    return Find<QPushButton>(&form, "bbNext")->text();
}

void ClickButton(QWidget* parent, const char* name)
{
    QTest::mouseClick(Find<QPushButton>(parent, name), Qt::LeftButton);
}

void Choose(QWidget* page, const char* radio)
{
    QTest::mouseClick(Find<QRadioButton>(page, radio), Qt::LeftButton, {}, QPoint(5, 5));
}

void Type(QWidget* page, const char* field, const QString& text)
{
    auto* edit = Find<QLineEdit>(page, field);
    edit->clear();
    QTest::keyClicks(edit, text);
    QCoreApplication::processEvents();   // the page works out its state once the typing is done
}

// What the next message dialog showed: its text and its help topic.
struct TSeenMessage {
    bool Done = false;
    QString Text;
    QString Topic;
};
std::shared_ptr<TSeenMessage> WatchMessage(int timeoutMs = 20000)
{
    auto seen = std::make_shared<TSeenMessage>();
    TModalAnswer(
        [seen](QWidget* w) {
            seen->Done = true;
            seen->Text = LabelsText(w);
            if (QWidget* help = w->findChild<QWidget*>("sbHelp"))
                seen->Topic = help->property(AttrHelpLinkName).toString();
            w->close();
        },
        timeoutMs, "TfmMessageDlg");
    return seen;
}

}   // namespace

class LinkPagesTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<TEnvironment> FEnv;

    // The settings as a first run saves them: a settings directory on C: and D:.
    void WriteSettings()
    {
        TVXSettings settings;
        settings.Load();
        settings.Save();
    }

    // Three same photos and two same documents on D:, two same songs on C:,
    // and a file without a twin.
    void WriteTree()
    {
        Write("D:\\Photos\\a.jpg", "photo one");
        Write("D:\\Photos\\b.jpg", "photo one");
        Write("D:\\Backup\\a.jpg", "photo one");
        Write("D:\\Docs\\x.txt", "a document");
        Write("D:\\Docs\\y.txt", "a document");
        Write("D:\\Docs\\u.txt", "unique");
        Write("C:\\Music\\s1.mp3", "a song");
        Write("C:\\Music\\s2.mp3", "a song");
    }

    // From the start menu through the first add page with its mode chosen
    // to the automatic page, once its run is over.
    TFrVXAddSharedFileStepAuto* OpenAutoPage(TfmMain& form, const char* mode, const QString& importFile = QString())
    {
        Choose(form.CurrentFrame(), "rbAddSharedFiles");
        ClickButton(&form, "bbNext");
        auto* first = qobject_cast<TFrAddSharedFileStep1*>(form.CurrentFrame());
        if (!first) return nullptr;
        Choose(first, mode);
        if (!importFile.isEmpty()) Type(first, "edImportFile", importFile);
        ClickButton(&form, "bbNext");
        auto* page = qobject_cast<TFrVXAddSharedFileStepAuto*>(form.CurrentFrame());
        if (page) QTest::qWait(50);   // the page's activation runs the search
        return page;
    }

    // The first page of the automatic step set to search only D: (C:
    // unticked), not yet left.
    void ChooseScanOfDriveD(TfmMain& form)
    {
        ClickButton(&form, "bbNext");
        QWidget* add = form.CurrentFrame();
        Choose(add, "rbScan");
        auto* rows = Find<QTreeWidget>(add, "lvDirs");
        for (int i = 0; i < rows->topLevelItemCount(); ++i)
            if (rows->topLevelItem(i)->text(0) == "C:") rows->topLevelItem(i)->setCheckState(0, Qt::Unchecked);
    }

    // The automatic page with only D: searched (C: unticked), once its
    // search is over.
    TFrVXAddSharedFileStepAuto* ScanDriveD(TfmMain& form)
    {
        ChooseScanOfDriveD(form);
        ClickButton(&form, "bbNext");
        auto* page = qobject_cast<TFrVXAddSharedFileStepAuto*>(form.CurrentFrame());
        if (!page) return nullptr;
        return QTest::qWaitFor([page] { return page->Done(); }, 30000) ? page : nullptr;
    }

    // Previous until the start menu shows: the pages passed are freed and
    // give back their drives.
    void BackToStart(TfmMain& form)
    {
        while (form.StackCount() > 0) ClickButton(&form, "bbPrev");
    }

    // The linking part of the scenario: the plan (scanned, or read back
    // from the plan file) with one photo taken out of its group, applied.
    void LinkWithOnePhotoApart(TfmMain& form, bool viaPlan)
    {
        TFrVXAddSharedFileStepAuto* page = OpenAutoPage(form, "rbScan");
        QVERIFY(page);
        QTRY_VERIFY_WITH_TIMEOUT(page->Done(), 30000);
        QCOMPARE(page->Drives(), (std::vector<std::string>{"D:", "C:"}));   // the rows C:, D: from the last
        // One summary panel per drive, in the order the drives were visited.
        QList<TFrDiskResult*> panels = page->findChildren<TFrDiskResult*>();
        QCOMPARE(panels.size(), 2);
        QCOMPARE(Find<QLabel>(panels[0], "PanelTop")->text(), QString("Disk C:"));
        QCOMPARE(Find<QLabel>(panels[1], "PanelTop")->text(), QString("Disk D:"));
        QCOMPARE(Find<QTabWidget>(page, "pcResults")->currentWidget()->objectName(), QString("tsDiagram"));
        QVERIFY(page->TotalTimeLabel().startsWith("Total time elapsed: 0 hours, "));
        // One model holds both drives, shown by the editor on the Details page.
        TFrAddRemoveLinks* editor = page->Editor();
        QVERIFY(editor);
        QCOMPARE(editor->parentWidget()->objectName(), QString("tsDetailsList"));
        QCOMPARE(editor->FileSystem(), page->FileSystem());
        TStringList drives;
        editor->FileSystem()->ListDrives(drives);
        QCOMPARE(TestSupport::StringsOf(drives), (std::vector<std::string>{"C:", "D:"}));
        QCOMPARE(NextText(form), QString("Apply"));

        if (viaPlan) {
            // The plan goes to a file and comes back through "Import scanned results".
            std::string plan = FEnv->Root() + "/plan.xml";
            editor->FileSystem()->ExportToXML(plan, nullptr, nullptr);
            BackToStart(form);
            page = OpenAutoPage(form, "rbImport", QString::fromStdString(plan));
            QVERIFY(page);
            QTRY_VERIFY_WITH_TIMEOUT(page->Done(), 30000);
            QCOMPARE(Find<QTabWidget>(page, "pcResults")->currentWidget()->objectName(), QString("tsDetailsList"));
            QVERIFY(page->findChildren<TFrDiskResult*>().isEmpty());
            editor = page->Editor();
            QVERIFY(editor);
            drives.Clear();
            editor->FileSystem()->ListDrives(drives);
            QCOMPARE(TestSupport::StringsOf(drives), (std::vector<std::string>{"C:", "D:"}));
            QCOMPARE(NextText(form), QString("Apply"));
        }

        // The user turns to the Details page and edits there; the window
        // keeps its size as the editor first shows.
        QSize before = form.size();
        Find<QTabWidget>(page, "pcResults")->setCurrentWidget(editor->parentWidget());
        QCoreApplication::processEvents();
        QCOMPARE(form.size(), before);
        QVERIFY2(form.minimumSizeHint().height() <= before.height(),
                 qPrintable(QString::number(form.minimumSizeHint().height())));
        EditorUnlinkFromGroup(editor, "D:\\Photos", "a.jpg", "a.jpg", "D:\\Backup");
        if (QTest::currentTestFailed()) return;
        QCOMPARE(NextText(form), QString("Apply"));
        ClickButton(&form, "bbNext");
        QCOMPARE(NextText(form), QString("Close"));
        QVERIFY(!Find<QPushButton>(&form, "bbCancel")->isEnabled());
        QVERIFY(page->TotalTimeLabel().startsWith("Total time elapsed: 0 hours, "));
        BackToStart(form);
    }

private slots:
    void init()
    {
        FEnv = std::make_unique<TEnvironment>();
        WriteSettings();
    }
    void cleanup()
    {
        SetFileChooser(nullptr);
        FEnv.reset();
    }

    void makeThenRemoveLinks_data()
    {
        QTest::addColumn<bool>("viaPlan");
        QTest::newRow("scanned") << false;
        QTest::newRow("exported and imported plan") << true;
    }
    void makeThenRemoveLinks()
    {
        QFETCH(bool, viaPlan);
        WriteTree();
        TfmMain form({});
        form.Start();
        LinkWithOnePhotoApart(form, viaPlan);
        if (QTest::currentTestFailed()) return;

        // The disk: same paths and contents; the photo taken out keeps its own data.
        std::map<std::string, std::string> contents{
            {"D:\\Photos\\a.jpg", "photo one"}, {"D:\\Photos\\b.jpg", "photo one"}, {"D:\\Backup\\a.jpg", "photo one"},
            {"D:\\Docs\\x.txt", "a document"},  {"D:\\Docs\\y.txt", "a document"},  {"D:\\Docs\\u.txt", "unique"},
            {"C:\\Music\\s1.mp3", "a song"},    {"C:\\Music\\s2.mp3", "a song"}};
        for (const auto& [path, text] : contents) QCOMPARE(Read(path), text);
        QVERIFY(OneBody("D:\\Photos\\a.jpg", "D:\\Photos\\b.jpg"));
        QVERIFY(!OneBody("D:\\Photos\\a.jpg", "D:\\Backup\\a.jpg"));
        QCOMPARE(Info("D:\\Backup\\a.jpg").LinkCount, 1u);
        QVERIFY(OneBody("D:\\Docs\\x.txt", "D:\\Docs\\y.txt"));
        QVERIFY(OneBody("C:\\Music\\s1.mp3", "C:\\Music\\s2.mp3"));
        QCOMPARE(Info("D:\\Docs\\u.txt").LinkCount, 1u);
        // The record holds exactly the linked paths.
        QCOMPARE(Recorded("D:"), (std::set<std::string>{"D:\\Docs\\x.txt", "D:\\Docs\\y.txt", "D:\\Photos\\a.jpg",
                                                        "D:\\Photos\\b.jpg"}));
        QCOMPARE(Recorded("C:"), (std::set<std::string>{"C:\\Music\\s1.mp3", "C:\\Music\\s2.mp3"}));

        // Remove: both drives' links read into one plan, D:'s dropped.
        Choose(form.CurrentFrame(), "rbRemoveSharedFiles");
        ClickButton(&form, "bbNext");
        auto* first = qobject_cast<TFrRemoveShareStep1*>(form.CurrentFrame());
        QVERIFY(first);
        Choose(first, "rbDropSharedFiles");
        QCOMPARE(NextText(form), QString("Next"));
        ClickButton(&form, "bbNext");
        auto* drop = qobject_cast<TFrVXDropSharedFiles*>(form.CurrentFrame());
        QVERIFY(drop);
        QCOMPARE(drop->Drives(), (std::vector<std::string>{"D:", "C:"}));
        // The editor comes once the page's activation has read the drives.
        QTRY_VERIFY_WITH_TIMEOUT(drop->Editor(), 30000);
        QCOMPARE(NextText(form), QString("Apply"));
        TFrAddRemoveLinks* editor = drop->Editor();
        QCOMPARE(editor->parentWidget()->objectName(), QString("PanelClient"));
        TStringList drives;
        editor->FileSystem()->ListDrives(drives);
        QCOMPARE(TestSupport::StringsOf(drives), (std::vector<std::string>{"C:", "D:"}));
        EditorDropDriveLinks(editor, "D:");
        if (QTest::currentTestFailed()) return;
        QCOMPARE(NextText(form), QString("Apply"));
        ClickButton(&form, "bbNext");
        QCOMPARE(NextText(form), QString("Close"));
        QCOMPARE(Find<QPlainTextEdit>(drop, "MemoApplyResult")->toPlainText(),
                 QString("Detached 2 files (each has its own copy of the data); freed 0 bytes."));
        QVERIFY(drop->TotalTimeLabel().startsWith("Total time elapsed: 0 hours, "));
        BackToStart(form);

        for (const auto& [path, text] : contents) QCOMPARE(Read(path), text);
        for (const char* path : {"D:\\Photos\\a.jpg", "D:\\Photos\\b.jpg", "D:\\Docs\\x.txt", "D:\\Docs\\y.txt"})
            QCOMPARE(Info(path).LinkCount, 1u);
        QVERIFY(OneBody("C:\\Music\\s1.mp3", "C:\\Music\\s2.mp3"));
        QCOMPARE(Recorded("D:"), std::set<std::string>());
        QCOMPARE(Recorded("C:"), (std::set<std::string>{"C:\\Music\\s1.mp3", "C:\\Music\\s2.mp3"}));
    }

    // Apply says what it did: of three pairs one is linked, one differs in
    // mode and one file changed after the search. The page's summary and
    // the error log window name both with the reason, the editor plans
    // neither any more, and the disk and the record agree.
    void applyTellsWhatItLeftAndWhy()
    {
        Write("D:\\Keep\\p1.dat", "pair");
        Write("D:\\Keep\\p2.dat", "pair");
        Write("D:\\Mode\\m1.dat", "modes");
        Write("D:\\Mode\\m2.dat", "modes");
        Write("D:\\Late\\c1.dat", "late one");
        Write("D:\\Late\\c2.dat", "late one");
        const auto rw = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
        QVERIFY(QFile::setPermissions(QString::fromStdString(Platform::NativeOf("D:\\Mode\\m1.dat")),
                                      rw | QFileDevice::ReadGroup | QFileDevice::ReadOther));
        QVERIFY(QFile::setPermissions(QString::fromStdString(Platform::NativeOf("D:\\Mode\\m2.dat")), rw));
        TfmMain form({});
        form.Start();
        TFrVXAddSharedFileStepAuto* page = ScanDriveD(form);
        QVERIFY(page);
        // Three pairs: one file of each would be replaced, not both.
        QList<TFrDiskResult*> panels = page->findChildren<TFrDiskResult*>();
        QCOMPARE(panels.size(), 1);
        QCOMPARE(Find<QLabel>(panels[0], "LabelReadyToAdd")->text(), QString("Files which could be replaced: 3"));
        auto* summary = Find<QPlainTextEdit>(page, "MemoApplyResult");
        QVERIFY(summary->isHidden());

        Write("D:\\Late\\c2.dat", "late two");   // same size, other bytes
        QCOMPARE(NextText(form), QString("Apply"));
        ClickButton(&form, "bbNext");
        QCOMPARE(NextText(form), QString("Close"));

        const QString mode = "\"D:\\Mode\\m2.dat\" was not linked to \"D:\\Mode\\m1.dat\": it differs from it in mode.";
        const QString late = "File \"D:\\Late\\c2.dat\" differs in content from \"D:\\Late\\c1.dat\"; it is not linked";
        QVERIFY(summary->isVisible());
        QStringList lines = summary->toPlainText().split('\n');
        QCOMPARE(lines.value(0), QString("Linked 1 file in 1 group; freed 4 bytes."));
        QCOMPARE(lines.value(1), QString("Not linked: 1 file or group (the reasons are in the error log window)."));
        QCOMPARE(lines.value(2), QString("Failed: 1 step (see the error log window)."));
        QCOMPARE(lines.value(3), mode);
        QCOMPARE(lines.value(4), late);
        QTRY_VERIFY(GUIErrorLog().Lines().contains(mode));
        QTRY_VERIFY(GUIErrorLog().Lines().contains(late));
        QVERIFY(GUIErrorLog().isVisible());

        // The editor shows the plan as the disk holds it now.
        TFrAddRemoveLinks* editor = page->Editor();
        Find<QTabWidget>(page, "pcResults")->setCurrentWidget(editor->parentWidget());
        auto actionOf = [&](const QString& folder, const QString& file, const QString& other) {
            ClickTreeNode(EditorTree(editor), folder);
            ClickRow(Find<QTableView>(editor, "ListViewFilesInDirectory"), file);
            auto* same = Find<QTableView>(editor, "ListViewSameFiles");
            int row = RowOf(same, other);
            return row < 0 ? QString() : same->model()->index(row, 2).data().toString();
        };
        QCOMPARE(actionOf("D:\\Mode", "m1.dat", "m2.dat"), QString("Do not link"));
        QCOMPARE(actionOf("D:\\Late", "c1.dat", "c2.dat"), QString("Do not link"));
        QCOMPARE(actionOf("D:\\Keep", "p1.dat", "p2.dat"), QString("Link together"));
        BackToStart(form);

        QVERIFY(OneBody("D:\\Keep\\p1.dat", "D:\\Keep\\p2.dat"));
        QVERIFY(!OneBody("D:\\Mode\\m1.dat", "D:\\Mode\\m2.dat"));
        QVERIFY(!OneBody("D:\\Late\\c1.dat", "D:\\Late\\c2.dat"));
        QCOMPARE(Info("D:\\Mode\\m2.dat").Mode, 0600u);
        QCOMPARE(Read("D:\\Late\\c2.dat"), std::string("late two"));
        QCOMPARE(Read("D:\\Late\\c1.dat"), std::string("late one"));
        QCOMPARE(Recorded("D:"), (std::set<std::string>{"D:\\Keep\\p1.dat", "D:\\Keep\\p2.dat"}));
    }

    // Enter never applies, Cancel asks while the page holds a plan not
    // applied, and an Apply that deletes files asks first, naming how many.
    void applyAsksBeforeItDeletesAndNeverTakesEnter()
    {
        Write("D:\\Dup\\x1.dat", "twice");
        Write("D:\\Dup\\x2.dat", "twice");
        TfmMain form({});
        form.Start();
        TFrVXAddSharedFileStepAuto* page = ScanDriveD(form);
        QVERIFY(page);
        auto* next = Find<QPushButton>(&form, "bbNext");
        QCOMPARE(next->text(), QString("Apply"));
        QVERIFY(!next->isDefault());
        QVERIFY(!next->hasFocus());
        next->setFocus();
        QTest::keyClick(next, Qt::Key_Return);
        QTest::keyClick(next, Qt::Key_Enter);
        QTest::keyClick(&form, Qt::Key_Return);
        QCOMPARE(next->text(), QString("Apply"));
        QVERIFY(!OneBody("D:\\Dup\\x1.dat", "D:\\Dup\\x2.dat"));

        // Cancel asks; No stays on the page.
        TModalAnswer stay(Click("sbNo"), 5000, "TfmMessageDlg");
        ClickButton(&form, "bbCancel");
        QVERIFY(stay.Done());
        QCOMPARE(stay.Text(), QString("The changes on this page are not applied yet.\nLeave without applying them?"));
        QVERIFY(form.isVisible());

        // The second copy is to be deleted; No leaves everything as it is.
        TFrAddRemoveLinks* editor = page->Editor();
        Find<QTabWidget>(page, "pcResults")->setCurrentWidget(editor->parentWidget());
        ClickTreeNode(EditorTree(editor), "D:\\Dup");
        ClickRow(Find<QTableView>(editor, "ListViewFilesInDirectory"), "x2.dat");
        Find<QAction>(editor, "Deletefiles1")->trigger();
        const QString ask = "Apply will delete 1 file of the plan.\n"
                            "A file is deleted only while a same file of its owner with the same bytes stays.\n"
                            "Delete it and apply the plan?";
        TModalAnswer no(Click("sbNo"), 5000, "TfmMessageDlg");
        ClickButton(&form, "bbNext");
        QVERIFY(no.Done());
        QCOMPARE(no.Text(), ask);
        QVERIFY(TestSupport::NativeExists(Platform::NativeOf("D:\\Dup\\x2.dat")));
        QCOMPARE(next->text(), QString("Apply"));
        QVERIFY(Find<QPlainTextEdit>(page, "MemoApplyResult")->isHidden());

        TModalAnswer yes(Click("sbYes"), 5000, "TfmMessageDlg");
        ClickButton(&form, "bbNext");
        QVERIFY(yes.Done());
        QCOMPARE(yes.Text(), ask);
        QVERIFY(!TestSupport::NativeExists(Platform::NativeOf("D:\\Dup\\x2.dat")));
        QCOMPARE(Read("D:\\Dup\\x1.dat"), std::string("twice"));
        QCOMPARE(next->text(), QString("Close"));
        QVERIFY(next->isDefault());
        QCOMPARE(Find<QPlainTextEdit>(page, "MemoApplyResult")->toPlainText(),
                 QString("Deleted 1 file; freed 5 bytes."));
    }

    void mainButtonFollowsTheChosenMode()
    {
        TfmMain form({});
        form.Start();
        ClickButton(&form, "bbNext");
        QWidget* add = form.CurrentFrame();
        QCOMPARE(Find<QLabel>(&form, "LabelCaption")->text(), QString("Please, select the addition mode"));
        QCOMPARE(NextText(form), QString("Close"));
        Choose(add, "rbManual");
        QCOMPARE(NextText(form), QString("Close"));
        Type(add, "edFileSrc", "D:\\a");
        QCOMPARE(NextText(form), QString("Close"));
        Type(add, "edFileDst", "D:\\b");
        QCOMPARE(NextText(form), QString("Apply"));
        Choose(add, "rbScan");
        QCOMPARE(NextText(form), QString("Next"));
        QVERIFY(!Find<QLineEdit>(add, "edFileSrc")->isEnabled());
        QVERIFY(!Find<QRadioButton>(add, "rbManual")->isChecked());
        Choose(add, "rbImport");
        QCOMPARE(NextText(form), QString("Next"));
        QVERIFY(!Find<QTreeWidget>(add, "lvDirs")->isEnabled());
        QVERIFY(!Find<QRadioButton>(add, "rbScan")->isChecked());
        Choose(add, "rbManual");
        QCOMPARE(NextText(form), QString("Apply"));   // the fields kept their paths

        BackToStart(form);
        Choose(form.CurrentFrame(), "rbRemoveSharedFiles");
        ClickButton(&form, "bbNext");
        QWidget* remove = form.CurrentFrame();
        QCOMPARE(NextText(form), QString("Close"));
        Choose(remove, "rbDetach");
        QCOMPARE(NextText(form), QString("Close"));
        QVERIFY(Find<QLineEdit>(remove, "edFile")->isEnabled());
        Type(remove, "edFile", "D:\\a");
        QCOMPARE(NextText(form), QString("Apply"));
        Choose(remove, "rbDropSharedFiles");
        QCOMPARE(NextText(form), QString("Next"));
        QVERIFY(!Find<QLineEdit>(remove, "edFile")->isEnabled());
        QCOMPARE(Find<QTreeWidget>(remove, "lvDirs")->topLevelItemCount(), 2);
    }

    void manualLinkTellsWhatItDid_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("linkedBefore");
        QTest::addColumn<QString>("lastLine");
        QTest::addColumn<QString>("topic");
        QTest::addColumn<bool>("fieldsEmptied");
        QTest::newRow("a new link") << "D:\\one.dat"
                                    << "D:\\two.dat" << false << "is successfully created\nFreed: 10 bytes."
                                    << "WhatIsIt.htm#LinkAddedManualy" << true;
        QTest::newRow("one file already") << "D:\\one.dat"
                                          << "D:\\two.dat" << true << "is already created"
                                          << "WhatIsIt.htm#LinkAlreadyAdded" << true;
        QTest::newRow("no source") << "D:\\none.dat"
                                   << "D:\\two.dat" << false << ""
                                   << "Errors.htm#LinkNotAdded" << false;
    }
    void manualLinkTellsWhatItDid()
    {
        QFETCH(QString, source);
        QFETCH(QString, target);
        QFETCH(bool, linkedBefore);
        QFETCH(QString, lastLine);
        QFETCH(QString, topic);
        QFETCH(bool, fieldsEmptied);
        Write("D:\\one.dat", "same bytes");
        if (linkedBefore)
            TestSupport::RunProgram("/bin/ln",
                                    {"-f", Platform::NativeOf("D:\\one.dat"), Platform::NativeOf("D:\\two.dat")});
        else Write("D:\\two.dat", "same bytes");
        TfmMain form({});
        form.Start();
        ClickButton(&form, "bbNext");
        QWidget* add = form.CurrentFrame();
        Choose(add, "rbManual");
        Type(add, "edFileSrc", source);
        Type(add, "edFileDst", target);
        auto seen = WatchMessage();
        ClickButton(&form, "bbNext");
        QTRY_VERIFY(seen->Done);
        QCOMPARE(seen->Topic, topic);
        QString quoted = "\"" + target + "\"";
        if (lastLine.isEmpty()) {
            QCOMPARE(seen->Text, "Failed to create hard link for the file \n" + quoted + "\nIt was not linked to \"" +
                                     source + "\": the source does not exist.");
            QVERIFY(GUIErrorLog().Lines().contains(quoted + " was not linked to \"" + source +
                                                   "\": the source does not exist."));
        } else QCOMPARE(seen->Text, "Hard link in place of the file\n" + quoted + "\n" + lastLine);
        QCOMPARE(Find<QLineEdit>(add, "edFileSrc")->text().isEmpty(), fieldsEmptied);
        QCOMPARE(NextText(form), fieldsEmptied ? QString("Close") : QString("Apply"));
        QCOMPARE(OneBody("D:\\one.dat", "D:\\two.dat"), !lastLine.isEmpty());
        QCOMPARE(Read("D:\\two.dat"), std::string("same bytes"));
        // A second link on the same page takes the drive again.
        if (!fieldsEmptied) return;
        Write("D:\\three.dat", "same bytes");
        Type(add, "edFileSrc", "D:\\one.dat");
        Type(add, "edFileDst", "D:\\three.dat");
        auto again = WatchMessage();
        ClickButton(&form, "bbNext");
        QTRY_VERIFY(again->Done);
        QVERIFY(again->Text.endsWith("is successfully created\nFreed: 10 bytes."));
        QVERIFY(OneBody("D:\\one.dat", "D:\\three.dat"));
        BackToStart(form);
        QCOMPARE(Recorded("D:"), (std::set<std::string>{"D:\\one.dat", "D:\\three.dat", "D:\\two.dat"}));
    }

    void detachTellsWhatItDid()
    {
        Write("D:\\f1.dat", "shared");
        for (const char* other : {"D:\\f2.dat", "D:\\f3.dat"})
            TestSupport::RunProgram("/bin/ln", {Platform::NativeOf("D:\\f1.dat"), Platform::NativeOf(other)});
        TfmMain form({});
        form.Start();
        Choose(form.CurrentFrame(), "rbRemoveSharedFiles");
        ClickButton(&form, "bbNext");
        QWidget* remove = form.CurrentFrame();
        Choose(remove, "rbDetach");
        SetFileChooser([](QWidget*, const QString& title) {
            return title == "Please, select a file to detach" ? QString::fromStdString(Platform::NativeOf("D:\\f1.dat"))
                                                              : QString();
        });
        ClickButton(remove, "bbSelectFile");
        QTRY_COMPARE(NextText(form), QString("Apply"));
        QCOMPARE(Find<QLineEdit>(remove, "edFile")->text(), QString("D:\\f1.dat"));
        auto seen = WatchMessage();
        ClickButton(&form, "bbNext");
        QTRY_VERIFY(seen->Done);
        QCOMPARE(seen->Text, QString("File\n\"D:\\f1.dat\"\nis successfully detached"));
        QCOMPARE(seen->Topic, QString("WhatIsIt.htm#LinkRemovedManualy"));
        QVERIFY(Find<QLineEdit>(remove, "edFile")->text().isEmpty());
        QCOMPARE(NextText(form), QString("Close"));
        QCOMPARE(Info("D:\\f1.dat").LinkCount, 1u);
        QCOMPARE(Read("D:\\f1.dat"), std::string("shared"));
        QVERIFY(OneBody("D:\\f2.dat", "D:\\f3.dat"));
        QCOMPARE(Info("D:\\f2.dat").LinkCount, 2u);

        // A recorded pair: the partner left alone leaves the record with it,
        // as every other front end leaves it.
        Write("D:\\p1.dat", "pair");
        TestSupport::RunProgram("/bin/ln", {Platform::NativeOf("D:\\p1.dat"), Platform::NativeOf("D:\\p2.dat")});
        {
            THardLinkManager manager;
            manager.OpenDrive("D:", false);
            manager.UpdateChains("D:\\p1.dat", "D:\\p2.dat", true, caAdd);
        }
        Type(remove, "edFile", "D:\\p2.dat");
        auto pair = WatchMessage();
        ClickButton(&form, "bbNext");
        QTRY_VERIFY(pair->Done);
        QVERIFY(pair->Text.endsWith("is successfully detached"));
        QVERIFY(!OneBody("D:\\p1.dat", "D:\\p2.dat"));
        QCOMPARE(Recorded("D:").count("D:\\p1.dat"), 0u);
        QCOMPARE(Recorded("D:").count("D:\\p2.dat"), 0u);

        // A file that is gone: the record forgets it, and the page says so.
        Type(remove, "edFile", "D:\\gone.dat");
        auto failed = WatchMessage();
        ClickButton(&form, "bbNext");
        QTRY_VERIFY(failed->Done);
        QCOMPARE(failed->Text, QString("Failed to detach file \n\"D:\\gone.dat\"\nThe file does not exist."));
        QCOMPARE(failed->Topic, QString("Errors.htm#LinkRemoveFailed"));
        QVERIFY(Find<QLineEdit>(remove, "edFile")->text().isEmpty());

        // A drive the settings do not list: the kernel's message, the path stays.
        Type(remove, "edFile", "Q:\\x.dat");
        auto refused = WatchMessage();
        ClickButton(&form, "bbNext");
        QTRY_VERIFY(refused->Done);
        QVERIFY2(refused->Text.contains("Drive \"Q:\" is not listed in Linked folders list"),
                 qPrintable(refused->Text));
        QCOMPARE(Find<QLineEdit>(remove, "edFile")->text(), QString("Q:\\x.dat"));
        QCOMPARE(NextText(form), QString("Apply"));
    }

    // A file that was never linked is left exactly as it is, and the page
    // says it was not linked.
    void detachingAFileThatWasNeverLinkedLeavesItAlone()
    {
        Write("D:\\solo.dat", "on its own");
        const QString native = QString::fromStdString(Platform::NativeOf("D:\\solo.dat"));
        const Platform::TFileInfo before = Info("D:\\solo.dat");
        const QDateTime changed = QFileInfo(native).metadataChangeTime();
        QTest::qWait(20);   // a rewrite would show in the change time
        TfmMain form({});
        form.Start();
        Choose(form.CurrentFrame(), "rbRemoveSharedFiles");
        ClickButton(&form, "bbNext");
        QWidget* remove = form.CurrentFrame();
        Choose(remove, "rbDetach");
        Type(remove, "edFile", "D:\\solo.dat");
        auto seen = WatchMessage();
        ClickButton(&form, "bbNext");
        QTRY_VERIFY(seen->Done);
        QCOMPARE(seen->Text, QString("File\n\"D:\\solo.dat\"\nis not linked to any other file: it has its own data "
                                     "already.\nIt was left as it is."));
        const Platform::TFileInfo after = Info("D:\\solo.dat");
        QVERIFY(after.Identity() == before.Identity());
        QCOMPARE(after.ModifiedNs, before.ModifiedNs);
        QCOMPARE(after.Mode, before.Mode);
        QCOMPARE(QFileInfo(native).metadataChangeTime(), changed);
        QCOMPARE(Read("D:\\solo.dat"), std::string("on its own"));
        QCOMPARE(Recorded("D:").count("D:\\solo.dat"), 0u);
    }

    // The editor's export and import run on the page's work thread, which
    // owns the page's drives: an imported plan that reaches a drive the page
    // has not taken yet waits for it and takes it there.
    void editorImportOnTheScanPageTakesItsDrivesOnTheWorkThread()
    {
        WriteTree();
        std::string plan = FEnv->Root() + "/plan.xml";
        auto answerFile = [](const std::string& native) {
            return std::make_unique<TModalAnswer>(
                [native](QWidget* w) {
                    auto* dialog = qobject_cast<QFileDialog*>(w);
                    dialog->selectFile(QString::fromStdString(native));
                    static_cast<QDialog*>(dialog)->accept();
                },
                5000, "QFileDialog");
        };
        TfmMain form({});
        form.Start();
        {
            TFrVXAddSharedFileStepAuto* page = OpenAutoPage(form, "rbScan");
            QVERIFY(page);
            QTRY_VERIFY_WITH_TIMEOUT(page->Done(), 30000);
            auto answer = answerFile(plan);
            Find<QAction>(page->Editor(), "miExportToXML")->trigger();
            QVERIFY(answer->Done());
            QVERIFY(TestSupport::NativeExists(plan));
            BackToStart(form);
        }
        // Only D: is searched now.
        ChooseScanOfDriveD(form);
        ClickButton(&form, "bbNext");
        auto* page = qobject_cast<TFrVXAddSharedFileStepAuto*>(form.CurrentFrame());
        QVERIFY(page);
        QTRY_VERIFY_WITH_TIMEOUT(page->Done(), 30000);
        TFrAddRemoveLinks* editor = page->Editor();
        QVERIFY(editor);
        TStringList drives;
        editor->FileSystem()->ListDrives(drives);
        QCOMPARE(TestSupport::StringsOf(drives), (std::vector<std::string>{"D:"}));

        Find<QTabWidget>(page, "pcResults")->setCurrentWidget(editor->parentWidget());
        auto answer = answerFile(plan);
        Find<QAction>(editor, "miImportFromXML")->trigger();
        QVERIFY(answer->Done());
        QCOMPARE(page->Editor(), editor);
        // The model holds the plan's two drives and the editor shows them.
        drives.Clear();
        editor->FileSystem()->ListDrives(drives);
        QCOMPARE(TestSupport::StringsOf(drives), (std::vector<std::string>{"C:", "D:"}));
        QVERIFY(editor->isEnabled() && editor->updatesEnabled());
        QVERIFY(TreeNode(EditorTree(editor), "C:\\Music").isValid());
        ClickTreeNode(EditorTree(editor), "C:\\Music");
        QCOMPARE(RowOf(Find<QTableView>(editor, "ListViewFilesInDirectory"), "s1.mp3") >= 0, true);
        // Apply links both drives as the plan says.
        QCOMPARE(NextText(form), QString("Apply"));
        ClickButton(&form, "bbNext");
        QCOMPARE(NextText(form), QString("Close"));
        QVERIFY(OneBody("C:\\Music\\s1.mp3", "C:\\Music\\s2.mp3"));
        QVERIFY(OneBody("D:\\Photos\\a.jpg", "D:\\Backup\\a.jpg"));
        // The page holds C: (taken by the import) until it goes.
        BackToStart(form);
        QCOMPARE(Recorded("C:"), (std::set<std::string>{"C:\\Music\\s1.mp3", "C:\\Music\\s2.mp3"}));
    }

    void scanWithoutSameFilesOffersApplyThatChangesNothing()
    {
        Write("D:\\only.txt", "alone");
        TfmMain form({});
        form.Start();
        TFrVXAddSharedFileStepAuto* page = OpenAutoPage(form, "rbScan");
        QVERIFY(page);
        QTRY_VERIFY_WITH_TIMEOUT(page->Done(), 30000);
        QCOMPARE(NextText(form), QString("Apply"));
        Platform::TFileInfo before = Info("D:\\only.txt");
        ClickButton(&form, "bbNext");
        QCOMPARE(NextText(form), QString("Close"));
        QVERIFY(Info("D:\\only.txt").Identity() == before.Identity());
    }

    void aFileOutsideEveryDriveIsRefusedWithWhatADriveIs()
    {
        // Browse refuses it at once; typed by hand, the link says the same.
        std::string outside = FEnv->Root() + "/outside.dat";
        TestSupport::WriteNative(outside, "same bytes");
        Write("D:\\one.dat", "same bytes");
        TfmMain form({});
        form.Start();
        ClickButton(&form, "bbNext");
        QWidget* add = form.CurrentFrame();
        Choose(add, "rbManual");
        SetFileChooser([&](QWidget*, const QString&) { return QString::fromStdString(outside); });
        auto browsed = WatchMessage();
        ClickButton(add, "bbSelectFileDst");
        QTRY_VERIFY(browsed->Done);
        QVERIFY2(browsed->Text.startsWith(QString::fromStdString("Drive string is not found in \"" + outside +
                                                                 "\". The path lies on no drive: a drive is a folder")),
                 qPrintable(browsed->Text));
        QVERIFY2(browsed->Text.contains("LINTWELL_DRIVES"), qPrintable(browsed->Text));
        QVERIFY(Find<QLineEdit>(add, "edFileDst")->text().isEmpty());
        Type(add, "edFileSrc", "D:\\one.dat");
        Type(add, "edFileDst", QString::fromStdString(outside));
        auto typed = WatchMessage();
        ClickButton(&form, "bbNext");
        QTRY_VERIFY(typed->Done);
        QVERIFY2(typed->Text.contains("The path lies on no drive"), qPrintable(typed->Text));
    }

    void scanSummaryCountsWhatTheWalkSkipped()
    {
        // A folder whose name holds a backslash (no system path reaches it)
        // and, for a user bound by permissions, a folder that cannot be
        // listed: each counted on the drive's panel, named in the error log
        // window.
        Write("D:\\s\\a.txt", "twin");
        Write("D:\\s\\b.txt", "twin");
        std::string root = Platform::NativeOf("D:\\s");
        TestSupport::WriteNative(root + "/dir\\name/c.txt", "twin");
        bool bound = ::geteuid() != 0;
        if (bound) {
            Write("D:\\s\\locked\\d.txt", "twin");
            QCOMPARE(::chmod((root + "/locked").c_str(), 0), 0);
        }
        TfmMain form({});
        form.Start();
        TFrVXAddSharedFileStepAuto* page = OpenAutoPage(form, "rbScan");
        QVERIFY(page);
        QTRY_VERIFY_WITH_TIMEOUT(page->Done(), 30000);
        if (bound) ::chmod((root + "/locked").c_str(), 0700);
        QList<TFrDiskResult*> panels = page->findChildren<TFrDiskResult*>();
        QCOMPARE(panels.size(), 2);
        QVERIFY(Find<QLabel>(panels[0], "LabelSkipped")->isHidden());   // C: skipped nothing
        auto* skipped = Find<QLabel>(panels[1], "LabelSkipped");
        QVERIFY(!skipped->isHidden());
        QCOMPARE(skipped->text(),
                 bound ? QString("Skipped: 2 (1 name holding a backslash, 1 folder that could not be listed; each is "
                                 "named in the error log window)")
                       : QString("Skipped: 1 (1 name holding a backslash; each is named in the error log window)"));
        QTRY_VERIFY(GUIErrorLog().Lines().join('\n').contains("Skipped \"dir\\name\""));
    }

    void givingUpTheDriveWaitShowsNothing()
    {
        Write("D:\\a.txt", "same");
        Write("D:\\b.txt", "same");
        std::string ready = FEnv->Root() + "/locked";
        int pid =
            TestSupport::StartProgram(TestSupport::BuiltProgram("lw_lockhelper"), {"lock-drive", "D", "60", ready});
        QTRY_VERIFY_WITH_TIMEOUT(TestSupport::NativeExists(ready), 10000);
        TfmMain form({});
        form.Start();
        // Only D: is searched: C: is unticked on the first page.
        ChooseScanOfDriveD(form);
        TModalAnswer cancel(Click("bbCancel"), 20000, "TfmWaitResources");
        auto message = WatchMessage(3000);
        ClickButton(&form, "bbNext");
        auto* page = qobject_cast<TFrVXAddSharedFileStepAuto*>(form.CurrentFrame());
        QVERIFY(page);
        QTRY_VERIFY_WITH_TIMEOUT(cancel.Done(), 20000);
        // A message or a finished search would show within this time.
        QVERIFY(!QTest::qWaitFor([&] { return message->Done || page->Done(); }, 500));
        QVERIFY(!message->Done);
        QVERIFY(!page->Done());
        QCOMPARE(NextText(form), QString("Close"));
        QVERIFY(page->findChildren<TFrDiskResult*>().isEmpty());
        TestSupport::KillProgram(pid);
    }

    void breakDuringApplyLeavesDiskAndRecordAlike()
    {
        // Enough pairs that Apply is still at work when the Break comes,
        // however fast linking is.
        const int pairs = 5000;
        for (int i = 0; i < pairs; ++i) {
            std::string content = Format("content %d", i);
            Write(Format("D:\\Data\\%04d-a.dat", i), content);
            Write(Format("D:\\Data\\%04d-b.dat", i), content);
        }
        TfmMain form({});
        form.Start();
        ChooseScanOfDriveD(form);
        ClickButton(&form, "bbNext");
        auto* page = qobject_cast<TFrVXAddSharedFileStepAuto*>(form.CurrentFrame());
        QVERIFY(page);
        QTRY_VERIFY_WITH_TIMEOUT(page->Done(), 60000);
        // Break once Apply has linked a few pairs on the disk.
        auto linkedOnDisk = [pairs] {
            int linked = 0;
            for (int i = 0; i < pairs; ++i) {
                Platform::TFileInfo info;
                if (Platform::GetFileInfo(Format("D:\\Data\\%04d-a.dat", i), info) && info.LinkCount > 1) ++linked;
            }
            return linked;
        };
        TModalAnswer breakApply(
            [linkedOnDisk](QWidget* w) {
                auto* dialog = static_cast<TfmScanProgress*>(w);
                auto poll = std::make_shared<std::function<void()>>();
                std::weak_ptr<std::function<void()>> self = poll;
                *poll = [dialog, self, linkedOnDisk] {
                    if (linkedOnDisk() >= 5) {
                        dialog->findChild<QPushButton*>("bbBreakAction")->click();
                        return;
                    }
                    if (auto next = self.lock()) QTimer::singleShot(10, [next] { (*next)(); });
                };
                (*poll)();
            },
            20000, "TfmScanProgress");
        auto aborted = WatchMessage(60000);
        ClickButton(&form, "bbNext");
        QTRY_VERIFY_WITH_TIMEOUT(aborted->Done, 60000);
        QVERIFY2(aborted->Text.contains("Aborted by user"), qPrintable(aborted->Text));
        QCOMPARE(NextText(form), QString("Apply"));   // the plan keeps what was not applied
        BackToStart(form);

        // Every path whole; the record lists exactly the paths that share data.
        int linked = 0;
        std::set<std::string> shared;
        for (int i = 0; i < pairs; ++i) {
            std::string a = Format("D:\\Data\\%04d-a.dat", i), b = Format("D:\\Data\\%04d-b.dat", i);
            QCOMPARE(Read(a), Format("content %d", i));
            QCOMPARE(Read(b), Format("content %d", i));
            if (OneBody(a, b)) {
                ++linked;
                shared.insert(a);
                shared.insert(b);
            } else {
                QCOMPARE(Info(a).LinkCount, 1u);
            }
        }
        QVERIFY2(linked > 0 && linked < pairs, qPrintable(QStringLiteral("%1 of %2 linked").arg(linked).arg(pairs)));
        QCOMPARE(Recorded("D:"), shared);
    }

    void totalTimeIsHoursAndMinutes()
    {
        QDateTime start(QDate(2026, 1, 1), QTime(10, 0));
        QCOMPARE(TotalTimeText(start, start.addSecs(90 * 60)), QString("Total time elapsed: 1 hours, 30 minutes"));
        QCOMPARE(TotalTimeText(start, start.addSecs(59)), QString("Total time elapsed: 0 hours, 0 minutes"));
        QCOMPARE(TotalTimeText(start, start.addSecs(25 * 3600 + 61)),
                 QString("Total time elapsed: 25 hours, 1 minutes"));
    }
};

QTEST_MAIN(LinkPagesTest)
#include "LinkPagesTest.moc"
