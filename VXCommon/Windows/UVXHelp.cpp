// Help topics from the help folder in the program's own help window.
#include "VXCommon/Windows/UVXHelp.h"

#include "ui_UVXHelp.h"

#include "Common/Platform/Platform.h"

#include <QApplication>
#include <QCoreApplication>
#include <QWindow>
#include <QDesktopServices>
#include <QDir>
#include <QScreen>
#include <QTextBrowser>

namespace {

QString& DataFolderOverride()
{
    static QString folder;
    return folder;
}

std::function<void(const QUrl&)>& UrlOpener()
{
    static std::function<void(const QUrl&)> opener;
    return opener;
}

std::unique_ptr<TVXHelp>& ProgramHelpObject()
{
    static std::unique_ptr<TVXHelp> help;
    return help;
}

bool HasFile(const QString& path)
{
    return Platform::FileExistsNative(path.toStdString());
}

}   // namespace

QString ProgramDataFolder()
{
    if (!DataFolderOverride().isEmpty()) return DataFolderOverride();
    return ProgramDataFolderOf(QCoreApplication::applicationDirPath());
}

QString ProgramDataFolderOf(const QString& exeFolder)
{
    if (HasFile(exeFolder + QStringLiteral("/help/index.htm"))) return exeFolder;
    return QDir::cleanPath(exeFolder + QStringLiteral("/../share/lintwell"));
}

void SetProgramDataFolder(const QString& folder)
{
    DataFolderOverride() = folder;
}

void OpenExternalUrl(const QUrl& url)
{
    if (UrlOpener()) UrlOpener()(url);
    else QDesktopServices::openUrl(url);
}

void SetExternalUrlOpener(std::function<void(const QUrl&)> opener)
{
    UrlOpener() = std::move(opener);
}

TfmHelpViewer::TfmHelpViewer(QWidget* parent) : QWidget(parent, Qt::Window), ui(std::make_unique<Ui::TfmHelpViewer>())
{
    ui->setupUi(this);
}

TfmHelpViewer::~TfmHelpViewer() = default;

void TfmHelpViewer::ShowFile(const QString& path, const QString& anchor)
{
    FShownFile = path;
    FShownAnchor = anchor;
    if (HasFile(path)) {
        QUrl url = QUrl::fromLocalFile(path);
        if (!anchor.isEmpty()) url.setFragment(anchor);
        ui->BrowserTopic->setSource(url);
    } else {
        ui->BrowserTopic->setHtml(tr("<h2>Topic not found</h2><p>The help has no page \"%1\".</p>")
                                      .arg(QFileInfo(path).fileName().toHtmlEscaped()));
    }
}

void KeepInFrontOf(QWidget* window, QWidget* owner)
{
    // A modal dialog open now (a message whose Help was pressed) blocks every
    // window but its own: the window belongs to the dialog then, so that it
    // takes input while the dialog waits. Otherwise it belongs to the
    // owner's window, so that it opens in front of it and not behind.
    QWidget* front = QApplication::activeModalWidget();
    if (!front && owner) front = owner->window();
    if (!front || front == window) return;
    window->winId();
    front->winId();
    if (window->windowHandle() && front->windowHandle())
        window->windowHandle()->setTransientParent(front->windowHandle());
}

TVXHelp::TVXHelp(const QString& helpFolder, const QString& defaultExt)
    : FHelpFolder(helpFolder), FDefaultExt(defaultExt)
{
}

TVXHelp::~TVXHelp() = default;

bool TVXHelp::HasHelpFile() const
{
    return HasFile(FHelpFolder + QStringLiteral("/index.htm"));
}

void TVXHelp::TopicAddress(const QString& topic, QString& path, QString& anchor) const
{
    // The extension belongs to the file part: "Errors.htm#LinkNotAdded"
    // already has it.
    QString file = topic.section(QLatin1Char('#'), 0, 0);
    anchor = topic.section(QLatin1Char('#'), 1);
    if (!FDefaultExt.isEmpty() && !file.endsWith(FDefaultExt, Qt::CaseInsensitive)) file += FDefaultExt;
    path = FHelpFolder + QLatin1Char('/') + file;
}

void TVXHelp::ShowTopic(QWidget* owner, const QString& topic)
{
    QString path, anchor;
    TopicAddress(topic, path, anchor);
    if (!FViewer) FViewer = std::make_unique<TfmHelpViewer>();
    FViewer->ShowFile(path, anchor);
    // A small help window is hard to read: fill the screen from its top left.
    QScreen* screen = owner ? owner->screen() : FViewer->screen();
    if (screen) {
        QRect area = screen->availableGeometry();
        if (FViewer->width() < area.width() / 2 || FViewer->height() < area.height() / 2) FViewer->setGeometry(area);
    }
    KeepInFrontOf(FViewer.get(), owner);
    FViewer->show();
    FViewer->raise();
    FViewer->activateWindow();
}

TVXHelp& ProgramHelp()
{
    auto& help = ProgramHelpObject();
    if (!help) help = std::make_unique<TVXHelp>(ProgramDataFolder() + QStringLiteral("/help"), QStringLiteral(".htm"));
    return *help;
}

void ResetProgramHelp()
{
    ProgramHelpObject().reset();
}
