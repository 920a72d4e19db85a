// Support for the window tests (Qt Test, offscreen): a per-test environment
// with its own drives, settings and runtime folders and its own program data
// folder; finding widgets by object name; answering a modal dialog from a
// single-shot timer; and recording the addresses the program would open.
#pragma once

#include <QApplication>
#include <QModelIndex>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>

class QTableView;
class QTreeView;

namespace GuiTest {

// One test's folders (see TestSupport::MakeTestRoot), plus Root/data as the
// program data folder (help, FirstSteps, Skins). Reset the process-wide
// window objects (help, error log, skins, first-steps counter) at start and
// end; removed with everything in it at the end.
class TEnvironment {
public:
    TEnvironment();
    ~TEnvironment();
    const std::string& Root() const { return FRoot; }
    QString DataFolder() const;
    // Writes a file below the data folder ("help/index.htm").
    void WriteData(const QString& relativePath, const QString& content) const;
    // Copies the build's help, first-steps pages and skins into the data folder.
    void CopyProgramData() const;
    // Addresses handed to the desktop's browser since the start.
    const QStringList& OpenedUrls() const { return *FOpenedUrls; }

private:
    std::string FRoot;
    std::shared_ptr<QStringList> FOpenedUrls;
};

// The child of that object name and type; a test failure when missing.
template <typename T>
T* Find(const QObject* parent, const QString& name)
{
    T* child = parent->findChild<T*>(name);
    if (!child) QTest::qFail(qPrintable(QStringLiteral("no child named ") + name), __FILE__, __LINE__);
    return child;
}

// Answers the next modal dialog: once a modal widget (of the class, when
// one is named) is shown within timeoutMs, calls action with it from the
// event loop. Done() tells whether it was answered; Title() and Text() hold
// the dialog's title and the text of its labels.
class TModalAnswer {
public:
    TModalAnswer(std::function<void(QWidget*)> action, int timeoutMs = 5000, const char* className = nullptr);
    bool Done() const { return *FDone; }
    QString Title() const { return *FTitle; }
    QString Text() const { return *FText; }

private:
    std::shared_ptr<bool> FDone;
    std::shared_ptr<QString> FTitle;
    std::shared_ptr<QString> FText;
};

// Clicks a visible button of a modal dialog by object name.
std::function<void(QWidget*)> Click(const QString& buttonName);

// The text of every label in a widget, joined by new lines.
QString LabelsText(const QWidget* widget);

// Item views as a user works them.
// The tree node of a path below the tree's first top row ("C:\\t\\sub"),
// expanded to and made visible; the top row for an empty path; invalid when
// a part is missing.
QModelIndex TreeNode(QTreeView* tree, const QString& path);
// Clicks that node (a test failure when it is missing).
void ClickTreeNode(QTreeView* tree, const QString& path);
// A right click as the window system delivers it: press, context menu, release.
void RightClick(QWidget* viewport, const QPoint& at);
// The first row whose text in that column is name, or -1.
int RowOf(const QTableView* list, const QString& name, int column = 0);
// Clicks the row, with Ctrl to add it to the selection (a test failure when
// it is missing).
void ClickRow(QTableView* list, const QString& name, bool add = false);

}   // namespace GuiTest
