// The links editor over a plan searched on a temporary drive: the commands
// against the model state they leave, navigation and history, the marks
// and texts of the lists, sorting, new links, export and import beside the
// progress dialog, opening a folder in the file manager.
#include "Common/Platform/Platform.h"
#include "Common/Platform/Process.h"
#include "Common/SysUtils.h"
#include "VXCommon/SettingsU.h"
#include "VXWizard/ULTWAddRemoveLinksFrame.h"
#include "VXCommon/Model/ULTWIgnoredPairs.h"
#include "VXCommon/Model/ULTWSystemAdapter.h"
#include "VXCommon/Model/ULTWSystemAdapterJobs.h"
#include "VXCommon/VXHardLinksKernel.h"
#include "VXCommon/Windows/VXMessage.h"
#include "tests/support/TestSupport.h"
#include "tests/support/qt/GuiTestSupport.h"

#include <QAction>
#include <QFileDialog>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QDir>
#include <QFile>
#include <QTableView>
#include <QTabWidget>
#include <QTreeView>

#include <memory>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace GuiTest;
using R = TFileRelation;

namespace {

// Until the end of its scope the editor lists the groups and runs the keep
// helpers on the progress dialog's thread at any size.
struct TBackgroundAlways {
    int Files = TFrAddRemoveLinks::BackgroundFiles, Groups = TFrAddRemoveLinks::BackgroundGroups;
    TBackgroundAlways()
    {
        TFrAddRemoveLinks::BackgroundFiles = 1;
        TFrAddRemoveLinks::BackgroundGroups = 1;
    }
    ~TBackgroundAlways()
    {
        TFrAddRemoveLinks::BackgroundFiles = Files;
        TFrAddRemoveLinks::BackgroundGroups = Groups;
    }
};

// Until the end of its scope presses Break in each progress dialog as it
// shows, before its work starts: the work meets the Break at its first
// progress call, however quick it is.
class TBreakAtShow : public QObject {
public:
    TBreakAtShow() { qApp->installEventFilter(this); }
    ~TBreakAtShow() override { qApp->removeEventFilter(this); }
    int Pressed = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && watched->inherits("TfmScanProgress")) {
            watched->findChild<QPushButton*>("bbBreakAction")->click();
            ++Pressed;
        }
        return false;
    }
};

}   // namespace

class GuiEditorTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<TEnvironment> FEnv;
    std::unique_ptr<THardLinkManager> FManager;
    std::unique_ptr<TLTWFileSystem> FModel;
    std::unique_ptr<QWidget> FOwner;
    TFrAddRemoveLinks* FEditor = nullptr;
    int FRefreshes = 0;

    std::string Native(const std::string& relative) const { return FEnv->Root() + "/" + relative; }
    void Write(const std::string& relative, const std::string& content)
    {
        TestSupport::WriteNative(Native(relative), content);
    }

    // Searches C:\t (or another folder) and opens the editor on the plan
    // (every group linked).
    void OpenEditor(const std::string& folder = "C:\\t")
    {
        FOwner.reset();
        FModel.reset();
        FManager = std::make_unique<THardLinkManager>();
        FModel = std::make_unique<TLTWFileSystem>();
        FModel->SetHardLinkManager(FManager.get());
        FManager->OpenDrive("C:", false);
        TStringList results;
        int64_t total = 0;
        int replaceable = 0, linked = 0, scanned = 0;
        FManager->FindSameFiles(folder, results, total, replaceable, linked, scanned);
        FModel->Build({FManager->GetContainer("C:", false)->ScanEngine().Root()});
        FModel->LinkAll();
        FOwner = std::make_unique<QWidget>();
        FOwner->resize(900, 640);
        FEditor = new TFrAddRemoveLinks(FOwner.get());
        FEditor->setGeometry(0, 0, 900, 640);
        FRefreshes = 0;
        connect(FEditor, &TFrAddRemoveLinks::OnRefreshState, this, [this] { ++FRefreshes; });
        FEditor->SetFileSystem(FModel.get());
        FOwner->show();
        QVERIFY(QTest::qWaitForWindowExposed(FOwner.get()));
    }

    // As OpenEditor, with the plan built as the scan page builds it (the
    // pairs dropped before held back).
    void OpenScannedEditor()
    {
        FOwner.reset();
        FModel.reset();
        FManager.reset();
        FManager = std::make_unique<THardLinkManager>();
        FModel = std::make_unique<TLTWFileSystem>();
        LTWBuildLinkPlan(*FManager, *FModel, "C:\\t", {});
        FOwner = std::make_unique<QWidget>();
        FOwner->resize(900, 640);
        FEditor = new TFrAddRemoveLinks(FOwner.get());
        FEditor->setGeometry(0, 0, 900, 640);
        FEditor->SetFileSystem(FModel.get());
        FOwner->show();
        QVERIFY(QTest::qWaitForWindowExposed(FOwner.get()));
    }
    QTabWidget* Tabs() const { return FEditor->findChild<QTabWidget*>("TabsNavigate"); }
    QTableView* Groups() const { return FEditor->findChild<QTableView*>("ListViewGroups"); }
    QTableView* Dropped() const { return FEditor->findChild<QTableView*>("ListViewDroppedPairs"); }
    void ShowTab(const char* name) { Tabs()->setCurrentWidget(FEditor->findChild<QWidget*>(name)); }
    void SetTime(const std::string& relative, time_t seconds)
    {
        timespec times[2] = {{seconds, 0}, {seconds, 0}};
        QCOMPARE(::utimensat(AT_FDCWD, Native(relative).c_str(), times, 0), 0);
    }

    QTreeView* Tree() const { return FEditor->findChild<QTreeView*>("TreeViewDiskStructure"); }
    QTableView* Files() const { return FEditor->findChild<QTableView*>("ListViewFilesInDirectory"); }
    QTableView* Same() const { return FEditor->findChild<QTableView*>("ListViewSameFiles"); }
    QPushButton* Button(const char* name) const { return FEditor->findChild<QPushButton*>(name); }
    QAction* Action(const char* name) const { return FEditor->findChild<QAction*>(name); }

    ILTWFile* File(const std::string& path)
    {
        bool created = false;
        return FModel->FindOrCreateFile(path, nullptr, created);
    }

    // The tree node of a path below "My Computer" ("C:\\t\\sub"), made
    // visible.
    QModelIndex NodeIndex(const QString& path) { return TreeNode(Tree(), path); }
    void ClickNode(const QString& path) { ClickTreeNode(Tree(), path); }
    QString Cell(QTableView* list, const QString& name, int column) const
    {
        int row = RowOf(list, name);
        return row < 0 ? QStringLiteral("<no row>") : list->model()->index(row, column).data().toString();
    }
    void DoubleClickRow(QTableView* list, const QString& name, int column = 0)
    {
        int row = RowOf(list, name, column);
        QVERIFY2(row >= 0, qPrintable(name));
        QPoint at = list->visualRect(list->model()->index(row, 0)).center();
        // Press, double click, release: the events a double click brings.
        QTest::mousePress(list->viewport(), Qt::LeftButton, {}, at);
        QMouseEvent twice(QEvent::MouseButtonDblClick, at, list->viewport()->mapToGlobal(at), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(list->viewport(), &twice);
        QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, at);
    }
    QStringList Column(QTableView* list, int column) const
    {
        QStringList texts;
        for (int row = 0; row < list->model()->rowCount(); ++row)
            texts << list->model()->index(row, column).data().toString();
        return texts;
    }
    QString ShownPath() const
    {
        ILTWDirectory* shown = FEditor->ShownDirectory();
        return shown ? QStr(shown->GetFullPath()) : QStringLiteral("<none>");
    }

    // The filters and default suffix of the last file dialog answered.
    std::shared_ptr<QStringList> FDialogFilters = std::make_shared<QStringList>();

    // Answers the next file dialog with a native path (its title is kept).
    std::unique_ptr<TModalAnswer> AnswerFileDialog(const std::string& native)
    {
        auto filters = FDialogFilters;
        return std::make_unique<TModalAnswer>(
            [native, filters](QWidget* w) {
                auto* dialog = qobject_cast<QFileDialog*>(w);
                *filters = dialog->nameFilters();
                *filters << dialog->defaultSuffix();
                dialog->selectFile(QString::fromStdString(native));
                static_cast<QDialog*>(dialog)->accept();
            },
            5000, "QFileDialog");
    }

private slots:
    void init()
    {
        FEnv = std::make_unique<TEnvironment>();
        TVXSettings settings;
        // Drive D is there but holds no record of links.
        settings.SetDir(true, "C:\\Links\\");
        settings.Save();
        // One group of three in two folders, a file of its own, and two
        // sizes whose texts sort against their numbers.
        Write("C/t/a.txt", "same content");
        Write("C/t/b.txt", "same content");
        Write("C/t/sub/c.txt", "same content");
        Write("C/t/other.txt", "a different content");
        Write("C/t/big.bin", std::string(10 * 1048576 + 5, 'x'));
        Write("C/t/mid.bin", std::string(2100, 'y'));
        Write("C/t/Sub2/d.txt", "own");
    }
    void cleanup()
    {
        FOwner.reset();
        FModel.reset();
        FManager.reset();
        FEnv.reset();
    }

    void controlsCarryTheirDesignNamesAndCaptions()
    {
        OpenEditor();
        QCOMPARE(FEditor->objectName(), QString("FrAddRemoveLinks"));
        QCOMPARE(Find<QGroupBox>(FEditor, "GroupBoxNavigate")->title(),
                 QString("Files and folders which can be linked, copied or deleted"));
        QCOMPARE(Find<QGroupBox>(FEditor, "GroupBoxSameFiles")->title(), QString("Same files"));
        QStringList fileTitles, sameTitles;
        // (Titles of narrow value columns break into two lines.)
        for (int i = 0; i < 5; ++i)
            fileTitles << Files()->model()->headerData(i, Qt::Horizontal).toString().replace('\n', ' ');
        for (int i = 0; i < 4; ++i) sameTitles << Same()->model()->headerData(i, Qt::Horizontal).toString();
        QCOMPARE(fileTitles, QStringList({"File name", "Same files", "Linked files", "Size", "Update date"}));
        QCOMPARE(sameTitles, QStringList({"File name", "Path", "Action", "Linked files"}));
        QStringList menu;
        for (QAction* a : Find<QMenu>(FEditor, "PopupMenuDiskStructure")->actions()) menu << a->text();
        QCOMPARE(menu,
                 QStringList({"&Drop link(s)", "", "&Export to XML", "&Import from XML", "", "E&xplore this folder"}));
        menu.clear();
        for (QAction* a : Find<QMenu>(FEditor, "PopupMenuFileInDirectory")->actions()) menu << a->text();
        QCOMPARE(menu, QStringList({"&Drop link(s)", "&Delete file(s)"}));
        // Nothing selected yet: the lists are empty and only nothing can be done.
        QCOMPARE(Tree()->model()->index(0, 0).data().toString(), QString("My Computer"));
        QCOMPARE(Files()->model()->rowCount(), 0);
        for (const char* name : {"bbBack", "bbUp", "bbLinkSelected", "bbUnlinkSelected", "bbDeleteFile", "bbCreateNew"})
            QVERIFY2(!Button(name)->isEnabled(), name);
        QVERIFY(FRefreshes > 0);
    }

    void folderListShowsCountsSizesAndMarks()
    {
        OpenEditor();
        ClickNode("C:\\t");
        QCOMPARE(ShownPath(), QString("C:\\t"));
        // Folders first, then files, each by name.
        QCOMPARE(Column(Files(), 0), QStringList({"sub", "Sub2", "a.txt", "b.txt", "big.bin", "mid.bin", "other.txt"}));
        QCOMPARE(Cell(Files(), "a.txt", 1), QString("2"));
        QCOMPARE(Cell(Files(), "a.txt", 2), QString("2"));
        QCOMPARE(Cell(Files(), "other.txt", 1), QString("0"));
        QCOMPARE(Cell(Files(), "big.bin", 3), QString("10 MB"));
        QCOMPARE(Cell(Files(), "mid.bin", 3), QString("2 KB"));
        QCOMPARE(Cell(Files(), "a.txt", 3), QString("12 b"));
        QCOMPARE(Cell(Files(), "sub", 3), QString());
        QVERIFY(!Cell(Files(), "a.txt", 4).isEmpty());
        // A linked file and a folder holding one are bold, a plain file is not.
        auto bold = [&](const QString& name) {
            return Files()->model()->index(RowOf(Files(), name), 0).data(Qt::FontRole).value<QFont>().bold();
        };
        QVERIFY(bold("a.txt"));
        QVERIFY(bold("sub"));
        QVERIFY(!bold("other.txt"));
        QVERIFY(!bold("Sub2"));
        QVERIFY(Tree()->model()->data(NodeIndex("C:\\t"), Qt::FontRole).value<QFont>().bold());
        // The text rules themselves.
        QCOMPARE(LTWSizeText(2097152), QString("2048 KB"));
        QCOMPARE(LTWSizeText(2097153), QString("2 MB"));
        QCOMPARE(LTWSizeText(2048), QString("2048 b"));
        QCOMPARE(LTWSizeText(1499136), QString("1464 KB"));
    }

    // A click on a column header sorts by the column's values, a second
    // click reverses; folders stay above files; the header marks the column
    // and the direction, also for the next folder shown.
    void columnsSortByValueBothWaysWithAMark()
    {
        OpenEditor();
        ClickNode("C:\\t");
        QHeaderView* header = Files()->horizontalHeader();
        QCOMPARE(header->sortIndicatorSection(), 0);
        QCOMPARE(header->sortIndicatorOrder(), Qt::AscendingOrder);
        auto clickHeader = [](QHeaderView* h, int column) {
            QTest::mouseClick(h->viewport(), Qt::LeftButton, {},
                              QPoint(h->sectionViewportPosition(column) + h->sectionSize(column) / 2, h->height() / 2));
        };
        struct TCase {
            int Column;
            Qt::SortOrder Order;
            QStringList Names;
        };
        const TCase cases[] = {
            {3, Qt::AscendingOrder, {"sub", "Sub2", "a.txt", "b.txt", "other.txt", "mid.bin", "big.bin"}},
            {3, Qt::DescendingOrder, {"Sub2", "sub", "big.bin", "mid.bin", "other.txt", "b.txt", "a.txt"}},
            {1, Qt::AscendingOrder, {"sub", "Sub2", "big.bin", "mid.bin", "other.txt", "a.txt", "b.txt"}},
            {1, Qt::DescendingOrder, {"Sub2", "sub", "b.txt", "a.txt", "other.txt", "mid.bin", "big.bin"}},
            {0, Qt::AscendingOrder, {"sub", "Sub2", "a.txt", "b.txt", "big.bin", "mid.bin", "other.txt"}},
            {0, Qt::DescendingOrder, {"Sub2", "sub", "other.txt", "mid.bin", "big.bin", "b.txt", "a.txt"}},
        };
        for (const TCase& c : cases) {
            clickHeader(header, c.Column);
            QTRY_COMPARE(Column(Files(), 0), c.Names);
            QCOMPARE(header->sortIndicatorSection(), c.Column);
            QCOMPARE(header->sortIndicatorOrder(), c.Order);
        }
        // The selection stays on its file through a sort.
        ClickRow(Files(), "mid.bin");
        QTRY_COMPARE(FEditor->SameFilesOf(), File("C:\\t\\mid.bin"));
        clickHeader(header, 3);
        QTRY_COMPARE(Column(Files(), 0).first(), QString("sub"));
        QCOMPARE(FEditor->SelectedFile(), File("C:\\t\\mid.bin"));
        // The chosen order holds for the next folder shown.
        ClickNode("C:\\t\\sub");
        QTRY_COMPARE(ShownPath(), QString("C:\\t\\sub"));
        QCOMPARE(header->sortIndicatorSection(), 3);
        // The same files sort too, by count as a number.
        ClickNode("C:\\t");
        QTRY_COMPARE(ShownPath(), QString("C:\\t"));
        ClickRow(Files(), "a.txt");
        QTRY_COMPARE(FEditor->SameFilesOf(), File("C:\\t\\a.txt"));
        QCOMPARE(Column(Same(), 0), QStringList({"b.txt", "c.txt"}));
        clickHeader(Same()->horizontalHeader(), 0);
        QTRY_COMPARE(Column(Same(), 0), QStringList({"c.txt", "b.txt"}));
        QCOMPARE(Same()->horizontalHeader()->sortIndicatorOrder(), Qt::DescendingOrder);
    }

    // The value columns fit their texts and all five show at the size the
    // editor has in the wizard's first window; the folder of the drive's
    // record is left out of the tree and the lists.
    void columnsFitAndTheRecordFolderIsLeftOut()
    {
        Write(std::string("C/") + SettingsDirName + "/held.bin", "program data");
        OpenEditor();
        FOwner->resize(610, 300);
        FEditor->setGeometry(0, 0, 610, 300);
        ClickNode("C:\\t");
        QTRY_COMPARE(ShownPath(), QString("C:\\t"));
        QCoreApplication::processEvents();
        QHeaderView* header = Files()->horizontalHeader();
        QTRY_VERIFY2(header->sectionViewportPosition(4) + header->sectionSize(4) <= Files()->viewport()->width(),
                     qPrintable(QString::number(header->length())));
        const QFontMetrics metrics = Files()->fontMetrics();
        for (const QString& name : {QString("other.txt"), QString("10 MB")}) {
            int row = RowOf(Files(), name == "10 MB" ? QString("big.bin") : name);
            int column = name == "10 MB" ? 3 : 0;
            QVERIFY2(header->sectionSize(column) >= metrics.horizontalAdvance(name), qPrintable(name));
            QVERIFY(row >= 0);
        }
        QVERIFY(header->sectionSize(4) >= metrics.horizontalAdvance(Cell(Files(), "a.txt", 4)));
        // The record folder: neither a node under C: nor a row of its content.
        QVERIFY(TestSupport::NativeExists(Native(std::string("C/") + SettingsDirName + "/held.bin")));
        ClickNode("C:");
        QTRY_COMPARE(ShownPath(), QString("C:"));
        QVERIFY(RowOf(Files(), "t") >= 0);
        QCOMPARE(RowOf(Files(), QString::fromLatin1(SettingsDirName)), -1);
        QModelIndex drive = NodeIndex("C:");
        Tree()->expand(drive);
        QStringList nodes;
        for (int row = 0; row < Tree()->model()->rowCount(drive); ++row)
            nodes << Tree()->model()->index(row, 0, drive).data().toString();
        QVERIFY(nodes.contains("t"));
        QVERIFY2(!nodes.contains(QString::fromLatin1(SettingsDirName)), qPrintable(nodes.join(',')));
    }

    // Narrower than the texts need, the name column keeps its whole title
    // while the value columns give way and all five still show; narrower
    // still, the list scrolls sideways and starts at its left edge.
    void theNameColumnKeepsItsTitleInANarrowList()
    {
        OpenEditor();
        FOwner->resize(610, 300);
        FEditor->setGeometry(0, 0, 610, 300);
        ClickNode("C:\\t");
        QTRY_COMPARE(ShownPath(), QString("C:\\t"));
        QHeaderView* header = Files()->horizontalHeader();
        const int title = header->sectionSizeHint(0);
        // The user drags the splitter between the tree and the list.
        auto* splitter = Find<QSplitter>(FEditor, "SplitterFolders");
        const int whole = splitter->width() - splitter->handleWidth();
        for (int list : {320, 250}) {
            splitter->setSizes({whole - list, list});
            // The list sits in the splitter's panel with a small margin.
            QTRY_VERIFY(Files()->width() <= list && Files()->width() >= list - 12);
            QTRY_VERIFY2(header->sectionSize(0) >= title,
                         qPrintable(QStringLiteral("%1: %2 < %3").arg(list).arg(header->sectionSize(0)).arg(title)));
            QCOMPARE(Files()->horizontalScrollBar()->value(), 0);
            QCOMPARE(header->sectionViewportPosition(0), 0);
            if (list == 320)
                QVERIFY2(header->sectionViewportPosition(4) + header->sectionSize(4) <= Files()->viewport()->width(),
                         qPrintable(QString::number(header->length())));
            else QVERIFY(header->length() > Files()->viewport()->width());   // the rest lies to the right
        }
    }

    // The record folder is the one the settings name for the drive, whatever
    // its name: neither a node nor a row.
    void theRecordFolderTheSettingsNameIsLeftOut()
    {
        {
            TVXSettings settings;
            settings.Load();
            settings.SetDir(true, "C:\\t\\Records\\");
            settings.Save();
        }
        Write("C/t/Records/held.bin", "program data");
        OpenEditor();
        ClickNode("C:\\t");
        QTRY_COMPARE(ShownPath(), QString("C:\\t"));
        QVERIFY(RowOf(Files(), "sub") >= 0);
        QCOMPARE(RowOf(Files(), "Records"), -1);
        QModelIndex folder = NodeIndex("C:\\t");
        Tree()->expand(folder);
        QStringList nodes;
        for (int row = 0; row < Tree()->model()->rowCount(folder); ++row)
            nodes << Tree()->model()->index(row, 0, folder).data().toString();
        QVERIFY2(nodes.contains("sub") && !nodes.contains("Records"), qPrintable(nodes.join(',')));
    }

    void sameFilesShowTheirActionAndTheBoxCaption()
    {
        OpenEditor();
        ClickNode("C:\\t");
        ClickRow(Files(), "a.txt");
        QTRY_COMPARE(FEditor->SameFilesOf(), File("C:\\t\\a.txt"));
        QCOMPARE(Find<QGroupBox>(FEditor, "GroupBoxSameFiles")->title(), QString("Files, same to a.txt, C:\\t"));
        QCOMPARE(Column(Same(), 0), QStringList({"b.txt", "c.txt"}));
        QCOMPARE(Cell(Same(), "c.txt", 1), QString("C:\\t\\sub"));
        QCOMPARE(Column(Same(), 2), QStringList({"Link together", "Link together"}));
        QCOMPARE(Column(Same(), 3), QStringList({"2", "2"}));
        QVERIFY(Button("bbCreateNew")->isEnabled());
        QVERIFY(!Button("bbLinkSelected")->isEnabled());
        ClickRow(Same(), "b.txt");
        QTRY_VERIFY(Button("bbLinkSelected")->isEnabled());
        QVERIFY(Button("bbUnlinkSelected")->isEnabled());
        QVERIFY(Button("bbDeleteFile")->isEnabled());
        // The labels of all five relations; anything else is refused.
        QCOMPARE(LTWActionLabel(R::CreateNewLink), QString("Create new link"));
        QCOMPARE(LTWActionLabel(R::NotLinkedFiles), QString("Do not link"));
        QCOMPARE(LTWActionLabel(R::DeleteFile), QString("Delete this file"));
        QCOMPARE(LTWActionLabel(R::FileNotExists), QString("File not exists"));
        QCOMPARE(TestSupport::MessageOf<Exception>([] { LTWActionLabel(static_cast<R>(9)); }),
                 std::string("Unknown action"));
    }

    // While other work uses the model, the views give only what they hold
    // themselves (no model read from a layout or paint meanwhile).
    void busyModelIsNotReadByTheViews()
    {
        OpenEditor();
        ClickNode("C:\\t");
        ClickRow(Files(), "a.txt");
        QTRY_VERIFY(FEditor->SameFilesOf() != nullptr);
        QModelIndex node = NodeIndex("C:\\t");
        QModelIndex file = Files()->model()->index(RowOf(Files(), "a.txt"), 0);
        QModelIndex same = Same()->model()->index(0, 0);
        QVERIFY(node.data(Qt::UserRole).isValid() && file.data(Qt::UserRole).isValid() &&
                same.data(Qt::UserRole).isValid());
        FEditor->SetModelBusy(true);
        QVERIFY(FEditor->ModelBusy());
        QCOMPARE(node.data().toString(), QString("t"));
        QCOMPARE(file.data().toString(), QString("a.txt"));
        QCOMPARE(same.data().toString(), QString("b.txt"));
        QVERIFY(!node.data(Qt::UserRole).isValid() && !node.data(Qt::FontRole).isValid());
        QVERIFY(!file.data(Qt::UserRole).isValid() && !same.data(Qt::UserRole).isValid());
        FEditor->SetModelBusy(false);
        QVERIFY(!FEditor->ModelBusy());
        QVERIFY(node.data(Qt::UserRole).isValid() && file.data(Qt::UserRole).isValid());
    }

    // Each command from the editor's buttons and menus, and the model state
    // it must leave: relations of pairs, as seen from the first file.
    void commandsLeaveTheModelState()
    {
        struct TCheck {
            const char* Path;
            const char* Other;
            R Relation;
        };
        struct TCase {
            const char* Name;
            std::function<void()> Act;
            std::vector<TCheck> Checks;
        };
        const char* A = "C:\\t\\a.txt";
        const char* B = "C:\\t\\b.txt";
        const char* C = "C:\\t\\sub\\c.txt";
        std::vector<TCase> cases = {
            {"Unlink selected files takes the row out of the group",
             [&] {
                 ClickRow(Same(), "b.txt");
                 Button("bbUnlinkSelected")->click();
             },
             {{B, A, R::NotLinkedFiles}, {C, A, R::LinkedFiles}, {B, C, R::NotLinkedFiles}}},
            {"Unlink both rows dissolves the group",
             [&] {
                 ClickRow(Same(), "b.txt");
                 ClickRow(Same(), "c.txt", true);
                 Button("bbUnlinkSelected")->click();
             },
             {{B, A, R::NotLinkedFiles}, {C, A, R::NotLinkedFiles}, {A, B, R::NotLinkedFiles}}},
            {"Link selected files joins an unlinked row again",
             [&] {
                 ClickRow(Same(), "b.txt");
                 Button("bbUnlinkSelected")->click();
                 Button("bbLinkSelected")->click();
             },
             {{B, A, R::LinkedFiles}, {C, B, R::LinkedFiles}}},
            {"Link selected files takes back the selected file's own deletion",
             [&] {
                 Action("Deletefiles1")->trigger();
                 ClickRow(Same(), "b.txt");
                 Button("bbLinkSelected")->click();
             },
             {{A, B, R::LinkedFiles}, {B, A, R::LinkedFiles}, {C, A, R::LinkedFiles}}},
            {"Delete selected files marks the row and leaves the rest linked",
             [&] {
                 ClickRow(Same(), "c.txt");
                 Button("bbDeleteFile")->click();
             },
             {{C, A, R::DeleteFile}, {B, A, R::LinkedFiles}}},
            {"Drop links on the file list",
             [&] { Action("Droplinks1")->trigger(); },
             {{A, B, R::NotLinkedFiles}, {B, C, R::LinkedFiles}}},
            {"Delete files on the file list",
             [&] { Action("Deletefiles1")->trigger(); },
             {{A, B, R::DeleteFile}, {B, C, R::LinkedFiles}}},
            {"Drop links on the tree drops the folder's files",
             [&] {
                 ClickNode("C:\\t\\sub");
                 Action("miDSDropLinks")->trigger();
             },
             {{C, A, R::NotLinkedFiles}, {A, B, R::LinkedFiles}}},
            {"Drop links on a folder row drops everything below it",
             [&] {
                 ClickRow(Files(), "sub");
                 Action("Droplinks1")->trigger();
             },
             {{C, A, R::NotLinkedFiles}, {A, B, R::LinkedFiles}}},
        };
        for (const TCase& c : cases) {
            OpenEditor();
            ClickNode("C:\\t");
            ClickRow(Files(), "a.txt");
            QTRY_VERIFY(FEditor->SameFilesOf() != nullptr);
            int before = FRefreshes;
            c.Act();
            QVERIFY2(FRefreshes > before, c.Name);
            for (const TCheck& check : c.Checks)
                QVERIFY2(File(check.Path)->GetRelation(File(check.Other)) == check.Relation,
                         qPrintable(QStringLiteral("%1: %2 to %3").arg(c.Name, check.Path, check.Other)));
            QVERIFY2(FModel->IsModified(), c.Name);
            // The views follow the model: the Action column reads as the model.
            ILTWFile* against = FEditor->SelectedFile();
            for (int row = 0; against && row < Same()->model()->rowCount(); ++row) {
                ILTWFile* other = File(StdStr(Same()->model()->index(row, 1).data().toString()) + "\\" +
                                       StdStr(Same()->model()->index(row, 0).data().toString()));
                QCOMPARE(Same()->model()->index(row, 2).data().toString(), LTWActionLabel(other->GetRelation(against)));
            }
        }
    }

    void groupsAreListedBySpaceToGainAndOpenTheirFolder()
    {
        Write("C/t/g1.bin", std::string(5000, 'g'));
        Write("C/t/Sub2/g2.bin", std::string(5000, 'g'));
        OpenEditor();
        ClickNode("C:");
        QTRY_COMPARE(ShownPath(), QString("C:"));
        QVERIFY(!Button("bbKeepNewest")->isEnabled());
        ShowTab("TabGroups");
        QCOMPARE(Tabs()->tabText(Tabs()->currentIndex()), QString("Groups by space to gain"));
        QCOMPARE(Column(Groups(), 0), QStringList({QStr(LTWBytesText(5000)), QStr(LTWBytesText(24))}));
        QCOMPARE(Column(Groups(), 1), QStringList({"2", "3"}));
        QCOMPARE(Column(Groups(), 2), QStringList({"g2.bin", "a.txt"}));
        QCOMPARE(Column(Groups(), 3), QStringList({"(chosen on Apply)", "(chosen on Apply)"}));
        QStringList titles;
        for (int c = 0; c < 4; ++c) titles << Groups()->model()->headerData(c, Qt::Horizontal).toString();
        QCOMPARE(titles, QStringList({"Space to gain", "Files", "File name", "Kept copy"}));
        // Choosing a group opens its folder with its first file selected;
        // Back returns to where the editor was.
        int history = FEditor->HistoryCount();
        DoubleClickRow(Groups(), "a.txt", 2);
        QTRY_COMPARE(Tabs()->currentWidget(), FEditor->findChild<QWidget*>("TabFolders"));
        QCOMPARE(ShownPath(), QString("C:\\t"));
        QCOMPARE(FEditor->SelectedFile(), File("C:\\t\\a.txt"));
        QTRY_COMPARE(FEditor->SameFilesOf(), File("C:\\t\\a.txt"));
        QCOMPARE(FEditor->HistoryCount(), history + 1);
        Button("bbBack")->click();
        QCOMPARE(ShownPath(), QString("C:"));
    }

    // A large plan lists its groups and makes a keep choice on a thread of
    // the progress dialog: the same list and the same choice.
    void aLargePlanListsAndKeepsBesideTheWindow()
    {
        TBackgroundAlways background;
        SetTime("C/t/a.txt", 1000000000);
        SetTime("C/t/sub/c.txt", 1100000000);
        SetTime("C/t/b.txt", 1200000000);
        OpenEditor();
        ShowTab("TabGroups");
        QCOMPARE(Column(Groups(), 2), QStringList({"a.txt"}));
        QCOMPARE(Column(Groups(), 3), QStringList({"(chosen on Apply)"}));
        Groups()->selectRow(0);
        Button("bbKeepNewest")->click();
        QTRY_COMPARE(Groups()->model()->index(0, 3).data().toString(), QString("C:\\t\\b.txt"));
        QVERIFY(FModel->IsModified());
        QVERIFY(FEditor->isEnabled());
    }

    // Break on the listing of a large plan: the tab says the groups were
    // not listed (never an empty list that reads as no groups) until they
    // are, by the tab shown again or by the button.
    void aStoppedListingSaysSoAndListsAgain()
    {
        TBackgroundAlways background;
        OpenEditor();
        auto* note = Find<QLabel>(FEditor, "LabelGroupsNotListed");
        {
            TBreakAtShow pressBreak;
            TModalAnswer told(Click("sbOk"), 10000, "TfmMessageDlg");
            ShowTab("TabGroups");
            QTRY_VERIFY(told.Done());
            QCOMPARE(told.Text(), QString("Aborted by user"));
            QCOMPARE(pressBreak.Pressed, 1);
            QCOMPARE(Groups()->model()->rowCount(), 0);
            QVERIFY(note->isVisible());
            QCOMPARE(note->text(), QString("The groups were not listed: the listing was stopped."));
            QVERIFY(Button("bbListGroups")->isVisible());
            QCOMPARE(Button("bbListGroups")->text(), QString("List groups"));
            QVERIFY(!Button("bbKeepNewest")->isEnabled());
            // Shown again and stopped again: the note stays.
            TModalAnswer toldAgain(Click("sbOk"), 10000, "TfmMessageDlg");
            ShowTab("TabFolders");
            ShowTab("TabGroups");
            QTRY_VERIFY(toldAgain.Done());
            QCOMPARE(pressBreak.Pressed, 2);
            QVERIFY(note->isVisible());
        }
        Button("bbListGroups")->click();
        QCOMPARE(Column(Groups(), 2), QStringList({"a.txt"}));
        QVERIFY(!note->isVisible());
        QVERIFY(!Button("bbListGroups")->isVisible());
        QVERIFY(FEditor->isEnabled());
        // Listed once, the tab shown again keeps the list without a dialog.
        ShowTab("TabFolders");
        ShowTab("TabGroups");
        QCOMPARE(Groups()->model()->rowCount(), 1);
    }

    // Each helper on the group of three (a.txt old, sub\c.txt middle,
    // b.txt new): the Kept copy column and the Action column name the
    // file, and after Apply all three share that file's data.
    void keepHelpersChooseWhoseDataStays()
    {
        struct {
            const char* Button;
            const char* Kept;
        } cases[] = {{"bbKeepNewest", "C:\\t\\b.txt"},
                     {"bbKeepOldest", "C:\\t\\a.txt"},
                     {"bbKeepInFolder", "C:\\t\\sub\\c.txt"}};
        for (auto& c : cases) {
            SetTime("C/t/a.txt", 1000000000);
            SetTime("C/t/sub/c.txt", 1100000000);
            SetTime("C/t/b.txt", 1200000000);
            std::string keptNative = Native("C/" + StdStr(QStr(std::string(c.Kept + 3)).replace('\\', '/')));
            struct stat before {};
            QCOMPARE(::stat(keptNative.c_str(), &before), 0);
            OpenEditor();
            ShowTab("TabGroups");
            int group = RowOf(Groups(), "a.txt", 2);
            QVERIFY(group >= 0);
            Groups()->selectRow(group);
            QVERIFY(Button(c.Button)->isEnabled());
            std::unique_ptr<TModalAnswer> answer;
            if (std::string(c.Button) == "bbKeepInFolder") answer = AnswerFileDialog(Native("C/t/sub"));
            Button(c.Button)->click();
            QTRY_COMPARE(Groups()->model()->index(group, 3).data().toString(), QString(c.Kept));
            // The same files of another member name the kept one.
            ShowTab("TabFolders");
            ClickNode("C:\\t\\sub");
            ClickRow(Files(), "c.txt");
            QTRY_COMPARE(FEditor->SameFilesOf(), File("C:\\t\\sub\\c.txt"));
            if (std::string(c.Kept) != "C:\\t\\sub\\c.txt") {
                QString name = QStr(ExtractFileName(c.Kept));
                QCOMPARE(Cell(Same(), name, 2), QString("Link together (kept)"));
            }
            QVERIFY(FModel->IsModified());
            TLTWApplyResult result;
            FModel->Apply(nullptr, nullptr, {}, &result);
            QCOMPARE(result.Failed, 0);
            for (const char* path : {"C/t/a.txt", "C/t/b.txt", "C/t/sub/c.txt"}) {
                struct stat now {};
                QCOMPARE(::stat(Native(path).c_str(), &now), 0);
                QVERIFY2(now.st_ino == before.st_ino, path);
            }
            cleanup();
            init();
        }
    }

    // Unlinking a proposed pair remembers it beside the settings; the next
    // scan holds it back and says so; a changed file is proposed again;
    // the list can be seen and cleared.
    void droppedPairIsRememberedHeldBackAndForgotten()
    {
        OpenScannedEditor();
        QVERIFY(Tabs()->isTabVisible(Tabs()->indexOf(FEditor->findChild<QWidget*>("TabDroppedPairs"))));
        ClickNode("C:\\t");
        ClickRow(Files(), "a.txt");
        QTRY_VERIFY(FEditor->SameFilesOf() != nullptr);
        ClickRow(Same(), "b.txt");
        Button("bbUnlinkSelected")->click();
        QCOMPARE(Dropped()->model()->rowCount(), 1);
        QCOMPARE(Cell(Dropped(), "C:\\t\\a.txt", 1), QString("C:\\t\\b.txt"));
        QVERIFY(TestSupport::NativeExists(TLTWIgnoredPairs::FileNameOf("C:")));

        OpenScannedEditor();
        int tab = Tabs()->indexOf(FEditor->findChild<QWidget*>("TabDroppedPairs"));
        QCOMPARE(Tabs()->tabText(tab), QString("Dropped pairs (1 held back)"));
        QVERIFY(FEditor->findChild<QLabel*>("LabelDroppedPairs")->text().contains("This scan held back 1 pair."));
        QCOMPARE(File("C:\\t\\b.txt")->GetRelation(File("C:\\t\\a.txt")), R::NotLinkedFiles);
        QCOMPARE(File("C:\\t\\sub\\c.txt")->GetRelation(File("C:\\t\\a.txt")), R::LinkedFiles);

        SetTime("C/t/b.txt", 1300000000);
        OpenScannedEditor();
        tab = Tabs()->indexOf(FEditor->findChild<QWidget*>("TabDroppedPairs"));
        QCOMPARE(Tabs()->tabText(tab), QString("Dropped pairs"));
        QCOMPARE(File("C:\\t\\b.txt")->GetRelation(File("C:\\t\\a.txt")), R::LinkedFiles);
        QCOMPARE(Dropped()->model()->rowCount(), 1);   // still listed until cleared
        ShowTab("TabDroppedPairs");
        QVERIFY(Button("bbForgetDroppedPairs")->isEnabled());
        Button("bbForgetDroppedPairs")->click();
        QCOMPARE(Dropped()->model()->rowCount(), 0);
        TLTWIgnoredPairs list("C:");
        list.Load();
        QVERIFY(list.Pairs().empty());

        // A plan that is no scan's proposal remembers nothing.
        OpenEditor();
        QVERIFY(!Tabs()->isTabVisible(Tabs()->indexOf(FEditor->findChild<QWidget*>("TabDroppedPairs"))));
        ClickNode("C:\\t");
        ClickRow(Files(), "a.txt");
        QTRY_VERIFY(FEditor->SameFilesOf() != nullptr);
        ClickRow(Same(), "b.txt");
        Button("bbUnlinkSelected")->click();
        list.Load();
        QVERIFY(list.Pairs().empty());
    }

    void fileMarkedForDeletionIsRedAndNamedSoInItsSameFiles()
    {
        OpenEditor();
        ClickNode("C:\\t");
        ClickRow(Files(), "b.txt");
        Action("Deletefiles1")->trigger();
        QVERIFY(Files()->model()->index(RowOf(Files(), "b.txt"), 0).data(Qt::BackgroundRole).value<QBrush>().color() ==
                QColor(Qt::red));
        QVERIFY(Files()->model()->index(RowOf(Files(), "a.txt"), 0).data(Qt::BackgroundRole).isNull());
        ClickRow(Files(), "a.txt");
        QTRY_COMPARE(Cell(Same(), "b.txt", 2), QString("Delete this file"));
        QCOMPARE(Cell(Same(), "c.txt", 2), QString("Link together"));
        // Its same files count it no longer.
        QCOMPARE(Cell(Files(), "a.txt", 1), QString("1"));
    }

    void createNewFileAddsAPlannedLinkAndReselectsTheRow()
    {
        OpenEditor();
        // c.txt is the first (and only) row of its folder.
        ClickNode("C:\\t\\sub");
        QCOMPARE(Column(Files(), 0), QStringList({"c.txt"}));
        ClickRow(Files(), "c.txt");
        QTRY_VERIFY(Button("bbCreateNew")->isEnabled());
        auto answer = AnswerFileDialog(Native("C/t/newdir/new.txt"));
        QDir().mkpath(QString::fromStdString(Native("C/t/newdir")));
        Button("bbCreateNew")->click();
        QVERIFY(answer->Done());
        QCOMPARE(answer->Title(), QString("Please select path and enter filename of hard link to create"));
        ILTWFile* c = File("C:\\t\\sub\\c.txt");
        QCOMPARE(FEditor->SelectedFile(), c);
        QCOMPARE(Files()->selectionModel()->selectedRows().size(), 1);
        QCOMPARE(FEditor->SameFilesOf(), c);
        QCOMPARE(Cell(Same(), "new.txt", 2), QString("Create new link"));
        QCOMPARE(Cell(Same(), "new.txt", 1), QString("C:\\t\\newdir"));
        // The new folder is in the tree.
        QVERIFY(NodeIndex("C:\\t\\newdir").isValid());
        QCOMPARE(c->GetRelation(File("C:\\t\\newdir\\new.txt")), R::LinkedFiles);
        QCOMPARE(Column(Same(), 0), QStringList({"a.txt", "b.txt", "new.txt"}));
        QVERIFY(!TestSupport::NativeExists(Native("C/t/newdir/new.txt")));   // only planned

        // Unlinking the planned link drops it: "File not exists".
        ClickRow(Same(), "new.txt");
        Button("bbUnlinkSelected")->click();
        QCOMPARE(Cell(Same(), "new.txt", 2), QString("File not exists"));
        QCOMPARE(File("C:\\t\\newdir\\new.txt")->GetRelation(nullptr), R::FileNotExists);

        // An existing path is refused with a message; the model is unchanged.
        auto taken = AnswerFileDialog(Native("C/t/other.txt"));
        TModalAnswer told(Click("sbOk"), 10000, "TfmMessageDlg");
        ClickRow(Files(), "c.txt");
        Button("bbCreateNew")->click();
        QVERIFY(taken->Done());
        QTRY_VERIFY(told.Done());
        QVERIFY(told.Text().contains("exists already"));
        QCOMPARE(File("C:\\t\\other.txt")->GetRelation(nullptr), R::NotLinkedFiles);
        QCOMPARE(File("C:\\t\\other.txt")->GetSameFileCount(false), 1);

        // A path on another drive changes nothing and says nothing.
        QDir().mkpath(QString::fromStdString(Native("D")));
        auto elsewhere = AnswerFileDialog(Native("D/x.txt"));
        Button("bbCreateNew")->click();
        QVERIFY(elsewhere->Done());
        QVERIFY(!FModel->GetRoot()->FindDirectory("D:"));
        // A place on none of the drives is refused with a message.
        auto nowhere = AnswerFileDialog(FEnv->Root() + "/x.txt");
        TModalAnswer toldNowhere(Click("sbOk"), 10000, "TfmMessageDlg");
        Button("bbCreateNew")->click();
        QVERIFY(nowhere->Done());
        QTRY_VERIFY(toldNowhere.Done());
        QVERIFY(toldNowhere.Text().contains("none of the drives"));

        // Run by the super-user, a new name goes only into a folder of the
        // data's owner: another user's folder is refused with a message.
        if (!Platform::RunsPrivileged()) return;
        QDir().mkpath(QString::fromStdString(Native("C/t/foreign")));
        QVERIFY(::chown(Native("C/t/foreign").c_str(), 12345, 12345) == 0);
        auto foreign = AnswerFileDialog(Native("C/t/foreign/new.txt"));
        TModalAnswer toldForeign(Click("sbOk"), 10000, "TfmMessageDlg");
        ClickRow(Files(), "c.txt");
        Button("bbCreateNew")->click();
        QVERIFY(foreign->Done());
        QTRY_VERIFY(toldForeign.Done());
        QVERIFY2(toldForeign.Text().contains("does not belong to the owner"), qPrintable(toldForeign.Text()));
        QVERIFY(!FModel->GetRoot()->FindDirectory("C:")->FindDirectory("t")->FindDirectory("foreign"));
    }

    void navigationAndHistory()
    {
        OpenEditor();
        // "My Computer": Up is disabled.
        ClickNode("");
        QCOMPARE(ShownPath(), QString(""));
        QVERIFY(!Button("bbUp")->isEnabled());
        QCOMPARE(Column(Files(), 0), QStringList({"C:"}));

        ClickNode("C:\\t");
        QVERIFY(Button("bbUp")->isEnabled());
        QVERIFY(Button("bbBack")->isEnabled());
        ClickRow(Files(), "b.txt");
        QTRY_COMPARE(FEditor->SelectedFile(), File("C:\\t\\b.txt"));
        int history = FEditor->HistoryCount();
        // A tree click, then Back: the folder before the click, with its file selected.
        ClickNode("C:\\t\\sub");
        QCOMPARE(ShownPath(), QString("C:\\t\\sub"));
        QCOMPARE(FEditor->HistoryCount(), history + 1);
        Button("bbBack")->click();
        QCOMPARE(ShownPath(), QString("C:\\t"));
        QCOMPARE(FEditor->SelectedFile(), File("C:\\t\\b.txt"));
        QCOMPARE(FEditor->SameFilesOf(), File("C:\\t\\b.txt"));
        QCOMPARE(FEditor->HistoryCount(), history);

        // Up goes to the parent, Back returns.
        Button("bbUp")->click();
        QCOMPARE(ShownPath(), QString("C:"));
        Button("bbBack")->click();
        QCOMPARE(ShownPath(), QString("C:\\t"));

        // Double click on a folder row opens it; on a same file, its folder
        // with the file selected.
        DoubleClickRow(Files(), "sub");
        QTRY_COMPARE(ShownPath(), QString("C:\\t\\sub"));
        ClickRow(Files(), "c.txt");
        QTRY_COMPARE(FEditor->SameFilesOf(), File("C:\\t\\sub\\c.txt"));
        DoubleClickRow(Same(), "a.txt");
        QTRY_COMPARE(ShownPath(), QString("C:\\t"));
        QCOMPARE(FEditor->SelectedFile(), File("C:\\t\\a.txt"));
        QCOMPARE(FEditor->SameFilesOf(), File("C:\\t\\a.txt"));

        // Back to the start empties the history and disables Back.
        while (Button("bbBack")->isEnabled()) Button("bbBack")->click();
        QCOMPARE(FEditor->HistoryCount(), 0);
    }

    void keyReleasedInTheTreeShowsTheNewNode()
    {
        OpenEditor();
        ClickNode("C:");
        int history = FEditor->HistoryCount();
        QTest::keyClick(Tree(), Qt::Key_Up);
        QCoreApplication::processEvents();
        QCOMPARE(ShownPath(), QString(""));
        QCOMPARE(FEditor->HistoryCount(), history + 1);
        Button("bbBack")->click();
        QCOMPARE(ShownPath(), QString("C:"));
    }

    void foldersThatDifferOnlyInCaseAreTwoNodes()
    {
        // "sub" and "Sub2" exist; add "SUB" beside "sub": on this platform
        // they are two folders and the tree shows both.
        Write("C/t/SUB/e.txt", "another");
        OpenEditor();
        ClickNode("C:\\t");
        QVERIFY(NodeIndex("C:\\t\\sub").isValid());
        QVERIFY(NodeIndex("C:\\t\\SUB").isValid());
        QVERIFY(NodeIndex("C:\\t\\sub") != NodeIndex("C:\\t\\SUB"));
        ClickNode("C:\\t\\SUB");
        QCOMPARE(Column(Files(), 0), QStringList({"e.txt"}));
    }

    void rightClickSelectsTheNodeBeforeTheMenuOpens()
    {
        OpenEditor();
        ClickNode("C:\\t");
        int history = FEditor->HistoryCount();
        auto* menu = Find<QMenu>(FEditor, "PopupMenuDiskStructure");
        RightClick(Tree()->viewport(), Tree()->visualRect(NodeIndex("C:\\t\\sub")).center());
        QTRY_VERIFY(menu->isVisible());
        QCOMPARE(ShownPath(), QString("C:\\t\\sub"));
        QCOMPARE(FEditor->HistoryCount(), history + 1);
        menu->close();
        // Empty space below the rows: nothing changes.
        QPoint empty(5, Tree()->viewport()->height() - 3);
        QVERIFY(!Tree()->indexAt(empty).isValid());
        RightClick(Tree()->viewport(), empty);
        QCOMPARE(ShownPath(), QString("C:\\t\\sub"));
        QCOMPARE(FEditor->HistoryCount(), history + 1);
        menu->close();
    }

    void exportAndImportBesideTheProgressDialog()
    {
        OpenEditor();
        ClickNode("C:\\t");
        ClickRow(Files(), "b.txt");
        Action("Droplinks1")->trigger();
        QCOMPARE(File("C:\\t\\b.txt")->GetRelation(File("C:\\t\\a.txt")), R::NotLinkedFiles);
        std::string plan = Native("plan.xml");
        auto save = AnswerFileDialog(plan);
        Action("miExportToXML")->trigger();
        QVERIFY(save->Done());
        QCOMPARE(save->Title(), QString("Please select path and enter filename of XML file to export into"));
        QCOMPARE(*FDialogFilters, QStringList({"XML files (*.xml)", "All files (*)", "xml"}));
        QVERIFY(TestSupport::NativeExists(plan));
        QVERIFY(TestSupport::ReadNative(plan).find("b.txt") != std::string::npos);

        // Link b again, then import: the plan as exported comes back and the
        // view is rebuilt (history gone).
        ClickRow(Files(), "a.txt");
        QTRY_VERIFY(FEditor->SameFilesOf() != nullptr);
        ClickRow(Same(), "b.txt");
        Button("bbLinkSelected")->click();
        QCOMPARE(File("C:\\t\\b.txt")->GetRelation(File("C:\\t\\a.txt")), R::LinkedFiles);
        auto open = AnswerFileDialog(plan);
        Action("miImportFromXML")->trigger();
        QVERIFY(open->Done());
        QCOMPARE(open->Title(), QString("Please select path and filename of XML file to import"));
        QCOMPARE(*FDialogFilters, QStringList({"XML files (*.xml)", "All files (*)", "xml"}));
        QCOMPARE(File("C:\\t\\b.txt")->GetRelation(File("C:\\t\\a.txt")), R::NotLinkedFiles);
        QCOMPARE(File("C:\\t\\sub\\c.txt")->GetRelation(File("C:\\t\\a.txt")), R::LinkedFiles);
        QCOMPARE(FEditor->HistoryCount(), 0);
        QVERIFY(ShownPath() == "<none>" || ShownPath() == "");
        ClickNode("C:\\t");
        QCOMPARE(Cell(Files(), "b.txt", 2), QString("0"));

        // A plan that is not XML: the error is shown, the view comes back
        // to the folder and row it showed.
        TestSupport::WriteNative(Native("bad.xml"), "not a plan");
        ClickNode("C:\\t\\sub");
        ClickRow(Files(), "c.txt");
        QTRY_COMPARE(FEditor->SelectedFile(), File("C:\\t\\sub\\c.txt"));
        auto openBad = AnswerFileDialog(Native("bad.xml"));
        TModalAnswer told(Click("sbOk"), 10000, "TfmMessageDlg");
        Action("miImportFromXML")->trigger();
        QTRY_VERIFY(told.Done());
        QCOMPARE(ShownPath(), QString("C:\\t\\sub"));
        QCOMPARE(FEditor->SelectedFile(), File("C:\\t\\sub\\c.txt"));
        QCOMPARE(FEditor->SameFilesOf(), File("C:\\t\\sub\\c.txt"));

        // A plan that fails half way (its drive is not configured) has
        // replaced the model: the view is rebuilt on the emptied model
        // instead of pointing into the freed one.
        std::string text = TestSupport::ReadNative(plan);
        size_t at = text.find("name=\"C:\"");
        QVERIFY(at != std::string::npos);
        text.replace(at, 9, "name=\"D:\"");
        TestSupport::WriteNative(Native("other-drive.xml"), text);
        auto openOther = AnswerFileDialog(Native("other-drive.xml"));
        TModalAnswer toldAgain(Click("sbOk"), 10000, "TfmMessageDlg");
        Action("miImportFromXML")->trigger();
        QTRY_VERIFY(toldAgain.Done());
        QVERIFY(toldAgain.Text().contains("D:"));
        QVERIFY(ShownPath() == "<none>" || ShownPath() == "");
        QCOMPARE(Tree()->model()->rowCount(Tree()->model()->index(0, 0)), 0);
        QCOMPARE(Files()->model()->rowCount(), 0);
    }

    void aLargeGroupRoundTripsThroughTheMenu()
    {
        const int count = 20000;
        for (int i = 0; i < count; ++i) Write(Format("C/big/f%05d", i), "one content of many files");
        OpenEditor("C:\\big");
        QCOMPARE(File("C:\\big\\f00000")->GetLinkedCount(), count);
        // One file leaves the group before the export: the plan keeps it out.
        File("C:\\big\\f00007")->UnlinkFrom(File("C:\\big\\f00000"));
        std::string plan = Native("big.xml");
        auto save = AnswerFileDialog(plan);
        Action("miExportToXML")->trigger();
        QVERIFY(save->Done());
        // Each file names one other: the file grows with the group, not
        // with its square.
        std::string text = TestSupport::ReadNative(plan);
        QVERIFY2(text.size() < static_cast<size_t>(count) * 400, qPrintable(QString::number(text.size())));

        File("C:\\big\\f00007")->LinkWith(File("C:\\big\\f00000"));
        auto open = AnswerFileDialog(plan);
        Action("miImportFromXML")->trigger();
        QVERIFY(open->Done());
        QCOMPARE(FModel->GetRoot()->GetTotalFileCount(), count);
        QCOMPARE(File("C:\\big\\f00000")->GetLinkedCount(), count - 1);
        QCOMPARE(File("C:\\big\\f19999")->GetRelation(File("C:\\big\\f00000")), R::LinkedFiles);
        QCOMPARE(File("C:\\big\\f00007")->GetRelation(File("C:\\big\\f00000")), R::NotLinkedFiles);
        QCOMPARE(File("C:\\big\\f00007")->GetSameFileCount(false), count);
        // The view shows the model read: the folder with every file.
        ClickNode("C:\\big");
        QCOMPARE(Files()->model()->rowCount(), count);
    }

    void itemCallbackReportsTheShareDone()
    {
        OpenEditor();
        std::vector<std::string> seen;
        TProgressValues values;
        TProgressProc record = [&](TObject*, const std::string& caption, const std::string& message,
                                   const TProgressValues& v) {
            seen = {caption, message};
            values = v;
        };
        auto* item = static_cast<TLTWFile*>(File("C:\\t\\a.txt")->GetObject())->GetFileItem();
        FEditor->ItemCallback(4, 1, record, item);
        QCOMPARE(seen, (std::vector<std::string>{"Processing ...", "Processing C:\\t\\a.txt"}));
        QCOMPARE(values, (TProgressValues{2000, 1}));
        seen.clear();
        FEditor->ItemCallback(4, 2, TProgressProc(), item);   // no procedure: nothing
        QVERIFY(seen.empty());
    }

    void exploreThisFolderOpensTheFolder()
    {
        // The desktop's opener is a script of the test that notes its argument.
        std::string bin = Native("bin");
        std::string note = Native("opened.txt");
        TestSupport::WriteNative(bin + "/xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > '" + note + "'\n");
        QFile::setPermissions(QString::fromStdString(bin + "/xdg-open"), QFile::ReadOwner | QFile::ExeOwner);
        QByteArray path = qgetenv("PATH");
        qputenv("PATH", QByteArray::fromStdString(bin) + ":" + path);
        OpenEditor();
        ClickNode("C:\\t\\sub");
        Action("miExploreThisFolder")->trigger();
        qputenv("PATH", path);
        QVERIFY(TestSupport::WaitUntil([&] { return TestSupport::NativeExists(note); }));
        QTRY_COMPARE(QString::fromStdString(TestSupport::ReadNative(note)), QString::fromStdString(Native("C/t/sub")));
    }

    void resizeGivesAThirdOfTheWidthToTheTreeAndThreeFifthsToTheUpperPart()
    {
        OpenEditor();
        FEditor->resize(800, 600);
        QCoreApplication::processEvents();
        auto* folders = Find<QSplitter>(FEditor, "SplitterFolders");
        auto* parts = Find<QSplitter>(FEditor, "SplitterParts");
        QCOMPARE(folders->sizes().first(), (folders->width() - folders->handleWidth()) / 3);
        QCOMPARE(parts->sizes().first(), (parts->height() - parts->handleWidth()) / 5 * 3);
    }
};

QTEST_MAIN(GuiEditorTest)
#include "GuiEditorTest.moc"
