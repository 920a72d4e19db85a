// The start menu page.
#include "VXWizard/FirstStepFrame.h"

#include "ui_FirstStepFrame.h"

#include "VXWizard/WizardPages.h"

#include <QResizeEvent>

const TFrameClassInfo FrFirstStepClass{"TFrFirstStep", [](QWidget* owner) { return new TFrFirstStep(owner); }};

TImpFirstStep::TImpFirstStep(TFrFirstStep* owner) : TVXCustomStep(owner), FFrame(owner)
{
}

TFrameClass TImpFirstStep::GetNextStep()
{
    if (FFrame->ui->rbSettings->isChecked()) return &FrSettingsClass;
    if (FFrame->ui->rbAddSharedFiles->isChecked()) return &FrAddSharedFileStep1Class;
    if (FFrame->ui->rbRemoveSharedFiles->isChecked()) return &FrRemoveShareStep1Class;
    return nullptr;
}

QString TImpFirstStep::GetCaption()
{
    return tr("Please, select the action");
}

void TImpFirstStep::SetOnChange(const TNotifyEvent& handler)
{
    TVXCustomStep::SetOnChange(handler);
    for (QRadioButton* button : {FFrame->ui->rbAddSharedFiles, FFrame->ui->rbRemoveSharedFiles, FFrame->ui->rbSettings}) {
        disconnect(button, &QRadioButton::clicked, this, nullptr);
        connect(button, &QRadioButton::clicked, this, [this, button] { NotifyChange(button); });
    }
}

TFrFirstStep::TFrFirstStep(QWidget* owner) : TVXCustomFrame(owner), ui(std::make_unique<Ui::TFrFirstStep>())
{
    ui->setupUi(this);
    FStep = new TImpFirstStep(this);
}

TFrFirstStep::~TFrFirstStep() = default;

void TFrFirstStep::resizeEvent(QResizeEvent* event)
{
    TVXCustomFrame::resizeEvent(event);
    // The three choices stand with their bottoms at a quarter, a half and
    // three quarters of the page's height.
    int h = height();
    int i = 1;
    for (QRadioButton* button : {ui->rbAddSharedFiles, ui->rbRemoveSharedFiles, ui->rbSettings}) {
        int bh = button->sizeHint().height();
        button->setGeometry(button->x(), h * i / 4 - bh, std::max(button->sizeHint().width(), width() - 2 * button->x()), bh);
        ++i;
    }
}
