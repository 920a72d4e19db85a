// The waiting dialog.
#include "VXWizard/UWaitResourcesFM.h"

#include "ui_UWaitResourcesFM.h"

#include "Common/Platform/Platform.h"
#include "Common/SysUtils.h"

#include <QTimer>

TfmWaitResources::TfmWaitResources(QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::TfmWaitResources>()), FTimer(new QTimer(this))
{
    ui->setupUi(this);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    FTimer->setObjectName(QStringLiteral("Timer"));
    FTimer->setInterval(1000);
    connect(FTimer, &QTimer::timeout, this, &TfmWaitResources::TimerTick);
}

TfmWaitResources::~TfmWaitResources() = default;

int TfmWaitResources::exec()
{
    FTimer->start();
    // The guard stops the timer when exec returns or throws, so the event is not polled after the
    // dialog closes.
    struct TStop {
        QTimer* Timer;
        ~TStop() { Timer->stop(); }
    } stop{FTimer};
    int result = QDialog::exec();
    // Any result other than Accepted, such as Cancel or closing the window, gives 2.
    return result == QDialog::Accepted ? 1 : 2;
}

void TfmWaitResources::TimerTick()
{
    if (!isVisible()) return;
    LW_ASSERT(FEvent != nullptr, "The waiting dialog has no event");
    // Accepting ends exec with Accepted, so exec returns 1 once the event is no longer set.
    if (!FEvent->IsSet()) accept();
}
