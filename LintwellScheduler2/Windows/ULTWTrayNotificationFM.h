// The scheduler's notification pop-up: a small tool window above the
// taskbar corner with a picture by kind and a text, hidden again after a
// countdown in seconds.
#pragma once

#include <QTimer>
#include <QWidget>

#include <memory>

namespace Ui {
class TfmTrayNotification;
}

class TfmTrayNotification : public QWidget {
    Q_OBJECT
public:
    explicit TfmTrayNotification(QWidget* parent = nullptr);
    ~TfmTrayNotification() override;

    // Shows text for seconds with the picture of kind (0 none, 1
    // information, 2 and 3 exclamation, 4 or more: pictures as they were).
    // The magic cleanup text hides the pop-up instead. The pop-up grows to
    // fit a longer text (up to half the free screen; beyond that the text
    // is cut with an ellipsis and the full text is the tool tip).
    void Notify(const QString& text, int seconds, int kind);
    int Countdown() const { return FCountdown; }
    QTimer* TimerForFormHide() const { return FTimer; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void LayoutLabel();
    void FitText(const QString& text);
    void TimerTick();

    std::unique_ptr<Ui::TfmTrayNotification> ui;
    QTimer* FTimer;
    int FCountdown = 0;
    static constexpr int BaseWidth = 264;
    static constexpr int BaseHeight = 78;
    static constexpr int MaxWidth = 480;
    int FLeftMargin = 8;
    int FRightMargin = 8;
    int FTopMargin = 8;
    int FBottomMargin = 8;
};
