// The notification pop-up.
#include "LintwellScheduler2/Windows/ULTWTrayNotificationFM.h"

#include "Common/InteropTools.h"
#include "ui_ULTWTrayNotificationFM.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QRegularExpression>
#include <QScreen>
#include <QStyle>

// A tool window that stays above other windows. The timer ticks once a second and drives the
// countdown.
TfmTrayNotification::TfmTrayNotification(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint), ui(std::make_unique<Ui::TfmTrayNotification>()),
      FTimer(new QTimer(this))
{
    ui->setupUi(this);
    FTimer->setObjectName(QStringLiteral("TimerForFormHide"));
    FTimer->setInterval(1000);
    connect(FTimer, &QTimer::timeout, this, &TfmTrayNotification::TimerTick);
    ui->PanelMain->setProperty("hint", true);
    ui->PanelMain->setAutoFillBackground(true);
    ui->PanelMain->setBackgroundRole(QPalette::ToolTipBase);
    ui->LabelInformation->setForegroundRole(QPalette::ToolTipText);
    ui->ImageInformation->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(28, 28));
    ui->ImageExclamation->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(28, 28));
    // Both pictures sit in the same spot; Notify makes at most one of them visible.
    ui->ImageExclamation->move(ui->ImageInformation->pos());
    // The margins come from where the information picture sits in the form, so the label keeps the
    // same distance on the right and at the bottom.
    FLeftMargin = FRightMargin = ui->ImageInformation->x();
    FTopMargin = FBottomMargin = ui->ImageInformation->y();
    LayoutLabel();
}

TfmTrayNotification::~TfmTrayNotification() = default;

void TfmTrayNotification::Notify(const QString& text, int seconds, int kind)
{
    // The cleanup text hides the pop-up and stops the countdown; no new text is shown.
    if (text == QString::fromUtf8(CleanupNotifyText)) {
        FTimer->stop();
        hide();
        return;
    }
    // Kind 0 hides both pictures. A kind of 4 or more keeps whatever was visible before.
    if (kind < 4) {
        ui->ImageInformation->setVisible(kind == 1);
        ui->ImageExclamation->setVisible(kind == 2 || kind == 3);
    }
    // The size is fitted before the position below is computed from it.
    FitText(text);
    // TimerTick lowers this once a second and hides at zero or less. Example: seconds 3 hides
    // after three ticks; seconds 0 hides at the first tick, about a second later.
    FCountdown = seconds;
    FTimer->start();
    // The available geometry leaves out the panels: 20 pixels from the
    // right edge, 5 above the bottom one.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect area = screen->availableGeometry();
        // Example: area 0,0,1920×1040 and a pop-up of 264×78 give x = 1920−264−20 = 1636 and y =
        // 1040−78−5 = 957.
        move(area.x() + area.width() - width() - 20, area.y() + area.height() - height() - 5);
    }
    show();
}

void TfmTrayNotification::FitText(const QString& text)
{
    // At least the pop-up's own size; wider for a long word, taller for
    // more lines, up to half the free screen. Long paths may break after
    // their delimiters; what still does not fit is cut with an ellipsis,
    // and the full text is the pop-up's tool tip.
    QRect area(0, 0, 1280, 1024);
    if (QScreen* screen = QGuiApplication::primaryScreen()) area = screen->availableGeometry();
    // Example: an area 1920×1040 gives maxWidth min(480, 1880) = 480 and maxHeight 520. An area
    // 200 wide gives min(480, 160) = 160, raised to BaseWidth 264.
    const int maxWidth = qMax(BaseWidth, qMin(MaxWidth, area.width() - 40));
    const int maxHeight = qMax(BaseHeight, area.height() / 2);
    QLabel* label = ui->LabelInformation;
    // The label is laid out at the base size, so the room around it can be measured. besideLabel
    // and aboveAndBelow turn label sizes into window sizes below.
    resize(BaseWidth, BaseHeight);
    LayoutLabel();
    const int besideLabel = BaseWidth - label->width();
    const int aboveAndBelow = BaseHeight - label->height();
    QFontMetrics metrics(label->font());
    int longestWord = 0;
    for (const QString& word : text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts))
        longestWord = qMax(longestWord, metrics.horizontalAdvance(word));
    // Example: besideLabel 64 and a longest word of 300 px give 366, which lies within [264, 480].
    int width = qBound(BaseWidth, longestWord + besideLabel + 2, maxWidth);
    QString shown = text;
    // Extra break points are added only when the longest word cannot fit even at maxWidth.
    if (longestWord + besideLabel + 2 > maxWidth) {
        // A zero-width space after each delimiter lets a path wrap there.
        static const QRegularExpression delimiters(QStringLiteral("([\\\\/._-])"));
        shown.replace(delimiters, QStringLiteral("\\1\u200B"));
    }
    // Sets the candidate on the label and returns the window height it needs at the chosen width.
    auto heightFor = [&](const QString& candidate) {
        label->setText(candidate);
        return label->heightForWidth(width - besideLabel) + aboveAndBelow;
    };
    int height = qMax(BaseHeight, heightFor(shown));
    if (height > maxHeight) {
        // The longest start of the text that fits with the ellipsis.
        int fits = 0, tooLong = shown.size();
        while (tooLong - fits > 1) {
            int middle = (fits + tooLong) / 2;
            if (heightFor(shown.left(middle) + QChar(0x2026)) <= maxHeight) fits = middle;
            else tooLong = middle;
        }
        shown = shown.left(fits) + QChar(0x2026);
        height = maxHeight;
    }
    label->setText(shown);
    // The tool tip is set whenever the shown text differs, from added break points or from
    // cutting. Otherwise it is cleared, so a previous notification's tool tip does not linger.
    setToolTip(shown == text ? QString() : text);
    resize(width, height);
    LayoutLabel();
}

void TfmTrayNotification::LayoutLabel()
{
    // The exclamation picture wins when both are visible; with neither, the label starts at the
    // left margin.
    QLabel* picture = !ui->ImageExclamation->isHidden()   ? ui->ImageExclamation
                      : !ui->ImageInformation->isHidden() ? ui->ImageInformation
                                                          : nullptr;
    int left = picture ? picture->x() + picture->width() + FLeftMargin : FLeftMargin;
    QLabel* label = ui->LabelInformation;
    // The label's top stays where the form put it; its width and height fill what the margins
    // leave.
    label->setGeometry(left, label->y(), width() - left - FRightMargin, height() - label->y() - FBottomMargin);
}

void TfmTrayNotification::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The panel covers the whole pop-up after every resize, including those made by FitText.
    ui->PanelMain->setGeometry(rect());
    LayoutLabel();
}

void TfmTrayNotification::TimerTick()
{
    // The countdown is lowered before the test, so with FCountdown 1 the pop-up hides at the next
    // tick.
    if (--FCountdown <= 0) {
        FTimer->stop();
        hide();
    }
}
