// The notification pop-up.
#include "LintwellScheduler2/ULTWTrayNotificationFM.h"

#include "Common/InteropTools.h"
#include "ui_ULTWTrayNotificationFM.h"

#include <QGuiApplication>
#include <QScreen>
#include <QStyle>

// The timer is a child of the pop-up, so Qt deletes it with the pop-up.
TfmTrayNotification::TfmTrayNotification(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint), ui(std::make_unique<Ui::TfmTrayNotification>()),
      FTimer(new QTimer(this))
{
    ui->setupUi(this);
    FTimer->setObjectName(QStringLiteral("TimerForFormHide"));
    // One tick per second, so FCountdown counts seconds left.
    FTimer->setInterval(1000);
    connect(FTimer, &QTimer::timeout, this, &TfmTrayNotification::TimerTick);
    ui->PanelMain->setProperty("hint", true);
    ui->PanelMain->setAutoFillBackground(true);
    ui->PanelMain->setBackgroundRole(QPalette::ToolTipBase);
    ui->LabelInformation->setForegroundRole(QPalette::ToolTipText);
    ui->ImageInformation->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(28, 28));
    ui->ImageExclamation->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(28, 28));
    // The exclamation picture sits on the information picture's spot, so whichever one is shown
    // takes the same place. The margins copy that picture's offset from the top-left corner, and
    // the label keeps the same distance from the right and bottom edges.
    ui->ImageExclamation->move(ui->ImageInformation->pos());
    FLeftMargin = FRightMargin = ui->ImageInformation->x();
    FTopMargin = FBottomMargin = ui->ImageInformation->y();
    LayoutLabel();
}

TfmTrayNotification::~TfmTrayNotification() = default;

void TfmTrayNotification::Notify(const QString& text, int seconds, int kind)
{
    // This special text only hides the pop-up and stops its countdown; nothing is shown.
    if (text == QString::fromUtf8(CleanupNotifyText)) {
        FTimer->stop();
        hide();
        return;
    }
    // Kind 1 shows the information picture, kinds 2 and 3 the exclamation, and 0 neither. Kinds of
    // 4 or more leave the pictures as the previous call set them.
    if (kind < 4) {
        ui->ImageInformation->setVisible(kind == 1);
        ui->ImageExclamation->setVisible(kind == 2 || kind == 3);
    }
    // The label is laid out again after the pictures change, so it starts right of the one now
    // shown.
    LayoutLabel();
    ui->LabelInformation->setText(text);
    // A new message restarts the countdown, so the pop-up stays for the full time of the latest
    // one. A countdown of 0 or less hides it on the first tick.
    FCountdown = seconds;
    FTimer->start();
    // The available geometry leaves out the panels: 20 pixels from the
    // right edge, 5 above the bottom one.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect area = screen->availableGeometry();
        // For an available area at (0,0) of 1920 by 1040 and a pop-up of 300 by 80, the pop-up
        // goes to (1600, 955).
        move(area.x() + area.width() - width() - 20, area.y() + area.height() - height() - 5);
    }
    show();
}

void TfmTrayNotification::LayoutLabel()
{
    // isHidden is used rather than isVisible because it reflects setVisible even while the pop-up
    // itself is hidden. The exclamation picture wins when both are set.
    QLabel* picture = !ui->ImageExclamation->isHidden() ? ui->ImageExclamation
                      : !ui->ImageInformation->isHidden() ? ui->ImageInformation
                                                          : nullptr;
    // With the picture at x 8 and width 28 and a left margin of 8, the label starts at 44; with no
    // picture it starts at 8.
    int left = picture ? picture->x() + picture->width() + FLeftMargin : FLeftMargin;
    QLabel* label = ui->LabelInformation;
    label->setGeometry(left, label->y(), width() - left - FRightMargin, height() - label->y() - FBottomMargin);
}

void TfmTrayNotification::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The panel is kept the size of the pop-up, so its tooltip background covers the whole widget.
    ui->PanelMain->setGeometry(rect());
    LayoutLabel();
}

void TfmTrayNotification::TimerTick()
{
    if (--FCountdown <= 0) {
        FTimer->stop();
        hide();
    }
}
