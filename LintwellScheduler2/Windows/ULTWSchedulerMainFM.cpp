// The scheduler program's window, menu and tray icon.
#include "LintwellScheduler2/Windows/ULTWSchedulerMainFM.h"

#include "Common/InteropTools.h"
#include "Common/Platform/Platform.h"
#include "Common/Platform/Process.h"
#include "Common/RegistryTools.h"
#include "LintwellScheduler2/Windows/ULTWTrayNotificationFM.h"
#include "VXCommon/Windows/ProductPicture.h"
#include "VXCommon/Windows/UVXHelp.h"
#include "VXCommon/Windows/UVXSkinSupport.h"
#include "Common/VXLogs.h"
#include "VXCommon/Windows/VXMessage.h"
#include "ui_ULTWSchedulerMainFM.h"

#include <QCloseEvent>
#include <QIcon>
#include <QMenu>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimer>

#include <cerrno>
#include <cstdio>

namespace {

// Converts each QString to std::string with StdStr, keeping the order. The result feeds both the
// core's arguments and the arguments of a started program; an empty list gives an empty vector.
std::vector<std::string> StdArgs(const QStringList& args)
{
    std::vector<std::string> result;
    for (const QString& a : args) result.push_back(StdStr(a));
    return result;
}

}   // namespace

// The menu, tray icon, skin manager and refresh timer have this widget as their parent, so Qt
// deletes them with it. The core is built before any handler is connected, so every menu and
// button handler can use FCore. The tray icon is only prepared here; Start decides whether it is
// shown.
TfmLTWSchedulerMain::TfmLTWSchedulerMain(const QStringList& args, QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::TfmLTWSchedulerMain>()), FPopupMenu(new QMenu(this)),
      FTrayIcon(new QSystemTrayIcon(this)), FSkinManager(new TVXSkinManager(this)), FRefreshTimer(new QTimer(this))
{
    ui->setupUi(this);
    // The core calls from its endpoint thread; the windows change on this one.
    QPointer<TfmLTWSchedulerMain> self(this);
    // The callback captures a QPointer, not this. QueuedConnection posts the lambda to the
    // window's thread, and the check of self inside it drops a notification that arrives after the
    // window is gone. The text becomes a QString in the capture, so the queued call holds its own
    // copy.
    FCore = std::make_unique<TLTWSchedulerCore>(StdArgs(args), [self](const std::string& text, int seconds, int kind) {
        QMetaObject::invokeMethod(
            self.data(),
            [self, t = QStr(text), seconds, kind] {
                if (self) self->Notify(t, seconds, kind);
            },
            Qt::QueuedConnection);
    });
    // Same queued pattern as the notify callback. It runs when a second start of the program
    // reaches this scheduler.
    FCore->OnWakeUp = [self] {
        QMetaObject::invokeMethod(
            self.data(),
            [self] {
                if (self) self->WokenUp();
            },
            Qt::QueuedConnection);
    };
    setWindowIcon(ProductPixmap(64));
    FSkinManager->setObjectName(QStringLiteral("sSkinManager"));
    BuildMenu();
    setContextMenuPolicy(Qt::CustomContextMenu);
    // A right-click in the window opens the same menu the tray icon uses.
    connect(this, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { FPopupMenu->popup(mapToGlobal(at)); });
    // The list is redrawn at once instead of on the next timer tick.
    connect(ui->btCleanupMessages, &QPushButton::clicked, this, [this] {
        FCore->CleanupMessages();
        RefreshMessages();
    });
    // Through Guard, an exception from the help is shown in a dialog instead of passing into the
    // event loop.
    connect(ui->btHelp, &QPushButton::clicked, this, [this] { Guard([this] { ShowHelp(); }); });
    // Commands arrive on the endpoint's thread; the list follows them here.
    FRefreshTimer->setInterval(500);
    // The timer runs only while the window is visible: SeeMessages starts it and closeEvent stops
    // it.
    connect(FRefreshTimer, &QTimer::timeout, this, &TfmLTWSchedulerMain::RefreshMessages);
    // Has no parent, so it is a top-level window of its own; the unique_ptr owns it.
    FNotification = std::make_unique<TfmTrayNotification>();

    FTrayIcon->setObjectName(QStringLiteral("TrayIcon"));
    FTrayIcon->setToolTip(QStringLiteral("Lintwell Scheduler"));
    // The tray icon and the window share one menu, so each action exists once.
    FTrayIcon->setContextMenu(FPopupMenu);
    FTrayIcon->setIcon(QIcon(ProductPixmap(64)));
}

TfmLTWSchedulerMain::~TfmLTWSchedulerMain()
{
    // The pool, the watchers, the endpoint and the mutex go first: no
    // message reaches a window being destroyed.
    FCore.reset();
    // The global skin manager is cleared only if it is still this window's, so a manager set later
    // elsewhere is kept. FSkinManager itself goes with the widget as its child.
    if (VXSkinSupport().SkinManager() == FSkinManager) VXSkinSupport().SetSkinManager(nullptr);
}

void TfmLTWSchedulerMain::BuildMenu()
{
    FPopupMenu->setObjectName(QStringLiteral("PopupMenu"));
    // Each item gets an object name so it can be found by name. Its handler runs inside Guard, so
    // a failing action shows a dialog instead of throwing into Qt.
    auto add = [this](const char* name, const QString& text, const std::function<void()>& action) {
        QAction* item = FPopupMenu->addAction(text);
        item->setObjectName(QString::fromUtf8(name));
        connect(item, &QAction::triggered, this, [this, action] { Guard(action); });
    };
    add("miStartLintwell", QStringLiteral("&Start Lintwell"), [this] { StartMainProgram({}); });
    FPopupMenu->addSeparator();
    // Same program as "Start Lintwell", but with SelectPage=Options as its only argument.
    add("miOptions", QStringLiteral("&Options"), [this] { StartMainProgram({QStringLiteral("SelectPage=Options")}); });
    FPopupMenu->addSeparator();
    add("miSeeMessages", QStringLiteral("&See messages"), [this] { SeeMessages(); });
    add("miShowHelp", QStringLiteral("Show &help"), [this] { ShowHelp(); });
    FPopupMenu->addSeparator();
    add("miExit", QStringLiteral("&Exit"), [this] { Exit(); });
}

bool TfmLTWSchedulerMain::Start(TMessagesPoolThread::TExecutorStarter starter, bool watch)
{
    // A failed core start means another scheduler of the user was woken. FEnding lets a close be
    // accepted, and main returns without entering the event loop.
    if (!FCore->Start(std::move(starter), watch)) {
        FEnding = true;
        return false;
    }
    // Checked once. WokenUp and the start-up visibility below depend on this value.
    FHasTray = QSystemTrayIcon::isSystemTrayAvailable();
    if (FHasTray) {
        FTrayIcon->show();
    } else {
        // Said once; the window and lintwell-send stay the ways in, and a
        // second start of the program shows the window.
        const char* text = "No system tray found: the scheduler runs without its tray icon. Start LintwellScheduler "
                           "again to see its messages; lintwell-send reaches it from a terminal.";
        ErrorLog().LogText(text);
        std::fprintf(stderr, "LintwellScheduler: %s\n", text);
    }
    // Without a tray the window is the only way in, so it is shown at start.
    if (FCore->StartVisible() || !FHasTray) SeeMessages();
    VXSkinSupport().SetSkinManager(FSkinManager);
    // A skin that fails to load is only logged; the scheduler runs with its default look.
    try {
        VXSkinSupport().LoadSkin();
    } catch (const Exception& e) {
        ErrorLog().LogText(e.Message());
    }
    return true;
}

void TfmLTWSchedulerMain::Guard(const std::function<void()>& handler)
{
    // Catches everything, so a handler's error is shown with this window as parent and the program
    // keeps running.
    try {
        handler();
    } catch (...) {
        ApplicationShowException(this, std::current_exception());
    }
}

void TfmLTWSchedulerMain::Notify(const QString& text, int seconds, int kind)
{
    // The pop-up comes first, then the list takes in the new message if the window is showing.
    FNotification->Notify(text, seconds, kind);
    RefreshMessages();
}

void TfmLTWSchedulerMain::RefreshMessages()
{
    std::vector<std::string> messages = FCore->Messages();
    QStringList lines;
    for (const std::string& m : messages) lines << QStr(m);
    QStringList shown;
    for (int i = 0; i < ui->lbMessages->count(); ++i) shown << ui->lbMessages->item(i)->text();
    // Rebuilding only when the texts differ keeps the 500 ms timer from resetting the scroll
    // position and selection on every tick. After a rebuild the list scrolls to its last, newest
    // line.
    if (shown == lines) return;
    ui->lbMessages->clear();
    ui->lbMessages->addItems(lines);
    ui->lbMessages->scrollToBottom();
}

void TfmLTWSchedulerMain::SeeMessages()
{
    // Refreshed before showing, so the window never opens with a stale list.
    RefreshMessages();
    FRefreshTimer->start();
    show();
    raise();
    activateWindow();
}

void TfmLTWSchedulerMain::closeEvent(QCloseEvent* event)
{
    // Only after Exit or a failed Start is the close accepted. Otherwise closing hides the window
    // and stops the refresh timer, and the scheduler keeps running.
    if (FEnding) {
        event->accept();
        return;
    }
    event->ignore();
    FRefreshTimer->stop();
    hide();
}

void TfmLTWSchedulerMain::ShowHelp()
{
    ProgramHelp().ShowTopic(this, QStringLiteral("index.htm"));
}

void TfmLTWSchedulerMain::StartMainProgram(const QStringList& args)
{
    // Only a registry nobody else may change names the program to run.
    std::string path;
    // When the check fails with EACCES, the refusal is logged. Other errors leave path empty
    // silently and fall through to the neighbouring file.
    if (RegistryOnlyOwnerMayWrite()) path = ReadRegistryDefault(ExecPathKey);
    else if (Platform::GetLastError() == EACCES)
        ErrorLog().LogFormat("The program named in %s is not started: the file or its folder is another user's or "
                             "others may write in it",
                             RegistryLocation());
    if (path.empty()) {
        // Nothing registered yet (a fresh install): the main program beside this one.
        std::string own = Platform::ExecutablePath();
        // Example: own path "/opt/lw/LintwellScheduler" gives "/opt/lw/Lintwell". If there is no
        // '/', rfind gives npos, npos + 1 is 0, and the result is plain "Lintwell".
        std::string beside = own.substr(0, own.rfind('/') + 1) + "Lintwell";
        if (Platform::FileExistsNative(beside)) path = beside;
    }
    // Neither the registry nor the neighbouring file gave a path; this is checked before any start
    // is tried.
    LW_ASSERT(!path.empty(), "The path of Lintwell is not registered (ExecPath) and no Lintwell lies beside the "
                             "scheduler");
    // A failing start is not reported.
    Platform::StartDetachedProgram(path, StdArgs(args));
}

void TfmLTWSchedulerMain::Exit()
{
    // An empty text means no command is waiting, and the program ends without asking. Any answer
    // but Yes keeps it running.
    std::string question = FCore->ExitConfirmationText();
    if (!question.empty() &&
        ShowMessageDialog(this, mtWarning, mbYes | mbNo, QString(),
                          QStringLiteral("Lintwell Scheduler has unprocessed commands"), QStr(question)) != mrYes)
        return;
    // Waiting commands are cancelled only when there were some to confirm.
    if (!question.empty()) FCore->CancelWaitingCommands();
    // FEnding is set before hiding, so closeEvent accepts from here on. Ended reaches
    // QApplication::quit queued, after this handler returns.
    FEnding = true;
    FNotification->hide();
    hide();
    emit Ended();
}

void TfmLTWSchedulerMain::WokenUp()
{
    // Counted for WakeUps(). Hiding and showing the icon re-adds it to the panel; without a tray
    // the window is shown instead.
    ++FWakeUps;
    // Re-adding the icon brings it back to a restarted panel.
    if (FHasTray) {
        FTrayIcon->hide();
        FTrayIcon->show();
    } else {
        SeeMessages();
    }
}
