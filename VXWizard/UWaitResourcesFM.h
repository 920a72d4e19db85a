// The dialog shown while another task works on a drive: it watches the
// drive-working event once a second and closes by itself with OK when the
// event is no longer set; Cancel gives up the wait.
#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class TfmWaitResources;
}
namespace Platform {
class TNamedEvent;
}
class QTimer;

class TfmWaitResources : public QDialog {
    Q_OBJECT
public:
    explicit TfmWaitResources(QWidget* parent = nullptr);
    ~TfmWaitResources() override;
    // The event to watch; set before showing, not owned.
    void SetEvent(Platform::TNamedEvent* event) { FEvent = event; }
    // Runs the timer only while shown: 1 (OK) when the event was reset, 2
    // (Cancel) when the user gave up.
    int exec() override;

private:
    void TimerTick();

    std::unique_ptr<Ui::TfmWaitResources> ui;
    QTimer* FTimer;
    Platform::TNamedEvent* FEvent = nullptr;
};
