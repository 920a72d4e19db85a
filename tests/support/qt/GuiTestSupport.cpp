// Window test support.
#include "tests/support/qt/GuiTestSupport.h"

#include "Common/Platform/Platform.h"
#include "VXCommon/Windows/UVXGuiErrorLog.h"
#include "VXCommon/Windows/UVXHelp.h"
#include "VXCommon/Windows/UVXSkinSupport.h"
#include "tests/support/TestSupport.h"

#include <QContextMenuEvent>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTreeView>
#include <QTimer>

#include <filesystem>

namespace GuiTest {

namespace {

// Shared by the constructor and the destructor, so each test starts and ends without another
// test's help, error log, skin manager or style sheet. The style sheet is only cleared when the
// application is a QApplication; otherwise qobject_cast yields null and that step is skipped.
void ResetWindowObjects()
{
    ResetProgramHelp();
    ResetGUIErrorLog();
    VXSkinSupport().SetSkinManager(nullptr);
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) app->setStyleSheet(QString());
}

}   // namespace

TEnvironment::TEnvironment() : FRoot(TestSupport::MakeTestRoot()), FOpenedUrls(std::make_shared<QStringList>())
{
    if (FRoot.empty()) QTest::qFail("cannot make the test folder", __FILE__, __LINE__);
    QDir().mkpath(DataFolder());
    SetProgramDataFolder(DataFolder());
    // The opener captures only this copy of the shared list, never the environment itself, so the
    // URLs it appends stay readable through FOpenedUrls.
    auto urls = FOpenedUrls;
    SetExternalUrlOpener([urls](const QUrl& url) { urls->append(url.toString()); });
    ResetWindowObjects();
}

// Teardown runs in order: windows close first, then window objects reset, then global hooks clear,
// and the test root is removed last.
TEnvironment::~TEnvironment()
{
    // Windows a test left open go first (a modal left open ends here too).
    for (int i = 0; i < 10; ++i)
        if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
    ResetWindowObjects();
    SetProgramDataFolder(QString());
    SetExternalUrlOpener(nullptr);
    TestSupport::RemoveTestRoot(FRoot);
}

QString TEnvironment::DataFolder() const
{
    return QString::fromStdString(FRoot) + QStringLiteral("/data");
}

void TEnvironment::WriteData(const QString& relativePath, const QString& content) const
{
    TestSupport::WriteNative((DataFolder() + QLatin1Char('/') + relativePath).toStdString(), content.toStdString());
}

// Copies the help, FirstSteps and Skins folders from the build directory into the data folder,
// recursively, overwriting files that already exist there.
void TEnvironment::CopyProgramData() const
{
    namespace fs = std::filesystem;
    for (const char* folder : {"help", "FirstSteps", "Skins"}) {
        fs::copy(fs::path(LW_TEST_BINARY_DIR) / folder, fs::path(DataFolder().toStdString()) / folder,
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    }
}

// Polls every 20 ms until a visible active modal widget (of className, when given) appears or the
// deadline passes. The title and label text are saved before the action runs, because the action
// may close the dialog. Results live in shared pointers so the timers can still write them.
TModalAnswer::TModalAnswer(std::function<void(QWidget*)> action, int timeoutMs, const char* className)
    : FDone(std::make_shared<bool>(false)), FTitle(std::make_shared<QString>()), FText(std::make_shared<QString>())
{
    auto done = FDone;
    auto title = FTitle;
    auto text = FText;
    auto deadline = std::make_shared<qint64>(QDateTime::currentMSecsSinceEpoch() + timeoutMs);
    auto poll = std::make_shared<std::function<void()>>();
    // The timer lambdas hold strong copies, so the poll function stays alive only while a timer is
    // pending and is freed once polling stops.
    std::weak_ptr<std::function<void()>> self = poll;   // no cycle: timers hold it
    *poll = [=]() {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal && modal->isVisible() && (!className || modal->inherits(className))) {
            *title = modal->windowTitle();
            *text = LabelsText(modal);
            *done = true;
            action(modal);
            return;
        }
        // Past the deadline polling simply stops; the action never runs and done stays false.
        if (QDateTime::currentMSecsSinceEpoch() > *deadline) return;
        if (auto next = self.lock()) QTimer::singleShot(20, [next] { (*next)(); });
    };
    QTimer::singleShot(0, [poll] { (*poll)(); });
}

std::function<void(QWidget*)> Click(const QString& buttonName)
{
    return [buttonName](QWidget* dialog) {
        auto* button = dialog->findChild<QPushButton*>(buttonName);
        // A missing or hidden button falls back to closing the dialog, so a modal never blocks the
        // test.
        if (button && button->isVisible()) button->click();
        else dialog->close();
    };
}

QString LabelsText(const QWidget* widget)
{
    QStringList texts;
    for (const QLabel* label : widget->findChildren<QLabel*>())
        if (!label->text().isEmpty()) texts << label->text();
    return texts.join(QLatin1Char('\n'));
}

// Path parts are split on backslashes and searched among the children of the first top-level item,
// expanding each level before its rows are counted. For example, "A\B" matches A under row 0, then
// B under A. An empty path gives the first top-level item, and an unmatched part gives an invalid
// index.
QModelIndex TreeNode(QTreeView* tree, const QString& path)
{
    QAbstractItemModel* model = tree->model();
    QModelIndex index = model->index(0, 0);
    if (path.isEmpty()) return index;
    for (const QString& part : path.split(QLatin1Char('\\'))) {
        tree->expand(index);
        QModelIndex found;
        for (int row = 0; row < model->rowCount(index) && !found.isValid(); ++row)
            if (model->index(row, 0, index).data().toString() == part) found = model->index(row, 0, index);
        if (!found.isValid()) return {};
        index = found;
    }
    tree->scrollTo(index);
    return index;
}

void ClickTreeNode(QTreeView* tree, const QString& path)
{
    QModelIndex index = TreeNode(tree, path);
    // On failure QVERIFY2 returns, so no click lands on an invalid rectangle.
    QVERIFY2(index.isValid(), qPrintable(path));
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(index).center());
    QCoreApplication::processEvents();
}

void RightClick(QWidget* viewport, const QPoint& at)
{
    QTest::mousePress(viewport, Qt::RightButton, {}, at);
    // The context-menu event is sent by hand between the press and the release, at the same point.
    QContextMenuEvent menu(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
    QApplication::sendEvent(viewport, &menu);
    QTest::mouseRelease(viewport, Qt::RightButton, {}, at);
    QCoreApplication::processEvents();
}

// Scans the given column for the first exact text match, returning -1 when nothing matches.
int RowOf(const QTableView* list, const QString& name, int column)
{
    for (int row = 0; row < list->model()->rowCount(); ++row)
        if (list->model()->index(row, column).data().toString() == name) return row;
    return -1;
}

void ClickRow(QTableView* list, const QString& name, bool add)
{
    int row = RowOf(list, name);
    QVERIFY2(row >= 0, qPrintable(name));
    QModelIndex index = list->model()->index(row, 0);
    list->scrollTo(index);
    // The Control modifier adds the row to the current selection instead of replacing it.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, add ? Qt::ControlModifier : Qt::NoModifier,
                      list->visualRect(index).center());
}

}   // namespace GuiTest
