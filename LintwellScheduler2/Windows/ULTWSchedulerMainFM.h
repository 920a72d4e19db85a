// The scheduler program's window: the list of received commands, the tray
// icon with its menu, the notification pop-up, and the scheduler core that
// receives every message of the two programs' interop. Hidden unless asked
// for; closing it only hides it.
#pragma once

#include "LintwellScheduler2/LTWSchedulerCore.h"

#include <QStringList>
#include <QWidget>

#include <memory>

namespace Ui {
class TfmLTWSchedulerMain;
}
class QMenu;
class QSystemTrayIcon;
class QTimer;
class TfmTrayNotification;
class TVXSkinManager;

class TfmLTWSchedulerMain : public QWidget {
    Q_OBJECT
public:
    explicit TfmLTWSchedulerMain(const QStringList& args, QWidget* parent = nullptr);
    ~TfmLTWSchedulerMain() override;

    // Takes the per-user mutex and starts the core. False when another
    // scheduler of the user runs: it was woken, and this program ends.
    bool Start(TMessagesPoolThread::TExecutorStarter starter = nullptr, bool watch = true);
    TLTWSchedulerCore& Core() { return *FCore; }
    TfmTrayNotification* Notification() const { return FNotification.get(); }
    QMenu* PopupMenu() const { return FPopupMenu; }
    // Whether the desktop offers a tray (else the window is the way in).
    bool HasTray() const { return FHasTray; }
    int WakeUps() const { return FWakeUps; }

    void Notify(const QString& text, int seconds, int kind);
    // "&Exit": asks first when commands wait; emits Ended when confirmed.
    void Exit();
    // Starts the main program (path from ExecPath) with the arguments.
    void StartMainProgram(const QStringList& args);
    void ShowHelp();
    void SeeMessages();
    void RefreshMessages();

signals:
    void Ended();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildMenu();
    void WokenUp();
    void Guard(const std::function<void()>& handler);

    std::unique_ptr<Ui::TfmLTWSchedulerMain> ui;
    std::unique_ptr<TLTWSchedulerCore> FCore;
    QMenu* FPopupMenu;
    QSystemTrayIcon* FTrayIcon;
    TVXSkinManager* FSkinManager;
    QTimer* FRefreshTimer;
    std::unique_ptr<TfmTrayNotification> FNotification;
    bool FHasTray = false;
    bool FEnding = false;
    int FWakeUps = 0;
};
